// The 2-D graphics start-up and affine matrix of the filter code, with the
// conventions it relies on: single-precision elements; a point maps as
//   x' = m11*x + m21*y + dx,   y' = m12*x + m22*y + dy;
// an operation is prepended (applied to the point first) by default or
// appended (applied last); angles are in degrees, positive = clockwise in the
// y-down page space. Matrix functions do not require start-up.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

namespace Gdiplus {

typedef float REAL;

enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
  PropertyNotFound = 19,
  PropertyNotSupported = 20,
};
typedef Status GpStatus;

enum MatrixOrder { MatrixOrderPrepend = 0, MatrixOrderAppend = 1 };
typedef MatrixOrder GpMatrixOrder;

struct PointF {
  REAL X;
  REAL Y;
};
typedef PointF GpPointF;

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------
enum DebugEventLevel { DebugEventLevelFatal, DebugEventLevelWarning };
typedef void (*DebugEventProc)(DebugEventLevel level, char* message);
typedef Status (*NotificationHookProc)(ULONG_PTR* token);
typedef void (*NotificationUnhookProc)(ULONG_PTR token);

struct GdiplusStartupInput {
  UINT GdiplusVersion = 1;    // 1 or 2
  DebugEventProc DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;  // TRUE requires an output record
  BOOL SuppressExternalCodecs = FALSE;
};

struct GdiplusStartupOutput {
  NotificationHookProc NotificationHook;
  NotificationUnhookProc NotificationUnhook;
};

// Starts the graphics library and hands out a token for GdiplusShutdown.
// InvalidParameter for a null token or input, or a suppressed background
// thread without output; UnsupportedGdiplusVersion for a version other than
// 1 or 2. When the environment variable XPS_GDIPLUS_FAIL is "1" it fails with
// GdiplusNotInitialized, so that callers' degraded paths can be exercised.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
// Ends one start-up; an unknown token is ignored.
void GdiplusShutdown(ULONG_PTR token);

// ---------------------------------------------------------------------------
// Flat matrix functions. A null matrix or out pointer is InvalidParameter.
// ---------------------------------------------------------------------------
struct GpMatrix;

// A new identity matrix (free with GdipDeleteMatrix); OutOfMemory.
Status GdipCreateMatrix(GpMatrix** matrix);
Status GdipCreateMatrix2(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy, GpMatrix** matrix);
Status GdipCloneMatrix(GpMatrix* matrix, GpMatrix** clone);
Status GdipDeleteMatrix(GpMatrix* matrix);
Status GdipSetMatrixElements(GpMatrix* matrix, REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy);
// Writes m11, m12, m21, m22, dx, dy to out[0..6).
Status GdipGetMatrixElements(const GpMatrix* matrix, REAL* out);
// matrix = other x matrix (prepend) or matrix x other (append).
Status GdipMultiplyMatrix(GpMatrix* matrix, GpMatrix* other, GpMatrixOrder order);
Status GdipTranslateMatrix(GpMatrix* matrix, REAL offsetX, REAL offsetY, GpMatrixOrder order);
Status GdipScaleMatrix(GpMatrix* matrix, REAL scaleX, REAL scaleY, GpMatrixOrder order);
// Multiples of 90 degrees give exact 0 and 1 factors.
Status GdipRotateMatrix(GpMatrix* matrix, REAL angle, GpMatrixOrder order);
// x' = x + shearX*y, y' = shearY*x + y, combined in the given order.
Status GdipShearMatrix(GpMatrix* matrix, REAL shearX, REAL shearY, GpMatrixOrder order);
// InvalidParameter (matrix unchanged) when the matrix is not invertible.
Status GdipInvertMatrix(GpMatrix* matrix);
// Maps count points in place; count must be positive.
Status GdipTransformMatrixPoints(GpMatrix* matrix, GpPointF* points, INT count);
Status GdipIsMatrixIdentity(const GpMatrix* matrix, BOOL* result);

// Owning matrix object that remembers the last failing status of its calls.
class Matrix {
 public:
  Matrix();  // identity
  Matrix(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy);
  // Adopts a handle from GdipCreateMatrix (null: every call fails).
  explicit Matrix(GpMatrix* native) : native_(native), lastStatus_(native ? Ok : OutOfMemory) {}
  Matrix(const Matrix&) = delete;
  Matrix& operator=(const Matrix&) = delete;
  ~Matrix();

  // A new copy (caller deletes), or null when out of memory.
  Matrix* Clone() const;
  Status GetElements(REAL* out) const { return Record(GdipGetMatrixElements(native_, out)); }
  Status SetElements(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy) {
    return Record(GdipSetMatrixElements(native_, m11, m12, m21, m22, dx, dy));
  }
  Status Multiply(const Matrix* other, MatrixOrder order = MatrixOrderPrepend) {
    return Record(GdipMultiplyMatrix(native_, other ? other->native_ : nullptr, order));
  }
  Status Translate(REAL x, REAL y, MatrixOrder order = MatrixOrderPrepend) {
    return Record(GdipTranslateMatrix(native_, x, y, order));
  }
  Status Scale(REAL x, REAL y, MatrixOrder order = MatrixOrderPrepend) {
    return Record(GdipScaleMatrix(native_, x, y, order));
  }
  Status Rotate(REAL angle, MatrixOrder order = MatrixOrderPrepend) {
    return Record(GdipRotateMatrix(native_, angle, order));
  }
  Status Shear(REAL x, REAL y, MatrixOrder order = MatrixOrderPrepend) {
    return Record(GdipShearMatrix(native_, x, y, order));
  }
  Status Invert() { return Record(GdipInvertMatrix(native_)); }
  Status TransformPoints(PointF* points, INT count = 1) const {
    return Record(GdipTransformMatrixPoints(native_, points, count));
  }
  // FALSE also when the call fails.
  BOOL IsIdentity() const {
    BOOL result = FALSE;
    Record(GdipIsMatrixIdentity(native_, &result));
    return result;
  }
  // The last failing status, reset to Ok by reading it.
  Status GetLastStatus() const {
    Status s = lastStatus_;
    lastStatus_ = Ok;
    return s;
  }
  GpMatrix* Native() const { return native_; }

 private:
  Status Record(Status s) const {
    if (s != Ok) lastStatus_ = s;
    return s;
  }

  GpMatrix* native_;
  mutable Status lastStatus_;
};

}  // namespace Gdiplus
