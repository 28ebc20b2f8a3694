// Sentinel errors of the index catalog and the index handlers. Each is one shared
// value compared by identity (Is(err, ErrIndexExists)), also through wrapping.
#pragma once

#include "quor/core/errors.h"

namespace quor::core {

// CreateIndex: an index names 1 to 16 fields.
extern const Error ErrIndexFieldCount;  // "索引字段数量必须在 1-16 之间"
// CreateIndex: a live index of the same name exists.
extern const Error ErrIndexExists;  // "索引已存在"
// CreateIndex: an index name is stored in 24 bytes; a longer one would be cut and
// then never found again, so it is refused.
extern const Error ErrIndexNameTooLong;  // "索引名过长"
// A primary index already holds the row's key; nothing was written.
extern const Error ErrDuplicateKey;  // "主键重复"
// A stored row (8-byte key prefix + row) does not fit an empty data page.
extern const Error ErrRowTooLarge;  // "行数据过大"

}  // namespace quor::core
