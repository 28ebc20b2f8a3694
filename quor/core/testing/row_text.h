// Test support: decoded rows and values as text, so that a test can compare what
// a table holds with a list of expected lines.
#pragma once

#include <string>

#include "quor/core/types/field_value.h"

namespace quor::core::testing {

// A value as text: integers in decimal, texts as they are, byte strings up to
// their first zero, nothing as "-".
std::string ValueText(const TaggedValue& v);

// A row as text: "name=value" for each column, in row order, separated by
// spaces; the columns tell a row's schema version apart.
std::string RowText(const Row& row);

}  // namespace quor::core::testing
