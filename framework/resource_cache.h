// The per-job cache of resource parts (fonts, images) that a filter adds to
// pages: one part per key, made once per job and attached to every page that
// needs it.
#pragma once

#include <map>
#include <string>

#include "platform/pipeline/pipeline.h"

struct CachedResource {
  std::u16string uri;       // absolute part name of the resource part
  CComPtr<IPartBase> part;  // the part (owned)
};

// Keys are compared exactly (code unit by code unit).
typedef std::map<std::u16string, CachedResource> ResourceCache;
