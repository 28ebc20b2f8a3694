// Names the typed layer stores: table names, column names and the key index name
// made from a table's name. The file keeps a name zero-filled in its slot and
// reads it back up to the first zero byte, so a name holding a zero byte, even a
// last one, would be stored as another name and never found again as given; the
// typed layer refuses such names before anything is created.
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "quor/errors.h"

namespace quor::typed {

// OK for a name without a zero byte; otherwise an error wrapping ErrInvalidName
// that names `what` ("table", "column"), the name with each zero byte shown as
// \0, and the position of the first zero byte.
Status CheckName(std::string_view name, const char* what);

// `name` with every zero byte written as \0, for messages.
std::string PrintableName(std::string_view name);

}  // namespace quor::typed
