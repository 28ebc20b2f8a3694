// The input is a whole database file on an in-memory file system, put through
// ExerciseFile: checked, opened read-only and read, opened for writing, read,
// written to, committed, closed and checked again.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "quor/core/storage/testing/mem_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quor::core::testing::MemFileSystem fs;
  fs.SetContents(quor::fuzz::DbPath, quor::fuzz::Bytes(data, data + size));
  quor::fuzz::ExerciseFile(fs);
  return 0;
}
