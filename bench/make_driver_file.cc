// make_driver_file [--packed] PATH [ROWS]: writes the database file the test driver
// builds before it deletes it: table "test" of the driver's records 1..ROWS (default
// 200,000) in the default layout (a data page per row), or with --packed in the
// packed layout (Options::pack_rows), committed only by the dirty-page threshold and
// at close, as the driver commits. Refuses an existing PATH. A file to measure
// compaction on:
//   make_driver_file /tmp/driver.db && quor compact /tmp/driver.db /tmp/packed.db
// Two builds that write the same pages write the same file but for the header's
// creation and change times (bytes 24 to 39).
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
  constexpr const char* usage = "usage: make_driver_file [--packed] PATH [ROWS]\n";
  if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf("%s", usage);
    return 0;
  }
  quor::Options options;
  int first = 1;
  if (argc >= 2 && std::string(argv[1]) == "--packed") {
    options.pack_rows = true;
    ++first;
  }
  // A flag where PATH belongs is a mistake, not a file name: refuse it before
  // writing gigabytes under that name.
  const int operands = argc - first;
  if (operands < 1 || operands > 2 || argv[first][0] == '-') {
    std::fprintf(stderr, "%s", usage);
    return 2;
  }
  const std::string path = argv[first];
  uint64_t rows = quor::bench::DefaultRows;
  if (operands == 2) {
    const char* text = argv[first + 1];
    char* end = nullptr;
    rows = std::strtoull(text, &end, 10);
    if (*text == '\0' || *end != '\0' || rows == 0) {
      std::fprintf(stderr, "make_driver_file: ROWS must be a positive number, not '%s'\n", text);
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
  quor::Result<quor::DB> db = quor::DB::Open(path, options);
  if (!db.ok()) return fail(db.error());
  if (quor::core::Status st = db->SetAutoCommitDelay(std::chrono::nanoseconds(0)); !st.ok()) {
    return fail(st.error());
  }
  quor::Result<quor::Table<Record>> table = quor::UseTable<Record>(*db, "test");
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
