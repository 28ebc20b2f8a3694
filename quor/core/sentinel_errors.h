// Sentinel errors: shared values with fixed texts, compared by identity through a
// chain of causes (Is(err, ErrFieldNotFound)). Callers wrap them to add where and
// why; the sentinel stays reachable as the innermost cause.
//
// Each sentinel is one inline object, so every translation unit sees the same
// identity. They are immutable and safe to use from any thread.
#pragma once

#include "quor/core/errors.h"

namespace quor::core {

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

// A call on a database, or on one of its tables, after the database was closed.
inline const Error ErrDatabaseClosed = Error::New("database is closed");

// Dropping a column that no live column matches; every miss of a lookup by index.
inline const Error ErrFieldNotFound = Error::New("字段未找到");
// Adding a column whose name a live column already has.
inline const Error ErrFieldExists = Error::New("字段已存在");

// Schema bytes or a schema block chain that cannot have been written by this
// system: a field index beyond the column list, a chain that meets a page twice,
// a block offset outside its page.
inline const Error ErrSchemaCorrupt = Error::New("corrupt schema");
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
// CreateIndex: a live index of the same name exists.
inline const Error ErrIndexExists = Error::New("索引已存在");
// CreateIndex: an index name is stored in 24 bytes; a longer one would be cut and
// then never found again, so it is refused.
inline const Error ErrIndexNameTooLong = Error::New("索引名过长");
// A primary index already holds the row's key; nothing was written.
inline const Error ErrDuplicateKey = Error::New("主键重复");
// A value whose kind is not the one its column's type takes.
inline const Error ErrValueKind = Error::New("value kind does not fit the column type");

}  // namespace quor::core
