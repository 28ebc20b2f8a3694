/*
 * Single definitions of the index errors; the header's extern declarations give these const
 * objects external linkage.
 */
#include "quor/core/index_errors.h"

namespace quor::core {

const Error ErrIndexFieldCount = Error::New("索引字段数量必须在 1-16 之间");
const Error ErrIndexExists = Error::New("索引已存在");
const Error ErrIndexNameTooLong = Error::New("索引名过长");
const Error ErrDuplicateKey = Error::New("主键重复");
const Error ErrRowTooLarge = Error::New("行数据过大");

}  // namespace quor::core
