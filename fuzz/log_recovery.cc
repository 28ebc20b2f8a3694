// The input damages the pending log of a small database. Its first byte picks one
// of the sample files with a pending log (samples.h); the rest is a run of
// chunks, each a 2-byte big-endian length L (at most 16384) and L bytes, which
// replace the first L bytes of the log's pages in turn, from its first page on
// (a page past the end of the file makes it longer; pages without a chunk stay as
// they are). The file is then put through ExerciseFile: an open must replay the
// log, drop it or refuse it with an error, and what it replays must read back as
// the integrity check saw it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/samples.h"
#include "quor/core/storage/testing/mem_file.h"

using namespace quor;  // NOLINT(google-build-using-namespace)

namespace {

const std::vector<fuzz::Bytes>& bases() {
  static const std::vector<fuzz::Bytes>* const files = [] {
    auto* out = new std::vector<fuzz::Bytes>;
    for (fuzz::PendingLog kind : {fuzz::PendingLog::Committed, fuzz::PendingLog::Uncommitted,
                                  fuzz::PendingLog::LargeImage, fuzz::PendingLog::Checksums}) {
      out->push_back(fuzz::PendingLogDatabase(kind));
    }
    return out;
  }();
  return *files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::Bytes file = bases()[data[0] % bases().size()];
  const uint32_t first = fuzz::FirstLogPage(file);
  if (first == 0) fuzz::Fail("sample %zu has no pending log", data[0] % bases().size());
  fuzz::ByteReader in(std::span<const uint8_t>(data + 1, size - 1));
  for (uint32_t page = first; !in.Empty(); ++page) {
    const size_t len = std::min<size_t>(in.U16(), core::PageSize);
    const fuzz::Bytes chunk = in.Take(len);
    if (chunk.empty()) continue;
    const size_t at = core::PageOffset(page);
    if (file.size() < at + core::PageSize) file.resize(at + core::PageSize);
    std::memcpy(file.data() + at, chunk.data(), chunk.size());
  }

  core::testing::MemFileSystem fs;
  fs.SetContents(fuzz::DbPath, std::move(file));
  fuzz::ExerciseFile(fs);
  return 0;
}
