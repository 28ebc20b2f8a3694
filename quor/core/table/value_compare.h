// Comparing decoded field values, as the ordering of query results does it when a
// query compares columns as written (query/column_order.h has the comparison by a
// column's sign). Integers compare numerically by their kind (signed kinds as
// signed values), byte strings byte by byte as unsigned bytes with a proper prefix
// being smaller.
//
// Pure functions; thread-safe.
#pragma once

#include <string_view>

#include "quor/core/types/field_value.h"

namespace quor::core {

// The value of the first entry of `row` whose name bytes equal `name` exactly, or
// nullptr. The pointer refers into `row` and lives as long as it is unchanged.
const TaggedValue* findFieldValue(const Row& row, std::string_view name);

// -1, 0 or +1 as `a` is less than, equal to or greater than `b`. The kind of `a`
// decides: uint8, int16, int32 and uint64 compare numerically, byte strings
// lexicographically; nothing and every other kind give 0. `b` is expected to be of
// the same kind (values of one column always are); when it is not, the result is 0.
int compareFieldValues(const TaggedValue& a, const TaggedValue& b);

}  // namespace quor::core
