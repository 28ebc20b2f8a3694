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
using core::ErrFileExists;
using core::ErrFileFailed;
using core::ErrFileLocked;
using core::ErrIndexExists;
using core::ErrIndexFieldCount;
using core::ErrIndexNameTooLong;
using core::ErrInTransaction;
using core::ErrInvalidFieldCount;
using core::ErrInvalidName;
using core::ErrNoKeyLeft;
using core::ErrNoPageLeft;
using core::ErrNoPrimaryIndex;
using core::ErrPrimaryKeyField;
using core::ErrReadOnly;
using core::ErrReadPastEnd;
using core::ErrRowKeyMissing;
using core::ErrRowTooLarge;
using core::ErrSchemaCorrupt;
using core::ErrSchemaLimit;
using core::ErrTableExists;
using core::ErrTableNameTooLong;
using core::ErrTransactionTooLarge;
using core::ErrUnknownFieldType;
using core::ErrUnknownIndexType;
using core::ErrValueKind;

// The typed layer's own sentinels.

// Insert: a field's value that its column cannot hold as given: a text or byte
// sequence longer than the column, a text with a zero byte, an integer outside
// the range the column gives back for the field, or a float that is not finite,
// outside that range, or has a fraction its field does not accept. The message
// names the field, the value (or its length) and the column's width. A value
// whose kind the column cannot hold at all (a text in an integer column) is
// ErrValueKind instead.
inline const Error ErrValueDoesNotFit = Error::New("value cannot be stored as given");

// Find: no row has the key. Its text is ErrFieldNotFound's ("字段未找到"), which it
// wraps, so Is(err, ErrFieldNotFound) holds for it as well; use IsNotFound to
// tell a missing row from every other error.
inline const Error ErrNotFound = Error::Wrap("", core::ErrFieldNotFound);

// Whether `err` says that no row has the key asked for (Find), as opposed to a
// damaged file, a closed database, a missing index or any other failure.
inline bool IsNotFound(const Error& err) { return Is(err, ErrNotFound); }

}  // namespace quor
