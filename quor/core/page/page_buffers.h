// Buffers for page images, reused across the process.
//
// A page image lives in a buffer of PageSize bytes that is allocated when a page is
// read, made or changed, and freed when the last holder of the image lets go.
// Reading or writing many pages would allocate a page for each one while the images
// left behind are dropped at the same pace; NewPageBuffer hands out the buffers of
// dropped images instead. Thread-safe.
#pragma once

#include <memory>

#include "quor/core/util/bytes.h"

namespace quor::core {

// A buffer of PageSize bytes with unspecified content, owned by the caller (and
// whoever it shares it with). When its last holder lets go it is kept, up to a
// bound, for a later call.
std::shared_ptr<util::Bytes> NewPageBuffer();

// NewPageBuffer with every byte zero, for a page made from nothing. A buffer
// allocated for the call is zero already and is not filled again; only a reused
// one is.
std::shared_ptr<util::Bytes> NewZeroedPageBuffer();

}  // namespace quor::core
