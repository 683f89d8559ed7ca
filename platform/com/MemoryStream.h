// The memory stream behind CreateStreamOnHGlobal and the streams of memory
// storages. Not part of the API.
//
// Thread safety: the bytes are shared by a stream, its clones and the
// storage element they belong to, and guarded by the buffer's lock.
#pragma once

#include "com/ComIfaces.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ce::comimpl {

struct SharedBuffer {
    std::mutex mutex;
    std::vector<BYTE> bytes;
};

// Streams larger than this answer STG_E_MEDIUMFULL.
constexpr ULONGLONG kMaxStreamSize = 0x7FFFFFFF;

// A new stream over `buffer` at position 0; `name` is what Stat reports.
HRESULT CreateMemoryStream(std::shared_ptr<SharedBuffer> buffer, const std::u16string& name, IStream** out);

} // namespace ce::comimpl
