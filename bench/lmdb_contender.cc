/*
 * Stores the workload's records in one LMDB file and checks them by scans and lookups. The phases
 * share one environment and one current transaction: Insert leaves its last transaction open for
 * Commit to end, while Count, the lookups and the later batches begin and end their own. Open must
 * come first, and Close must come before ReopenAndCount, which sets up a new environment. A record
 * passes through encode on its way in and through decode on its way out, so the two must agree
 * byte for byte.
 */
#include "bench/lmdb_contender.h"

#include <lmdb.h>

#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>

#include "bench/workload.h"

namespace quor::bench {
namespace {

using core::Error;
using core::OkStatus;
using core::Result;
using core::Status;

// The room the map may grow to: generous for the workload (about 60 bytes a
// record), and never less than 64 MiB.
size_t mapBytes(uint64_t rows) {
  // For 200,000 rows this gives 204,800,000 bytes; for 1,000 rows it gives 1,024,000, which is
  // below 67,108,864, so the floor applies.
  const uint64_t wanted = rows * 1024;
  return static_cast<size_t>(wanted < (uint64_t{64} << 20) ? uint64_t{64} << 20 : wanted);
}

Status lmdbError(const char* step, int rc) {
  return Error::Format("lmdb: %s: %s", step, mdb_strerror(rc));
}

// A record's value: Name and Dept each as a length byte and its bytes, Age and
// Score as 8 bytes each in the machine's order.
std::string encode(const WorkloadRecord& r) {
  // The order is Name, Age, Score, Dept. A name of 5 bytes and a department of 3 take 1+5+8+8+1+3
  // = 26 bytes. Each length is one byte, so neither text may exceed 255 bytes.
  std::string v;
  v.reserve(2 + r.Name.size() + r.Dept.size() + 16);
  v.push_back(static_cast<char>(r.Name.size()));
  v += r.Name;
  v.append(reinterpret_cast<const char*>(&r.Age), sizeof r.Age);
  v.append(reinterpret_cast<const char*>(&r.Score), sizeof r.Score);
  v.push_back(static_cast<char>(r.Dept.size()));
  v += r.Dept;
  return v;
}

// The record stored under `id` as `value`, or an error when the bytes are short.
Result<WorkloadRecord> decode(uint64_t id, const MDB_val& value) {
  const auto* p = static_cast<const char*>(value.mv_data);
  const size_t size = value.mv_size;
  WorkloadRecord r;
  r.ID = id;
  size_t at = 0;
  auto text = [&](std::string& out) {
    if (at >= size) return false;
    // Without the unsigned cast a length of 200 could turn negative and then become a huge size_t.
    const size_t n = static_cast<unsigned char>(p[at++]);
    // `at` stays at or below `size`, so this subtraction cannot wrap, whereas `at + n > size`
    // might.
    if (size - at < n) return false;
    out.assign(p + at, n);
    at += n;
    return true;
  };
  auto number = [&](int64_t& out) {
    if (size - at < sizeof out) return false;
    // Copied because the number follows a text of varying length and may be unaligned.
    std::memcpy(&out, p + at, sizeof out);
    at += sizeof out;
    return true;
  };
  // The calls run left to right in encode's order, and the last test rejects trailing bytes.
  if (!text(r.Name) || !number(r.Age) || !number(r.Score) || !text(r.Dept) || at != size) {
    return Error::Format("lmdb: record %" PRIu64 ": %zu bytes that are no record", id, size);
  }
  return r;
}

class LmdbContender final : public Contender {
 public:
  explicit LmdbContender(const ContenderConfig& config)
      : path_(config.Dir / "lmdb.db"), rows_(config.Rows), txn_shape_(TxnShapeFor(config.Rows)) {}
  ~LmdbContender() override { closeEnv(); }

  Status Open() override { return openEnv(true); }

  // The last transaction stays open; Commit ends it.
  Status Insert() override {
    for (uint64_t i = 0; i < rows_; ++i) {
      // Commits before record 1000, 2000 and so on. With 2,500 rows, two commits happen here and
      // 500 records are left for Commit; with 2,000 rows, one commit happens and 1,000 are left.
      if (i > 0 && i % LmdbRowsPerTransaction == 0) QUOR_RETURN_IF_ERROR(commit());
      if (txn_ == nullptr) QUOR_RETURN_IF_ERROR(begin(0));
      QUOR_RETURN_IF_ERROR(put(i));
    }
    return OkStatus();
  }

  // With no rows Insert opens no transaction, and there is nothing to commit.
  Status Commit() override { return txn_ == nullptr ? OkStatus() : commit(); }

  Status Count() override {
    QUOR_RETURN_IF_ERROR(begin(MDB_RDONLY));
    Result<uint64_t> counted = countRows();
    // Ends the read transaction before the result is looked at, so a failed count does not leave
    // it open.
    abort();
    if (!counted.ok()) return counted.error();
    return CheckCount(*counted, rows_, "lmdb: rows");
  }

  Status Close() override {
    closeEnv();
    return OkStatus();
  }

  Status ReopenAndCount() override {
    QUOR_RETURN_IF_ERROR(openEnv(false));
    return Count();
  }

  // Checks the first and last keys; the 0 skips the absence check.
  Status Lookups() override { return lookup({uint64_t{1}, rows_}, 0); }

  // Records rows+1 on, after the workload's: a write transaction per batch.
  Status TxnBatch() override {
    QUOR_RETURN_IF_ERROR(
        putInTransactions(rows_, txn_shape_.BatchTransactions, TxnShape::BatchRows));
    // Record index i has key i+1, so the last index written, last-1, has key `last`, and `last +
    // 1` must still be free.
    const uint64_t last = rows_ + txn_shape_.BatchTotal();
    return lookup({last}, last + 1);
  }

  Status TxnSmall() override {
    // Starts just past TxnBatch's range so that the two phases' keys do not overlap.
    const uint64_t first = rows_ + txn_shape_.BatchTotal();
    QUOR_RETURN_IF_ERROR(
        putInTransactions(first, txn_shape_.SmallTransactions, TxnShape::SmallRows));
    const uint64_t last = first + txn_shape_.SmallTotal();
    return lookup({last}, last + 1);
  }

  Result<uint64_t> Finish() override {
    closeEnv();
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path_, ec);
    if (ec) return Error::Format("lmdb: size of %s: %s", path_.c_str(), ec.message().c_str());
    return size;
  }

  uint64_t Commits() const override { return commits_; }

 private:
  // Stores record `index` (key index+1) in the open write transaction.
  Status put(uint64_t index) {
    const WorkloadRecord r = RecordAt(index);
    // MDB_INTEGERKEY needs keys in a native integer type, hence the size_t copy.
    size_t key = r.ID;
    std::string bytes = encode(r);
    MDB_val k{sizeof key, &key};
    MDB_val v{bytes.size(), bytes.data()};
    if (int rc = mdb_put(txn_, dbi_, &k, &v, 0); rc != 0) return lmdbError("put", rc);
    return OkStatus();
  }

  // `transactions` durable write transactions of `each` records, records first.. on.
  Status putInTransactions(uint64_t first, uint64_t transactions, uint64_t each) {
    // `i` runs on across transactions: first 100 with two transactions of 10 stores indexes 100 to
    // 109, then 110 to 119. A failed put drops its own transaction, but those committed before it
    // stay.
    uint64_t i = first;
    for (uint64_t t = 0; t < transactions; ++t) {
      QUOR_RETURN_IF_ERROR(begin(0));
      for (uint64_t end = i + each; i < end; ++i) {
        Status stored = put(i);
        if (!stored.ok()) {
          abort();
          return stored;
        }
      }
      QUOR_RETURN_IF_ERROR(commit());
    }
    return OkStatus();
  }

  // Checks the records with keys `ids`, and that key `absent` (unless 0) is free.
  Status lookup(std::initializer_list<uint64_t> ids, uint64_t absent) {
    QUOR_RETURN_IF_ERROR(begin(MDB_RDONLY));
    Status checked = OkStatus();
    for (const uint64_t id : ids) {
      size_t key = id;
      MDB_val k{sizeof key, &key};
      MDB_val v{};
      if (int rc = mdb_get(txn_, dbi_, &k, &v); rc != 0) {
        checked = Error::Format("lmdb: lookup %" PRIu64 ": %s", id, mdb_strerror(rc));
        break;
      }
      // decode copies the texts out, since the bytes LMDB returns may be used only while the
      // transaction is open.
      Result<WorkloadRecord> r = decode(id, v);
      checked = r.ok() ? CheckRecord(*r) : Status(r.error());
      if (!checked.ok()) break;
    }
    if (checked.ok() && absent != 0) {
      size_t key = absent;
      MDB_val k{sizeof key, &key};
      MDB_val v{};
      // Success is the failure case here: rc 0 means that the key exists.
      if (int rc = mdb_get(txn_, dbi_, &k, &v); rc != MDB_NOTFOUND) {
        checked = Error::Format("lmdb: key %" PRIu64 ": %s", absent,
                                rc == 0 ? "unexpectedly present" : mdb_strerror(rc));
      }
    }
    abort();
    return checked;
  }

  // Opens the environment and its one database, which `create` makes (a write
  // transaction); otherwise it is opened in a read transaction.
  Status openEnv(bool create) {
    // On a failure below, env_ stays set and closeEnv releases it later.
    if (int rc = mdb_env_create(&env_); rc != 0) return lmdbError("create", rc);
    if (int rc = mdb_env_set_mapsize(env_, mapBytes(rows_)); rc != 0) {
      return lmdbError("map size", rc);
    }
    if (int rc = mdb_env_open(env_, path_.c_str(), MDB_NOSUBDIR, 0644); rc != 0) {
      return lmdbError("open", rc);
    }
    QUOR_RETURN_IF_ERROR(begin(create ? 0 : MDB_RDONLY));
    // The null name selects the environment's unnamed main database, which needs no creation flag.
    if (int rc = mdb_dbi_open(txn_, nullptr, MDB_INTEGERKEY, &dbi_); rc != 0) {
      abort();
      return lmdbError("open the database", rc);
    }
    // Ending the transaction keeps the database's handle for later ones.
    const int rc = mdb_txn_commit(txn_);
    txn_ = nullptr;
    return rc == 0 ? OkStatus() : lmdbError("open the database", rc);
  }

  // Runs from Close, Finish and the destructor, so it must tolerate repeated calls; the null
  // checks and resets allow that. The transaction has to end before its environment closes.
  void closeEnv() {
    abort();
    if (env_ != nullptr) mdb_env_close(env_);
    env_ = nullptr;
  }

  // Overwrites txn_, so no transaction may be open when this is called.
  Status begin(unsigned flags) {
    if (int rc = mdb_txn_begin(env_, nullptr, flags, &txn_); rc != 0) {
      txn_ = nullptr;
      return lmdbError("begin", rc);
    }
    return OkStatus();
  }

  Status commit() {
    const int rc = mdb_txn_commit(txn_);
    // LMDB frees the transaction even when the commit fails; clearing the pointer keeps abort from
    // freeing it again.
    txn_ = nullptr;
    if (rc != 0) return lmdbError("commit", rc);
    ++commits_;
    return OkStatus();
  }

  void abort() {
    if (txn_ != nullptr) mdb_txn_abort(txn_);
    txn_ = nullptr;
  }

  // Walks every record, checking that each decodes.
  Result<uint64_t> countRows() {
    MDB_cursor* cursor = nullptr;
    if (int rc = mdb_cursor_open(txn_, dbi_, &cursor); rc != 0) {
      return lmdbError("cursor", rc).error();
    }
    uint64_t n = 0;
    MDB_val k{};
    MDB_val v{};
    // The loop ends with MDB_NOTFOUND after the last record. A break on a bad key or value leaves
    // rc at 0, which the test after the loop reports as undecodable.
    int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST);
    for (; rc == 0; rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
      size_t key = 0;
      if (k.mv_size != sizeof key) break;
      std::memcpy(&key, k.mv_data, sizeof key);
      if (!decode(key, v).ok()) break;
      ++n;
    }
    // A cursor in a read transaction is not freed with it, so it is closed on the bad-record path
    // too.
    mdb_cursor_close(cursor);
    if (rc != MDB_NOTFOUND) {
      return Error::Format("lmdb: count: a bad record after %" PRIu64 " (%s)", n,
                           rc == 0 ? "undecodable" : mdb_strerror(rc));
    }
    return n;
  }

  std::filesystem::path path_;
  uint64_t rows_;
  TxnShape txn_shape_;
  MDB_env* env_ = nullptr;
  MDB_txn* txn_ = nullptr;
  MDB_dbi dbi_ = 0;
  // Counts successful calls of commit(); the commit in openEnv that sets up the handle is left
  // out.
  uint64_t commits_ = 0;
};

}  // namespace

std::unique_ptr<Contender> MakeLmdbContender(const ContenderConfig& config) {
  return std::make_unique<LmdbContender>(config);
}

}  // namespace quor::bench
