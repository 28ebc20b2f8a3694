// Typed queries on random tables, answered three ways: through secondary indexes,
// by a full scan of a table without them, and by a model of the rows kept here.
// Each seed makes a table of signed and unsigned integers of every width (negative
// values, zero and the ends of each range among them, with heavy repeats so that
// runs of equal keys span several leaves), texts of two widths and a bool, inserted
// under keys in random order; then a set of queries: comparisons of every kind,
// bounds on both sides (crossing zero, contradictory, or repeated on one side),
// conditions on two fields, with and without ordering (ascending, descending, by
// the indexed field or another), offsets, limits and counts.
//
// Replay one seed with QUOR_TEST_SEED=<seed>.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/index/btree/node.h"
#include "quor/core/page/layout.h"
#include "quor/core/util/testing/test_seed.h"
#include "quor/query.h"
#include "quor/table.h"
#include "quor/testing/typed_db.h"
#include "quor/typed/engine_access.h"

namespace quor {
namespace {

using typed::EngineOf;

struct Sample {
  BaseModel Base;
  int8_t I8 = 0;
  int16_t I16 = 0;
  int32_t I32 = 0;
  int64_t I64 = 0;
  uint8_t U8 = 0;
  uint16_t U16 = 0;
  uint32_t U32 = 0;
  uint64_t U64 = 0;
  bool Flag = false;
  std::string Short;  // 16 bytes
  std::string Long;   // 128 bytes: few keys per leaf
};

}  // namespace

template <>
struct Describe<Sample> {
  static RecordDescription Get() {
    return DescribeRecord<Sample>(
        "Sample", Embed(&Sample::Base), Field("I8", &Sample::I8), Field("I16", &Sample::I16),
        Field("I32", &Sample::I32), Field("I64", &Sample::I64), Field("U8", &Sample::U8),
        Field("U16", &Sample::U16), Field("U32", &Sample::U32), Field("U64", &Sample::U64),
        Field("Flag", &Sample::Flag), Field("Short", &Sample::Short, "16byte"),
        Field("Long", &Sample::Long, "128byte"));
  }
};

namespace {

// Numbers in the model: every 64-bit integer is exact in it.
using Number = long double;
static_assert(std::numeric_limits<Number>::digits >= 64);

// A field's value in the model: a number, or a text as the column holds it
// (zero-filled to the column's width, compared as unsigned bytes).
using Key = std::variant<Number, std::string>;

struct Column {
  const char* name;
  Number lo;  // numbers: the range of the field's type
  Number hi;
  size_t width;  // texts: the column's width; 0 for numbers
};

template <class I>
constexpr Column IntField(const char* name) {
  return {name, static_cast<Number>(std::numeric_limits<I>::min()),
          static_cast<Number>(std::numeric_limits<I>::max()), 0};
}

const Column kFields[] = {
    IntField<int8_t>("I8"),    IntField<int16_t>("I16"),  IntField<int32_t>("I32"),
    IntField<int64_t>("I64"),  IntField<uint8_t>("U8"),   IntField<uint16_t>("U16"),
    IntField<uint32_t>("U32"), IntField<uint64_t>("U64"), {"Flag", 0, 1, 0},
    {"Short", 0, 0, 16},       {"Long", 0, 0, 128},
};
constexpr size_t kFieldCount = std::size(kFields);

std::string Padded(std::string text, size_t width) {
  text.resize(width, '\0');
  return text;
}

Key KeyOf(const Sample& s, size_t field) {
  switch (field) {
    case 0:
      return Number(s.I8);
    case 1:
      return Number(s.I16);
    case 2:
      return Number(s.I32);
    case 3:
      return Number(s.I64);
    case 4:
      return Number(s.U8);
    case 5:
      return Number(s.U16);
    case 6:
      return Number(s.U32);
    case 7:
      return Number(s.U64);
    case 8:
      return Number(s.Flag ? 1 : 0);
    case 9:
      return Padded(s.Short, 16);
    default:
      return Padded(s.Long, 128);
  }
}

// Builds the random rows and the queries of one seed.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  int Below(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }
  bool OneIn(int n) { return Below(n) == 0; }

  // A number of the field's range: mostly a few values per field (zero, -1, the
  // ends of the range and a "hot" value that many rows share), sometimes any.
  Number NumberIn(const Column& f, const std::vector<Number>& pool) {
    if (f.hi == 1) return Below(2);  // bool
    if (Below(10) < 7) return pool[static_cast<size_t>(Below(static_cast<int>(pool.size())))];
    const Number span = f.hi - f.lo;
    // A uniform pick over the range, through 64 random bits.
    const Number r = static_cast<Number>(rng_()) / 18446744073709551616.0L;
    Number n = f.lo + std::floor(r * span);
    return std::clamp(n, f.lo, f.hi);
  }

  std::vector<Number> PoolFor(const Column& f) {
    std::vector<Number> pool = {f.lo, f.hi, 0, 1};
    if (f.lo < 0) pool.insert(pool.end(), {-1, f.lo + 1, -2});
    const Number hot = f.lo < 0 ? -3 : 7;
    pool.insert(pool.end(), 6, hot);  // shared by many rows
    for (int i = 0; i < 3; ++i) pool.push_back(std::clamp<Number>(Below(2001) - 1000, f.lo, f.hi));
    return pool;
  }

  std::string Text(size_t width) {
    static const char* const kWords[] = {"", "a", "ab", "abc", "b", "ba", "zz", "m"};
    if (Below(10) < 7) return kWords[Below(static_cast<int>(std::size(kWords)))];
    std::string t;
    const int n = 1 + Below(static_cast<int>(std::min<size_t>(width, 12)));
    for (int i = 0; i < n; ++i) t.push_back(static_cast<char>('a' + Below(4)));
    return t;
  }

  std::vector<Sample> Rows(size_t n) {
    std::vector<std::vector<Number>> pools;
    for (const Column& f : kFields) pools.push_back(PoolFor(f));
    std::vector<uint64_t> keys(n);
    for (size_t i = 0; i < n; ++i) keys[i] = 1 + i * 2;
    std::shuffle(keys.begin(), keys.end(), rng_);
    std::vector<Sample> rows(n);
    for (size_t i = 0; i < n; ++i) {
      Sample& s = rows[i];
      s.Base.ID = keys[i];
      s.I8 = static_cast<int8_t>(NumberIn(kFields[0], pools[0]));
      s.I16 = static_cast<int16_t>(NumberIn(kFields[1], pools[1]));
      s.I32 = static_cast<int32_t>(NumberIn(kFields[2], pools[2]));
      s.I64 = static_cast<int64_t>(NumberIn(kFields[3], pools[3]));
      s.U8 = static_cast<uint8_t>(NumberIn(kFields[4], pools[4]));
      s.U16 = static_cast<uint16_t>(NumberIn(kFields[5], pools[5]));
      s.U32 = static_cast<uint32_t>(NumberIn(kFields[6], pools[6]));
      s.U64 = static_cast<uint64_t>(NumberIn(kFields[7], pools[7]));
      s.Flag = NumberIn(kFields[8], pools[8]) != 0;
      s.Short = Text(16);
      // Most rows share one long text: a run of equal keys over several leaves.
      s.Long = OneIn(3) ? Text(128) : std::string(100, 'q');
    }
    return rows;
  }

  std::mt19937_64& rng() { return rng_; }

 private:
  std::mt19937_64 rng_;
};

// One where-clause, as the query gets it and as the model checks it.
struct Clause {
  size_t field;
  QueryOp op;
  QueryValue value;
  Key key;  // the value in the model's terms
};

bool Holds(QueryOp op, int c) {
  switch (op) {
    case QueryOp::Eq:
      return c == 0;
    case QueryOp::Lt:
      return c < 0;
    case QueryOp::Le:
      return c <= 0;
    case QueryOp::Gt:
      return c > 0;
    case QueryOp::Ge:
      return c >= 0;
  }
  return false;
}

int Compare(const Key& a, const Key& b) {
  if (a < b) return -1;
  return b < a ? 1 : 0;
}

const char* OpText(QueryOp op) {
  static const char* const kText[] = {"=", "<", "<=", ">", ">="};
  return kText[static_cast<int>(op)];
}

struct Order {
  size_t field;
  bool descending;
};

struct QuerySpec {
  std::vector<Clause> clauses;
  std::vector<Order> orders;
  int64_t offset = 0;
  int64_t limit = 0;

  std::string Describe() const {
    std::string out;
    for (const Clause& c : clauses) {
      out += std::string(kFields[c.field].name) + " " + OpText(c.op) + " ";
      if (const auto* n = std::get_if<Number>(&c.key)) {
        out += std::to_string(static_cast<double>(*n));
      } else {
        out += "\"" + std::get<std::string>(c.key).substr(0, 12) + "\"";
      }
      out += "; ";
    }
    for (const Order& o : orders) {
      out += std::string("order ") + kFields[o.field].name + (o.descending ? " desc; " : "; ");
    }
    return out + "offset " + std::to_string(offset) + " limit " + std::to_string(limit);
  }
};

// A clause value for field `f`: from the rows, at the ends of the range, just
// outside it, with a fraction, or any number.
Clause MakeClause(Generator& g, const std::vector<Sample>& rows, size_t f, QueryOp op) {
  const Column& info = kFields[f];
  if (info.width != 0) {
    std::string text =
        g.OneIn(2) ? std::get<std::string>(KeyOf(rows[g.Below(static_cast<int>(rows.size()))], f))
                   : g.Text(info.width);
    text = text.substr(0, text.find('\0'));
    return Clause{f, op, QueryValue(text), Key(Padded(text, info.width))};
  }
  Number v = 0;
  switch (g.Below(6)) {
    case 0:
    case 1:
      v = std::get<Number>(KeyOf(rows[g.Below(static_cast<int>(rows.size()))], f));
      break;
    case 2: {
      const Number ends[] = {info.lo, info.hi, 0, -1, 1};
      v = ends[g.Below(5)];
      break;
    }
    case 3:
      v = g.OneIn(2) ? info.lo - 1 : info.hi + 1;
      break;
    case 4:
      v = (g.Below(201) - 100) + 0.5L;
      break;
    default:
      v = g.Below(2001) - 1000;
      break;
  }
  // The value as an application would write it: an integer of a fitting type, or a
  // double for a fraction.
  QueryValue value(0);
  if (v != std::floor(v)) {
    value = QueryValue(static_cast<double>(v));
  } else if (v >= 0 && v > static_cast<Number>(std::numeric_limits<int64_t>::max())) {
    if (v > static_cast<Number>(std::numeric_limits<uint64_t>::max())) {
      v = static_cast<Number>(std::numeric_limits<uint64_t>::max());  // the largest we can write
    }
    value = QueryValue(static_cast<uint64_t>(v));
  } else if (v < static_cast<Number>(std::numeric_limits<int64_t>::min())) {
    v = static_cast<Number>(std::numeric_limits<int64_t>::min());
    value = QueryValue(static_cast<int64_t>(v));
  } else {
    value = QueryValue(static_cast<int64_t>(v));
  }
  return Clause{f, op, value, Key(v)};
}

QuerySpec MakeQuery(Generator& g, const std::vector<Sample>& rows) {
  static const QueryOp kOps[] = {QueryOp::Eq, QueryOp::Lt, QueryOp::Le, QueryOp::Gt, QueryOp::Ge};
  static const QueryOp kLower[] = {QueryOp::Gt, QueryOp::Ge};
  static const QueryOp kUpper[] = {QueryOp::Lt, QueryOp::Le};
  QuerySpec q;
  const size_t f = static_cast<size_t>(g.Below(kFieldCount));
  switch (g.Below(4)) {
    case 0:  // one comparison
      q.clauses.push_back(MakeClause(g, rows, f, kOps[g.Below(5)]));
      break;
    case 1:  // both sides of one field
      q.clauses.push_back(MakeClause(g, rows, f, kLower[g.Below(2)]));
      q.clauses.push_back(MakeClause(g, rows, f, kUpper[g.Below(2)]));
      break;
    case 2: {  // two fields
      const size_t other = (f + 1 + static_cast<size_t>(g.Below(kFieldCount - 1))) % kFieldCount;
      q.clauses.push_back(MakeClause(g, rows, f, kOps[g.Below(5)]));
      q.clauses.push_back(MakeClause(g, rows, other, kOps[g.Below(5)]));
      break;
    }
    default: {  // one side of one field, twice
      const QueryOp* side = g.OneIn(2) ? kLower : kUpper;
      q.clauses.push_back(MakeClause(g, rows, f, side[g.Below(2)]));
      q.clauses.push_back(MakeClause(g, rows, f, side[g.Below(2)]));
      break;
    }
  }
  switch (g.Below(6)) {
    case 0:
    case 1:
      break;  // scan order
    case 2:
    case 3:
      q.orders.push_back({f, g.OneIn(2)});  // the planned field: index order
      break;
    case 4:
      q.orders.push_back({static_cast<size_t>(g.Below(kFieldCount)), g.OneIn(2)});
      break;
    default:
      q.orders.push_back({static_cast<size_t>(g.Below(kFieldCount)), g.OneIn(2)});
      q.orders.push_back({static_cast<size_t>(g.Below(kFieldCount)), g.OneIn(2)});
      break;
  }
  if (g.OneIn(2)) q.limit = 1 + g.Below(25);
  if (g.OneIn(3)) q.offset = g.Below(15);
  return q;
}

// The model's answer: the rows that pass, ordered by the query's fields (ties in
// any order), before offset and limit.
std::vector<const Sample*> ModelRows(const std::vector<Sample>& rows, const QuerySpec& q) {
  std::vector<const Sample*> out;
  for (const Sample& s : rows) {
    bool pass = true;
    for (const Clause& c : q.clauses) pass = pass && Holds(c.op, Compare(KeyOf(s, c.field), c.key));
    if (pass) out.push_back(&s);
  }
  return out;
}

// -1, 0 or +1 as row a comes before, ties with or comes after row b in the
// query's order.
int OrderCompare(const QuerySpec& q, const Sample& a, const Sample& b) {
  for (const Order& o : q.orders) {
    const int c = Compare(KeyOf(a, o.field), KeyOf(b, o.field));
    if (c != 0) return o.descending ? -c : c;
  }
  return 0;
}

class QueryDifferentialTest : public quor::testing::TypedDbTest {
 protected:
  // Creates both tables: `indexed_` with a secondary index on every field (text
  // fields with the string index kind), `plain_` with the key index only.
  void MakeTables(const std::string& suffix) {
    indexed_ = Use<Sample>("indexed_" + suffix);
    plain_ = Use<Sample>("plain_" + suffix);
    ASSERT_TRUE(indexed_ && plain_);
    core::Table& table = EngineOf(*indexed_);
    for (const Column& f : kFields) {
      const int pos = table.Codec().findFieldIndex(f.name);
      ASSERT_GE(pos, 0) << f.name;
      const uint8_t fields[] = {static_cast<uint8_t>(pos)};
      Result<core::IndexMeta> made =
          table.CreateIndex(std::string(f.name) + "_idx",
                            f.width != 0 ? core::IndexTypeStr : core::IndexTypeBTree, fields);
      ASSERT_QUOR_OK(made);
    }
  }

  // Checks one query on both tables against the model.
  void Check(const std::vector<Sample>& rows, const QuerySpec& q) {
    SCOPED_TRACE(q.Describe());
    std::vector<const Sample*> want = ModelRows(rows, q);
    if (!q.orders.empty()) {
      std::stable_sort(want.begin(), want.end(), [&q](const Sample* a, const Sample* b) {
        return OrderCompare(q, *a, *b) < 0;
      });
    }
    const size_t skip = static_cast<size_t>(std::max<int64_t>(q.offset, 0));
    const size_t from = std::min(skip, want.size());
    size_t to = want.size();
    if (q.limit > 0) to = std::min(to, from + static_cast<size_t>(q.limit));
    const std::set<uint64_t> passing = [&want] {
      std::set<uint64_t> ids;
      for (const Sample* s : want) ids.insert(s->Base.ID);
      return ids;
    }();

    std::vector<std::vector<Sample>> answers;
    for (Table<Sample>* t : {&*indexed_, &*plain_}) {
      const bool indexed = t == &*indexed_;
      SCOPED_TRACE(indexed ? "through an index" : "full scan");
      TypedQuery<Sample> query = t->Query();
      for (const Clause& c : q.clauses) query.Where(kFields[c.field].name, c.op, c.value);
      for (const Order& o : q.orders) query.OrderBy(kFields[o.field].name, o.descending);
      query.Offset(q.offset).Limit(q.limit);

      Result<std::optional<core::scanPlan>> plan = EngineOf(query).buildScanPlan();
      ASSERT_QUOR_OK(plan);
      ASSERT_EQ(plan->has_value(), indexed);
      if (indexed) {
        EXPECT_FALSE((*plan)->isPrimary);
      }

      Result<std::vector<Sample>> got = query.All();
      ASSERT_QUOR_OK(got);
      Result<int64_t> count = query.Count();
      ASSERT_QUOR_OK(count);
      EXPECT_EQ(*count, static_cast<int64_t>(to - from));
      ASSERT_EQ(got->size(), to - from);

      std::set<uint64_t> seen;
      for (size_t i = 0; i < got->size(); ++i) {
        const Sample& s = (*got)[i];
        EXPECT_TRUE(passing.count(s.Base.ID)) << "row " << s.Base.ID << " does not pass";
        EXPECT_TRUE(seen.insert(s.Base.ID).second) << "row " << s.Base.ID << " twice";
        // In order, each place holds a row that sorts where the model's row does
        // (rows that tie may come in any order).
        if (!q.orders.empty()) {
          EXPECT_EQ(OrderCompare(q, s, *want[from + i]), 0)
              << "place " << i << ": row " << s.Base.ID << ", model row "
              << want[from + i]->Base.ID;
        }
      }
      answers.push_back(std::move(*got));
    }
    // Without a limit, both tables return the same rows (same order where the
    // order is asked for, up to rows that tie).
    if (answers.size() == 2 && q.limit <= 0 && q.offset <= 0) {
      auto ids = [](const std::vector<Sample>& samples) {
        std::vector<uint64_t> out;
        for (const Sample& s : samples) out.push_back(s.Base.ID);
        std::sort(out.begin(), out.end());
        return out;
      };
      EXPECT_EQ(ids(answers[0]), ids(answers[1]));
    }
  }

  std::optional<Table<Sample>> indexed_;
  std::optional<Table<Sample>> plain_;
};

TEST_F(QueryDifferentialTest, IndexScansFullScansAndTheModelAgree) {
  // Small nodes: more leaves, and runs of equal keys that cross them.
  core::index::BTreeFillFactorScope fill_factor(50);
  ASSERT_QUOR_OK(db().SetAutoCommitDelay(std::chrono::nanoseconds(0)));  // no commits between reads
  for (uint32_t fixed : {20240601u, 77u, 3141592u}) {
    const uint32_t seed = ::quor::core::testing::TestSeed(fixed);
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Generator g(seed);
    std::vector<Sample> rows = g.Rows(300);
    MakeTables(std::to_string(seed));
    for (Sample s : rows) {
      ASSERT_QUOR_OK(indexed_->Insert(s));
      ASSERT_QUOR_OK(plain_->Insert(s));
    }
    for (int i = 0; i < 60; ++i) {
      Check(rows, MakeQuery(g, rows));
      if (HasFatalFailure()) return;
    }
    if (::quor::core::testing::SeedReplayed()) break;  // one seed replayed
  }
}

}  // namespace
}  // namespace quor
