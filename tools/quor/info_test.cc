#include <gtest/gtest.h>

#include <string>

#include "tools/quor/command.h"
#include "tools/quor/testing/sample_files.h"

namespace quor::tools {
namespace {

using testing::LineStartingWith;
using testing::RowStartingWith;
using testing::RunTool;

class InfoTest : public testing::SampleFileTest {
 protected:
  // The value of the header field `name` in `out`.
  static std::string Field(const std::string& out, const std::string& name) {
    std::string line = LineStartingWith(out, name + ":");
    const size_t value = line.find_first_not_of(' ', name.size() + 1);
    return value == std::string::npos ? "" : line.substr(value);
  }
  // The count of page kind `kind` in `out`; -1 when it is not listed.
  static long Count(const std::string& out, const std::string& kind) {
    std::string line = LineStartingWith(out, "  " + kind + " ");
    if (line.empty()) return -1;
    return std::stol(line.substr(line.find_last_of(' ') + 1));
  }
};

TEST_F(InfoTest, ShowsTheHeaderAndThePagesByKind) {
  testing::Run run = RunTool({"info", path_});
  ASSERT_EQ(run.exit, ExitOk) << run.err;
  const core::HeaderPage h = Header();
  EXPECT_EQ(Field(run.out, "file"), path_);
  EXPECT_EQ(Field(run.out, "format version"), "1");
  EXPECT_EQ(Field(run.out, "page size"), "16384");
  EXPECT_EQ(Field(run.out, "tables"), "2");
  EXPECT_EQ(Field(run.out, "table directory page"), std::to_string(h.TablePage));
  EXPECT_EQ(Field(run.out, "next free page"), std::to_string(h.NextFreePage));
  EXPECT_EQ(Field(run.out, "next transaction"), std::to_string(h.NextTxnID));
  EXPECT_EQ(Field(run.out, "pending log"), "none");
  EXPECT_EQ(Field(run.out, "description"), "\"quor\"");
  EXPECT_NE(Field(run.out, "created").find(" UTC"), std::string::npos) << run.out;
  EXPECT_EQ(Field(run.out, "size"), std::to_string(sample_.size()) + " bytes: the header and " +
                                        std::to_string((sample_.size() - 4096) / 16384) + " pages");
  EXPECT_NE(LineStartingWith(
                run.out, "pages by kind (" + std::to_string(h.NextFreePage - 2) + " allocated):"),
            "")
      << run.out;
  // Both tables have a first data page, a heap page and a catalog page; the users'
  // indexes have a root each, and each of its five rows a data page of its own.
  EXPECT_EQ(Count(run.out, "table directory"), 1);
  EXPECT_EQ(Count(run.out, "index catalog"), 2);
  EXPECT_EQ(Count(run.out, "schema heap"), 2);
  EXPECT_EQ(Count(run.out, "index node"), 2);
  EXPECT_EQ(Count(run.out, "data"), 2 + 5);
  long total = 0;
  for (const char* kind : {"table directory", "data", "schema heap", "index catalog", "index node",
                           "schema overflow", "log", "free", "blank", "unknown"}) {
    total += std::max(Count(run.out, kind), 0L);
  }
  EXPECT_EQ(total, h.NextFreePage - 2) << run.out;
  // A closed file ends with its allocated pages: the close cut the released log.
  EXPECT_EQ((sample_.size() - 4096) / 16384, h.NextFreePage - 1);
  EXPECT_EQ(run.out.find("lie past the allocated ones"), std::string::npos) << run.out;
}

// A file that was not cut (a close whose cut failed) goes on past its allocated
// pages with the pages of released logs.
TEST_F(InfoTest, PagesPastTheAllocatedOnesAreCounted) {
  Damage([](core::util::Bytes& f) { f.resize(f.size() + 2 * core::PageSize, 0); });
  testing::Run run = RunTool({"info", path_});
  ASSERT_EQ(run.exit, ExitOk) << run.err;
  EXPECT_NE(
      run.out.find("\n2 pages of the file lie past the allocated ones (released log pages)\n"),
      std::string::npos)
      << run.out;
}

TEST_F(InfoTest, DamagedPagesAreCountedNotFollowed) {
  const core::HeaderPage h = Header();
  Damage([&](core::util::Bytes& f) {
    testing::PageOf(f, h.TablePage)[0] = 0x55;       // a kind no page has
    f.resize(core::PageOffset(h.NextFreePage - 1));  // the last allocated page is gone
  });
  testing::Run run = RunTool({"info", path_});
  ASSERT_EQ(run.exit, ExitOk) << run.err;
  EXPECT_EQ(Count(run.out, "table directory"), -1) << run.out;
  EXPECT_EQ(Count(run.out, "unknown"), 1) << run.out;
  EXPECT_EQ(Count(run.out, "past the file's end"), 1) << run.out;
  EXPECT_NE(run.out.find("note: 1 allocated pages lie past the end of the file"), std::string::npos)
      << run.out;
}

}  // namespace
}  // namespace quor::tools
