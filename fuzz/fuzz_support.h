// What the fuzz targets share: a reader of the input bytes, a page store that
// serves one page image, the options of a database on an in-memory file system,
// and the walk that reads everything an opened database holds.
//
// Every target is one file with LLVMFuzzerTestOneInput; built with libFuzzer it
// fuzzes, built with replay_main.cc it runs the files it is given once (the tests
// replay the committed corpus that way). A target aborts (Fail) only when the
// engine breaks a promise it can check; an error the engine returns for damaged
// input is the expected answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "quor/core/base/errors.h"
#include "quor/core/check/check_report.h"
#include "quor/core/db.h"
#include "quor/core/page/layout.h"
#include "quor/core/page/page_store.h"
#include "quor/core/storage/os_file.h"
#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/util/bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace quor::fuzz {

using core::util::Bytes;

// The name of the database file on a target's in-memory file system.
inline constexpr char DbPath[] = "fuzz.db";

// Prints "fuzz: " and the message to standard error and aborts: the engine broke
// a promise.
[[noreturn]] void Fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Reads the input front to back; past its end every read yields zeros.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}
  bool Empty() const { return pos_ >= data_.size(); }
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  uint64_t U64();
  // Up to `n` bytes (fewer at the end of the input).
  Bytes Take(size_t n);

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

// A page store over a map of page images. Reads of a page the map lacks fail,
// unless a mirror page is set: then every such read gets the mirror's image, so
// that links from a page lead back to it. Saves store into the map; new pages are
// numbered from NextFree(). Single-threaded.
class PageServer final : public core::PageStore {
 public:
  PageServer();
  uint32_t NewPage() override { return next_++; }
  void FreePage(uint32_t) override {}
  core::Status SavePage(uint32_t id, core::ConstPageSpan buf) override;
  core::Status ReadPage(uint32_t id, core::PageSpan buf) override;
  // Puts `image` under `id`.
  void Put(uint32_t id, core::ConstPageSpan image);
  // Serves `image` for every page the map lacks.
  void SetMirror(core::ConstPageSpan image);
  uint32_t NextFree() const { return next_; }
  const std::map<uint32_t, core::PageBuf>& Pages() const { return pages_; }

 private:
  std::map<uint32_t, core::PageBuf> pages_;
  std::optional<core::PageBuf> mirror_;
  uint32_t next_ = 1u << 20;
  int reads_ = 0;
};

// The input as one page image: cut at 16384 bytes or padded with zeros.
core::PageBuf PageFromInput(std::span<const uint8_t> data);
// The page number a page image names in its PageID field, or 2 when it names 0.
uint32_t PageIDOf(core::ConstPageSpan page);

// The options of a database on `fs` as the targets open it: commits only on
// request (no dirty-page threshold), a small pool.
core::DBOptions TargetOptions(core::FileSystem& fs, bool read_only);
// Opens the database at DbPath on `fs` and turns the auto-commit off.
core::Result<std::unique_ptr<core::DB>> OpenDb(core::FileSystem& fs, bool read_only);

// Reads everything `db` holds, bounded by what the file holds: every table, its
// count, every row by a full scan, each key found through the primary index, a
// few misses, and a few ordered and filtered queries. Errors are answers; a
// count that disagrees with the rows of a scan that succeeded is a broken promise
// only when `sound` (the file passed the integrity check).
void ReadEverything(core::DB& db, bool sound);
// Tries to insert one row into every table (a key above the largest one seen, the
// zero value of every other column), then commits.
void WriteSomething(core::DB& db);

// The whole walk of a database file at DbPath on `fs`: the integrity check, a
// read-only open that reads everything, an open for writing that reads, writes
// (WriteSomething), reads again and closes, and the check again. A file the check
// passes must open both ways (read-only only once its log is settled), read whole,
// and pass the check again after the write. The open for writing is left out
// when the header's NextFreePage lies more than MaxWriteBeyondEnd bytes past the
// end of the file: an open or a commit may write a page up to there, which on
// disk makes a sparse file, but the in-memory file system would hold every byte.
void ExerciseFile(core::testing::MemFileSystem& fs);
inline constexpr uint64_t MaxWriteBeyondEnd = uint64_t{64} << 20;

// The integrity check of DbPath on `fs`; std::nullopt when it could not run.
std::optional<core::CheckReport> CheckFile(core::FileSystem& fs);
// Whether a report has no problem of severity Error.
bool NoErrors(const core::CheckReport& report);
// Whether a report vouches for the file: no problem of severity Error, and every
// index read (an index of a kind the check does not read is noted, and the engine
// may refuse a table whose rows only it holds).
bool Sound(const core::CheckReport& report);

}  // namespace quor::fuzz
