/*
 * Stateless helpers that turn device values into the converter's codes and find the encoder
 * module's path, with a fallback instead of an error for values they do not know.
 */
#include "filters/rip/page_device.h"

int32_t RotationCode(int32_t orientation, const RipDeviceValues& values) {
  // Any orientation other than 0 and 2 counts as portrait.
  const bool landscape = orientation == 0 || orientation == 2;
  if (landscape) {
    switch (values.landscapeRotation) {
      case 0: return 2;
      case 90: return 3;
      case 180: return 4;
      default: return 5;
    }
  }
  switch (values.portraitRotation) {
    case 90: return 3;
    case 180: return 4;
    case 270: return 5;
    default: return 2;
  }
}

int32_t PlaneKind(int32_t outputPlanes) { return outputPlanes == 1 || outputPlanes == 4 ? outputPlanes : 3; }

bool ResolutionAccepted(int32_t x, int32_t y) {
  if (x != y) return false;
  return x == 1200 || x == 600 || x == 300 || x == 200 || x == 150;
}

std::u16string EncoderModulePath(const std::u16string& modulePath, const std::u16string& encoderName) {
  constexpr size_t kMaxPath = 260;
  if (encoderName.empty()) return std::u16string();
  std::u16string path;
  size_t cut = modulePath.find_last_of(u"\\/:");
  if (cut != std::u16string::npos) path = modulePath.substr(0, cut + 1);
  path += encoderName;
  // A path of 260 characters or more is given up, not cut, because a shortened one would name
  // another file.
  return path.size() < kMaxPath ? path : std::u16string();
}
