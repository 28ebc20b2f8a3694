// The clauses of a typed query in the engine's terms: a where-clause that names a
// record field becomes the engine's condition on its column, an order clause the
// column to order by (quor/query.h tells the rules the conversion keeps).
//
// Pure functions of the table's model; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "quor/core/query/column_order.h"
#include "quor/core/query/conditions.h"
#include "quor/errors.h"
#include "quor/query.h"
#include "quor/typed/table_core.h"

namespace quor::typed {

// The engine's condition for the where-clause `field` `op` `value` on `table`.
// Fails with
//   "quor: query: table <t> has no field <f>: 字段未找到" (wrapping
//       ErrFieldNotFound) for a field the record type lacks;
//   "quor: query: field <f> (<field kind>) cannot be compared with a value of
//       kind <value kind>: ..." (wrapping ErrValueKind) for a value the field
//       cannot be compared with.
// A number beyond the field's range, or with a fraction, becomes a comparison
// with an integer of the field's range that holds for the same records (see
// quor/query.h).
Result<core::ConditionPtr> whereCondition(const TableCore& table, const std::string& field,
                                          QueryOp op, const QueryValue& value);
// The same with an operator text; an unknown one fails with
//   "quor: query: field <f>: unknown operator "<op>" (use =, <, <=, >, >=)".
Result<core::ConditionPtr> whereCondition(const TableCore& table, const std::string& field,
                                          std::string_view op, const QueryValue& value);
// The column that `field` names on `table`, to order by; the first error of
// whereCondition for a field the record type lacks.
Result<std::string> orderColumn(const TableCore& table, const std::string& field);
// The order the table's columns compare in: numeric, with the columns of the
// model's signed fields (signed integers and floats) signed.
core::ColumnOrder columnOrder(const TableCore& table);

}  // namespace quor::typed
