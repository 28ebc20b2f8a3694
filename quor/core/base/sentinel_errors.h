// Sentinel errors: shared values with fixed texts, compared by identity through a
// chain of causes (Is(err, ErrFieldNotFound)). Callers wrap them to add where and
// why; the sentinel stays reachable as the innermost cause, or as the kind of an
// error that carries another cause (Error::OfKind). This file holds every sentinel
// of the engine.
//
// Each sentinel is one inline object, so every translation unit sees the same
// identity. They are immutable and safe to use from any thread.
#pragma once

#include "quor/core/base/errors.h"

namespace quor::core {

// A structure read from the file breaks its own rules (a link outside the file, a
// count that does not fit, a checksum that does not match, a chain that loops, a
// code or a flag no writer sets). The wrapping message names the page and the
// field. Defined first: the more specific damage sentinels below are of it.
inline const Error ErrCorrupt = Error::New("database file is corrupt");

// Table creation: a table name is stored in 24 bytes.
inline const Error ErrTableNameTooLong = Error::New("表名过长");
// Table creation: a live table of the same name exists.
inline const Error ErrTableExists = Error::New("表已存在");
// Table creation: a table has 1 to 254 columns.
inline const Error ErrInvalidFieldCount = Error::New("字段数量非法");
// Table creation: the table's record and schema block would not fit a directory page.
inline const Error ErrFieldAllocateTooLarge = Error::New("字段分配空间过大");
// Inserting into a table that has no primary or time index: the row would be
// stored nowhere.
inline const Error ErrNoPrimaryIndex =
    Error::New("table has no primary or time index to store rows in");

// Inserting a row that holds no key for one of the table's primary or time
// indexes (its key column was dropped, say): the row could not be stored there.
inline const Error ErrRowKeyMissing =
    Error::New("row holds no key for the table's primary or time index");

// A call on a database, or on one of its tables, after the database was closed.
inline const Error ErrDatabaseClosed = Error::New("database is closed");

// A change (an insert, a new table, index or column, a commit) asked of a database
// opened read-only, which writes nothing to its file.
inline const Error ErrReadOnly = Error::New("database is open read-only");

// Dropping a column that no live column matches; every miss of a lookup by index.
inline const Error ErrFieldNotFound = Error::New("字段未找到");
// Adding a column whose name a live column already has.
inline const Error ErrFieldExists = Error::New("字段已存在");
// Adding a column whose type is not a column type: an unknown code, or a code
// carrying the dropped mark (bit 7), which only dropping a column sets.
inline const Error ErrUnknownFieldType = Error::New("unknown column type");
// A table, index or column name with a zero byte before another byte: names are
// read up to their first zero byte, so such a name could never be found again.
inline const Error ErrInvalidName = Error::New("a name holds a zero byte before its end");

// Schema bytes or a schema block chain that cannot have been written by this
// system: a field index beyond the column list, a chain that meets a page twice,
// a block offset outside its page, a column type no writer stores. It is a kind
// of damage: Is(err, ErrCorrupt) holds for it too.
inline const Error ErrSchemaCorrupt = Error::Wrap("corrupt schema: ", ErrCorrupt);
// A schema change that would pass a one-byte limit of the stored schema (255
// columns, 255 versions, version number 255, 255-byte column names) or need more
// room than the table's schema blocks can be linked into.
inline const Error ErrSchemaLimit = Error::New("schema limit reached");
// A dropped column revived with a type of another width: older rows would decode
// with the wrong width.
inline const Error ErrFieldWidthChanged =
    Error::New("a dropped column can be revived only with its old width");
// A stored row (8-byte key prefix plus row bytes) that an empty data page cannot hold.
inline const Error ErrRowTooLarge = Error::New("stored row larger than a data page holds");
// CreateIndex: an index names 1 to 16 fields.
inline const Error ErrIndexFieldCount = Error::New("索引字段数量必须在 1-16 之间");
// CreateIndex: the index type is not one of the index kinds (1 to 5).
inline const Error ErrUnknownIndexType = Error::New("unknown index type");
// CreateIndex: a live index of the same name exists.
inline const Error ErrIndexExists = Error::New("索引已存在");
// CreateIndex: an index name is stored in 24 bytes; a longer one would be cut and
// then never found again, so it is refused.
inline const Error ErrIndexNameTooLong = Error::New("索引名过长");
// CreateIndex: a primary index whose first field is not the row's first live
// column or is not 8 bytes wide; its rows could not be found again by key.
inline const Error ErrPrimaryKeyField =
    Error::New("a primary index is over the first column, 8 bytes wide");
// A primary index, or an index whose keys must not repeat, already holds the row's
// key; nothing was written.
inline const Error ErrDuplicateKey = Error::New("主键重复");
// A table asked for an automatic key while its primary index holds the largest
// key there is (2^64 - 1): the next key would wrap round to 0.
inline const Error ErrNoKeyLeft =
    Error::New("no automatic key is left: the table holds the largest key");
// A value whose kind is not the one its column's type takes.
inline const Error ErrValueKind = Error::New("value kind does not fit the column type");

// A B+tree node on the way down could not be loaded; nothing was written. The
// error carries the load's failure (the page and field at fault, or the read's
// error) as its cause.
inline const Error ErrBTreeLoadFailed = Error::New("load failed");
// A parent could not be loaded while a split was carried up; the pages already saved
// stay as they are and the new node is not reachable from the root. The load's
// failure is the cause.
inline const Error ErrBTreeParentLoadFailed = Error::New("parent load failed");

// --- Transactions ---

// A transaction's changed pages would pass the buffer pool's budget: the write
// failed, and the transaction is doomed (its later writes fail too, and it rolls
// back however its body ends).
inline const Error ErrTransactionTooLarge =
    Error::New("transaction changes more pages than the cache budget holds");
// Commit, Close or a change of the auto-commit delay was called inside a
// transaction's body; only the transaction's end commits.
inline const Error ErrInTransaction = Error::New("not allowed inside a transaction");

// --- The file, its header, the buffer pool and the write-ahead log ---

// A page allocation found no page number left: the file has reached the largest
// page number there is.
inline const Error ErrNoPageLeft = Error::New("no page number is left to allocate");

// A read asked for bytes that lie wholly or partly past the end of the file.
inline const Error ErrReadPastEnd = Error::New("read past the end of the file");

// Another open handle, in this process or another, holds the file's lock.
inline const Error ErrFileLocked = Error::New("database file is locked by another user");

// An exclusive create (FileSystem::CreateNew, DBOptions::create_new) found
// something at the path already; it is left as it was.
inline const Error ErrFileExists = Error::New("file exists");

// An earlier write or force of a commit failed: the file refuses further writes
// and forces until it is reopened, when the write-ahead log restores a consistent
// state. The wrapping message carries the original failure.
inline const Error ErrFileFailed =
    Error::New("database file refuses writes after a failed commit; reopen it");

// A commit failed while its commit mark was being written or forced: the mark may
// or may not be on the disk, so after the database is reopened the file holds
// either the state before the commit or the whole commit. The file refuses
// further writes (ErrFileFailed) until then. The wrapping message carries the
// failure.
inline const Error ErrCommitInDoubt =
    Error::New("commit outcome unknown until the database is reopened");

}  // namespace quor::core
