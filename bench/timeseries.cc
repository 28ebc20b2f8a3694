// The time-series workload against SQLite: insert rows with ascending times,
// committing every 10,000, then a query over a window of 1 % of the times and
// 1,000 lookups of single times. SQLite keeps the table ts(t INTEGER PRIMARY KEY,
// v INTEGER) in WAL mode with synchronous=FULL, one transaction per 10,000 rows.
//
//   build/release/bench/timeseries [--rows N] [--dir DIR]
//
// Prints each side's times and file size and the ratios quor / SQLite.
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "quor/quor.h"

namespace {

struct Point {
  quor::TimeSeriesModel Series;
  int64_t V = 0;
};

}  // namespace

template <>
struct quor::Describe<Point> {
  static RecordDescription Get() {
    return DescribeRecord<Point>("Point", Embed(&Point::Series), Field("V", &Point::V, "8byte"));
  }
};

namespace {

constexpr uint64_t kBatch = 10000;
constexpr int kLookups = 1000;
constexpr uint64_t kStart = 1'700'000'000'000'000'000ULL;  // nanoseconds
constexpr uint64_t kStep = 1'000'000;                      // 1 ms between rows

struct Figures {
  double insert_s = 0;
  double window_s = 0;
  double lookups_s = 0;
  uint64_t window_rows = 0;
  uint64_t bytes = 0;
};

double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

uint64_t FileBytes(const std::filesystem::path& p) {
  std::error_code ec;
  const uint64_t n = std::filesystem::file_size(p, ec);
  return ec ? 0 : n;
}

std::vector<uint64_t> LookupTimes(uint64_t rows) {
  std::mt19937_64 rng(42);
  std::vector<uint64_t> times;
  for (int i = 0; i < kLookups; ++i) times.push_back(kStart + (rng() % rows) * kStep);
  return times;
}

bool RunQuor(const std::filesystem::path& path, uint64_t rows, Figures& f) {
  std::filesystem::remove(path);
  quor::Result<quor::DB> db = quor::DB::Open(path.string());
  if (!db.ok()) return std::fprintf(stderr, "%s\n", db.error().Message().c_str()), false;
  if (!db->SetAutoCommitDelay(std::chrono::nanoseconds(0)).ok()) return false;
  quor::Result<quor::Table<Point>> t = quor::UseTable<Point>(*db, "ts");
  if (!t.ok()) return std::fprintf(stderr, "%s\n", t.error().Message().c_str()), false;
  auto t0 = std::chrono::steady_clock::now();
  for (uint64_t i = 0; i < rows; ++i) {
    Point p;
    p.Series.TS = kStart + i * kStep;
    p.V = static_cast<int64_t>(i);
    quor::Status s = t->Insert(p);
    if (!s.ok()) return std::fprintf(stderr, "%s\n", s.error().Message().c_str()), false;
    if ((i + 1) % kBatch == 0 && !db->Commit().ok()) return false;
  }
  if (!db->Commit().ok()) return false;
  f.insert_s = Since(t0);
  const uint64_t from = kStart + rows / 2 * kStep;
  const uint64_t to = from + rows / 100 * kStep;
  t0 = std::chrono::steady_clock::now();
  quor::Result<std::vector<Point>> window =
      t->Query().Where("_ts", ">=", from).Where("_ts", "<", to).All();
  f.window_s = Since(t0);
  if (!window.ok()) return false;
  f.window_rows = window->size();
  t0 = std::chrono::steady_clock::now();
  for (uint64_t ts : LookupTimes(rows)) {
    if (!t->Find(ts).ok())
      return std::fprintf(stderr, "time %llu not found\n", static_cast<unsigned long long>(ts)),
             false;
  }
  f.lookups_s = Since(t0);
  if (!db->Close().ok()) return false;
  f.bytes = FileBytes(path);
  std::filesystem::remove(path);
  return true;
}

bool Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) == SQLITE_OK) return true;
  std::fprintf(stderr, "sqlite: %s: %s\n", sql, err ? err : "?");
  sqlite3_free(err);
  return false;
}

bool RunSqlite(const std::filesystem::path& path, uint64_t rows, Figures& f) {
  for (const char* ext : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + ext);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.string().c_str(), &db) != SQLITE_OK) return false;
  bool ok = Exec(db, "PRAGMA journal_mode=WAL") && Exec(db, "PRAGMA synchronous=FULL") &&
            Exec(db, "CREATE TABLE ts(t INTEGER PRIMARY KEY, v INTEGER)");
  sqlite3_stmt* ins = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO ts VALUES(?, ?)", -1, &ins, nullptr) == SQLITE_OK;
  auto t0 = std::chrono::steady_clock::now();
  for (uint64_t i = 0; ok && i < rows; ++i) {
    if (i % kBatch == 0) ok = Exec(db, "BEGIN");
    sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(kStart + i * kStep));
    sqlite3_bind_int64(ins, 2, static_cast<sqlite3_int64>(i));
    ok = ok && sqlite3_step(ins) == SQLITE_DONE;
    sqlite3_reset(ins);
    if ((i + 1) % kBatch == 0 || i + 1 == rows) ok = ok && Exec(db, "COMMIT");
  }
  sqlite3_finalize(ins);
  f.insert_s = Since(t0);
  sqlite3_stmt* win = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "SELECT t, v FROM ts WHERE t >= ? AND t < ?", -1, &win,
                                nullptr) == SQLITE_OK;
  const uint64_t from = kStart + rows / 2 * kStep;
  const uint64_t to = from + rows / 100 * kStep;
  t0 = std::chrono::steady_clock::now();
  if (ok) {
    sqlite3_bind_int64(win, 1, static_cast<sqlite3_int64>(from));
    sqlite3_bind_int64(win, 2, static_cast<sqlite3_int64>(to));
    while (sqlite3_step(win) == SQLITE_ROW) ++f.window_rows;
  }
  f.window_s = Since(t0);
  sqlite3_finalize(win);
  sqlite3_stmt* one = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "SELECT v FROM ts WHERE t = ?", -1, &one, nullptr) == SQLITE_OK;
  t0 = std::chrono::steady_clock::now();
  for (uint64_t ts : LookupTimes(rows)) {
    if (!ok) break;
    sqlite3_bind_int64(one, 1, static_cast<sqlite3_int64>(ts));
    ok = sqlite3_step(one) == SQLITE_ROW;
    sqlite3_reset(one);
  }
  f.lookups_s = Since(t0);
  sqlite3_finalize(one);
  ok = ok && Exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(db);
  f.bytes = FileBytes(path) + FileBytes(path.string() + "-wal");
  for (const char* ext : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + ext);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t rows = 1'000'000;
  std::filesystem::path dir = std::filesystem::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rows") == 0) {
      rows = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (std::strcmp(argv[i], "--dir") == 0) {
      dir = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: %s [--rows N] [--dir DIR]\n", argv[0]);
      return 2;
    }
  }
  if (rows < 100) rows = 100;
  Figures q;
  Figures s;
  if (!RunQuor(dir / "timeseries_quor.db", rows, q)) return 1;
  if (!RunSqlite(dir / "timeseries_sqlite.db", rows, s)) return 1;
  std::printf("time series, %llu rows, a commit every %llu\n",
              static_cast<unsigned long long>(rows), static_cast<unsigned long long>(kBatch));
  std::printf("%-8s %12s %12s %14s %12s\n", "", "insert s", "window s", "1000 finds s", "file MB");
  for (const auto& [name, f] : {std::pair{"quor", q}, std::pair{"sqlite", s}}) {
    std::printf("%-8s %12.3f %12.4f %14.4f %12.1f\n", name, f.insert_s, f.window_s, f.lookups_s,
                static_cast<double>(f.bytes) / 1e6);
  }
  std::printf("%-8s %12.2f %12.2f %14.2f %12.2f\n", "ratio", q.insert_s / s.insert_s,
              q.window_s / s.window_s, q.lookups_s / s.lookups_s,
              static_cast<double>(q.bytes) / static_cast<double>(s.bytes));
  if (q.window_rows != s.window_rows) {
    std::fprintf(stderr, "window rows differ: quor %llu, sqlite %llu\n",
                 static_cast<unsigned long long>(q.window_rows),
                 static_cast<unsigned long long>(s.window_rows));
    return 1;
  }
  return 0;
}
