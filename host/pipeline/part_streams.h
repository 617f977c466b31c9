// The read and write streams that parts hand to filters.
#pragma once

#include <functional>
#include <memory>

#include "host/pipeline/part_content.h"
#include "platform/pipeline/pipeline.h"

namespace xpshost {

// A new read stream over `content` from its start. The stream reads the
// content it was made from, whatever later replaces the part's content.
HRESULT CreatePartReadStream(ContentPtr content, IPrintReadStream** out);

// Receives a write stream's content at Close.
using ContentCommit = std::function<HRESULT(ContentPtr content)>;

// A new write stream whose bytes go to `store`; Close finishes the content
// and hands it to `commit`, whose result Close returns. `owner` is kept
// alive (a reference) until the stream is released. Writing after Close, or
// closing twice, gives E_UNEXPECTED; a stream released unclosed commits
// nothing.
HRESULT CreatePartWriteStream(std::shared_ptr<ContentStore> store, IUnknown* owner,
                              ContentCommit commit, IPrintWriteStream** out);

}  // namespace xpshost
