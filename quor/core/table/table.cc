#include "quor/core/table/table.h"

#include <utility>

namespace quor::core {

Table::Table(TableRecord record, HandleDb handle)
    : info_(record.Info),
      codec_(std::move(record.TableSchema)),
      handle_(std::move(handle)),
      indexes_(handle_),
      place_(record.Place) {}

}  // namespace quor::core
