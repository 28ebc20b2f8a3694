/*
 * Runs `quor pages` on a sample database and reads its printed tables back. Row picks one line out
 * of one table, so the same name can be checked by kind and by structure. The last test edits the
 * file first, to create a page that nothing links to.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tools/quor/command.h"
#include "tools/quor/testing/sample_files.h"

namespace quor::tools {
namespace {

using testing::RowStartingWith;
using testing::RunTool;
using Words = std::vector<std::string>;

class PagesTest : public testing::SampleFileTest {
 protected:
  // The words of the line for `name` in the table headed by `heading`.
  static Words Row(const std::string& out, const std::string& heading, const std::string& name) {
    // The leading newline ties the heading to the start of a line. The search then ends at the
    // first blank line, so a row of a later table is not returned for one missing here.
    const size_t table = out.find("\n" + heading + " ");
    if (table == std::string::npos) return {};
    std::istringstream in(out.substr(table + 1));
    for (std::string line; std::getline(in, line) && !line.empty();) {
      // Two spaces after the name keep "table users" from matching "table users: rows".
      if (line.rfind(name + "  ", 0) == 0) {
        std::istringstream words(line.substr(name.size()));
        // The name stays one word whatever spaces it holds, so pages, bytes and fill are at 1, 2
        // and 3.
        Words row = {name};
        for (std::string w; words >> w;) row.push_back(w);
        return row;
      }
    }
    return {};
  }
};

TEST_F(PagesTest, CountsPagesByKindAndByStructure) {
  testing::Run run = RunTool({"pages", path_});
  ASSERT_EQ(run.exit, ExitOk) << run.err;
  // Pages are counted from number 2. Both totals must agree, since each page is counted once in
  // each table.
  const std::string allocated = std::to_string(Header().NextFreePage - 2);
  EXPECT_EQ(Row(run.out, "kind", "total").at(1), allocated) << run.out;
  EXPECT_EQ(Row(run.out, "structure", "total").at(1), allocated) << run.out;
  EXPECT_EQ(Row(run.out, "kind", "table directory").at(1), "1");
  EXPECT_EQ(Row(run.out, "structure", "table directory").at(1), "1");
  EXPECT_EQ(Row(run.out, "structure", "index pk_users").at(1), "1");
  EXPECT_EQ(Row(run.out, "structure", "index by_name").at(1), "1");
  EXPECT_EQ(Row(run.out, "structure", "table users: index catalog").at(1), "1");
  EXPECT_EQ(Row(run.out, "structure", "table notes").at(1), "2") << "first data and heap page";
  EXPECT_EQ(Row(run.out, "structure", "table users: rows").at(1), "5") << "a data page per row";
  EXPECT_TRUE(Row(run.out, "structure", "(unreached)").empty()) << run.out;
  // The bytes in use of a directory page: its header and two table records.
  const Words dir = Row(run.out, "kind", "table directory");
  EXPECT_GT(std::stoul(dir.at(2)), 20u + 2 * 80u);
  EXPECT_EQ(dir.at(3).back(), '%');
}

TEST_F(PagesTest, ListShowsEveryPage) {
  testing::Run run = RunTool({"pages", path_, "--list"});
  ASSERT_EQ(run.exit, ExitOk) << run.err;
  const core::HeaderPage h = Header();
  for (uint32_t id = 2; id < h.NextFreePage; ++id) {
    EXPECT_FALSE(RowStartingWith(run.out, std::to_string(id)).empty()) << id << "\n" << run.out;
  }
  const Words dir = RowStartingWith(run.out, std::to_string(h.TablePage));
  // The row is split at spaces, so the kind takes two words.
  EXPECT_EQ(dir.at(1) + " " + dir.at(2), "table directory");
  EXPECT_EQ(dir.back(), "directory");
}

TEST_F(PagesTest, PagesNoStructureReachesAreUnreached) {
  // One more page allocated, all zeros: what a leak looks like.
  const uint32_t leaked = Header().NextFreePage;
  Damage([&](core::util::Bytes& f) {
    // Grows the file to the end of the new page if it is shorter, and never cuts it.
    f.resize(std::max<size_t>(f.size(), core::PageOffset(leaked + 1)), 0);
    core::util::StoreLE32(f.data() + core::HeaderPage::NextFreePageOffset, leaked + 1);
    // The file may already have held bytes at this place, which the resize leaves as they were;
    // they would keep the page from counting as blank.
    std::fill_n(testing::PageOf(f, leaked).begin(), core::PageSize, 0);
  });
  testing::Run run = RunTool({"pages", path_});
  ASSERT_EQ(run.exit, ExitOk) << run.err;
  EXPECT_EQ(Row(run.out, "structure", "(unreached)").at(1), "1") << run.out;
  EXPECT_EQ(Row(run.out, "kind", "blank").at(1), "1") << run.out;
  EXPECT_EQ(Row(run.out, "kind", "blank").at(2), "0") << run.out;
}

}  // namespace
}  // namespace quor::tools
