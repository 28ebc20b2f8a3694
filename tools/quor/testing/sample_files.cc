/*
 * Makes database files for the tool's tests through the engine itself, runs commands in-process
 * and picks apart what they print. Each maker does its steps in order and stops at the first one
 * that ok() finds failed, so a failure shows both as a test failure and as a false result. Two
 * makers close the database at `path` before they report success; the third builds one in memory,
 * breaks off a commit and writes the remaining bytes out with WriteFile. ReadFile, HeaderOf and
 * PageOf work on the raw bytes.
 */
#include "tools/quor/testing/sample_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "quor/core/db.h"
#include "quor/core/storage/testing/fault_file.h"
#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/types/field_value.h"

namespace quor::tools::testing {
namespace {

using core::FieldInfo;
using core::FieldValue;
using core::TaggedValue;
using core::util::ToBytes;

FieldValue value(const char* name, TaggedValue v) {
  return FieldValue{ToBytes(name), std::move(v)};
}

// Runs `step` and fails the test with its error; whether it succeeded.
bool ok(const Status& status, const char* step) {
  // EXPECT, not ASSERT, because an ASSERT returns void and this function returns a bool. The
  // streamed message is evaluated only on failure, so error() is not called on a status that is
  // ok.
  EXPECT_TRUE(status.ok()) << step << ": " << status.error().Message();
  return status.ok();
}
template <class T>
bool ok(const Result<T>& result, const char* step) {
  EXPECT_TRUE(result.ok()) << step << ": " << result.error().Message();
  return result.ok();
}

}  // namespace

Run RunTool(const std::vector<std::string>& args, bool err_is_terminal) {
  std::ostringstream out;
  std::ostringstream err;
  // Streams cannot be copied, so `io` refers to these two locals; their text is collected once
  // RunQuor has returned.
  CommandIo io{out, err, err_is_terminal};
  Run run;
  run.exit = RunQuor(args, io);
  run.out = out.str();
  run.err = err.str();
  return run;
}

bool MakeSampleDatabase(const std::string& path) {
  Result<std::unique_ptr<core::DB>> db = core::DB::Open(path);
  if (!ok(db, "open")) return false;
  Result<core::Table*> users =
      (*db)->CreateTable("users", {FieldInfo{core::FieldType_8byte, ToBytes("id")},
                                   FieldInfo{core::FieldType_32byte, ToBytes("name")},
                                   FieldInfo{core::FieldType_4byte, ToBytes("age")}});
  if (!ok(users, "create users")) return false;
  core::Table& t = **users;
  // Index fields are given by position in the CreateTable list: 0 is id, 1 is name. `id_field`
  // serves notes as well, whose id also comes first.
  const uint8_t id_field[] = {0};
  const uint8_t name_field[] = {1};
  if (!ok(t.CreateIndex("pk_users", core::IndexTypePrimary, id_field), "pk_users") ||
      !ok(t.CreateIndex("by_name", core::IndexTypeBTree, name_field), "by_name")) {
    return false;
  }
  // These names need quoting: CsvField doubles the quotes around "the" and wraps the field, and
  // JsonString writes Bob's line break as \n. Both rows must go in before email is added, or they
  // would not be version 1 rows.
  const std::vector<std::vector<FieldValue>> v1 = {
      {value("id", uint64_t{1}), value("name", ToBytes("Ann, \"the\" first")),
       value("age", int32_t{30})},
      {value("id", uint64_t{2}), value("name", ToBytes("Bob\nline")), value("age", int32_t{-5})}};
  for (const auto& row : v1) {
    if (!ok(t.InsertRow(row), "insert v1")) return false;
  }
  if (!ok(t.AddField(FieldInfo{core::FieldType_16byte, ToBytes("email")}), "add email")) {
    return false;
  }
  // The || chain runs left to right and stops at the first failure, so row 3 is stored while age
  // still exists and rows 4 and 5 after it is gone. The name of row 5 is not UTF-8, so FormatValue
  // gives 0xff0001.
  if (!ok(t.InsertRow({value("id", uint64_t{3}), value("name", ToBytes("Cy")),
                       value("age", int32_t{41}), value("email", ToBytes("cy@x.org"))}),
          "insert v2") ||
      !ok(t.DropField("age"), "drop age") ||
      !ok(t.InsertRow({value("id", uint64_t{4}), value("name", ToBytes("Dee")),
                       value("email", ToBytes("d@x.org"))}),
          "insert v3") ||
      !ok(t.InsertRow(
              {value("id", uint64_t{5}), value("name", core::util::Bytes{0xff, 0x00, 0x01})}),
          "insert binary")) {
    return false;
  }
  Result<core::Table*> notes =
      (*db)->CreateTable("notes", {FieldInfo{core::FieldType_8byte, ToBytes("id")},
                                   FieldInfo{core::FieldType_64byte, ToBytes("text")}});
  if (!ok(notes, "create notes") ||
      !ok((*notes)->CreateIndex("pk_notes", core::IndexTypePrimary, id_field), "pk_notes")) {
    return false;
  }
  // SampleFileTest reads the file as soon as this returns, so the database is closed first, and a
  // failed close counts as a failed build.
  return ok((*db)->Close(), "close");
}

bool MakeUsersDatabase(const std::string& path, int rows) {
  Result<std::unique_ptr<core::DB>> db = core::DB::Open(path);
  if (!ok(db, "open")) return false;
  Result<core::Table*> users = core::testing::CreateUsers(**db, "users");
  if (!ok(users, "create users")) return false;
  // Names run from "user 0" to "user rows-1"; with `rows` at 0 the table stays empty.
  for (int i = 0; i < rows; ++i) {
    if (!ok(core::testing::AddUser(**users, "user " + std::to_string(i)), "add user")) {
      return false;
    }
  }
  return ok((*db)->Close(), "close");
}

bool MakePendingLogDatabase(const std::string& path) {
  core::testing::MemFileSystem mem;
  {
    core::testing::FaultFileSystem fault(mem);
    Result<std::unique_ptr<core::DB>> db =
        core::DB::Open("pending.db", core::testing::OnFileSystem(fault, 0));
    if (!ok(db, "open")) return false;
    (*db)->SetAutoCommitDelay(std::chrono::nanoseconds(0));
    Result<core::Table*> users = core::testing::CreateUsers(**db, "users");
    if (!ok(users, "create users") || !ok(core::testing::AddUser(**users, "a"), "add") ||
        !ok((*db)->Commit(), "commit")) {
      return false;
    }
    // User "a" is already committed without faults; "b" is the change that the interrupted commit
    // leaves in the log.
    if (!ok(core::testing::AddUser(**users, "b"), "add")) return false;
    // The log and its commit mark are forced; forcing the pages in place fails.
    // (The commit is done once its mark is on disk, whatever it reports.)
    fault.Reset();
    fault.FailAt(2, core::testing::FileOp::Sync, core::testing::FaultKind::IO, true);
    static_cast<void>((*db)->Commit());
    // Destroys the database with no Close() call, while the fault file system it was opened on
    // still exists.
    db->reset();
  }
  mem.Crash();
  WriteFile(path, mem.Contents("pending.db"));
  // Checks that the fault struck at the intended point: had the commit failed too early or run to
  // its end, tests of a pending log would be working on the wrong kind of file.
  const bool pending = HeaderOf(ReadFile(path)).FirstWALPage != core::NoPage;
  EXPECT_TRUE(pending) << "the header names the pending log";
  return pending;
}

// Binary mode keeps the bytes free of line-end translation. A file that cannot be opened gives an
// empty result.
core::util::Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return core::util::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole file, so shorter contents leave no old tail. The stream closes on return,
// which lets ReadFile follow at once.
void WriteFile(const std::string& path, const core::util::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// `file` must hold at least HeaderPage::Size bytes, a precondition of span's first().
core::HeaderPage HeaderOf(const core::util::Bytes& file) {
  return core::HeaderPage::Decode(std::span(file).first<core::HeaderPage::Size>());
}

// The span is a view into `file`: writing through it changes the page in place, and resizing
// `file` invalidates it. The page must lie wholly inside `file`.
std::span<uint8_t> PageOf(core::util::Bytes& file, uint32_t id) {
  return std::span(file).subspan(core::PageOffset(id), core::PageSize);
}

std::vector<std::string> ArgsFor(const std::string& command, const std::string& path,
                                 const std::string& table) {
  if (command == "schema" || command == "indexes" || command == "dump") {
    return {command, path, table};
  }
  if (command == "compact") {
    // A new copy each time, beside the file: compact refuses an existing one.
    static int copies = 0;
    // The counter lasts for the whole process: "a.db" gives "a.db.copy1" on the first call and
    // "a.db.copy2" on the next.
    return {command, path, path + ".copy" + std::to_string(++copies)};
  }
  return {command, path};
}

std::string LineStartingWith(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) return line;
  }
  return "";
}

std::vector<std::string> RowStartingWith(const std::string& text, const std::string& first) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string w; words >> w;) row.push_back(w);
    // Whole words are compared, so "1" does not match a row that starts with "10". A cell with
    // spaces in it spreads over several entries of the result.
    if (!row.empty() && row[0] == first) return row;
  }
  return {};
}

}  // namespace quor::tools::testing
