// Test support: databases on injected file systems, and tables of users (an int64
// id that is the primary key, and a 32-byte name) with verbs to fill and read them.
// A user table's rows have ids 1, 2, ... in insertion order, so its contents are
// the list of names in id order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quor/core/db.h"
#include "quor/core/storage/os_file.h"
#include "quor/core/table/table.h"

namespace quor::core::testing {

// A directory of its own for database files on the operating system's file
// system, in memory (/dev/shm) where the machine has it, so that forcing costs
// nothing; removed with everything in it at destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  // The path of the file `name` in the directory.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// The options of a database on `fs` committing at `threshold` dirty pages, with a
// buffer pool sized for small tests.
DBOptions OnFileSystem(FileSystem& fs, int threshold = DefaultDirtyThreshold);

// Columns id (FieldType_8byte) and name (FieldType_32byte).
std::vector<FieldInfo> UserFields();
// Creates the user table `name` with its primary index "pk_" + name over id.
Result<Table*> CreateUsers(DB& db, std::string_view name);
// Appends the user named `name`; its id is the table's row count plus one.
Status AddUser(Table& table, std::string_view name);

// A user table's names in id order; "<missing>" for an id up to TotalRows that
// the primary index does not find, and a last "<extra>" when the index finds the
// id after TotalRows.
std::vector<std::string> UserNames(Table& table);

// The same, failing with the error of a read that fails (a key the primary index
// does not find is "<missing>", as above).
Result<std::vector<std::string>> ReadUserNames(Table& table);

// What a database holds: each user table's names, by table name.
using UserTables = std::map<std::string, std::vector<std::string>>;
// The contents of the user tables `names` of `db` (absent tables are left out).
UserTables ReadUsers(DB& db, const std::vector<std::string>& names);
// The same, failing with the first read that fails.
Result<UserTables> ReadUsersChecked(DB& db, const std::vector<std::string>& names);

}  // namespace quor::core::testing
