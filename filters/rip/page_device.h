// What the Rip filter tells the converter about each page's device: the
// media, the resolution, the device rotation and the colour planes, derived
// from the page's merged PrintTicket and the driver's device values.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/com.h"

// The driver's device values (pipeline properties), with their defaults.
struct RipDeviceValues {
  int32_t outputBitsPerPixel = 8;  // "OutputBitsPixel"
  int32_t outputPlanes = 3;        // "OutputPlanes"
  int32_t portraitRotation = 0;    // "PortraitRotation", degrees
  int32_t landscapeRotation = 270;  // "LandscapeRotation", degrees
};

// Built per page and handed to the converter at the start of its markup.
struct PageDeviceParams {
  int32_t width = 215900;   // media, micrometres, portrait sense
  int32_t height = 279400;
  int32_t resolutionX = 600;  // dpi
  int32_t resolutionY = 600;
  int32_t rotationCode = 2;  // 2, 3, 4, 5: 0, 90, 180, 270 degrees
  int32_t planeKind = 3;     // 1, 3 or 4
  int32_t planes = 3;
  int32_t bitsPerPixel = 8;
};

// The rotation code for a page of PageOrientation `orientation` (0..3):
// landscape pages from the landscape rotation (0 → 2, 90 → 3, 180 → 4,
// anything else → 5), portrait pages from the portrait rotation (90 → 3,
// 180 → 4, 270 → 5, anything else → 2).
int32_t RotationCode(int32_t orientation, const RipDeviceValues& values);
// 1 → 1, 4 → 4, anything else → 3.
int32_t PlaneKind(int32_t outputPlanes);
// Whether the printer-control library takes this resolution pair: (1200,
// 1200), (600, 600), (300, 300), (200, 200) or (150, 150).
bool ResolutionAccepted(int32_t x, int32_t y);
// The encoder module's path: the folder of `modulePath` (cut after its last
// '\', '/' or ':', the separator kept) followed by `encoderName`; the name
// alone when `modulePath` is empty; empty when `encoderName` is. At most 260
// characters (longer: empty).
std::u16string EncoderModulePath(const std::u16string& modulePath, const std::u16string& encoderName);
