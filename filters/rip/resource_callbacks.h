// The converter's resource callbacks, exported by the Rip filter module:
// GetXPSFontData and GetXPSICCData return a font or colour profile part of
// the page as it is stored (an obfuscated font stays obfuscated: the
// converter has the part name it needs to restore it); GetXPSImageData
// decodes an image part into the converter image block (converter_image.h).
// Buffers come from the converter's allocator; on failure a buffer already
// obtained goes back through its release function and the outputs are null
// and 0. Results: 1 success, 0 failure. They never throw.
#pragma once

#include <cstdint>
#include <string>

#include "filters/rip/maker_libraries.h"
#include "platform/pipeline/pipeline.h"

extern "C" {
__attribute__((visibility("default"))) int32_t GetXPSFontData(XpsConvAllocProc allocate, XpsConvReleaseProc release, IFixedPage* page, const char* name,
                       void* reserved1, void* reserved2, void** buffer, uint32_t* size);
__attribute__((visibility("default"))) int32_t GetXPSICCData(XpsConvAllocProc allocate, XpsConvReleaseProc release, IFixedPage* page, const char* name,
                      void* reserved1, void* reserved2, void** buffer, uint32_t* size);
__attribute__((visibility("default"))) int32_t GetXPSImageData(XpsConvAllocProc allocate, XpsConvReleaseProc release,
                                                               IFixedPage* page, const char* name, void* reserved1, void* reserved2, void** buffer);
}

// How long a callback waits for a part that is still arriving from the
// previous filter: `attempts` tries `pauseMs` apart (10 s by default).
struct ResourceWait {
  int attempts = 1000;
  int pauseMs = 10;
};

enum class ResourceKind { kFont, kColorProfile };

// The callbacks with another wait (the exports use the default).
int32_t ReadResourcePart(ResourceKind kind, XpsConvAllocProc allocate, XpsConvReleaseProc release, IFixedPage* page,
                         const char* name, void** buffer, uint32_t* size, const ResourceWait& wait);
int32_t ReadImagePart(XpsConvAllocProc allocate, XpsConvReleaseProc release, IFixedPage* page, const char* name,
                      void** buffer, const ResourceWait& wait);

// Why the last callback on this thread failed (hr S_OK after a success):
// the HRESULT, the part name, and the fault in words.
struct ResourceFailure {
  HRESULT hr = S_OK;
  std::u16string part;
  std::string fault;
};
ResourceFailure LastResourceFailure();
