// Test support: a table with an index catalog of its own, for tests of planning
// and scanning. The catalog's registry has the primary handler for IndexTypePrimary
// and an in-memory key index (MemKeyIndex) for IndexTypeBTree; every other kind has
// no handler. Rows go in as a table insert would put them: encoded under the active
// version and handed to every index of the catalog.
//
// Helper verbs report failures to the running test (ADD_FAILURE). Single-threaded.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "quor/core/index/registry.h"
#include "quor/core/index/testing/mem_key_index.h"
#include "quor/core/page/testing/mem_pages.h"
#include "quor/core/table/table.h"
#include "quor/core/types/field_value.h"

namespace quor::core::testing {

class QueryTable {
 public:
  // A table with `fields` and an empty catalog on this object's registry.
  explicit QueryTable(std::vector<FieldInfo> fields);
  QueryTable(const QueryTable&) = delete;
  QueryTable& operator=(const QueryTable&) = delete;

  Table& table() { return *table_; }
  MemPages& pages() { return pages_; }
  // The key index serving the IndexTypeBTree indexes.
  const MemKeyIndex& keyIndex() const { return *keyIndex_; }
  // The live catalog record named `name`; a test failure and an empty record when
  // there is none.
  IndexMeta Index(std::string_view name) const;

  // Creates an index of kind `type` over the column named `field`.
  void AddIndex(std::string_view name, uint8_t type, std::string_view field);
  // Inserts a row with primary key `pk` and these values into every index.
  void Insert(uint64_t pk, const std::vector<FieldValue>& values);

 private:
  MemPages pages_;
  index::ComposeType registry_;
  std::shared_ptr<MemKeyIndex> keyIndex_;
  std::optional<Table> table_;
};

// A FieldValue for the column `name`.
FieldValue Val(std::string_view name, TaggedValue value);

// The unsigned value of the field `name` in `row`; a test failure and 0 when the row
// has no such field of that kind.
uint64_t FieldOf(const Row& row, const util::Bytes& name);

}  // namespace quor::core::testing
