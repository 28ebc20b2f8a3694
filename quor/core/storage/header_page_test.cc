/*
 * Exercises the file header from its bytes up to page allocation. The plain tests encode, decode,
 * create and validate headers, and compare the images with bytes built by hand or with a checksum
 * from zlib. The AllocationTest cases share one header and a map of pages: Allocate and Release
 * call the header with callbacks over that map, while SetLink plants free pages directly. A test
 * that plants its own list must also set the head, the count and NextFreePage, since the map and
 * the header are independent.
 */
#include "quor/core/storage/header_page.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/util/bytes.h"

namespace quor::core {
namespace {

TEST(HeaderPage, ImageIsByteExact) {
  HeaderPage h;
  h.Magic = {'Q', 'U', 'O', 'R'};
  h.Version = 1;
  h.PageSize = 16384;
  // Four different bytes, so that a wrong byte order or a neighbouring field's offset shows up in
  // the image.
  h.NextFreePage = 0x01020304;
  h.TablePage = 0x05060708;
  h.TableCount = 9;
  h.CreateTime = -2;
  h.ModifyTime = 0x1122334455667788;
  h.FreePageStart = 0x0A0B0C0D;
  h.FreePageCount = 0x0E;
  h.GlobalFlags = 0xF0;
  h.FirstWALPage = 0x21;
  h.LastWALPage = 0x22;
  h.NextTxnID = 0x0102030405060708;
  // The first and last bytes of both arrays pin their bounds: ExtConfig covers 72 to 72 + 255 =
  // 327, and Comment covers 328 to 328 + 511 = 839.
  h.ExtConfig[0] = 0xE1;
  h.ExtConfig[255] = 0xE2;
  h.Comment[0] = 'q';
  h.Comment[511] = 'z';

  // Starts uninitialised, so the comparison with `want` depends on EncodeTo writing all 4096
  // bytes, the zeros included.
  std::array<uint8_t, 4096> image;
  h.EncodeTo(image);
  std::array<uint8_t, 4096> want{};
  const uint8_t head[72] = {
      'Q',  'U',  'O',  'R',  1,    0,    0,    0,
      0x00, 0x40, 0,    0,    4,    3,    2,    1,     // magic .. NextFreePage
      8,    7,    6,    5,    9,    0,    0,    0,     // TablePage, TableCount
      0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // CreateTime -2
      0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  // ModifyTime
      0x0D, 0x0C, 0x0B, 0x0A, 0x0E, 0,    0,    0,     // free list
      0xF0, 0,    0,    0,    0,    0,    0,    0,     // GlobalFlags
      0x21, 0,    0,    0,    0x22, 0,    0,    0,     // log bounds
      8,    7,    6,    5,    4,    3,    2,    1,     // NextTxnID
  };
  std::copy(std::begin(head), std::end(head), want.begin());
  want[72] = 0xE1;
  want[327] = 0xE2;
  want[328] = 'q';
  want[839] = 'z';
  EXPECT_EQ(image, want);
  EXPECT_EQ(HeaderPage::Decode(image), h);

  PageBuf logged = marshalHeader(h);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), logged.begin()));
  EXPECT_TRUE(std::all_of(logged.begin() + 4096, logged.end(), [](uint8_t b) { return b == 0; }));
}

// The clock in the unit of the header's timestamps, for bracketing a call to newHeader.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// With Checksummed set, the image carries the CRC-32 of its bytes (the field
// taken as zero) at offset 840; any changed byte is then corruption.
TEST(HeaderPage, ChecksumCoversEveryByte) {
  Result<HeaderPage> h = newHeader("checked");
  ASSERT_QUOR_OK(h);
  std::array<uint8_t, HeaderPage::Size> plain{};
  h->EncodeTo(plain);
  // A zero field means that the image carries no checksum, so verification has nothing to compare
  // and Decode leaves the flag off.
  EXPECT_EQ(util::LoadLE32(plain.data() + HeaderPage::ChecksumOffset), 0u);
  EXPECT_QUOR_OK(VerifyHeaderChecksum(plain));
  EXPECT_FALSE(HeaderPage::Decode(plain).Checksummed);

  h->Checksummed = true;
  std::array<uint8_t, HeaderPage::Size> image{};
  h->EncodeTo(image);
  const uint32_t stored = util::LoadLE32(image.data() + HeaderPage::ChecksumOffset);
  // The expected value is computed apart from EncodeTo: the same image with the checksum field
  // cleared, passed to zlib's crc32.
  std::array<uint8_t, HeaderPage::Size> zeroed = image;
  util::StoreLE32(zeroed.data() + HeaderPage::ChecksumOffset, 0);
  EXPECT_EQ(stored, static_cast<uint32_t>(crc32(0L, zeroed.data(), HeaderPage::Size)));
  EXPECT_QUOR_OK(VerifyHeaderChecksum(image));
  EXPECT_TRUE(HeaderPage::Decode(image).Checksummed);
  // The damage reaches two ordinary fields, the stored checksum itself and the last reserved byte.
  // The magic is not among them, because an image without it passes this check as a foreign file.
  for (uint32_t at : {HeaderPage::VersionOffset, HeaderPage::NextFreePageOffset,
                      HeaderPage::ChecksumOffset + 1, HeaderPage::Size - 1}) {
    std::array<uint8_t, HeaderPage::Size> damaged = image;
    damaged[at] ^= 0x10;
    Status st = VerifyHeaderChecksum(damaged);
    ASSERT_FALSE(st.ok()) << "byte " << at;
    EXPECT_TRUE(Is(st.error(), ErrCorrupt));
  }
}

TEST(NewHeader, DescribesANewFile) {
  int64_t before = Now();
  Result<HeaderPage> h = newHeader("quor");
  int64_t after = Now();
  ASSERT_QUOR_OK(h);
  EXPECT_QUOR_OK(ValidateHeader(*h));
  EXPECT_EQ(h->NextFreePage, 2u);
  EXPECT_EQ(h->TablePage, 0u);
  EXPECT_EQ(h->NextTxnID, 0u);
  EXPECT_EQ(h->FirstWALPage, 0u);
  // Taken together, the three comparisons give before <= CreateTime <= ModifyTime <= after.
  EXPECT_GE(h->CreateTime, before);
  EXPECT_LE(h->ModifyTime, after);
  EXPECT_LE(h->CreateTime, h->ModifyTime);
  // Reading the array as a C string needs the zero padding after the text; a description of the
  // full 512 bytes would have no terminator.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h->Comment.data())), "quor");
}

// Tries both sides of the limit: 512 bytes still fit, and 513 is the first length refused.
TEST(NewHeader, DescriptionLimitIs512Bytes) {
  EXPECT_QUOR_OK(newHeader(std::string(512, 'x')));
  Result<HeaderPage> h = newHeader(std::string(513, 'x'));
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error().Message(), "描述字符串长度 513 超过最大限制 512");
}

// A header over an in-memory page map standing for the file.
class AllocationTest : public ::testing::Test {
 protected:
  // Each test starts with NextFreePage at 2, an empty free list and no pages in the map.
  void SetUp() override { header_ = *newHeader("quor"); }

  // A page missing from the map is a failed read, which is how the tests make a page unreadable.
  Status ReadPage(uint32_t id, PageSpan buf) {
    auto it = pages_.find(id);
    if (it == pages_.end()) return Error::Format("page %u unreadable", id);
    std::copy(it->second.begin(), it->second.end(), buf.begin());
    return OkStatus();
  }
  uint32_t Allocate() {
    return header_.newPageWithReader(
        [this](uint32_t id, PageSpan buf) { return ReadPage(id, buf); });
  }
  // Stores the page in the map, creating its entry when needed, so a later Allocate can read the
  // link back.
  Status Release(uint32_t id) {
    return header_.recyclePage(id, [this](uint32_t page, ConstPageSpan buf) -> Status {
      std::copy(buf.begin(), buf.end(), pages_[page].begin());
      return OkStatus();
    });
  }
  // Makes `page` a free page: zeros except for the big-endian link. The header is not touched, so
  // the page joins the list only through the head or another page's link.
  void SetLink(uint32_t page, uint32_t link) {
    pages_[page] = PageBuf{};
    util::StoreBE32(pages_[page].data(), link);
  }

  HeaderPage header_;
  std::map<uint32_t, PageBuf> pages_;
};

TEST_F(AllocationTest, FreeListIsAStack) {
  uint32_t a = Allocate(), b = Allocate();
  EXPECT_EQ(a, 2u);
  EXPECT_EQ(b, 3u);
  EXPECT_EQ(header_.FreePageCount, 0u);
  // Releasing 2 and then 3 leaves 3 as the head, linking to 2. The allocations below therefore
  // return 3, then 2, and then the new page 4.
  ASSERT_QUOR_OK(Release(a));
  EXPECT_EQ(header_.FreePageCount, 1u);
  ASSERT_QUOR_OK(Release(b));
  EXPECT_EQ(header_.FreePageCount, 2u);
  EXPECT_EQ(Allocate(), b);
  EXPECT_EQ(header_.FreePageCount, 1u);
  EXPECT_EQ(Allocate(), a);
  EXPECT_EQ(header_.FreePageCount, 0u);
  EXPECT_EQ(header_.FreePageStart, 0u);
  EXPECT_EQ(Allocate(), 4u) << "an empty list grows the file";
}

TEST_F(AllocationTest, FreePageHoldsTheOldHeadBigEndian) {
  // Puts pages 258 and 5 inside the allocated range without allocating them one by one.
  header_.NextFreePage = 300;
  SetLink(258, 0);
  header_.FreePageStart = 258;
  header_.FreePageCount = 1;
  ASSERT_QUOR_OK(Release(5));
  PageBuf want{};
  // 258 is 0x00000102, so big-endian order puts 01 at byte 2 and 02 at byte 3; little-endian would
  // put 02 first.
  want[2] = 0x01;
  want[3] = 0x02;
  EXPECT_EQ(pages_[5], want);
  EXPECT_EQ(header_.FreePageStart, 5u);
}

TEST_F(AllocationTest, ReleaseRefusesPagesThatWereNotHandedOut) {
  // Pages 2 to 9 now count as handed out, so 0 and 1 lie just below the range and 10 just past it.
  header_.NextFreePage = 10;
  const HeaderPage before = header_;
  EXPECT_FALSE(Release(0).ok());
  EXPECT_FALSE(Release(1).ok());
  EXPECT_FALSE(Release(10).ok());
  ASSERT_QUOR_OK(Release(4));
  // Accepting it would make page 4 link to itself, and the list would offer the same page again.
  EXPECT_FALSE(Release(4).ok()) << "the head cannot be released again";
  EXPECT_EQ(header_.FreePageCount, before.FreePageCount + 1);
  // Calls recyclePage directly, because the fixture's Release has a save that succeeds.
  Status failing = header_.recyclePage(
      5, [](uint32_t, ConstPageSpan) -> Status { return Error::New("write failed"); });
  EXPECT_FALSE(failing.ok());
  EXPECT_EQ(header_.FreePageStart, 4u) << "a failed save changes nothing";
}

// Each case breaks one thing the allocator checks before it takes the head. The result must be
// page 20, the old NextFreePage, with the head unchanged.
TEST_F(AllocationTest, UntrustworthyFreeListGrowsTheFileInstead) {
  struct Case {
    const char* name;
    uint32_t head, count, link;  // link 0xFFFFFFFF: the head cannot be read
  } cases[] = {
      {"head unreadable", 5, 1, 0xFFFFFFFF}, {"head beyond the file", 50, 1, 0},
      {"count 0 under a head", 5, 0, 0},     {"link beyond the file", 5, 2, 50},
      {"link to page 1", 5, 2, 1},           {"link to itself", 5, 2, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    header_.NextFreePage = 20;
    header_.FreePageStart = c.head;
    header_.FreePageCount = c.count;
    pages_.clear();
    // Without this call the head has no entry in the map, so ReadPage fails for it.
    if (c.link != 0xFFFFFFFF) SetLink(c.head, c.link);
    EXPECT_EQ(Allocate(), 20u);
    EXPECT_EQ(header_.FreePageStart, c.head) << "the list is left as it is";
    EXPECT_EQ(header_.NextFreePage, 21u);
  }
}

TEST_F(AllocationTest, LoopingFreeListNeverHandsAPageOutTwice) {
  header_.NextFreePage = 20;
  // The loop is 5 to 6 to 5 with a count of 2. Each allocation uses up one count, so the link back
  // to 5 is never taken and the file grows at 20.
  SetLink(5, 6);
  SetLink(6, 5);
  header_.FreePageStart = 5;
  header_.FreePageCount = 2;
  EXPECT_EQ(Allocate(), 5u);
  EXPECT_EQ(Allocate(), 6u);
  EXPECT_EQ(Allocate(), 20u) << "the count is spent although the link goes on";
  EXPECT_EQ(Allocate(), 21u);
}

// The count decides how far the walk goes. With 5 and 6 linked in a loop, a count of 2 ends after
// both pages and passes, while a count of 3 reaches 5 a second time and fails.
TEST_F(AllocationTest, ValidateFreeListFollowsTheCountedLinks) {
  constexpr uint32_t Unreadable = 0xFFFFFFFF;
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> links;  // page, link (Unreadable: no page)
    uint32_t count;
    // Kept apart because an unreadable page fails without being ErrCorrupt.
    bool corrupt, fails;
    uint32_t named;  // the page the error names
  } cases[] = {
      {"empty list", {}, 0, false, false, 0},
      {"two pages", {{5, 6}, {6, 0}}, 2, false, false, 0},
      {"count short of the list", {{5, 6}, {6, 7}, {7, 0}}, 2, false, false, 0},
      {"list short of the count", {{5, 0}}, 3, false, false, 0},
      {"loop back past the count", {{5, 6}, {6, 5}}, 2, false, false, 0},
      {"loop back to the head", {{5, 6}, {6, 5}}, 3, true, true, 5},
      {"page linking to itself", {{5, 5}}, 2, true, true, 5},
      {"loop further down", {{5, 6}, {6, 7}, {7, 6}}, 9, true, true, 6},
      {"link past NextFreePage", {{5, 50}}, 2, true, true, 50},
      {"link to page 1", {{5, 1}}, 2, true, true, 1},
      {"unreadable page", {{5, 6}, {6, Unreadable}}, 3, false, true, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pages_.clear();
    for (auto [page, link] : c.links) {
      if (link != Unreadable) SetLink(page, link);
    }
    header_.NextFreePage = 20;
    // The first pair is the head of the list; a case with no pairs has an empty list.
    header_.FreePageStart = c.links.empty() ? NoPage : c.links.front().first;
    header_.FreePageCount = c.count;
    Status st =
        ValidateFreeList(header_, [this](uint32_t id, PageSpan buf) { return ReadPage(id, buf); });
    ASSERT_EQ(st.ok(), !c.fails);
    if (!c.fails) continue;
    EXPECT_EQ(Is(st.error(), ErrCorrupt), c.corrupt) << st.error().Message();
    EXPECT_NE(st.error().Message().find("page " + std::to_string(c.named)), std::string::npos)
        << st.error().Message();
  }
}

TEST_F(AllocationTest, FullFileGivesNoPage) {
  // The highest 32-bit value: growing by one would wrap to 0, so the allocator must give no page
  // and leave the field alone.
  header_.NextFreePage = 0xFFFFFFFF;
  EXPECT_EQ(Allocate(), NoPage);
  EXPECT_EQ(header_.NextFreePage, 0xFFFFFFFFu);
}

TEST(ValidateHeader, NamesTheFirstBrokenField) {
  struct Case {
    const char* field;
    std::function<void(HeaderPage&)> damage;
  } cases[] = {
      {"Magic", [](HeaderPage& h) { h.Magic[3] = 'X'; }},
      {"Version", [](HeaderPage& h) { h.Version = 2; }},
      {"PageSize", [](HeaderPage& h) { h.PageSize = 4096; }},
      {"NextFreePage", [](HeaderPage& h) { h.NextFreePage = 1; }},
      {"TablePage", [](HeaderPage& h) { h.TablePage = 10; }},
      {"FreePageStart", [](HeaderPage& h) { h.FreePageStart = 1; }},
      {"FirstWALPage", [](HeaderPage& h) { h.FirstWALPage = 11; }},
      {"LastWALPage", [](HeaderPage& h) { h.LastWALPage = 12; }},
  };
  for (const Case& c : cases) {
    HeaderPage h = *newHeader("quor");
    // Page fields may now be 0 or 2 to 9. The cases below try 10, the first value past the range,
    // as well as 11, 12 and the unused page 1.
    h.NextFreePage = 10;
    // Shows that the header is valid before the damage, so the error that follows comes from the
    // changed field alone.
    ASSERT_QUOR_OK(ValidateHeader(h));
    c.damage(h);
    Status st = ValidateHeader(h);
    ASSERT_FALSE(st.ok()) << c.field;
    EXPECT_TRUE(Is(st.error(), ErrCorrupt));
    EXPECT_NE(st.error().Message().find(c.field), std::string::npos) << st.error().Message();
  }
}

TEST(ParseHeader, DecodesAndValidates) {
  HeaderPage h = *newHeader("quor");
  std::array<uint8_t, 4096> image;
  h.EncodeTo(image);
  Result<HeaderPage> parsed = ParseHeader(image);
  ASSERT_QUOR_OK(parsed);
  EXPECT_EQ(*parsed, h);
  // One byte short of a header, which must fail before any field is judged.
  EXPECT_FALSE(ParseHeader(std::span(image).first(4095)).ok());
  // Breaks the magic in an image of full length, so this failure comes from validation and not
  // from the size.
  image[0] = 0;
  EXPECT_FALSE(ParseHeader(image).ok());
}

}  // namespace
}  // namespace quor::core
