// make_driver_file PATH [ROWS]: writes the database file the test driver builds
// before it deletes it: table "test" of the driver's records 1..ROWS (default
// 200,000) in the default layout (a data page per row), committed only by the
// dirty-page threshold and at close, as the driver commits. Refuses an existing
// PATH. A file to measure compaction on:
//   make_driver_file /tmp/driver.db && quor compact /tmp/driver.db /tmp/packed.db
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/workload.h"
#include "demo/mem_test/record.h"
#include "quor/quor.h"

int main(int argc, char** argv) {
  using quor::demo::Record;
  if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf("usage: make_driver_file PATH [ROWS]\n");
    return 0;
  }
  // A flag where PATH belongs is a mistake, not a file name: refuse it before
  // writing gigabytes under that name.
  if (argc < 2 || argc > 3 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: make_driver_file PATH [ROWS]\n");
    return 2;
  }
  const std::string path = argv[1];
  uint64_t rows = quor::bench::DefaultRows;
  if (argc == 3) {
    char* end = nullptr;
    rows = std::strtoull(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || rows == 0) {
      std::fprintf(stderr, "make_driver_file: ROWS must be a positive number, not '%s'\n", argv[2]);
      return 2;
    }
  }
  if (std::filesystem::exists(path)) {
    std::fprintf(stderr, "make_driver_file: %s exists\n", path.c_str());
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  auto fail = [](const quor::core::Error& e) {
    std::fprintf(stderr, "make_driver_file: %s\n", e.Message().c_str());
    return 1;
  };
  quor::core::Result<quor::DB> db = quor::DB::Open(path);
  if (!db.ok()) return fail(db.error());
  if (quor::core::Status st = db->SetAutoCommitDelay(std::chrono::nanoseconds(0)); !st.ok()) {
    return fail(st.error());
  }
  quor::core::Result<quor::Table<Record>> table = quor::UseTable<Record>(*db, "test");
  if (!table.ok()) return fail(table.error());
  for (uint64_t i = 0; i < rows; ++i) {
    const quor::bench::WorkloadRecord w = quor::bench::RecordAt(i);
    Record r{.Base = {}, .Name = w.Name, .Age = w.Age, .Score = w.Score, .Dept = w.Dept};
    if (quor::core::Status st = table->Insert(r); !st.ok()) return fail(st.error());
  }
  if (quor::core::Status st = db->Close(); !st.ok()) return fail(st.error());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %" PRIu64 " rows, %ju bytes, %.1f s\n", path.c_str(), rows,
              static_cast<uintmax_t>(std::filesystem::file_size(path)), seconds);
  return 0;
}
