// Transactions of the typed database (DB::RunInTransaction) and the atomicity of
// single typed writes: what a body that fails or throws leaves (nothing), what one
// that succeeds leaves (everything, durably), what other threads see meanwhile,
// and the size rule.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/check/check.h"
#include "quor/core/page/layout.h"
#include "quor/table.h"
#include "quor/testing/typed_db.h"
#include "quor/typed/engine_access.h"

namespace quor {
namespace {

using quor::testing::Must;

// The base model supplies the "_id" key, so the stored columns are "_id", Name and Age, the list a
// rolled-back schema change is compared with.
struct Person {
  BaseModel Base{};
  std::string Name;
  int64_t Age = 0;
};
// The same table with one more column, as a later version of the program has it.
struct PersonV2 {
  BaseModel Base{};
  std::string Name;
  int64_t Age = 0;
  int64_t Score = 0;
};

}  // namespace

// The specializations stand outside the unnamed namespace because Describe belongs to quor and
// can't be specialized from a namespace nested in it.
template <>
struct Describe<Person> {
  static RecordDescription Get() {
    return DescribeRecord<Person>(
        "Person", Embed(&Person::Base), Field("Name", &Person::Name, "32byte"),
        Index("by_age", &Person::Age), Field("Age", &Person::Age, "8byte"));
  }
};
template <>
struct Describe<PersonV2> {
  using P = PersonV2;
  static RecordDescription Get() {
    // Opening a "people" table made for Person through this description adds the Score column and
    // the by_score index, which gives a transaction body a schema change to undo.
    return DescribeRecord<P>("Person", Embed(&P::Base), Field("Name", &P::Name, "32byte"),
                             Index("by_age", &P::Age), Field("Age", &P::Age, "8byte"),
                             Index("by_score", &P::Score), Field("Score", &P::Score, "8byte"));
  }
};

namespace {

constexpr char kPath[] = "txn.db";

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }
  // Serves both SetUp and Reopen, always on the same fs_, so a second call finds what the first
  // database left. A failed assertion here returns from this helper only, not from the test that
  // called it.
  void Open(int threshold = 50, size_t budget = DefaultCacheBudgetBytes) {
    Options options = quor::testing::OptionsOn(fs_, threshold);
    options.cache_budget_bytes = budget;
    Result<DB> db = DB::Open(kPath, options);
    ASSERT_QUOR_OK(db);
    db_.emplace(std::move(*db));
    Result<Table<Person>> people = UseTable<Person>(*db_, "people");
    ASSERT_QUOR_OK(people);
    people_.emplace(std::move(*people));
  }
  // The table handle goes first, then the database is closed and dropped, and only then is the
  // file opened again. Rows counted afterwards are therefore read through a new database object.
  void Reopen(int threshold = 50, size_t budget = DefaultCacheBudgetBytes) {
    people_.reset();
    ASSERT_QUOR_OK(db_->Close());
    db_.reset();
    Open(threshold, budget);
  }
  // Returns the status instead of asserting, so that a body can pass a failure on to
  // RunInTransaction. The key given to the row stays in the local record; tests rely on keys
  // counting up from 1.
  Status Add(int64_t age, const std::string& name = "p") {
    Person p{.Name = name, .Age = age};
    return people_->Insert(p);
  }
  int64_t Count() { return Must(people_->Count()); }
  size_t AgedAtLeast(int64_t age) {
    return Must(people_->Query().Where("Age", ">=", age).All()).size();
  }
  // Callers close the database and reset db_ first, so the check reads the file as the close left
  // it.
  void ExpectSoundFile() {
    core::CheckOptions options;
    options.file_system = &fs_;
    options.lock = false;
    Result<core::CheckReport> report = core::CheckDatabase(kPath, options);
    ASSERT_QUOR_OK(report);
    EXPECT_TRUE(report->ok()) << (report->problems.empty() ? "" : report->problems.front().message);
  }

  // Members are destroyed in reverse order: the table, then the database, then the file system
  // both of them work on. Keep this declaration order.
  core::testing::MemFileSystem fs_;
  std::optional<DB> db_;
  std::optional<Table<Person>> people_;
};

// The case this work started from: a damaged index root made Insert fail after the
// row had reached the key index, and the commit kept that half.
TEST_F(TransactionTest, AnInsertFailingOnADamagedIndexRootLeavesNoHalfRow) {
  for (int64_t i = 1; i <= 5; ++i) ASSERT_QUOR_OK(Add(20 + i));
  // The root's page number has to be read while the database is open; it is used below to find the
  // page's bytes in the closed file.
  const uint32_t root =
      typed::EngineOf(*people_).Indexes().findIndexMetaByName("by_age")->EntryPage;
  people_.reset();
  ASSERT_QUOR_OK(db_->Close());
  db_.reset();
  core::util::Bytes file = fs_.Contents(kPath);
  // Only the type byte of the by_age root changes. The key index stays intact, so an insert can
  // get as far as the key before it meets the damage.
  file[core::PageOffset(root) + core::PageHdr::TypeOffset] = 0x7e;
  fs_.SetContents(kPath, file);
  Open();

  Status inserted = Add(40);
  ASSERT_FALSE(inserted.ok());
  EXPECT_TRUE(Is(inserted.error(), ErrCorrupt)) << inserted.error().Message();
  // The commit has to succeed and must not write any part of the failed row; the reopen then shows
  // what reached the file.
  ASSERT_QUOR_OK(db_->Commit());
  Reopen();
  EXPECT_EQ(Must(typed::EngineOf(*people_).Query().Count()), 5);
  // Five rows hold keys 1 to 5, so 6 is the key the failed insert would have left behind.
  Result<Person> sixth = people_->Find(6);
  ASSERT_FALSE(sixth.ok());
  EXPECT_TRUE(IsNotFound(sixth.error())) << sixth.error().Message();
}

TEST_F(TransactionTest, AFailedBodyLeavesNothingOfItsRowsIndexesAndColumns) {
  for (int64_t i = 1; i <= 4; ++i) ASSERT_QUOR_OK(Add(i));
  ASSERT_QUOR_OK(db_->Commit());
  ASSERT_QUOR_OK(Add(5, "pending"));  // uncommitted, and kept
  const Error stop = Error::New("the body gives up");
  std::optional<Table<PersonV2>> inside;
  Status ran = db_->RunInTransaction([&]() -> Status {
    // Far more pages than the threshold of 50 would let wait for a commit.
    for (int i = 0; i < 400; ++i) QUOR_RETURN_IF_ERROR(Add(100 + i));
    Result<Table<PersonV2>> v2 = UseTable<PersonV2>(*db_, "people");  // column + index
    if (!v2.ok()) return v2.error();
    // Moved out of the body so that the handle outlives the rollback and can be tried afterwards.
    inside.emplace(std::move(*v2));
    PersonV2 scored{.Name = "scored", .Age = 7, .Score = 99};
    QUOR_RETURN_IF_ERROR(inside->Insert(scored));
    // 4 committed rows, 1 pending, 400 from the loop and 1 PersonV2 row make 406. The count goes
    // through people_, opened before the body, so both handles see the same table.
    EXPECT_EQ(Count(), 406) << "the body reads its own writes";
    // Wrapping the error checks that RunInTransaction hands back the body's own error chain, in
    // which Is can still find stop.
    return Error::Wrap("step 3: ", stop);
  });
  ASSERT_FALSE(ran.ok());
  EXPECT_TRUE(Is(ran.error(), stop)) << ran.error().Message();

  // Back from 406 to the 5 rows from before the body, including the uncommitted one: the rollback
  // ends at the start of the body, not at the last commit.
  EXPECT_EQ(Count(), 5);
  EXPECT_EQ(AgedAtLeast(100), 0u);
  EXPECT_EQ(people_->SchemaColumns(), (std::vector<std::string>{"_id", "Name", "Age"}));
  EXPECT_FALSE(typed::EngineOf(*people_).Indexes().findIndexMetaByName("by_score"));
  ASSERT_TRUE(inside.has_value());
  Result<int64_t> stale = inside->Count();
  ASSERT_FALSE(stale.ok()) << "a handle opened in the rolled-back body";
  EXPECT_NE(stale.error().Message().find("rolled back"), std::string::npos);
  // The automatic key goes on from the rows that are there.
  Person next{.Name = "next", .Age = 1};
  ASSERT_QUOR_OK(people_->Insert(next));
  // The body had used keys up to 406; after the rollback the next key follows the highest
  // remaining one, 5.
  EXPECT_EQ(next.Base.ID, 6u);
  Reopen();
  EXPECT_EQ(Count(), 6);
  EXPECT_EQ(AgedAtLeast(100), 0u);
  EXPECT_EQ(Must(people_->Find(5)).Name, "pending");
  people_.reset();
  ASSERT_QUOR_OK(db_->Close());
  db_.reset();
  ExpectSoundFile();
}

TEST_F(TransactionTest, ASucceedingBodyIsDurableAndAThrowingOneIsUndone) {
  ASSERT_QUOR_OK(db_->RunInTransaction([&]() -> Status {
    for (int i = 0; i < 100; ++i) QUOR_RETURN_IF_ERROR(Add(i));
    return OkStatus();
  }));
  EXPECT_THROW(static_cast<void>(db_->RunInTransaction([&]() -> Status {
                 for (int i = 0; i < 100; ++i) QUOR_RETURN_IF_ERROR(Add(1000 + i));
                 throw std::runtime_error("boom");
               })),
               std::runtime_error);
  // Only the first body's rows remain; the 100 aged 1000 and up went with the exception, which
  // still reached the caller.
  EXPECT_EQ(Count(), 100);
  // Durable without a Commit: a power loss keeps the committed body.
  core::testing::MemFileSystem copy;
  // The copy is taken while db_ is still open, so no Close can have helped to write the rows.
  copy.SetContents(kPath, fs_.ForcedContents(kPath));
  Result<DB> after = DB::Open(kPath, quor::testing::OptionsOn(copy));
  ASSERT_QUOR_OK(after);
  Result<Table<Person>> people = UseTable<Person>(*after, "people");
  ASSERT_QUOR_OK(people);
  EXPECT_EQ(Must(people->Count()), 100);
}

TEST_F(TransactionTest, ABodyMayGoOnAfterAFailedWrite) {
  ASSERT_QUOR_OK(Add(1));
  ASSERT_QUOR_OK(db_->RunInTransaction([&]() -> Status {
    // Key 1 is already taken by the row added above. The body keeps the failure to itself and
    // returns the status of the next Add, so the transaction commits.
    Person dup{.Base = {.ID = 1}, .Name = "dup", .Age = 2};
    Status st = people_->Insert(dup);
    EXPECT_TRUE(!st.ok() && Is(st.error(), ErrDuplicateKey));
    return Add(3);
  }));
  EXPECT_EQ(Count(), 2);
}

TEST_F(TransactionTest, CommitCloseAndTheTimerAreRefusedInsideABody) {
  struct Case {
    const char* name;
    std::function<Status(DB&)> call;
  };
  const Case cases[] = {
      {"Commit", [](DB& db) { return db.Commit(); }},
      {"Close", [](DB& db) { return db.Close(); }},
      {"SetAutoCommitDelay",
       [](DB& db) { return db.SetAutoCommitDelay(std::chrono::milliseconds(5)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_QUOR_OK(db_->RunInTransaction([&]() -> Status {
      Status st = c.call(*db_);
      EXPECT_FALSE(st.ok());
      EXPECT_TRUE(!st.ok() && Is(st.error(), ErrInTransaction));
      // Adding a row after the refusal shows that the transaction is still usable. One row for
      // each of the three cases gives the final count of 3.
      return Add(1);
    }));
  }
  EXPECT_EQ(Count(), 3);
}

TEST_F(TransactionTest, ANestedBodyJoinsTheOuterOne) {
  ASSERT_QUOR_OK(db_->RunInTransaction([&]() -> Status {
    QUOR_RETURN_IF_ERROR(Add(1));
    QUOR_RETURN_IF_ERROR(db_->RunInTransaction([&] { return Add(2); }));
    // The inner failure is kept in a local and the outer body returns success, so only the row
    // aged 3 is undone while 1 and 2 are committed.
    Status inner = db_->RunInTransaction([&]() -> Status {
      QUOR_RETURN_IF_ERROR(Add(3));
      return Error::New("inner fails");
    });
    EXPECT_FALSE(inner.ok());
    return OkStatus();
  }));
  EXPECT_EQ(Count(), 2);
  EXPECT_EQ(AgedAtLeast(3), 0u);
}

TEST_F(TransactionTest, ABodyPastTheCacheBudgetIsRolledBack) {
  // A budget of 1 MiB (1,048,576 bytes) is small enough for the 300 inserts below to exceed it in
  // one body.
  Reopen(/*threshold=*/50, /*budget=*/size_t{1} << 20);
  ASSERT_QUOR_OK(Add(1));
  Status first_failure = OkStatus();
  Status ran = db_->RunInTransaction([&]() -> Status {
    for (int i = 0; i < 300; ++i) {
      Status st = Add(10 + i);
      // Keeps the first error only, and the loop goes on writing after it.
      if (!st.ok() && first_failure.ok()) first_failure = st;
    }
    return OkStatus();  // ignores its failed writes
  });
  ASSERT_FALSE(first_failure.ok());
  EXPECT_TRUE(Is(first_failure.error(), ErrTransactionTooLarge)) << first_failure.error().Message();
  // The body returned success, yet the transaction fails: once a write has been refused for size,
  // ignoring that error can't commit the rows that did fit. Only the row added before the body is
  // left.
  ASSERT_FALSE(ran.ok());
  EXPECT_TRUE(Is(ran.error(), ErrTransactionTooLarge)) << ran.error().Message();
  EXPECT_EQ(Count(), 1);
  // A body that fits still commits.
  ASSERT_QUOR_OK(db_->RunInTransaction([&] { return Add(2); }));
  Reopen(50, size_t{1} << 20);
  EXPECT_EQ(Count(), 2);
}

TEST_F(TransactionTest, AReadOnlyDatabaseRunsTheBodyAndRefusesItsWrites) {
  ASSERT_QUOR_OK(Add(1));
  people_.reset();
  ASSERT_QUOR_OK(db_->Close());
  Options options = quor::testing::OptionsOn(fs_);
  options.read_only = true;
  Result<DB> ro = DB::Open(kPath, options);
  ASSERT_QUOR_OK(ro);
  Result<Table<Person>> people = UseTable<Person>(*ro, "people");
  ASSERT_QUOR_OK(people);
  bool ran = false;
  Status st = ro->RunInTransaction([&]() -> Status {
    ran = true;
    EXPECT_EQ(Must(people->Count()), 1);
    Person p{.Name = "x", .Age = 2};
    // The refused insert's status becomes the body's result, so ErrReadOnly must come back through
    // RunInTransaction, while the count above shows that reading works.
    return people->Insert(p);
  });
  EXPECT_TRUE(ran);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(Is(st.error(), ErrReadOnly)) << st.error().Message();
}

// Another thread's counts fall before or after each body, never inside one.
TEST_F(TransactionTest, AReaderSeesABodyWholeOrNotAtAll) {
  constexpr int kRowsPerBody = 10;
  std::atomic<bool> done{false};
  // Only the reader touches this vector until join, and the main thread reads it after that, so it
  // needs no lock.
  std::vector<int64_t> seen;
  std::thread reader([&] {
    while (!done.load()) {
      Result<int64_t> n = people_->Count();
      if (n.ok()) seen.push_back(*n);
    }
  });
  int committed = 0;
  for (int body = 0; body < 40; ++body) {
    // Bodies 1, 4, ... 37 fail, 13 of the 40, so 27 commit and the final count is 270.
    const bool fail = body % 3 == 1;
    Status st = db_->RunInTransaction([&]() -> Status {
      for (int i = 0; i < kRowsPerBody; ++i) QUOR_RETURN_IF_ERROR(Add(i));
      if (fail) return Error::New("fails on purpose");
      return OkStatus();
    });
    EXPECT_EQ(st.ok(), !fail);
    if (st.ok()) ++committed;
  }
  // Must be set before the join, as the reader loops until it sees it.
  done = true;
  reader.join();
  EXPECT_EQ(Count(), committed * kRowsPerBody);
  // Whole bodies add 10 rows each, so a count such as 13 could only come from the middle of one.
  for (int64_t n : seen) EXPECT_EQ(n % kRowsPerBody, 0) << "a count inside a body: " << n;
}

}  // namespace
}  // namespace quor
