/*
 * Builds user tables through the database's own calls and reads them back by probing the primary
 * index for each id from 1 to one past TotalRows(). AddUser numbers its rows to match, so a lost
 * row shows up as a gap in the list. Reads come in two forms: UserNames and ReadUsers turn a
 * failed lookup into "<missing>", while ReadUserNames and ReadUsersChecked return its error.
 */
#include "quor/core/testing/test_db.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/types/field_value.h"
#include "quor/core/util/bytes.h"

namespace quor::core::testing {
namespace {

const util::Bytes kId = util::ToBytes("id");
const util::Bytes kName = util::ToBytes("name");

// The name of the user `id`, or std::nullopt when the primary index misses it.
std::optional<std::string> userName(Table& table, uint64_t id) {
  // Has to match the index name that CreateUsers builds, or the lookups miss.
  std::string index = "pk_" + BytesToString(table.Info().Name);
  Result<Row> row = table.SearchByIndex(index, util::EncodeBE64(id));
  if (!row.ok()) return std::nullopt;
  for (const FieldValue& v : *row) {
    if (v.FieldName == kName) return BytesToString(std::get<util::Bytes>(v.Value));
  }
  return std::nullopt;
}

// The same, telling a missing key (false) from a read that fails (an error); sets
// `name` when the key is found.
Result<bool> userNameChecked(Table& table, uint64_t id, std::string& name) {
  std::string index = "pk_" + BytesToString(table.Info().Name);
  Result<Row> row = table.SearchByIndex(index, util::EncodeBE64(id));
  if (!row.ok()) {
    // Only this error means an absent key. Any other has to reach the caller, or a failed read
    // would pass for a lost row.
    if (Is(row.error(), ErrFieldNotFound)) return false;
    return row.error();
  }
  for (const FieldValue& v : *row) {
    if (v.FieldName == kName) {
      name = BytesToString(std::get<util::Bytes>(v.Value));
      return true;
    }
  }
  return false;
}

}  // namespace

ScratchDir::ScratchDir() {
  struct stat st;
  const bool shm = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode);
  std::string pattern = std::string(shm ? "/dev/shm" : "/tmp") + "/quor_test_XXXXXX";
  // mkdtemp replaces the X's in the pattern with a unique suffix. If it fails, dir_ stays empty
  // and the destructor removes nothing.
  if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

DBOptions OnFileSystem(FileSystem& fs, int threshold) {
  DBOptions options;
  // Only the address is stored, so fs has to outlive every use of the options.
  options.file_system = &fs;
  options.dirty_threshold = threshold;
  options.buffer_pool_capacity = 256;
  return options;
}

std::vector<FieldInfo> UserFields() {
  return {FieldInfo{FieldType_8byte, kId}, FieldInfo{FieldType_32byte, kName}};
}

Result<Table*> CreateUsers(DB& db, std::string_view name) {
  Result<Table*> table = db.CreateTable(name, UserFields());
  if (!table.ok()) return table.error();
  // The position of id in UserFields(); reordering the columns there would move the primary key to
  // another one.
  const uint8_t id_field[] = {0};
  Result<IndexMeta> pk =
      (*table)->CreateIndex("pk_" + std::string(name), IndexTypePrimary, id_field);
  if (!pk.ok()) return pk.error();
  return table;
}

Status AddUser(Table& table, std::string_view name) {
  // An empty table gives id 1. The values follow the column order of UserFields().
  Row row = {FieldValue{kId, TaggedValue(uint64_t{table.TotalRows() + 1})},
             FieldValue{kName, TaggedValue(util::ToBytes(name))}};
  Result<uint64_t> key = table.InsertRow(row);
  if (!key.ok()) return key.error();
  return OkStatus();
}

std::vector<std::string> UserNames(Table& table) {
  std::vector<std::string> names;
  const uint64_t rows = table.TotalRows();
  for (uint64_t id = 1; id <= rows; ++id)
    names.push_back(userName(table, id).value_or("<missing>"));
  if (userName(table, rows + 1)) names.push_back("<extra>");
  return names;
}

Result<std::vector<std::string>> ReadUserNames(Table& table) {
  std::vector<std::string> names;
  const uint64_t rows = table.TotalRows();
  for (uint64_t id = 1; id <= rows + 1; ++id) {
    std::string name;
    Result<bool> found = userNameChecked(table, id, name);
    if (!found.ok()) return found.error();
    if (id <= rows) names.push_back(*found ? name : "<missing>");
    // With two rows, ids 1 and 2 each add a name or "<missing>", while id 3 adds "<extra>" only
    // when it is found.
    if (id > rows && *found) names.push_back("<extra>");
  }
  return names;
}

Result<UserTables> ReadUsersChecked(DB& db, const std::vector<std::string>& names) {
  UserTables out;
  for (const std::string& name : names) {
    Table* table = db.FindTable(name);
    // Leaving out an absent table keeps it apart from an existing one without rows, whose entry is
    // an empty list.
    if (table == nullptr) continue;
    Result<std::vector<std::string>> users = ReadUserNames(*table);
    if (!users.ok()) return users.error();
    out[name] = std::move(*users);
  }
  return out;
}

UserTables ReadUsers(DB& db, const std::vector<std::string>& names) {
  UserTables out;
  for (const std::string& name : names) {
    if (Table* table = db.FindTable(name)) out[name] = UserNames(*table);
  }
  return out;
}

}  // namespace quor::core::testing
