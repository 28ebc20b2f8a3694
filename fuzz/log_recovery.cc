// The input damages the pending log of a small database: its first byte picks one
// of the sample files with a pending log (samples.h), and the rest is written over
// that file from its first log page on (growing the file when it runs past the
// end). The file is then put through ExerciseFile: an open must replay the log,
// drop it or refuse it with an error, and what it replays must read back as the
// integrity check saw it.
#include <cstddef>
#include <cstdint>
#include <cstring>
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
  const size_t at = core::PageOffset(first);
  if (file.size() < at + size - 1) file.resize(at + size - 1);
  std::memcpy(file.data() + at, data + 1, size - 1);

  core::testing::MemFileSystem fs;
  fs.SetContents(fuzz::DbPath, std::move(file));
  fuzz::ExerciseFile(fs);
  return 0;
}
