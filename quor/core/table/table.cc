#include "quor/core/table/table.h"

#include <utility>

namespace quor::core {

Table::Table(TableRecord record, PageStore& handle, const index::ComposeType& registry)
    : info_(record.Info),
      codec_(std::move(record.TableSchema)),
      handle_(handle),
      indexes_(handle_, registry),
      place_(record.Place) {}

}  // namespace quor::core
