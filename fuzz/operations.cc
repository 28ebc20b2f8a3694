// The input drives a sequence of operations on a database on an in-memory file
// system: create a table, insert a row with a given key and values, add a
// column, commit, close and reopen, crash (losing what was not committed) and
// reopen, count, find and query. Each is checked against a model of what the
// database must hold: every committed row (and every row since, until a crash) is
// found with its values, counts and columns agree, duplicate keys, columns and
// table names are refused, queries return the model's rows in the order they
// promise, and the file passes the integrity check at every reopen. Any
// disagreement aborts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "quor/core/base/sentinel_errors.h"
#include "quor/core/db.h"
#include "quor/core/query/conditions.h"
#include "quor/core/query/query.h"
#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/table/index_key.h"
#include "quor/core/table/table.h"

using namespace quor;  // NOLINT(google-build-using-namespace)
using core::FieldValue;
using core::Row;
using core::Table;
using fuzz::Bytes;
using fuzz::Fail;

namespace {

// A run ends after this many operations or when the input is used up, whichever comes first. Input
// bytes beyond that are ignored.
constexpr int MaxOps = 48;
constexpr int TableNames = 3;
// Scores run from 0 to 999. They must stay non-negative: the index orders scores by their bits,
// and the model in query() compares them as signed numbers, which agrees only without negatives.
constexpr uint32_t MaxScore = 1000;

// Tables t0 and t2 hold users (id, a 32-byte name); t1 holds scores (id, a 4-byte
// score, a 16-byte tag) with a secondary index over the score.
std::string tableName(int i) { return "t" + std::to_string(i); }
// Decides the schema, the text limit, the base column count and whether by_score is looked up, so
// a new table name must fit one of the two shapes.
bool isScores(const std::string& name) { return name == "t1"; }

// A row as the model remembers it. For a users table the score is drawn too but neither stored nor
// compared.
struct ModelRow {
  int32_t score = 0;
  // Holds only the letters a to z, as insert() makes it, so it has no zero byte and can be
  // compared with a trimmed column value.
  Bytes text;  // the name or the tag
};

// What one table must hold, in two layers: what a crash keeps and what it loses. A key is in at
// most one of the two row maps, because insert() adds to pending only when has() is false.
struct ModelTable {
  // Set by settle(). While it is false, a crash removes the whole table from the model, not just
  // its rows.
  bool durable = false;  // created in a commit that is done
  std::map<uint64_t, ModelRow> committed;
  // Rows inserted since the last commit or clean close. The running database must already show
  // them, but a crash drops them.
  std::map<uint64_t, ModelRow> pending;
  // Columns added to the table, in a commit that is done and since.
  std::set<std::string> added_committed;
  // A column counts as present if it is in either set, but only this one is emptied by a crash.
  std::set<std::string> added_pending;

  // A merged copy of both layers in ascending key order. As the layers share no key, the insert
  // skips nothing and the size is the exact row count.
  std::map<uint64_t, ModelRow> all() const {
    std::map<uint64_t, ModelRow> rows = committed;
    rows.insert(pending.begin(), pending.end());
    return rows;
  }
  bool has(uint64_t key) const { return committed.count(key) != 0 || pending.count(key) != 0; }
};

// The bytes of a column value up to the first zero byte.
Bytes trimmed(const Bytes& b) { return Bytes(b.begin(), std::find(b.begin(), b.end(), 0)); }

// Points into the row, so the result is valid only as long as the row lives. Null means that the
// row has no column of that name.
const core::TaggedValue* field(const Row& row, const char* name) {
  for (const FieldValue& v : row) {
    if (v.FieldName == core::util::ToBytes(name)) return &v.Value;
  }
  return nullptr;
}

// The key of a decoded row, after checking its values against the model's row.
uint64_t checkRow(const std::string& table, const Row& row,
                  const std::map<uint64_t, ModelRow>& rows) {
  // The variant's type is checked before std::get, which would otherwise throw instead of
  // reporting the table.
  const core::TaggedValue* id = field(row, "id");
  if (id == nullptr || !std::holds_alternative<uint64_t>(*id)) {
    Fail("%s: a row without its id", table.c_str());
  }
  const uint64_t key = std::get<uint64_t>(*id);
  auto it = rows.find(key);
  if (it == rows.end())
    Fail("%s: row %llu is not in the model", table.c_str(), (unsigned long long)key);
  // Only the stored side is trimmed: a name of 5 letters in the 32-byte column is compared by
  // those 5 letters, and one of 32 letters has no zero byte and is compared whole.
  const core::TaggedValue* text = field(row, isScores(table) ? "tag" : "name");
  if (text == nullptr || !std::holds_alternative<Bytes>(*text) ||
      trimmed(std::get<Bytes>(*text)) != it->second.text) {
    Fail("%s: row %llu: its text is not the one inserted", table.c_str(), (unsigned long long)key);
  }
  if (isScores(table)) {
    const core::TaggedValue* score = field(row, "score");
    if (score == nullptr || !std::holds_alternative<int32_t>(*score) ||
        std::get<int32_t>(*score) != it->second.score) {
      Fail("%s: row %llu: its score is not the one inserted", table.c_str(),
           (unsigned long long)key);
    }
  }
  return key;
}

// Runs one input against the database and the model side by side. The bytes of in_ choose each
// operation and its arguments; a change is made in the database first and entered in the model
// once its result is as expected. fs_ outlives each open database, so reopen() can replace db_ and
// compare what the file kept with model_.
class Run {
 public:
  explicit Run(std::span<const uint8_t> data) : in_(data) {}

  // The closing reopen() gives every input, even an empty one, at least one clean close, integrity
  // check and full comparison with the model.
  void Go() {
    open();
    for (int op = 0; op < MaxOps && !in_.Empty(); ++op) {
      // The byte modulo 10 picks the operation: 13 gives 3, a commit. Insert has two of the ten
      // cases, and the default is reached by 9 alone. Renumbering the cases changes what saved
      // inputs do.
      switch (in_.U8() % 10) {
        case 0:
          create();
          break;
        case 1:
        case 2:
          insert();
          break;
        case 3:
          commit();
          break;
        case 4:
          reopen(/*crash=*/false);
          break;
        case 5:
          reopen(/*crash=*/true);
          break;
        case 6:
          count(pickTable());
          break;
        case 7:
          find();
          break;
        case 8:
          query();
          break;
        default:
          addColumn();
          break;
      }
    }
    reopen(/*crash=*/false);
  }

 private:
  std::string pickTable() { return tableName(in_.U8() % TableNames); }
  // Mostly small keys, so that duplicates happen; now and then any key.
  uint64_t pickKey() {
    // Bytes below 0xe0 (224) give keys 0 to 39, so 45 becomes key 5. The other 32 of the 256
    // values read eight more bytes and can give any 64-bit key.
    const uint8_t b = in_.U8();
    return b < 0xe0 ? b % 40 : in_.U64();
  }
  int32_t pickScore() { return static_cast<int32_t>(in_.U16() % MaxScore); }

  // Opens the file and compares table names both ways, so a lost table and one that should have
  // vanished both fail. The model must already be adjusted for the close or crash before this is
  // called.
  void open() {
    core::Result<std::unique_ptr<core::DB>> db = fuzz::OpenDb(fs_, false);
    if (!db.ok()) Fail("open: %s", db.error().Message().c_str());
    db_ = std::move(*db);
    std::set<std::string> names;
    for (Table* t : db_->Tables()) names.insert(core::BytesToString(t->Info().Name));
    std::set<std::string> want;
    for (const auto& [name, table] : model_) want.insert(name);
    if (names != want) Fail("open: %zu tables, the model has %zu", names.size(), want.size());
  }

  // Creates the table together with its indexes. A name the model already has must be refused with
  // ErrTableExists, and the model then stays as it is.
  void create() {
    const std::string name = pickTable();
    core::Result<Table*> t = db_->CreateTable(
        name,
        isScores(name)
            ? std::vector<core::FieldInfo>{{core::FieldType_8byte, core::util::ToBytes("id")},
                                           {core::FieldType_4byte, core::util::ToBytes("score")},
                                           {core::FieldType_16byte, core::util::ToBytes("tag")}}
            : std::vector<core::FieldInfo>{{core::FieldType_8byte, core::util::ToBytes("id")},
                                           {core::FieldType_32byte, core::util::ToBytes("name")}});
    if (model_.count(name) != 0) {
      if (t.ok() || !core::Is(t.error(), core::ErrTableExists)) {
        Fail("create %s: a second table of that name is not refused", name.c_str());
      }
      return;
    }
    if (!t.ok()) Fail("create %s: %s", name.c_str(), t.error().Message().c_str());
    // Indexes name their columns by position in the field list above: id is 0 in both schemas,
    // score is 1 in the scores table.
    const uint8_t id[] = {0};
    const uint8_t score[] = {1};
    // The names pk and by_score are the ones findKey() searches by, so they must change together.
    core::Result<core::IndexMeta> pk = (*t)->CreateIndex("pk", core::IndexTypePrimary, id);
    if (!pk.ok()) Fail("create %s: primary index: %s", name.c_str(), pk.error().Message().c_str());
    if (isScores(name)) {
      core::Result<core::IndexMeta> by = (*t)->CreateIndex("by_score", core::IndexTypeBTree, score);
      if (!by.ok()) Fail("create %s: index: %s", name.c_str(), by.error().Message().c_str());
    }
    // Entered once the indexes exist too. The fresh entry is not durable, so a crash before the
    // next commit or clean close must make the table disappear.
    model_[name] = ModelTable{};
  }

  // Draws all its arguments before it looks for the table, so the same bytes are consumed whether
  // or not the table exists and the operations after it stay aligned.
  void insert() {
    const std::string name = pickTable();
    const uint64_t key = pickKey();
    ModelRow row;
    row.score = pickScore();
    // The modulus is one more than the column's width: lengths are 0 to 16 for a tag and 0 to 32
    // for a name, so empty and completely filled values both occur.
    const size_t len = in_.U8() % (isScores(name) ? 17 : 33);
    for (size_t i = 0; i < len; ++i) row.text.push_back(static_cast<uint8_t>('a' + in_.U8() % 26));
    Table* t = db_->FindTable(name);
    auto it = model_.find(name);
    if (it == model_.end()) {
      if (t != nullptr) Fail("table %s exists, the model has none", name.c_str());
      return;
    }
    if (t == nullptr) Fail("table %s is missing", name.c_str());
    // Values are given by column name. Added extra columns are left out, which an insert must
    // accept.
    Row values = {FieldValue{core::util::ToBytes("id"), key}};
    if (isScores(name)) {
      values.push_back(FieldValue{core::util::ToBytes("score"), row.score});
      values.push_back(FieldValue{core::util::ToBytes("tag"), row.text});
    } else {
      values.push_back(FieldValue{core::util::ToBytes("name"), row.text});
    }
    core::Result<uint64_t> inserted = t->InsertRow(values);
    // The model decides what the insert should have done. Key 7 is a duplicate whether its first
    // row is committed or still pending.
    if (it->second.has(key)) {
      if (inserted.ok() || !core::Is(inserted.error(), core::ErrDuplicateKey)) {
        Fail("%s: a second row with key %llu is not refused as a duplicate", name.c_str(),
             (unsigned long long)key);
      }
      // The model keeps the first row, so a refused insert that still overwrote the stored values
      // shows up in a later lookup or scan.
      return;
    }
    if (!inserted.ok()) {
      Fail("%s: insert of key %llu: %s", name.c_str(), (unsigned long long)key,
           inserted.error().Message().c_str());
    }
    it->second.pending[key] = row;
  }

  // Adds the 8-byte column extra0, extra1 or extra2; rows inserted later leave it
  // zero.
  void addColumn() {
    const std::string name = pickTable();
    const std::string column = "extra" + std::to_string(in_.U8() % 3);
    auto it = model_.find(name);
    if (it == model_.end()) return;
    Table* t = db_->FindTable(name);
    const core::Status st =
        t->AddField(core::FieldInfo{core::FieldType_8byte, core::util::ToBytes(column)});
    ModelTable& m = it->second;
    // A repeat is judged against both sets: extra1 added before a commit and again after it must
    // fail with ErrFieldExists, just as two additions in one transaction must.
    if (m.added_committed.count(column) != 0 || m.added_pending.count(column) != 0) {
      if (st.ok() || !core::Is(st.error(), core::ErrFieldExists)) {
        Fail("%s: column %s is added a second time", name.c_str(), column.c_str());
      }
      return;
    }
    if (!st.ok())
      Fail("%s: add %s: %s", name.c_str(), column.c_str(), st.error().Message().c_str());
    m.added_pending.insert(column);
  }

  void commit() {
    const core::Status st = db_->Commit();
    if (!st.ok()) Fail("commit: %s", st.error().Message().c_str());
    settle();
  }

  // What a commit does to the model: everything pending becomes committed.
  void settle() {
    // Tables without pending changes become durable here too, since a commit covers the whole
    // database. The merges move every entry, because pending keys and columns are new to the
    // committed side.
    for (auto& [name, table] : model_) {
      table.durable = true;
      table.committed.merge(table.pending);
      table.pending.clear();
      table.added_committed.merge(table.added_pending);
      table.added_pending.clear();
    }
  }

  // Ends the current database, cleanly or by a crash, brings the model to what must survive, then
  // checks the file and compares every table. Either way nothing is pending afterwards.
  void reopen(bool crash) {
    if (crash) {
      // The crash strikes while the database is still open. Dropping db_ first would run its
      // destructor before the loss and test a different case.
      fs_.Crash();
      db_.reset();
      for (auto it = model_.begin(); it != model_.end();) {
        it->second.pending.clear();
        it->second.added_pending.clear();
        // A table created and never committed goes entirely; one that was committed stays with its
        // committed rows and columns. erase() returns the next iterator, so the loop header does
        // not advance.
        it = it->second.durable ? std::next(it) : model_.erase(it);
      }
    } else {
      // A clean close must keep pending work, so the model treats it like a commit.
      const core::Status st = db_->Close();
      if (!st.ok()) Fail("close: %s", st.error().Message().c_str());
      db_.reset();
      settle();
    }
    // Checked between the two databases, with none open on the file. A check that could not run
    // counts as a failure as much as one that found damage.
    const std::optional<core::CheckReport> report = fuzz::CheckFile(fs_);
    if (!report || !report->ok()) {
      Fail("the file does not pass the check:\n%s",
           report ? core::FormatCheckReport(*report).c_str() : "the check failed");
    }
    // open() has matched the table names, so the lookups below find each table. Every row is then
    // sought by key and seen again in a scan, which tests the indexes and the data separately.
    open();
    for (const auto& [name, table] : model_) {
      columns(name);
      count(name);
      for (const auto& [key, row] : table.all()) findKey(name, key);
      scanAll(name);
    }
  }

  // The table has its columns and the ones added.
  void columns(const std::string& name) {
    const ModelTable& m = model_.at(name);
    const core::RowCodec& codec = db_->FindTable(name)->Codec();
    // Counts only committed columns, which is right only just after a reopen, when none are
    // pending. Table t1 with extra0 and extra2 must have 3 + 2 = 5.
    const size_t want = (isScores(name) ? 3 : 2) + m.added_committed.size();
    if (codec.Columns().size() != want) {
      Fail("%s: %zu columns, the model has %zu", name.c_str(), codec.Columns().size(), want);
    }
    for (const std::string& column : m.added_committed) {
      if (codec.findFieldIndex(column) < 0)
        Fail("%s: column %s is missing", name.c_str(), column.c_str());
    }
  }

  // Three numbers must agree: the table's own row total, a counting query and the model, pending
  // rows included. A table the model lacks is skipped.
  void count(const std::string& name) {
    Table* t = db_->FindTable(name);
    auto it = model_.find(name);
    if (it == model_.end()) return;
    if (t == nullptr) Fail("table %s is missing", name.c_str());
    const size_t want = it->second.all().size();
    core::Result<int64_t> n = t->Query().Count();
    if (t->TotalRows() != want || !n.ok() || static_cast<size_t>(*n) != want) {
      Fail("%s: %llu rows counted, Count() %s, the model has %zu", name.c_str(),
           (unsigned long long)t->TotalRows(),
           n.ok() ? std::to_string(*n).c_str() : n.error().Message().c_str(), want);
    }
  }

  void find() {
    const std::string name = pickTable();
    const uint64_t key = pickKey();
    // The key is often one no row has, so this also exercises the not-found answer, which reopen()
    // does not.
    if (model_.count(name) != 0) findKey(name, key);
  }

  // The table must be in the model, or at() throws. An absent key must give exactly
  // ErrFieldNotFound; any other error is a failure.
  void findKey(const std::string& name, uint64_t key) {
    Table* t = db_->FindTable(name);
    const std::map<uint64_t, ModelRow> rows = model_.at(name).all();
    // The primary index is searched by the id as eight big-endian bytes, whose byte order is also
    // the numeric order.
    core::Result<Row> row = t->SearchByIndex("pk", core::util::EncodeBE64(key));
    if (rows.count(key) == 0) {
      if (row.ok() || !core::Is(row.error(), core::ErrFieldNotFound)) {
        Fail("%s: key %llu is found, or fails, though no row has it", name.c_str(),
             (unsigned long long)key);
      }
      return;
    }
    if (!row.ok()) {
      Fail("%s: key %llu: %s", name.c_str(), (unsigned long long)key,
           row.error().Message().c_str());
    }
    // checkRow() accepts any intact row of the model, so the key it returns must still be compared
    // with the one asked for.
    if (checkRow(name, *row, rows) != key)
      Fail("%s: key %llu finds another row", name.c_str(), (unsigned long long)key);
    if (!isScores(name)) return;
    core::Result<Bytes> score = core::encodeIndexKey(rows.at(key).score, core::FieldType_4byte);
    if (!score.ok()) Fail("%s: the score does not encode", name.c_str());
    // Several rows may share a score. If keys 3 and 8 both have 50, a search for the score of key
    // 3 may return row 8, so only the scores are compared.
    core::Result<Row> by = t->SearchByIndex("by_score", *score);
    if (!by.ok()) {
      Fail("%s: score %d of key %llu is not found: %s", name.c_str(), rows.at(key).score,
           (unsigned long long)key, by.error().Message().c_str());
    }
    const uint64_t other = checkRow(name, *by, rows);
    if (rows.at(other).score != rows.at(key).score) {
      Fail("%s: score %d finds a row of score %d", name.c_str(), rows.at(key).score,
           rows.at(other).score);
    }
  }

  // Compares whole key sequences, so a missing row, a repeated row and a wrong order all fail.
  // Rows inserted as 5, then 2 must be scanned as 2, 5.
  void scanAll(const std::string& name) {
    Table* t = db_->FindTable(name);
    const std::map<uint64_t, ModelRow> rows = model_.at(name).all();
    core::Result<std::vector<Row>> got = t->Query().Rows();
    if (!got.ok()) Fail("%s: scan: %s", name.c_str(), got.error().Message().c_str());
    std::vector<uint64_t> keys;
    for (const Row& row : *got) keys.push_back(checkRow(name, row, rows));
    std::vector<uint64_t> want;
    for (const auto& [key, row] : rows) want.push_back(key);
    if (keys != want)
      Fail("%s: a scan delivers %zu rows, the model has %zu", name.c_str(), keys.size(),
           want.size());
  }

  // Works out the answer from the model, runs the same query on the database and compares as
  // strictly as the query's order allows.
  void query() {
    const std::string name = pickTable();
    const bool scores = isScores(name);
    const bool on_score = scores && in_.U8() % 2 == 1;
    // 0 is no condition, then equal, less, less or equal, greater, greater or equal. The model's
    // filter and the Where() below must keep the same numbering.
    const int op = in_.U8() % 6;
    const uint64_t key = pickKey();
    const int32_t score = pickScore();
    const int order = in_.U8() % (scores ? 5 : 3);  // none, id up, id down, score up, score down
    // A limit of 0 means no limit, as the model's test for limit > 0 has it.
    const int64_t limit = in_.U8() % 8;
    const int64_t offset = in_.U8() % 4;
    auto it = model_.find(name);
    if (it == model_.end()) return;
    Table* t = db_->FindTable(name);
    const std::map<uint64_t, ModelRow> rows = it->second.all();

    // The model's answer in id order, before ordering, offset and limit.
    auto cmp = [&](uint64_t k, const ModelRow& r) -> int {
      // Key order: an int32 score compares by its bits, so negatives come last;
      // the scores here are not negative.
      if (on_score) return r.score < score ? -1 : r.score > score ? 1 : 0;
      return k < key ? -1 : k > key ? 1 : 0;
    };
    std::vector<uint64_t> want;
    for (const auto& [k, r] : rows) {
      const int c = cmp(k, r);
      const bool pass = op == 0 || (op == 1 && c == 0) || (op == 2 && c < 0) ||
                        (op == 3 && c <= 0) || (op == 4 && c > 0) || (op == 5 && c >= 0);
      if (pass) want.push_back(k);
    }
    // Ids are unique and the list is ascending, so reversing it is a full descending sort.
    if (order == 2) std::reverse(want.begin(), want.end());
    if (order >= 3) {
      std::stable_sort(want.begin(), want.end(), [&](uint64_t a, uint64_t b) {
        return order == 3 ? rows.at(a).score < rows.at(b).score
                          : rows.at(a).score > rows.at(b).score;
      });
    }
    // Without an order, a query over the score may run in the index's order.
    const bool exact = order == 1 || order == 2 || (order == 0 && !on_score);
    // With a condition on the score and no order, which rows a limit would keep is not determined,
    // so none is set. Ordering by score fixes which scores are kept, though not which rows.
    const bool bounded = exact || order >= 3;
    // The offset is taken before the limit: of ids 1 to 5, offset 2 and limit 2 leave 3 and 4.
    // Capping it at the size makes an offset past the end give an empty answer.
    const size_t skip = std::min<size_t>(bounded ? offset : 0, want.size());
    want.erase(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(skip));
    if (bounded && limit > 0 && want.size() > static_cast<size_t>(limit)) want.resize(limit);

    core::Query q = t->Query();
    if (op != 0) {
      const std::string f = on_score ? "score" : "id";
      const core::TaggedValue v = on_score ? core::TaggedValue(score) : core::TaggedValue(key);
      q.Where(op == 1   ? core::Eq(f, v)
              : op == 2 ? core::Lt(f, v)
              : op == 3 ? core::Le(f, v)
              : op == 4 ? core::Gt(f, v)
                        : core::Ge(f, v));
    }
    if (order == 1 || order == 2) q.OrderBy("id", order == 2);
    if (order >= 3) q.OrderBy("score", order == 4);
    if (bounded) q.Limit(limit).Offset(offset);
    core::Result<std::vector<Row>> got = q.Rows();
    core::Result<int64_t> n = q.Count();
    if (!got.ok() || !n.ok()) {
      Fail("%s: query: %s", name.c_str(), (got.ok() ? n.error() : got.error()).Message().c_str());
    }
    std::vector<uint64_t> keys;
    for (const Row& row : *got) keys.push_back(checkRow(name, row, rows));
    // Count() must apply the limit and offset as Rows() does, not count every match.
    if (static_cast<size_t>(*n) != keys.size()) {
      Fail("%s: query: Count() %lld, Rows() %zu", name.c_str(), (long long)*n, keys.size());
    }
    if (exact && keys != want) {
      Fail("%s: query (op %d, order %d, limit %lld, offset %lld) gives %zu rows, the model %zu",
           name.c_str(), op, order, (long long)limit, (long long)offset, keys.size(), want.size());
    }
    if (!exact) {
      // The scores in order are determined; which of equal scores come is not.
      auto scores_of = [&](std::vector<uint64_t> ks, bool sort) {
        std::vector<int32_t> out;
        for (uint64_t k : ks) out.push_back(rows.at(k).score);
        if (sort) std::sort(out.begin(), out.end());
        return out;
      };
      if (order == 0) {
        // Here the rows are fixed but their order is free, so the keys are sorted into the model's
        // id order first.
        std::sort(keys.begin(), keys.end());
        if (keys != want)
          Fail("%s: query over the score gives other rows than the model", name.c_str());
      } else if (scores_of(keys, false) != scores_of(want, false)) {
        // Compares the scores position by position. If ids 1 and 4 both have score 20 and the
        // limit is 1, either row is right.
        Fail("%s: query ordered by score gives other scores than the model", name.c_str());
      }
    }
  }

  fuzz::ByteReader in_;
  core::testing::MemFileSystem fs_;
  // Declared after fs_ and so destroyed before it: the file system must still exist when the
  // database goes.
  std::unique_ptr<core::DB> db_;
  std::map<std::string, ModelTable> model_;
};

}  // namespace

// Each input gets a new Run with an empty file system and model, so no result depends on the
// inputs before it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Run(std::span<const uint8_t>(data, size)).Go();
  return 0;
}
