// The memory and persistence test driver. It creates "memtest.db", turns the
// auto-commit off, inserts 200,000 records so that only the dirty-page threshold
// commits, reports memory and timings every 20,000 rows, commits, counts, closes,
// reopens, counts again, reads back two records, prints a summary and deletes the
// file. It takes no arguments and reads no environment.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "demo/mem_test/alloc_stats.h"
#include "demo/mem_test/record.h"
#include "quor/quor.h"

namespace quor::demo {
namespace {

constexpr int N = 200000;
constexpr int ReportEvery = 20000;
constexpr const char* DBPath = "memtest.db";
constexpr const char* TableName = "test";

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double ToMB(uint64_t bytes) { return static_cast<double>(bytes) / 1024 / 1024; }

Record MakeRecord(int i) {
  Record r;
  r.Name = "user_" + std::to_string(i);
  r.Age = i % 50 + 20;
  r.Score = i % 1000;
  r.Dept = "dept_" + std::to_string(i % 10);
  return r;
}

void PrintRecord(int key, const Record& r) {
  std::printf("  Row#%d: Name=%s Age=%lld Score=%lld Dept=%s\n", key, r.Name.c_str(),
              static_cast<long long>(r.Age), static_cast<long long>(r.Score), r.Dept.c_str());
}

// Reports a step's error on standard error; the driver then ends with a failure.
int Fail(const Error& err) {
  std::fprintf(stderr, "%s\n", err.Message().c_str());
  return 1;
}

void PrintProgress(DB& db, int rows, Clock::time_point start) {
  AllocSnapshot mem = AllocStats();
  double alloc = ToMB(mem.Alloc);
  double elapsed = SecondsSince(start);
  db.DebugDBState();
  std::printf("  [%6d行] Alloc=%.1fMB Total=%.1fMB 耗时=%.1fs\n", rows, alloc, ToMB(mem.TotalAlloc),
              elapsed);
  if (alloc > 500) std::printf("  ⚠️ 内存Alloc超过500MB! 脏页阈值可能未生效!\n");
}

// Inserts the N records; returns the seconds it took.
Result<double> InsertAll(DB& db, Table<Record>& table) {
  std::printf("\n========== 2. 插入 %d 行 (禁用防抖, 仅脏页阈值触发) ==========\n", N);
  Clock::time_point start = Clock::now();
  for (int i = 0; i < N; ++i) {
    Record r = MakeRecord(i);
    Status inserted = table.Insert(r);
    if (!inserted.ok()) return inserted.error();
    if ((i + 1) % ReportEvery == 0) PrintProgress(db, i + 1, start);
  }
  double insert_time = SecondsSince(start);
  std::printf("\n  插入完成: 耗时=%.1fs, Alloc=%.1fMB\n", insert_time, ToMB(AllocStats().Alloc));
  return insert_time;
}

// Prints record `key`, or the lookup's error; returns whether it was found.
bool LookUp(Table<Record>& table, int key) {
  Result<Record> found = table.Find(static_cast<uint64_t>(key));
  if (!found.ok()) {
    std::printf("  Find(%d) error: %s\n", key, found.error().Message().c_str());
    return false;
  }
  PrintRecord(key, *found);
  return true;
}

// Prints the summary; returns false when its memory verdict is a failure.
bool PrintSummary(double insert_time) {
  std::printf("\n========== 总结 ==========\n");
  AllocSnapshot mem = AllocStats();
  double alloc = ToMB(mem.Alloc);
  std::printf("  最终 Alloc=%.1fMB, TotalAlloc=%.1fMB\n", alloc, ToMB(mem.TotalAlloc));
  std::printf("  插入耗时: %.1fs\n", insert_time);
  // The summary names a fixed threshold, whatever the engine's own is.
  std::printf("  脏页阈值: %d 页 (≈%.0fMB)\n", 10000, 156.25);
  if (alloc < 200) {
    std::printf("  ✅ 内存控制良好 (< 200MB), 脏页阈值生效!\n");
  } else if (alloc < 500) {
    std::printf("  ⚠️ 内存偏高 (200-500MB), 可能需要调低阈值\n");
  } else {
    std::printf("  ❌ 内存泄漏! (> 500MB)\n");
    return false;
  }
  return true;
}

int Run() {
  std::remove(DBPath);
  std::printf("========== 1. 打开数据库 ==========\n");
  Result<DB> db = DB::Open(DBPath);
  if (!db.ok()) return Fail(db.error());
  if (Status off = db->SetAutoCommitDelay(std::chrono::nanoseconds(0)); !off.ok()) {
    return Fail(off.error());
  }
  Result<Table<Record>> table = UseTable<Record>(*db, TableName);
  if (!table.ok()) return Fail(table.error());
  std::printf("  表创建/打开成功\n");

  Result<double> insert_time = InsertAll(*db, *table);
  if (!insert_time.ok()) return Fail(insert_time.error());

  std::printf("\n========== 3. 手动 Commit ==========\n");
  Clock::time_point commit_start = Clock::now();
  Status committed = db->Commit();
  if (!committed.ok()) return Fail(committed.error());
  std::printf("  Commit 耗时: %.1fs\n", SecondsSince(commit_start));

  std::printf("\n========== 4. 验证行数 ==========\n");
  Result<int64_t> count = table->Count();
  if (!count.ok()) return Fail(count.error());
  std::printf("  当前行数: %lld (期望 %d)\n", static_cast<long long>(*count), N);
  std::printf(*count == N ? "  ✅ 行数正确\n" : "  ❌ 行数不匹配!\n");
  // A failed verdict does not stop the run; it makes the exit status a failure.
  bool passed = *count == N;

  std::printf("\n========== 5. 关闭 → 重开验证 ==========\n");
  Status closed = db->Close();
  if (!closed.ok()) return Fail(closed.error());

  Result<DB> reopened = DB::Open(DBPath);
  if (!reopened.ok()) return Fail(reopened.error());
  // From here on an early return destroys `reopened`, which closes it first.
  Result<Table<Record>> table2 = UseTable<Record>(*reopened, TableName);
  if (!table2.ok()) return Fail(table2.error());
  Result<int64_t> count2 = table2->Count();
  if (!count2.ok()) return Fail(count2.error());
  std::printf("  重开后行数: %lld (期望 %d)\n", static_cast<long long>(*count2), N);
  std::printf(*count2 == N ? "  ✅ 数据完整持久化\n" : "  ❌ 数据丢失!\n");
  passed = *count2 == N && passed;

  std::printf("\n========== 6. 抽查数据 ==========\n");
  passed = LookUp(*table2, 1) && passed;
  passed = LookUp(*table2, N) && passed;

  passed = PrintSummary(*insert_time) && passed;
  (void)reopened->Close();
  return passed ? 0 : 1;
}

}  // namespace
}  // namespace quor::demo

int main() {
  const int status = quor::demo::Run();
  // Every database of the run is closed by now; the file goes, also after a failure.
  std::remove(quor::demo::DBPath);
  return status;
}
