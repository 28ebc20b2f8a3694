// Time-series tables and composite indexes through the typed API: rows kept by
// the time index, found by time, counted, scanned in time order and by the newest
// first, and indexes of other kinds on the same table resolving through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/index/entry_chain.h"
#include "quor/core/index/time_handler.h"
#include "quor/core/util/testing/test_seed.h"
#include "quor/table.h"
#include "quor/testing/typed_db.h"
#include "quor/typed/engine_access.h"

namespace quor {
namespace {

using typed::EngineOf;

struct Reading {
  TimeSeriesModel Series{};
  int64_t Seq = 0;  // the insertion number the test gives each row
  int64_t Value = 0;
  std::string Sensor;
  std::string Pad;  // makes rows wide enough for many data pages
};

// The test driver's fields on a time series, widened by four notes so that few
// rows fill a data page and a test needs few rows to fill many chain pages.
struct Sample {
  TimeSeriesModel Series{};
  std::string Name;
  int64_t Age = 0;
  int64_t Score = 0;
  std::string Dept;
  std::string Note1;
  std::string Note2;
  std::string Note3;
  std::string Note4;
};

// One key of each width, each under a composite index.
struct Keyed {
  BaseModel Base{};
  uint8_t U8 = 0;
  uint16_t U16 = 0;
  uint32_t U32 = 0;
  uint64_t U64 = 0;
  std::string Text;
};

}  // namespace

template <>
struct Describe<Reading> {
  static RecordDescription Get() {
    using R = Reading;
    return DescribeRecord<R>("Reading", Embed(&R::Series), Field("Seq", &R::Seq, "8byte"),
                             Field("Value", &R::Value, "8byte"),
                             Field("Sensor", &R::Sensor, "16byte"),
                             Field("Pad", &R::Pad, "200byte"), Index("by_value", &R::Value),
                             ComposeIndex("by_sensor", &R::Sensor));
  }
};

template <>
struct Describe<Sample> {
  static RecordDescription Get() {
    using S = Sample;
    return DescribeRecord<S>(
        "Sample", Embed(&S::Series), Field("Name", &S::Name, "32byte"),
        Field("Age", &S::Age, "8byte"), Field("Score", &S::Score, "8byte"),
        Field("Dept", &S::Dept, "16byte"), Field("Note1", &S::Note1, "256byte"),
        Field("Note2", &S::Note2, "256byte"), Field("Note3", &S::Note3, "256byte"),
        Field("Note4", &S::Note4, "256byte"));
  }
};

template <>
struct Describe<Keyed> {
  static RecordDescription Get() {
    using K = Keyed;
    return DescribeRecord<K>("Keyed", Embed(&K::Base), Field("U8", &K::U8), Field("U16", &K::U16),
                             Field("U32", &K::U32), Field("U64", &K::U64),
                             Field("Text", &K::Text, "16byte"), ComposeIndex("c_u8", &K::U8),
                             ComposeIndex("c_u16", &K::U16), ComposeIndex("c_u32", &K::U32),
                             ComposeIndex("c_u64", &K::U64), ComposeIndex("c_text", &K::Text));
  }
};

namespace {

using quor::testing::Must;

std::vector<int64_t> SeqsOf(const std::vector<Reading>& rows) {
  std::vector<int64_t> seqs;
  for (const Reading& r : rows) seqs.push_back(r.Seq);
  return seqs;
}

// The data pages of `table`'s time index and the bytes of one of its stored row
// records (length word, row number and row), read from the file.
template <class T>
std::pair<size_t, size_t> DataPagesAndRecordSize(const Table<T>& table, const std::string& name) {
  core::Table& engine = EngineOf(table);
  std::optional<core::IndexMeta> meta = engine.Indexes().findIndexMetaByName("pk_" + name);
  EXPECT_TRUE(meta);
  if (!meta) return {0, 0};
  core::index::TimeIndexHandler handler;
  const std::vector<uint32_t> data = Must(handler.GetDataPageIDs(engine.Handle(), meta->EntryPage));
  if (data.empty()) return {0, 0};
  const std::vector<core::util::Bytes> rows =
      Must(handler.ReadDataPageRows(engine.Handle(), data[0]));
  EXPECT_FALSE(rows.empty());
  return {data.size(), rows.empty() ? 0 : 4 + rows[0].size()};
}

// The data pages that `rows` records of `record` bytes may take when pages fill:
// 1.3 times their bytes, plus one page that is still filling.
size_t PageBound(size_t rows, size_t record) {
  return static_cast<size_t>(1.3 * static_cast<double>(rows * record) /
                             static_cast<double>(core::PageSize)) +
         1;
}

class TimeSeriesTest : public quor::testing::TypedDbTest {
 protected:
  void insert(Table<Reading>& t, uint64_t ts, int64_t value, std::string sensor) {
    Reading r;
    r.Series.TS = ts;
    r.Seq = static_cast<int64_t>(model_.size());
    r.Value = value;
    r.Sensor = std::move(sensor);
    r.Pad = "pad";
    ASSERT_QUOR_OK(t.Insert(r));
    model_.push_back(r);
  }
  // The model's rows that pass `keep`, in time order (equal times in insertion
  // order), as insertion numbers.
  template <class Keep>
  std::vector<int64_t> expected(Keep keep, bool newestFirst = false) const {
    std::vector<Reading> rows;
    for (const Reading& r : model_) {
      if (keep(r)) rows.push_back(r);
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Reading& a, const Reading& b) { return a.Series.TS < b.Series.TS; });
    std::vector<int64_t> seqs = SeqsOf(rows);
    if (newestFirst) std::reverse(seqs.begin(), seqs.end());
    return seqs;
  }
  static std::vector<int64_t> sorted(std::vector<int64_t> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  std::vector<Reading> model_;
};

TEST_F(TimeSeriesTest, StoresFindsCountsAndQueriesRowsAcrossReopen) {
  std::optional<Table<Reading>> t = Use<Reading>("readings");
  ASSERT_TRUE(t);
  insert(*t, 300, 3, "a");
  insert(*t, 100, 1, "b");
  insert(*t, 200, 2, "a");
  insert(*t, 200, 4, "c");
  // A row without a time gets the wall clock's.
  const uint64_t before =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count());
  Reading now;
  now.Seq = 4;
  ASSERT_QUOR_OK(t->Insert(now));
  EXPECT_GE(now.Series.TS, before);
  EXPECT_LT(now.Series.TS - before, uint64_t{60'000'000'000});
  model_.push_back(now);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "before reopen" : "after reopen");
    EXPECT_EQ(Must(t->Count()), 5);
    EXPECT_EQ(Must(t->Find(100)).Seq, 1);
    EXPECT_EQ(Must(t->Find(200)).Seq, 2) << "the earliest inserted of equal times";
    EXPECT_EQ(Must(t->Find(now.Series.TS)).Seq, 4);
    Result<Reading> missing = t->Find(250);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(IsNotFound(missing.error()));
    EXPECT_EQ(SeqsOf(Must(t->Query().Where("_ts", "=", uint64_t{200}).All())),
              (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(
        SeqsOf(Must(
            t->Query().Where("_ts", ">=", uint64_t{150}).Where("_ts", "<", uint64_t{301}).All())),
        (std::vector<int64_t>{2, 3, 0}));
    EXPECT_EQ(SeqsOf(Must(t->Query().OrderBy("_ts", true).Limit(2).All())),
              (std::vector<int64_t>{4, 0}));
    // Indexes of other kinds resolve their hits through the time index.
    EXPECT_EQ(sorted(SeqsOf(Must(t->Query().Where("Sensor", "=", "a").All()))),
              (std::vector<int64_t>{0, 2}));
    EXPECT_EQ(sorted(SeqsOf(Must(t->Query().Where("Value", ">=", 3).All()))),
              (std::vector<int64_t>{0, 3}));
    if (round == 0) {
      ASSERT_TRUE(Reopen());
      t = Use<Reading>("readings");
      ASSERT_TRUE(t);
    }
  }
}

// Every time-range and exact-time query gives, through the time index, the rows
// a full scan finds, in time order; so do queries through the other indexes.
TEST_F(TimeSeriesTest, TimeIndexAgreesWithAFullScan) {
  // Rows arriving in time order (OneTime and RisingRuns too) fill their data pages.
  enum class Arrival { InOrder, OutOfOrder, Repeated, OneTime, RisingRuns };
  for (Arrival arrival : {Arrival::InOrder, Arrival::OutOfOrder, Arrival::Repeated,
                          Arrival::OneTime, Arrival::RisingRuns}) {
    SCOPED_TRACE(static_cast<int>(arrival));
    model_.clear();
    const std::string name = "ts" + std::to_string(static_cast<int>(arrival));
    std::optional<Table<Reading>> t = Use<Reading>(name);
    ASSERT_TRUE(t);
    std::mt19937_64 rng(::quor::core::testing::TestSeed(1300 + static_cast<uint32_t>(arrival)));
    const int n = 2000;  // about 30 data pages
    uint64_t run_time = 1000;
    int run_left = 0;
    for (int i = 0; i < n; ++i) {
      uint64_t ts = 0;
      switch (arrival) {
        case Arrival::OneTime:
          ts = 5000;
          break;
        case Arrival::RisingRuns:
          // Runs of 1 to 300 rows of one time, some longer than a data page.
          if (run_left == 0) {
            run_time += 1 + rng() % 20;
            run_left = 1 + static_cast<int>(rng() % 300);
          }
          --run_left;
          ts = run_time;
          break;
        case Arrival::InOrder:
          ts = 1000 + static_cast<uint64_t>(i) * 10;
          break;
        case Arrival::OutOfOrder:
          ts = 1 + rng() % 30000;
          break;
        case Arrival::Repeated:
          ts = 1 + rng() % 200;
          break;
      }
      insert(*t, ts, static_cast<int64_t>(rng() % 100), "s" + std::to_string(rng() % 20));
    }
    uint64_t hi = 30010;
    switch (arrival) {
      case Arrival::InOrder:
        hi = 21000;
        break;
      case Arrival::Repeated:
        hi = 210;
        break;
      case Arrival::OneTime:
        hi = 5010;
        break;
      case Arrival::RisingRuns:
        hi = run_time + 10;
        break;
      case Arrival::OutOfOrder:
        break;
    }
    if (arrival == Arrival::InOrder || arrival == Arrival::OneTime ||
        arrival == Arrival::RisingRuns) {
      const auto [pages, record] = DataPagesAndRecordSize(*t, name);
      EXPECT_LE(pages, PageBound(n, record)) << "data pages for rows of " << record << " bytes";
    }
    // The full scan holds every row once.
    EXPECT_EQ(sorted(SeqsOf(Must(t->Query().All()))), sorted(expected([](auto&) { return true; })));
    EXPECT_EQ(Must(t->Count()), n);
    for (int q = 0; q < 20; ++q) {
      uint64_t a = rng() % hi;
      uint64_t b = rng() % hi;
      if (a > b) std::swap(a, b);
      SCOPED_TRACE(::testing::Message() << "window [" << a << ", " << b << ")");
      auto in = [&](const Reading& r) { return r.Series.TS >= a && r.Series.TS < b; };
      EXPECT_EQ(SeqsOf(Must(t->Query().Where("_ts", ">=", a).Where("_ts", "<", b).All())),
                expected(in));
      EXPECT_EQ(
          SeqsOf(Must(
              t->Query().Where("_ts", ">=", a).Where("_ts", "<", b).OrderBy("_ts", true).All())),
          expected(in, true));
      EXPECT_EQ(Must(t->Query().Where("_ts", ">=", a).Where("_ts", "<", b).Count()),
                static_cast<int64_t>(expected(in).size()));
      // An exact time: one that is stored, then one that may not be.
      const uint64_t stored = model_[rng() % model_.size()].Series.TS;
      for (uint64_t ts : {stored, a}) {
        auto at = [ts](const Reading& r) { return r.Series.TS == ts; };
        const std::vector<int64_t> want = expected(at);
        EXPECT_EQ(SeqsOf(Must(t->Query().Where("_ts", "=", ts).All())), want);
        Result<Reading> found = t->Find(ts);
        ASSERT_EQ(found.ok(), !want.empty()) << ts;
        if (found.ok()) {
          EXPECT_EQ(found->Seq, want.front());
        }
      }
      const int64_t latest = 1 + static_cast<int64_t>(rng() % 30);
      std::vector<int64_t> newest = expected([](auto&) { return true; }, true);
      newest.resize(static_cast<size_t>(latest));
      EXPECT_EQ(SeqsOf(Must(t->Query().OrderBy("_ts", true).Limit(latest).All())), newest);
      const int64_t v = static_cast<int64_t>(rng() % 100);
      EXPECT_EQ(sorted(SeqsOf(Must(t->Query().Where("Value", "=", v).All()))),
                sorted(expected([v](const Reading& r) { return r.Value == v; })));
      const std::string s = "s" + std::to_string(rng() % 20);
      EXPECT_EQ(sorted(SeqsOf(Must(t->Query().Where("Sensor", "=", s).All()))),
                sorted(expected([&s](const Reading& r) { return r.Sensor == s; })));
    }
  }
}

// Many rows of one time fill their data pages wherever that time falls among the
// stored ones, and stay found in insertion order, across a reopen.
TEST_F(TimeSeriesTest, RowsOfOneTimeFillTheirDataPages) {
  struct Case {
    const char* name;
    uint64_t time;  // of the repeated rows, inserted after rows of times 1000..1999
  };
  const Case cases[] = {
      {"after", 5000},
      {"before", 10},
      {"between", 1500},
  };
  const int repeats = 2000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model_.clear();
    const std::string name = std::string("one_") + c.name;
    std::optional<Table<Reading>> t = Use<Reading>(name);
    ASSERT_TRUE(t);
    for (uint64_t ts = 1000; ts < 2000; ++ts) insert(*t, ts, 0, "s");
    const auto [before, record] = DataPagesAndRecordSize(*t, name);
    for (int i = 0; i < repeats; ++i) {
      insert(*t, c.time, i, "s");
      if (i == repeats / 2) {
        ASSERT_TRUE(Reopen());
        t = Use<Reading>(name);
        ASSERT_TRUE(t);
      }
    }
    const size_t after = DataPagesAndRecordSize(*t, name).first;
    EXPECT_LE(after - before, PageBound(repeats, record))
        << before << " data pages before the repeated rows, " << after << " after";
    auto at = [&c](const Reading& r) { return r.Series.TS == c.time; };
    EXPECT_EQ(SeqsOf(Must(t->Query().Where("_ts", "=", c.time).All())), expected(at));
    EXPECT_EQ(Must(t->Find(c.time)).Seq, expected(at).front());
  }
}

// Rows fill their data pages: 40,000 rows of the driver's columns and 1 KiB of
// notes take at most 1.3 times the bytes of their stored row records plus the
// index pages. At 14 rows a data page that is several chain pages of entries, so
// rows placed by the first chain page's entries alone would each start a data
// page once that page is full.
TEST_F(TimeSeriesTest, RowsPackIntoDataPages) {
  std::optional<Table<Sample>> t = Use<Sample>("samples");
  ASSERT_TRUE(t);
  const int n = 40000;
  for (int i = 0; i < n; ++i) {
    Sample s;
    s.Series.TS = 1'000'000 + static_cast<uint64_t>(i);
    s.Name = "user_" + std::to_string(i);
    s.Age = i % 50 + 20;
    s.Score = i % 1000;
    s.Dept = "dept_" + std::to_string(i % 10);
    s.Note1 = s.Note2 = s.Note3 = s.Note4 = "note";
    ASSERT_QUOR_OK(t->Insert(s)) << i;
  }
  core::Table& table = EngineOf(*t);
  std::optional<core::IndexMeta> meta = table.Indexes().findIndexMetaByName("pk_samples");
  ASSERT_TRUE(meta);
  core::index::TimeIndexHandler handler;
  const std::vector<uint32_t> data = Must(handler.GetDataPageIDs(table.Handle(), meta->EntryPage));
  const std::vector<uint32_t> chain =
      Must(core::index::EntryChainPages(table.Handle(), meta->EntryPage));
  // A stored row record: the length word, the row number, the version byte and
  // the columns (8 + 32 + 8 + 8 + 16 + 4 x 256).
  const double record = 4 + 8 + 1 + 72 + 4 * 256;
  const double pages = static_cast<double>(data.size() + chain.size()) * core::PageSize;
  ASSERT_GT(chain.size(), 1u) << "the rows must need more than one chain page";
  EXPECT_LE(pages, 1.3 * (record * n + static_cast<double>(chain.size()) * core::PageSize))
      << data.size() << " data pages, " << chain.size() << " chain pages";
  EXPECT_EQ(Must(t->Count()), n);
}

// Composite keys compare on every byte: keys of 1, 2, 4 and 8 bytes and texts
// that share their first 8 bytes are told apart.
TEST_F(TimeSeriesTest, CompositeIndexAgreesWithAFullScan) {
  std::optional<Table<Keyed>> t = Use<Keyed>("keyed");
  ASSERT_TRUE(t);
  std::mt19937_64 rng(::quor::core::testing::TestSeed(1304));
  std::vector<Keyed> rows;
  for (int i = 0; i < 2000; ++i) {
    Keyed k;
    k.U8 = static_cast<uint8_t>(rng() % 40);
    k.U16 = static_cast<uint16_t>(rng() % 600);
    k.U32 = static_cast<uint32_t>(rng() % 70000);
    k.U64 = rng() % 5000 + (uint64_t{1} << 40);
    k.Text = "prefix__" + std::to_string(rng() % 50);
    ASSERT_QUOR_OK(t->Insert(k));
    rows.push_back(k);
  }
  const char* fields[] = {"U8", "U16", "U32", "U64", "Text"};
  const char* ops[] = {"=", "<", "<=", ">", ">="};
  auto valueOf = [](const Keyed& k, int f) -> std::variant<uint64_t, std::string> {
    switch (f) {
      case 0:
        return uint64_t{k.U8};
      case 1:
        return uint64_t{k.U16};
      case 2:
        return uint64_t{k.U32};
      case 3:
        return k.U64;
      default:
        return k.Text;
    }
  };
  for (int q = 0; q < 80; ++q) {
    const int f = static_cast<int>(rng() % 5);
    const std::string op = ops[rng() % 5];
    const Keyed& pick = rows[rng() % rows.size()];
    const auto v = valueOf(pick, f);
    SCOPED_TRACE(::testing::Message() << fields[f] << " " << op);
    auto typed = t->Query();
    if (f == 4) {
      typed.Where(fields[f], op, std::get<std::string>(v));
    } else {
      typed.Where(fields[f], op, std::get<uint64_t>(v));
    }
    Result<std::optional<core::scanPlan>> plan = EngineOf(typed).buildScanPlan();
    ASSERT_TRUE(plan.ok() && *plan);
    EXPECT_EQ((*plan)->meta.IndexType, core::IndexTypeCompose);
    std::vector<uint64_t> got;
    for (const Keyed& k : Must(typed.All())) got.push_back(k.Base.ID);
    std::sort(got.begin(), got.end());
    std::vector<uint64_t> want;
    for (const Keyed& k : rows) {
      const auto x = valueOf(k, f);
      const bool keep = op == "="    ? x == v
                        : op == "<"  ? x < v
                        : op == "<=" ? x <= v
                        : op == ">"  ? x > v
                                     : x >= v;
      if (keep) want.push_back(k.Base.ID);
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(Must(typed.Count()), static_cast<int64_t>(want.size()));
  }
}

}  // namespace
}  // namespace quor
