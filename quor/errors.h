// The typed API's errors: the engine's error values (quor/core/base/errors.h) and
// its sentinels (quor/core/base/sentinel_errors.h, which gives each one's text and
// meaning) under the names an application uses.
//
//   quor::Status inserted = users->Insert(user);
//   if (!inserted.ok() && quor::Is(inserted.error(), quor::ErrDuplicateKey)) { ... }
//
// Every call of the typed API that can fail returns a Status or a Result<T>;
// nothing throws. Is(err, sentinel) holds when `err` is the sentinel or wraps it
// anywhere along its chain of causes. Errors are immutable and may cross threads.
#pragma once

#include "quor/core/base/errors.h"
#include "quor/core/base/sentinel_errors.h"

namespace quor {

using core::Error;
using core::Is;
using core::OkStatus;
using core::Result;
using core::Status;

using core::ErrBTreeLoadFailed;
using core::ErrBTreeParentLoadFailed;
using core::ErrCommitInDoubt;
using core::ErrCorrupt;
using core::ErrDatabaseClosed;
using core::ErrDuplicateKey;
using core::ErrFieldAllocateTooLarge;
using core::ErrFieldExists;
using core::ErrFieldNotFound;
using core::ErrFieldWidthChanged;
using core::ErrFileFailed;
using core::ErrFileLocked;
using core::ErrIndexExists;
using core::ErrIndexFieldCount;
using core::ErrIndexNameTooLong;
using core::ErrInvalidFieldCount;
using core::ErrInvalidName;
using core::ErrNoKeyLeft;
using core::ErrNoPageLeft;
using core::ErrNoPrimaryIndex;
using core::ErrPrimaryKeyField;
using core::ErrReadPastEnd;
using core::ErrRowKeyMissing;
using core::ErrRowTooLarge;
using core::ErrSchemaCorrupt;
using core::ErrSchemaLimit;
using core::ErrTableExists;
using core::ErrTableNameTooLong;
using core::ErrUnknownFieldType;
using core::ErrUnknownIndexType;
using core::ErrValueKind;

}  // namespace quor
