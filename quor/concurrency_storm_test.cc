// Threads share one database: inserters into tables with secondary indexes and
// into a time series, readers querying, counting and finding beside them, the auto-commit timer
// committing underneath. Every answer a reader gets must be one the model allows
// at that moment, and after a reopen every row is there, found by key and by each
// index. Run under ThreadSanitizer it also shows the locking holds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/quor.h"
#include "quor/testing/typed_db.h"
#include "quor/typed/engine_access.h"

namespace {

using quor::Result;
using quor::Table;

struct Reading {
  quor::BaseModel Base{};
  int64_t Sensor = 0;  // which thread wrote it, and the key of its index
  int64_t Value = 0;   // the row's number within its thread
  std::string Tag;     // "s<sensor>-<value>", under an index of its own
};

// A time series written beside the tables, its times slightly out of order.
struct Tick {
  quor::TimeSeriesModel Series{};
  int64_t Sensor = 0;
  int64_t Value = 0;
};

}  // namespace

template <>
struct quor::Describe<Tick> {
  static RecordDescription Get() {
    return DescribeRecord<Tick>(
        "Tick", Embed(&Tick::Series), Field("Sensor", &Tick::Sensor, "8byte"),
        Field("Value", &Tick::Value, "8byte"), Index("by_sensor", &Tick::Sensor));
  }
};

template <>
struct quor::Describe<Reading> {
  static RecordDescription Get() {
    return DescribeRecord<Reading>(
        "Reading", Embed(&Reading::Base), Field("Sensor", &Reading::Sensor, "8byte"),
        Field("Value", &Reading::Value, "8byte"), Field("Tag", &Reading::Tag, "24byte"),
        Index("by_sensor", &Reading::Sensor), Index("by_tag", &Reading::Tag));
  }
};

namespace {

constexpr int Inserters = 3;  // sensors 0..2, each into both tables
constexpr int RowsPerInserter = 300;
const char* const TableNames[] = {"left", "right"};
constexpr int Ticks = 600;
constexpr int TickSensors = 4;

// Tick i's time: unique, ascending in runs of eight that arrive reversed.
uint64_t TickTime(int i) { return 1000 + static_cast<uint64_t>(i ^ 7); }

std::string TagOf(int64_t sensor, int64_t value) {
  return "s" + std::to_string(sensor) + "-" + std::to_string(value);
}

class ConcurrencyStormTest : public quor::testing::TypedDbTest {
 protected:
  // Runs the threads, then checks every row after a reopen.
  void Storm();

  // Inserts sensor's rows into both tables, one by one, publishing how many each
  // table holds of them.
  void Insert(int sensor, std::vector<Table<Reading>>& tables,
              std::vector<std::atomic<int>>& done) {
    for (int i = 0; i < RowsPerInserter; ++i) {
      for (size_t t = 0; t < tables.size(); ++t) {
        Reading r{.Sensor = sensor, .Value = i, .Tag = TagOf(sensor, i)};
        quor::Status st = tables[t].Insert(r);
        ASSERT_QUOR_OK(st);
      }
      done[static_cast<size_t>(sensor)].store(i + 1);
    }
  }

  // Checks what readers see while inserts go on: a sensor's rows through its
  // index are that sensor's, numbered 0.. without gaps from the start, at least as
  // many as were published before the query and at most the sensor's total.
  void Read(Table<Reading>& table, const std::vector<std::atomic<int>>& done,
            const std::atomic<bool>& stop) {
    int64_t last_count = 0;
    for (int round = 0; !stop.load(); ++round) {
      const int sensor = round % Inserters;
      const int published = done[static_cast<size_t>(sensor)].load();
      Result<std::vector<Reading>> rows =
          table.Query().Where("Sensor", "=", sensor).OrderBy("Value").All();
      ASSERT_QUOR_OK(rows);
      ASSERT_GE(static_cast<int>(rows->size()), published);
      ASSERT_LE(static_cast<int>(rows->size()), RowsPerInserter);
      for (size_t i = 0; i < rows->size(); ++i) {
        ASSERT_EQ((*rows)[i].Sensor, sensor);
        ASSERT_EQ((*rows)[i].Value, static_cast<int64_t>(i));
        ASSERT_EQ((*rows)[i].Tag, TagOf(sensor, static_cast<int64_t>(i)));
      }
      Result<int64_t> count = table.Count();
      ASSERT_QUOR_OK(count);
      ASSERT_GE(*count, last_count) << "a count never goes back";
      last_count = *count;
      if (*count > 0) {
        Result<Reading> first = table.Find(1);
        ASSERT_QUOR_OK(first);
      }
    }
  }

  void InsertTicks(Table<Tick>& series, std::atomic<int>& done) {
    for (int i = 0; i < Ticks; ++i) {
      Tick t{.Series = {.TS = TickTime(i)}, .Sensor = i % TickSensors, .Value = i};
      quor::Status st = series.Insert(t);
      ASSERT_QUOR_OK(st);
      done.store(i + 1);
    }
  }

  // While ticks arrive: a count by time range never falls behind what was
  // published, and the newest rows come newest first.
  void ReadTicks(Table<Tick>& series, const std::atomic<int>& done, const std::atomic<bool>& stop) {
    while (!stop.load()) {
      const int published = done.load();
      Result<int64_t> n = series.Query().Where("_ts", ">=", uint64_t{1000}).Count();
      ASSERT_QUOR_OK(n);
      ASSERT_GE(*n, published);
      ASSERT_LE(*n, Ticks);
      Result<std::vector<Tick>> newest = series.Query().OrderBy("_ts", true).Limit(5).All();
      ASSERT_QUOR_OK(newest);
      for (size_t i = 1; i < newest->size(); ++i) {
        ASSERT_GT((*newest)[i - 1].Series.TS, (*newest)[i].Series.TS);
      }
    }
  }

  // After the reopen: every tick found by its time and through its sensor's index.
  void CheckTicks(Table<Tick>& series) {
    Result<int64_t> count = series.Count();
    ASSERT_QUOR_OK(count);
    ASSERT_EQ(*count, Ticks);
    for (int i = 0; i < Ticks; ++i) {
      Result<Tick> t = series.Find(TickTime(i));
      ASSERT_QUOR_OK(t) << "tick " << i << ": ";
      ASSERT_EQ(t->Value, i);
    }
    for (int sensor = 0; sensor < TickSensors; ++sensor) {
      Result<int64_t> n = series.Query().Where("Sensor", "=", sensor).Count();
      ASSERT_QUOR_OK(n);
      EXPECT_EQ(*n, Ticks / TickSensors) << "sensor " << sensor;
    }
  }

  // After the reopen: every row once, by key, by sensor and by tag.
  void CheckAll(Table<Reading>& table) {
    Result<int64_t> count = table.Count();
    ASSERT_QUOR_OK(count);
    ASSERT_EQ(*count, int64_t{Inserters} * RowsPerInserter);
    for (int sensor = 0; sensor < Inserters; ++sensor) {
      Result<int64_t> n = table.Query().Where("Sensor", "=", sensor).Count();
      ASSERT_QUOR_OK(n);
      EXPECT_EQ(*n, RowsPerInserter) << "sensor " << sensor;
      for (int i = 0; i < RowsPerInserter; i += 37) {
        Result<std::vector<Reading>> hit = table.Query().Where("Tag", "=", TagOf(sensor, i)).All();
        ASSERT_QUOR_OK(hit);
        ASSERT_EQ(hit->size(), 1u) << TagOf(sensor, i);
        Result<Reading> by_key = table.Find((*hit)[0].Base.ID);
        ASSERT_QUOR_OK(by_key);
        EXPECT_EQ(by_key->Tag, TagOf(sensor, i));
      }
    }
  }
};

// The same with packed rows: the inserters append to the tables' newest data pages
// and last leaves, which the readers hold while they scan them.
class PackedConcurrencyStormTest : public ConcurrencyStormTest {
 protected:
  PackedConcurrencyStormTest() { pack_rows_ = true; }
};

TEST_F(ConcurrencyStormTest, InsertsQueriesAndTimerCommitsAgreeAndSurviveAReopen) { Storm(); }

TEST_F(PackedConcurrencyStormTest, InsertsQueriesAndTimerCommitsAgreeAndSurviveAReopen) { Storm(); }

void ConcurrencyStormTest::Storm() {
  ASSERT_QUOR_OK(db().SetAutoCommitDelay(std::chrono::milliseconds(1)));
  std::vector<Table<Reading>> tables;
  for (const char* name : TableNames) {
    auto table = Use<Reading>(name);
    ASSERT_TRUE(table);
    tables.push_back(std::move(*table));
  }
  auto series = Use<Tick>("series");
  ASSERT_TRUE(series);
  std::vector<std::atomic<int>> done(Inserters);
  std::atomic<int> ticks_done{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (Table<Reading>& table : tables) {
    readers.emplace_back([&, &table = table] { Read(table, done, stop); });
  }
  readers.emplace_back([&] { ReadTicks(*series, ticks_done, stop); });
  std::vector<std::thread> inserters;
  for (int sensor = 0; sensor < Inserters; ++sensor) {
    inserters.emplace_back([&, sensor] { Insert(sensor, tables, done); });
  }
  inserters.emplace_back([&] { InsertTicks(*series, ticks_done); });
  for (std::thread& t : inserters) t.join();
  stop.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_GT(quor::typed::EngineOf(db()).DebugTimerCommits(), 0u)
      << "the timer committed during the run";

  tables.clear();
  series.reset();
  ASSERT_TRUE(Reopen());
  for (const char* name : TableNames) {
    SCOPED_TRACE(name);
    auto table = Use<Reading>(name);
    ASSERT_TRUE(table);
    CheckAll(*table);
  }
  auto reopened = Use<Tick>("series");
  ASSERT_TRUE(reopened);
  CheckTicks(*reopened);
}

}  // namespace
