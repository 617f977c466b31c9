// A JPEG XR image written with jxrlib's encoder for the imaging tests that
// cannot see jxrlib's headers (defined in wic_jxr_test.cc).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wic_testing {

// A lossless 32bppGrayFloat image of `width` x `height` values.
std::string WriteGreyFloatJxr(const std::vector<float>& values, uint32_t width, uint32_t height, float dpi);

}  // namespace wic_testing
