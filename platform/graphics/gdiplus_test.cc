/*
 * Checks the affine matrix wrapper with its flat calls, and library startup with shutdown. The
 * matrix tests build a transform from a few operations, then read its six elements and map points
 * through two small helpers that themselves expect success. Results with whole or short binary
 * fractions are compared exactly, others with float tolerance. The error cases pin which status
 * comes back and that a failed inversion leaves the matrix alone. The startup test changes the
 * process environment, so it has to restore it at its end.
 */
#include "platform/graphics/gdiplus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace Gdiplus {
namespace {

// A failed read is recorded as a test failure but does not stop the caller, which still gets six
// values to compare.
std::vector<REAL> Elements(const Matrix& m) {
  std::vector<REAL> e(6);
  EXPECT_EQ(m.GetElements(e.data()), Ok);
  return e;
}

PointF Map(const Matrix& m, REAL x, REAL y) {
  PointF p{x, y};
  EXPECT_EQ(m.TransformPoints(&p), Ok);
  return p;
}

// Each case builds a matrix from identity with two operations and states the
// elements and where the point (2, 3) lands, computed by hand.
TEST(Matrix, OperationsInBothOrders) {
  struct Case {
    const char* name;
    void (*build)(Matrix&);
    // In the order m11, m12, m21, m22, dx, dy: x' = x*m11 + y*m21 + dx and y' = x*m12 + y*m22 +
    // dy. For the shear case, (2, 3) gives 2 + 1.5 = 3.5 and 4 + 3 = 7.
    std::vector<REAL> elements;
    PointF mapped;  // of (2, 3)
  } cases[] = {
      {"rotate 90 (clockwise on a y-down page)", [](Matrix& m) { m.Rotate(90); },
       {0, 1, -1, 0, 0, 0}, {-3, 2}},
      {"rotate -90", [](Matrix& m) { m.Rotate(-90); }, {0, -1, 1, 0, 0, 0}, {3, -2}},
      {"translate then rotate 90, appended", [](Matrix& m) {
         m.Translate(10, 20);
         // Appending turns the offset as well: (10, 20) becomes (-20, 10), and the point goes (2,
         // 3), (12, 23), (-23, 12).
         m.Rotate(90, MatrixOrderAppend);
       },
       {0, 1, -1, 0, -20, 10}, {-23, 12}},
      {"translate then rotate 90, prepended", [](Matrix& m) {
         m.Translate(10, 20);
         // Prepending turns the point first and leaves the offset alone: (2, 3), (-3, 2), (7, 22).
         m.Rotate(90, MatrixOrderPrepend);
       },
       {0, 1, -1, 0, 10, 20}, {7, 22}},
      {"translate then scale, appended", [](Matrix& m) {
         m.Translate(10, 20, MatrixOrderAppend);
         m.Scale(2, 3, MatrixOrderAppend);
       },
       {2, 0, 0, 3, 20, 60}, {24, 69}},
      {"scale then translate, appended", [](Matrix& m) {
         m.Scale(2, 3, MatrixOrderAppend);
         m.Translate(10, 20, MatrixOrderAppend);
       },
       {2, 0, 0, 3, 10, 20}, {14, 29}},
      {"translate, then scale prepended by default", [](Matrix& m) {
         m.Translate(10, 20);
         m.Scale(2, 3);
       },
       {2, 0, 0, 3, 10, 20}, {14, 29}},
      {"shear", [](Matrix& m) { m.Shear(0.5f, 2); }, {1, 2, 0.5f, 1, 0, 0}, {3.5f, 7}},
      {"rotate 180 leaves no negative zero", [](Matrix& m) { m.Rotate(180); },
       {-1, 0, 0, -1, 0, 0}, {-2, -3}},
      {"rotate 450 is rotate 90", [](Matrix& m) { m.Rotate(450); }, {0, 1, -1, 0, 0, 0}, {-3, 2}},
  };
  for (const auto& c : cases) {
    Matrix m;
    c.build(m);
    EXPECT_EQ(m.GetLastStatus(), Ok) << c.name;
    // Exact comparison, so quarter turns must give true 0 and 1, without the tiny remainder a
    // computed cosine of 90 degrees leaves.
    EXPECT_EQ(Elements(m), c.elements) << c.name;
    PointF p = Map(m, 2, 3);
    EXPECT_FLOAT_EQ(p.X, c.mapped.X) << c.name;
    EXPECT_FLOAT_EQ(p.Y, c.mapped.Y) << c.name;
  }
  // The comparison above cannot tell -0 from 0, since they are equal, so the sign bit is checked
  // separately.
  for (const auto& c : cases) {
    Matrix m;
    c.build(m);
    for (REAL e : Elements(m)) EXPECT_FALSE(e == 0 && std::signbit(e)) << c.name;
  }
}

TEST(Matrix, RotationBy30Degrees) {
  Matrix m;
  m.Rotate(30);
  std::vector<REAL> e = Elements(m);
  EXPECT_FLOAT_EQ(e[0], 0.8660254f);
  EXPECT_FLOAT_EQ(e[1], 0.5f);
  EXPECT_FLOAT_EQ(e[2], -0.5f);
  EXPECT_FLOAT_EQ(e[3], 0.8660254f);
}

TEST(Matrix, MultiplyOrders) {
  Matrix a(2, 0, 0, 2, 0, 0), t(1, 0, 0, 1, 5, 7);
  Matrix prepend(2, 0, 0, 2, 0, 0);
  ASSERT_EQ(prepend.Multiply(&t), Ok);  // t first, then a: (p + t) * 2
  EXPECT_EQ(Elements(prepend), (std::vector<REAL>{2, 0, 0, 2, 10, 14}));
  ASSERT_EQ(a.Multiply(&t, MatrixOrderAppend), Ok);  // a first, then t: p * 2 + t
  EXPECT_EQ(Elements(a), (std::vector<REAL>{2, 0, 0, 2, 5, 7}));
  // The argument is also the destination, so its elements must be read before they are
  // overwritten. The offset becomes 5 * 2 + 5 = 15 and 7 * 2 + 7 = 21.
  ASSERT_EQ(a.Multiply(&a, MatrixOrderAppend), Ok) << "a matrix times itself";
  EXPECT_EQ(Elements(a), (std::vector<REAL>{4, 0, 0, 4, 15, 21}));
}

TEST(Matrix, InversionAndSingularMatrices) {
  Matrix m;
  m.Scale(2, 4);
  m.Rotate(90, MatrixOrderAppend);
  m.Translate(30, 40, MatrixOrderAppend);
  Matrix* inverse = m.Clone();
  ASSERT_NE(inverse, nullptr);
  ASSERT_EQ(inverse->Invert(), Ok);
  // Forward, (3, -5) scales to (6, -20), turns to (20, 6) and moves to (50, 46); the inverse has
  // to undo this in reverse order.
  PointF p = Map(*inverse, Map(m, 3, -5).X, Map(m, 3, -5).Y);
  EXPECT_FLOAT_EQ(p.X, 3);
  EXPECT_FLOAT_EQ(p.Y, -5);
  delete inverse;

  // The determinant is 1 * 4 - 2 * 2 = 0, so no inverse exists.
  Matrix singular(1, 2, 2, 4, 5, 6);
  EXPECT_EQ(singular.Invert(), InvalidParameter);
  EXPECT_EQ(Elements(singular), (std::vector<REAL>{1, 2, 2, 4, 5, 6})) << "left unchanged";
  // The successful element read in between must not have replaced the stored failure.
  EXPECT_EQ(singular.GetLastStatus(), InvalidParameter);
  EXPECT_EQ(singular.GetLastStatus(), Ok) << "reading the status resets it";
  Matrix zero(0, 0, 0, 0, 0, 0);
  EXPECT_EQ(zero.Invert(), InvalidParameter);
}

TEST(Matrix, IdentityAndBadArguments) {
  Matrix m;
  EXPECT_TRUE(m.IsIdentity());
  m.Translate(0, 0.5f);
  EXPECT_FALSE(m.IsIdentity());
  EXPECT_EQ(m.SetElements(1, 0, 0, 1, 0, 0), Ok);
  EXPECT_TRUE(m.IsIdentity());

  REAL e[6];
  EXPECT_EQ(GdipGetMatrixElements(nullptr, e), InvalidParameter);
  EXPECT_EQ(GdipCreateMatrix(nullptr), InvalidParameter);
  EXPECT_EQ(GdipTransformMatrixPoints(m.Native(), nullptr, 1), InvalidParameter);
  PointF p{1, 1};
  EXPECT_EQ(GdipTransformMatrixPoints(m.Native(), &p, 0), InvalidParameter);
  EXPECT_EQ(GdipTranslateMatrix(m.Native(), 1, 1, static_cast<MatrixOrder>(7)), InvalidParameter);
  EXPECT_EQ(m.Multiply(nullptr), InvalidParameter);
  // Wraps a null native matrix: later calls have to report that through their results.
  Matrix broken(static_cast<GpMatrix*>(nullptr));
  EXPECT_EQ(broken.GetElements(e), InvalidParameter);
  EXPECT_FALSE(broken.IsIdentity());
  EXPECT_EQ(broken.Clone(), nullptr);
}

TEST(GdiplusStartup, ArgumentsAndForcedFailure) {
  GdiplusStartupInput input;
  GdiplusStartupOutput output{};
  ULONG_PTR token = 0;
  ASSERT_EQ(GdiplusStartup(&token, &input, nullptr), Ok);
  EXPECT_NE(token, 0u);
  GdiplusShutdown(token);

  input.SuppressBackgroundThread = TRUE;
  // Without the background thread the caller must run the notification hooks itself, so an output
  // structure to receive them is required.
  EXPECT_EQ(GdiplusStartup(&token, &input, nullptr), InvalidParameter);
  ASSERT_EQ(GdiplusStartup(&token, &input, &output), Ok);
  ULONG_PTR hook = 0;
  ASSERT_NE(output.NotificationHook, nullptr);
  EXPECT_EQ(output.NotificationHook(&hook), Ok);
  output.NotificationUnhook(hook);
  GdiplusShutdown(token);

  // Resetting the input clears the suppressed thread, leaving the version as the reason for
  // refusal.
  input = GdiplusStartupInput();
  input.GdiplusVersion = 3;
  EXPECT_EQ(GdiplusStartup(&token, &input, nullptr), UnsupportedGdiplusVersion);
  EXPECT_EQ(GdiplusStartup(nullptr, &input, nullptr), InvalidParameter);
  EXPECT_EQ(GdiplusStartup(&token, nullptr, nullptr), InvalidParameter);

  input.GdiplusVersion = 1;
  setenv("XPS_GDIPLUS_FAIL", "1", 1);
  EXPECT_EQ(GdiplusStartup(&token, &input, nullptr), GdiplusNotInitialized);
  // The variable takes effect on each startup within one process, and "0" means no forced failure.
  setenv("XPS_GDIPLUS_FAIL", "0", 1);
  EXPECT_EQ(GdiplusStartup(&token, &input, nullptr), Ok);
  GdiplusShutdown(token);
  unsetenv("XPS_GDIPLUS_FAIL");
}

}  // namespace
}  // namespace Gdiplus
