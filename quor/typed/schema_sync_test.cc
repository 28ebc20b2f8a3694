#include "quor/typed/schema_sync.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/db.h"
#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/testing/test_db.h"

namespace quor {

// The typed layer's internals are what these tests are about.
using namespace typed;  // NOLINT(google-build-using-namespace)

namespace {

using Names = std::vector<std::string>;

// An engine database holding the user table "users" (id 8byte, name 32byte).
class SchemaSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::unique_ptr<core::DB>> db =
        core::DB::Open("sync.db", core::testing::OnFileSystem(fs_));
    ASSERT_QUOR_OK(db);
    db_ = std::move(*db);
    Result<core::Table*> table = core::testing::CreateUsers(*db_, "users");
    ASSERT_QUOR_OK(table);
    table_ = *table;
  }
  // A model whose ordinary columns are `columns` (name and type).
  static ModelInfo ModelOf(const std::vector<std::pair<std::string, core::FieldType>>& columns) {
    ModelInfo model;
    for (const auto& [name, type] : columns) {
      model.Fields.push_back({name, name, type, NativeKind::Text});
    }
    model.AllFields = model.Fields;
    return model;
  }

  core::testing::MemFileSystem fs_;
  std::unique_ptr<core::DB> db_;
  core::Table* table_ = nullptr;
};

TEST_F(SchemaSyncTest, ChangesBeyondTheRowLimitAreRefusedOneByOne) {
  // 256-byte columns until a row no longer fits a data page, and some more.
  std::vector<std::pair<std::string, core::FieldType>> columns = {{"id", 4}, {"name", 6}};
  for (int i = 0; i < 70; ++i) columns.push_back({"c" + std::to_string(i), 9});
  Result<SchemaChanges> changes = syncSchema(*table_, ModelOf(columns));
  ASSERT_QUOR_OK(changes);
  ASSERT_FALSE(changes->Refused.empty());
  EXPECT_EQ(changes->Added.size() + changes->Refused.size(), 70u);
  for (const SchemaRefusal& refusal : changes->Refused) {
    EXPECT_TRUE(Is(refusal.Reason, core::ErrRowTooLarge)) << refusal.Reason.Message();
    EXPECT_NE(refusal.Reason.Message().find("add column " + refusal.Column), std::string::npos);
  }
  Names expected = {"id", "name"};
  expected.insert(expected.end(), changes->Added.begin(), changes->Added.end());
  EXPECT_EQ(table_->Codec().GetActiveFieldNames(), expected);
  // The table still takes rows of its last accepted version.
  EXPECT_QUOR_OK(core::testing::AddUser(*table_, "still works"));
}

TEST_F(SchemaSyncTest, OtherErrorsEndReconciliation) {
  ASSERT_QUOR_OK(db_->Close());
  struct Case {
    const char* what;
    ModelInfo model;
    const char* text;
  };
  const Case cases[] = {
      {"add", ModelOf({{"name", 6}, {"email", 7}}), "add column email: database is closed"},
      {"drop", ModelOf({}), "drop column id: database is closed"},
  };
  for (const Case& c : cases) {
    Result<SchemaChanges> changes = syncSchema(*table_, c.model);
    ASSERT_FALSE(changes.ok()) << c.what;
    EXPECT_EQ(changes.error().Message(), c.text);
    EXPECT_TRUE(Is(changes.error(), core::ErrDatabaseClosed));
  }
}

TEST_F(SchemaSyncTest, StoredTypesReplaceTheModelsForLiveColumns) {
  ModelInfo model = ModelOf({{"name", 7}, {"email", 7}});
  ModelInfo stored = withStoredTypes(model, *table_);
  EXPECT_EQ(stored.Fields[0].FieldType, core::FieldType_32byte);
  EXPECT_EQ(stored.AllFields[0].FieldType, core::FieldType_32byte);
  EXPECT_EQ(CoreFieldsOf(stored)[0].FieldType, core::FieldType_32byte);  // as the engine gets it
  EXPECT_EQ(stored.Fields[1].FieldType, core::FieldType_64byte);         // not in the table
}

}  // namespace
}  // namespace quor
