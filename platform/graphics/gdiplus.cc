/*
 * Implements start-up bookkeeping and a 2-D affine matrix in single precision. Translate, scale,
 * rotate and shear each build a six-element operand and pass it to Combine, which picks the side
 * and lets Multiply compute the product in place. The flat functions check their arguments and
 * report by status; the Matrix class wraps a handle from them and records failures. Start-up and
 * matrices share no state.
 */
#include "platform/graphics/gdiplus.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Gdiplus {

// The top two columns of a 3x3 matrix for row vectors; the third column is fixed at 0, 0, 1.
struct GpMatrix {
  REAL m[6];  // m11, m12, m21, m22, dx, dy
};

namespace {

std::atomic<LONG> startups{0};
constexpr ULONG_PTR kToken = 0x47445053;  // one token for every start-up

Status HookNotification(ULONG_PTR* token) {
  if (!token) return InvalidParameter;
  *token = kToken;
  return Ok;
}
// Nothing to undo, as HookNotification only hands out the token.
void UnhookNotification(ULONG_PTR) {}

// r = a x b in the row-vector convention: the point goes through a, then b.
// Adding 0 turns negative zeros into positive ones, so that texts printed from
// the elements never read "-0.000000" for an exact zero.
void Multiply(const REAL* a, const REAL* b, REAL* r) {
  // Built in a temporary because r may be the same array as a or b, as it is in Combine.
  REAL out[6] = {
      a[0] * b[0] + a[1] * b[2] + 0.0f,        a[0] * b[1] + a[1] * b[3] + 0.0f,
      a[2] * b[0] + a[3] * b[2] + 0.0f,        a[2] * b[1] + a[3] * b[3] + 0.0f,
      a[4] * b[0] + a[5] * b[2] + b[4] + 0.0f, a[4] * b[1] + a[5] * b[3] + b[5] + 0.0f,
  };
  std::memcpy(r, out, sizeof out);
}

// Order matters: on a matrix that scales by 2, a translation of 10 gives dx = 10 * 2 = 20 when
// prepended and dx = 10 when appended. An unknown order leaves the matrix unchanged.
Status Combine(GpMatrix* matrix, const REAL* other, GpMatrixOrder order) {
  if (!matrix) return InvalidParameter;
  if (order == MatrixOrderPrepend) {
    Multiply(other, matrix->m, matrix->m);
  } else if (order == MatrixOrderAppend) {
    Multiply(matrix->m, other, matrix->m);
  } else {
    return InvalidParameter;
  }
  return Ok;
}

}  // namespace

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
  if (!token || !input) return InvalidParameter;
  if (input->GdiplusVersion != 1 && input->GdiplusVersion != 2) return UnsupportedGdiplusVersion;
  if (input->SuppressBackgroundThread && !output) return InvalidParameter;
  // Read on each call and after the argument checks, so bad arguments keep their own status even
  // when failure is forced.
  const char* fail = std::getenv("XPS_GDIPLUS_FAIL");
  if (fail && std::strcmp(fail, "1") == 0) return GdiplusNotInitialized;
  if (output) {
    output->NotificationHook = HookNotification;
    output->NotificationUnhook = UnhookNotification;
  }
  startups.fetch_add(1);
  *token = kToken;
  return Ok;
}

void GdiplusShutdown(ULONG_PTR token) {
  if (token != kToken) return;
  LONG n = startups.load();
  // A failed exchange reloads n, so the loop retries with the current count. It stops at 0, so
  // surplus shutdowns can't make the count negative.
  while (n > 0 && !startups.compare_exchange_weak(n, n - 1)) {
  }
}

Status GdipCreateMatrix(GpMatrix** matrix) { return GdipCreateMatrix2(1, 0, 0, 1, 0, 0, matrix); }

Status GdipCreateMatrix2(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy, GpMatrix** matrix) {
  if (!matrix) return InvalidParameter;
  *matrix = new (std::nothrow) GpMatrix{{m11, m12, m21, m22, dx, dy}};
  return *matrix ? Ok : OutOfMemory;
}

Status GdipCloneMatrix(GpMatrix* matrix, GpMatrix** clone) {
  if (!matrix || !clone) return InvalidParameter;
  *clone = new (std::nothrow) GpMatrix(*matrix);
  return *clone ? Ok : OutOfMemory;
}

Status GdipDeleteMatrix(GpMatrix* matrix) {
  if (!matrix) return InvalidParameter;
  delete matrix;
  return Ok;
}

Status GdipSetMatrixElements(GpMatrix* matrix, REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy) {
  if (!matrix) return InvalidParameter;
  *matrix = GpMatrix{{m11, m12, m21, m22, dx, dy}};
  return Ok;
}

Status GdipGetMatrixElements(const GpMatrix* matrix, REAL* out) {
  if (!matrix || !out) return InvalidParameter;
  std::memcpy(out, matrix->m, sizeof matrix->m);
  return Ok;
}

Status GdipMultiplyMatrix(GpMatrix* matrix, GpMatrix* other, GpMatrixOrder order) {
  // Checked here because other is read before Combine, which then checks matrix.
  if (!other) return InvalidParameter;
  REAL copy[6];
  std::memcpy(copy, other->m, sizeof copy);  // other may be matrix itself
  return Combine(matrix, copy, order);
}

Status GdipTranslateMatrix(GpMatrix* matrix, REAL offsetX, REAL offsetY, GpMatrixOrder order) {
  const REAL t[6] = {1, 0, 0, 1, offsetX, offsetY};
  return Combine(matrix, t, order);
}

Status GdipScaleMatrix(GpMatrix* matrix, REAL scaleX, REAL scaleY, GpMatrixOrder order) {
  const REAL s[6] = {scaleX, 0, 0, scaleY, 0, 0};
  return Combine(matrix, s, order);
}

Status GdipRotateMatrix(GpMatrix* matrix, REAL angle, GpMatrixOrder order) {
  // fmod of an infinity is NaN, which would spread through all the elements.
  if (!std::isfinite(angle)) return InvalidParameter;
  REAL c, s;
  // Brings the angle into one turn so that the exact cases below catch it: 450 becomes 90, and -90
  // becomes 270.
  double turns = std::fmod(static_cast<double>(angle), 360.0);
  if (turns < 0) turns += 360.0;
  // Computed in radians, the cosine of 90 degrees comes out as about 6e-17 rather than 0, so
  // quarter turns are set directly.
  if (turns == 0.0) {
    c = 1, s = 0;
  } else if (turns == 90.0) {
    c = 0, s = 1;
  } else if (turns == 180.0) {
    c = -1, s = 0;
  } else if (turns == 270.0) {
    c = 0, s = -1;
  } else {
    double radians = turns * M_PI / 180.0;
    c = static_cast<REAL>(std::cos(radians));
    s = static_cast<REAL>(std::sin(radians));
  }
  // At 90 degrees the point (1, 0) maps to (0, 1), which is clockwise with y pointing down.
  const REAL r[6] = {c, s, -s, c, 0, 0};
  return Combine(matrix, r, order);
}

Status GdipShearMatrix(GpMatrix* matrix, REAL shearX, REAL shearY, GpMatrixOrder order) {
  // shearX sits in m21, where it multiplies y to change x; shearY sits in m12.
  const REAL h[6] = {1, shearY, shearX, 1, 0, 0};
  return Combine(matrix, h, order);
}

Status GdipInvertMatrix(GpMatrix* matrix) {
  if (!matrix) return InvalidParameter;
  const REAL* m = matrix->m;
  // Computed in double to limit cancellation between the two products. The test is for exactly 0,
  // so a nearly singular matrix is still inverted if its results fit in REAL.
  double det = static_cast<double>(m[0]) * m[3] - static_cast<double>(m[1]) * m[2];
  if (det == 0.0 || !std::isfinite(det)) return InvalidParameter;
  double a = m[3] / det, b = -m[1] / det, c = -m[2] / det, d = m[0] / det;
  // The translation is undone through the inverted linear part. Scales 2 and 4 with offsets 10 and
  // 20 give det 8, factors 0.5 and 0.25, and offsets -5 and -5.
  double dx = -(m[4] * a + m[5] * c), dy = -(m[4] * b + m[5] * d);
  REAL out[6] = {static_cast<REAL>(a),  static_cast<REAL>(b),  static_cast<REAL>(c),
                 static_cast<REAL>(d),  static_cast<REAL>(dx), static_cast<REAL>(dy)};
  for (REAL& v : out) {
    // A finite double can still overflow when narrowed to REAL. Since out is copied only after
    // this loop, a failure leaves the matrix untouched.
    if (!std::isfinite(v)) return InvalidParameter;
    v += 0.0f;
  }
  std::memcpy(matrix->m, out, sizeof out);
  return Ok;
}

Status GdipTransformMatrixPoints(GpMatrix* matrix, GpPointF* points, INT count) {
  if (!matrix || !points || count <= 0) return InvalidParameter;
  const REAL* m = matrix->m;
  for (INT k = 0; k < count; ++k) {
    // Both coordinates are saved first, because Y needs the old X after points[k].X is
    // overwritten.
    REAL x = points[k].X, y = points[k].Y;
    points[k].X = m[0] * x + m[2] * y + m[4];
    points[k].Y = m[1] * x + m[3] * y + m[5];
  }
  return Ok;
}

Status GdipIsMatrixIdentity(const GpMatrix* matrix, BOOL* result) {
  if (!matrix || !result) return InvalidParameter;
  // The comparison is exact: a rounding error makes it FALSE, while a negative zero still equals
  // 0.
  static const REAL identity[6] = {1, 0, 0, 1, 0, 0};
  *result = TRUE;
  for (int k = 0; k < 6; ++k)
    if (matrix->m[k] != identity[k]) *result = FALSE;
  return Ok;
}

// If creation fails, native_ stays null and the status is kept; later calls then return
// InvalidParameter.
Matrix::Matrix() : native_(nullptr), lastStatus_(Ok) { lastStatus_ = GdipCreateMatrix(&native_); }

Matrix::Matrix(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy) : native_(nullptr), lastStatus_(Ok) {
  lastStatus_ = GdipCreateMatrix2(m11, m12, m21, m22, dx, dy, &native_);
}

Matrix::~Matrix() {
  if (native_) GdipDeleteMatrix(native_);
}

Matrix* Matrix::Clone() const {
  GpMatrix* copy = nullptr;
  if (Record(GdipCloneMatrix(native_, &copy)) != Ok) return nullptr;
  Matrix* clone = new (std::nothrow) Matrix(copy);
  // The new Matrix would have owned the copy, so without it the handle has to be freed here.
  if (!clone) GdipDeleteMatrix(copy);
  return clone;
}

}  // namespace Gdiplus
