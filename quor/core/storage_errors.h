// Sentinel errors of the storage layer: the file, its header, the buffer pool and
// the write-ahead log. Callers wrap them to say where and why; the sentinel stays
// reachable as the innermost cause (Is(err, ErrCorrupt)).
//
// Each sentinel is one inline object, so every translation unit sees the same
// identity. They are immutable and safe to use from any thread.
#pragma once

#include "quor/core/errors.h"

namespace quor::core {

// A structure read from the file breaks its own rules (a link outside the file, a
// count that does not fit, a checksum that does not match, a chain that loops).
// The wrapping message names the page and the field.
inline const Error ErrCorrupt = Error::New("database file is corrupt");

// A read asked for bytes that lie wholly or partly past the end of the file.
inline const Error ErrReadPastEnd = Error::New("read past the end of the file");

// Another open handle, in this process or another, holds the file's lock.
inline const Error ErrFileLocked = Error::New("database file is locked by another user");

// An earlier write or force of a commit failed: the file refuses further writes
// and forces until it is reopened, when the write-ahead log restores a consistent
// state. The wrapping message carries the original failure.
inline const Error ErrFileFailed =
    Error::New("database file refuses writes after a failed commit; reopen it");

}  // namespace quor::core
