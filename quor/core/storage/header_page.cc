/*
 * Converts the database header between a HeaderPage and its fixed-size little-endian image, checks
 * it, and hands out and takes back page IDs. A new header goes from newHeader to marshalHeader; a
 * stored one goes through ParseHeader, which decodes and validates but leaves the checksum to a
 * separate VerifyHeaderChecksum call on the raw image. Free pages form a linked list whose head
 * and length are in the header, while each link sits in the first four bytes of the free page
 * itself. Allocation and release change only the HeaderPage in memory, so the caller has to write
 * the header afterwards.
 */
#include "quor/core/storage/header_page.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/util/bytes.h"
#include "quor/core/util/crc.h"

namespace quor::core {
namespace {

constexpr std::array<uint8_t, 4> HeaderMagic = {'Q', 'U', 'O', 'R'};

// These fields lie back to back in the stored image. Resizing one without moving the next would
// overlap it or shift the layout of existing files, and the build stops here instead.
static_assert(HeaderPage::NextTxnIDOffset + 8 == HeaderPage::ExtConfigOffset);
static_assert(HeaderPage::ExtConfigOffset + HeaderPage::ExtConfigSize == HeaderPage::CommentOffset);
static_assert(HeaderPage::CommentOffset + HeaderPage::CommentSize == HeaderPage::ReservedOffset);
static_assert(HeaderPage::ReservedOffset < HeaderPage::Size);

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Wraps ErrCorrupt so that callers can recognise a damaged header without reading the message.
Status FieldError(const char* field, uint32_t value, const char* rule) {
  return Error::Wrapf(ErrCorrupt, "header field %s = %u %s: ", field, value, rule);
}

}  // namespace

namespace {

// The checksum of a header image, its checksum field taken as zero: never 0.
uint32_t headerChecksum(std::span<const uint8_t, HeaderPage::Size> image) {
  const std::array<uint8_t, HeaderPage::ChecksumSize> zero{};
  uint32_t crc = util::Crc32(image.first(HeaderPage::ChecksumOffset));
  // Zeros stand in for the checksum field, so the result is the same whether the image already
  // holds a checksum or not; writing and verifying share this function.
  crc = util::Crc32Update(crc, zero);
  crc = util::Crc32Update(crc, image.subspan(HeaderPage::ChecksumOffset + zero.size()));
  // A stored 0 means that the image has no checksum, so a CRC that happens to be 0 is recorded as
  // 1.
  return crc == 0 ? 1 : crc;
}

}  // namespace

// Needs the raw image: the checksum covers every byte, including those that belong to no field and
// would be lost in decoding.
Status VerifyHeaderChecksum(std::span<const uint8_t, HeaderPage::Size> image) {
  // A foreign file is told by its magic (ValidateHeader), not by a checksum.
  if (!std::equal(HeaderMagic.begin(), HeaderMagic.end(),
                  image.begin() + HeaderPage::MagicOffset)) {
    return OkStatus();
  }
  const uint32_t stored = util::LoadLE32(image.data() + HeaderPage::ChecksumOffset);
  // Images written without a checksum are accepted; Decode marks them by leaving Checksummed
  // false.
  if (stored == 0) return OkStatus();
  const uint32_t computed = headerChecksum(image);
  if (stored == computed) return OkStatus();
  return Error::Wrapf(
      ErrCorrupt, "header: checksum %08x stored, the header's bytes give %08x: ", stored, computed);
}

void HeaderPage::EncodeTo(std::span<uint8_t, Size> out) const {
  using namespace util;
  // Bytes that belong to no field must be the same each time, because both the checksum and
  // operator== look at the whole image.
  std::fill(out.begin(), out.end(), uint8_t{0});
  std::copy(Magic.begin(), Magic.end(), out.begin() + MagicOffset);
  uint8_t* p = out.data();
  StoreLE32(p + VersionOffset, Version);
  // Inside the member functions PageSize and Version are the header's own fields, not the
  // constants of the same name, so a foreign value is written back unchanged.
  StoreLE32(p + PageSizeOffset, PageSize);
  StoreLE32(p + NextFreePageOffset, NextFreePage);
  StoreLE32(p + TablePageOffset, TablePage);
  StoreLE32(p + TableCountOffset, TableCount);
  StoreLE64(p + CreateTimeOffset, static_cast<uint64_t>(CreateTime));
  StoreLE64(p + ModifyTimeOffset, static_cast<uint64_t>(ModifyTime));
  StoreLE32(p + FreePageStartOffset, FreePageStart);
  StoreLE32(p + FreePageCountOffset, FreePageCount);
  StoreLE64(p + GlobalFlagsOffset, GlobalFlags);
  StoreLE32(p + FirstWALPageOffset, FirstWALPage);
  StoreLE32(p + LastWALPageOffset, LastWALPage);
  StoreLE64(p + NextTxnIDOffset, NextTxnID);
  std::copy(ExtConfig.begin(), ExtConfig.end(), out.begin() + ExtConfigOffset);
  std::copy(Comment.begin(), Comment.end(), out.begin() + CommentOffset);
  // Has to stay last, since the checksum covers all the bytes stored above. Without Checksummed
  // the field keeps its 0.
  if (Checksummed) StoreLE32(p + ChecksumOffset, headerChecksum(out));
}

// Takes every field as it stands and cannot fail; ValidateHeader judges the values afterwards.
HeaderPage HeaderPage::Decode(std::span<const uint8_t, Size> image) {
  using namespace util;
  const uint8_t* p = image.data();
  HeaderPage h;
  std::copy_n(p + MagicOffset, h.Magic.size(), h.Magic.begin());
  h.Version = LoadLE32(p + VersionOffset);
  h.PageSize = LoadLE32(p + PageSizeOffset);
  h.NextFreePage = LoadLE32(p + NextFreePageOffset);
  h.TablePage = LoadLE32(p + TablePageOffset);
  h.TableCount = LoadLE32(p + TableCountOffset);
  h.CreateTime = static_cast<int64_t>(LoadLE64(p + CreateTimeOffset));
  h.ModifyTime = static_cast<int64_t>(LoadLE64(p + ModifyTimeOffset));
  h.FreePageStart = LoadLE32(p + FreePageStartOffset);
  h.FreePageCount = LoadLE32(p + FreePageCountOffset);
  h.GlobalFlags = LoadLE64(p + GlobalFlagsOffset);
  h.FirstWALPage = LoadLE32(p + FirstWALPageOffset);
  h.LastWALPage = LoadLE32(p + LastWALPageOffset);
  h.NextTxnID = LoadLE64(p + NextTxnIDOffset);
  std::copy_n(p + ExtConfigOffset, ExtConfigSize, h.ExtConfig.begin());
  std::copy_n(p + CommentOffset, CommentSize, h.Comment.begin());
  // Only the presence of a checksum is kept, not its value: EncodeTo computes a new one for a
  // header that had one and adds none to a header that did not.
  h.Checksummed = LoadLE32(p + ChecksumOffset) != 0;
  return h;
}

// Compares what would be stored. Checksummed takes part too, because a written checksum is never
// 0.
bool operator==(const HeaderPage& a, const HeaderPage& b) {
  std::array<uint8_t, HeaderPage::Size> ia, ib;
  a.EncodeTo(ia);
  b.EncodeTo(ib);
  return ia == ib;
}

// Takes the head of the free list if it can, else grows the file, and returns NoPage if neither
// works. With head 5, count 2, NextFreePage 9 and links 5 to 7 to none, three calls return 5, 7
// and 9, leaving an empty list and NextFreePage 10.
uint32_t HeaderPage::newPageWithReader(const std::function<Status(uint32_t, PageSpan)>& readPage) {
  // The list is trusted only as far as it is consistent: a head outside the
  // allocated pages, a count of zero under a non-empty head, or a link that leaves
  // the allocated pages (or points back at the head) means the head is not a free
  // page we can prove, so the file grows instead and nothing is handed out twice.
  if (FreePageStart != NoPage && FreePageCount > 0 && IsAllocated(FreePageStart)) {
    PageBuf buf;
    // A failed read is not reported; the list stays untouched and the call falls through to
    // growing the file.
    if (readPage(FreePageStart, buf).ok()) {
      // Links are big-endian, unlike the header's fields, and must match what recyclePage stores.
      uint32_t link = util::LoadBE32(buf.data());
      if (link == NoPage || (IsAllocated(link) && link != FreePageStart)) {
        uint32_t id = FreePageStart;
        FreePageStart = link;
        --FreePageCount;
        return id;
      }
    }
  }
  // The largest 32-bit value is never handed out, as the increment below would wrap NextFreePage
  // to 0.
  if (NextFreePage < FirstAllocatedPage || NextFreePage == std::numeric_limits<uint32_t>::max()) {
    return NoPage;
  }
  return NextFreePage++;
}

// Pushes the page onto the front of the free list. With head 7, releasing page 5 stores link 7 in
// page 5 and makes 5 the head. The caller must release a page only once, since a repeat is
// recognised here only for the current head.
Status HeaderPage::recyclePage(uint32_t pageID,
                               const std::function<Status(uint32_t, ConstPageSpan)>& savePage) {
  // Releasing the head again would make it link to itself.
  if (!IsAllocated(pageID) || pageID == FreePageStart) {
    return Error::Format("release of page %u: not an allocated page (next free page %u, head %u)",
                         pageID, NextFreePage, FreePageStart);
  }
  PageBuf buf{};
  util::StoreBE32(buf.data(), FreePageStart);
  // The link is saved before the header changes, so a failed save leaves head and count as they
  // were.
  QUOR_RETURN_IF_ERROR(savePage(pageID, buf));
  FreePageStart = pageID;
  ++FreePageCount;
  return OkStatus();
}

Result<HeaderPage> newHeader(std::string_view desc) {
  // The limit counts bytes, not characters, so UTF-8 text beyond ASCII reaches it sooner.
  if (desc.size() > MaxCommentLen) {
    return Error::Format("描述字符串长度 %zu 超过最大限制 %zu", desc.size(), MaxCommentLen);
  }
  HeaderPage h;
  h.Magic = HeaderMagic;
  // Here the right-hand sides are the constants, the same ones ValidateHeader compares against.
  h.Version = Version;
  h.PageSize = PageSize;
  h.NextFreePage = FirstAllocatedPage;
  h.CreateTime = NowNanos();
  h.ModifyTime = NowNanos();
  std::copy(desc.begin(), desc.end(), h.Comment.begin());
  return h;
}

PageBuf marshalHeader(const HeaderPage& header) {
  // Zero-filled, so the part of the page behind the header image holds no stray bytes.
  PageBuf page{};
  header.EncodeTo(std::span<uint8_t, HeaderPage::Size>(page.data(), HeaderPage::Size));
  return page;
}

// The order matters: magic comes first so that a foreign file is reported as such, and
// NextFreePage precedes the page fields because IsAllocated depends on it.
Status ValidateHeader(const HeaderPage& h) {
  if (h.Magic != HeaderMagic) {
    return Error::Wrapf(ErrCorrupt,
                        "header field Magic = %02x %02x %02x %02x is not \"QUOR\": ", h.Magic[0],
                        h.Magic[1], h.Magic[2], h.Magic[3]);
  }
  if (h.Version != Version) return FieldError("Version", h.Version, "is not 1");
  if (h.PageSize != PageSize) return FieldError("PageSize", h.PageSize, "is not 16384");
  if (h.NextFreePage < FirstAllocatedPage) {
    return FieldError("NextFreePage", h.NextFreePage, "is below 2");
  }
  struct PageField {
    const char* name;
    uint32_t value;
  } fields[] = {{"TablePage", h.TablePage},
                {"FreePageStart", h.FreePageStart},
                {"FirstWALPage", h.FirstWALPage},
                {"LastWALPage", h.LastWALPage}};
  for (const PageField& f : fields) {
    // NoPage means that the header has no such page, which is valid for each of these fields.
    if (f.value != NoPage && !h.IsAllocated(f.value)) {
      return FieldError(f.name, f.value, "is not an allocated page");
    }
  }
  return OkStatus();
}

// Follows at most FreePageCount links and stops early at NoPage, so a list shorter than its count
// passes. With count 2 and links 5 to 7 to 9, pages 5 and 7 are read and 9 is not examined.
Status ValidateFreeList(const HeaderPage& header,
                        const std::function<Status(uint32_t, PageSpan)>& readPage) {
  std::unordered_set<uint32_t> seen;
  uint32_t from = NoPage;  // the page whose link leads to `id`; 0 for the head
  uint32_t id = header.FreePageStart;
  for (uint32_t n = 0; n < header.FreePageCount && id != NoPage; ++n) {
    // Checked before the read, so a bad link never reaches readPage.
    if (!header.IsAllocated(id)) {
      return Error::Wrapf(ErrCorrupt,
                          "free list: link %u (from page %u) names page %u, not an allocated "
                          "page (next free page %u): ",
                          n, from, id, header.NextFreePage);
    }
    // With count 3 and links 5 to 7 to 5, the third step finds 5 already seen and reports link 2
    // from page 7.
    if (!seen.insert(id).second) {
      return Error::Wrapf(
          ErrCorrupt, "free list: link %u (from page %u) returns to page %u: the list loops: ", n,
          from, id);
    }
    PageBuf page;
    Status read = readPage(id, page);
    // Wraps the reader's own error rather than ErrCorrupt, so an I/O failure stays distinct from a
    // damaged list.
    if (!read.ok()) return Error::Wrapf(read.error(), "free list: page %u: ", id);
    from = id;
    id = util::LoadBE32(page.data());
  }
  return OkStatus();
}

Result<HeaderPage> ParseHeader(std::span<const uint8_t> image) {
  // The fixed-size first() below requires at least this many bytes; a longer image, such as a
  // whole page, is fine and its tail is ignored.
  if (image.size() < HeaderPage::Size) {
    return Error::Wrapf(ErrCorrupt, "header of %zu bytes is shorter than %u: ", image.size(),
                        HeaderPage::Size);
  }
  HeaderPage h = HeaderPage::Decode(image.first<HeaderPage::Size>());
  QUOR_RETURN_IF_ERROR(ValidateHeader(h));
  return h;
}

}  // namespace quor::core
