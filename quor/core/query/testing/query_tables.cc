/*
 * Builds an in-memory table with its own index catalog, so that planner and scan tests control
 * which handler serves each index kind. The constructor registers the handlers, makes the table
 * and then gives it a fresh catalog. Indexes and rows are added afterwards through that catalog,
 * and columns are resolved by the table's codec. Failures become test failures instead of being
 * returned.
 */
#include "quor/core/query/testing/query_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "quor/core/index/primary_handler.h"
#include "quor/core/table/testing/table_pages.h"

namespace quor::core::testing {

QueryTable::QueryTable(std::vector<FieldInfo> fields) : keyIndex_(std::make_shared<MemKeyIndex>()) {
  registry_.RegisterHandler(IndexTypePrimary, std::make_shared<index::PrimaryHandler>());
  registry_.RegisterHandler(IndexTypeBTree, keyIndex_);
  Result<Table> made = MakeTable(pages_, std::move(fields));
  if (!made.ok()) {
    ADD_FAILURE() << "making the table: " << made.error().Message();
    return;
  }
  table_.emplace(std::move(*made));
  // Runs after the move into table_, so the catalog is built from the handle of the table that is
  // kept, and it replaces the one the table came with.
  table_->Indexes() = IndexMetaPage(table_->Handle(), registry_);
}

void QueryTable::AddIndex(std::string_view name, uint8_t type, std::string_view field) {
  // The catalog takes column positions, not names. With columns id and val, "val" gives the
  // one-element list {1}.
  const int pos = table_->Codec().findFieldIndex(field);
  if (pos < 0) {
    ADD_FAILURE() << "no column " << field;
    return;
  }
  const uint8_t ids[] = {static_cast<uint8_t>(pos)};
  Result<IndexMeta> made = table_->Indexes().CreateIndex(name, type, ids);
  if (!made.ok()) ADD_FAILURE() << "creating index " << name << ": " << made.error().Message();
}

void QueryTable::Insert(uint64_t pk, const std::vector<FieldValue>& values) {
  const RowCodec& codec = table_->Codec();
  Result<util::Bytes> row = codec.serializeRow(values);
  if (!row.ok()) {
    ADD_FAILURE() << "encoding row " << pk << ": " << row.error().Message();
    return;
  }
  // The active version goes along with the encoded bytes because it says which columns they hold.
  Status added = table_->Indexes().InsertRow(codec.Columns(), pk, *row, codec.ActiveVersion(),
                                             codec.Versions());
  if (!added.ok()) ADD_FAILURE() << "inserting row " << pk << ": " << added.error().Message();
}

IndexMeta QueryTable::Index(std::string_view name) const {
  std::optional<IndexMeta> meta = table_->Indexes().findIndexMetaByName(name);
  if (!meta) {
    ADD_FAILURE() << "no index " << name;
    return IndexMeta{};
  }
  return *meta;
}

FieldValue Val(std::string_view name, TaggedValue value) {
  return FieldValue{util::ToBytes(name), std::move(value)};
}

uint64_t FieldOf(const Row& row, const util::Bytes& name) {
  for (const FieldValue& v : row) {
    // A field with the right name but another kind is passed over, so std::get cannot throw here.
    if (v.FieldName == name && std::holds_alternative<uint64_t>(v.Value)) {
      return std::get<uint64_t>(v.Value);
    }
  }
  ADD_FAILURE() << "row without " << std::string(name.begin(), name.end());
  return 0;
}

}  // namespace quor::core::testing
