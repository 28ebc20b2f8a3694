// quor in the time-series comparison: a record type embedding TimeSeriesModel,
// so that its rows live in a time index; the window is a typed query on "_ts",
// a lookup is Find by time.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "bench/timeseries_contender.h"
#include "quor/quor.h"

namespace quor::bench {
namespace {

struct Point {
  TimeSeriesModel Series{};
  int64_t V = 0;
};

}  // namespace
}  // namespace quor::bench

template <>
struct quor::Describe<quor::bench::Point> {
  static RecordDescription Get() {
    using P = quor::bench::Point;
    return DescribeRecord<P>("Point", Embed(&P::Series), Field("V", &P::V, "8byte"));
  }
};

namespace quor::bench {
namespace {

constexpr const char* TableName = "ts";

class QuorTimeSeriesContender final : public TimeSeriesContender {
 public:
  explicit QuorTimeSeriesContender(const std::filesystem::path& dir)
      : path_((dir / "quor.db").string()) {}

  core::Status Insert(uint64_t rows) override {
    core::Result<DB> db = DB::Open(path_);
    if (!db.ok()) return db.error();
    db_.emplace(std::move(*db));
    QUOR_RETURN_IF_ERROR(db_->SetAutoCommitDelay(std::chrono::nanoseconds(0)));
    core::Result<Table<Point>> table = UseTable<Point>(*db_, TableName);
    if (!table.ok()) return table.error();
    table_.emplace(std::move(*table));
    for (uint64_t i = 0; i < rows; ++i) {
      const TimePoint w = PointAt(i);
      Point p;
      p.Series.TS = w.Time;
      p.V = w.Value;
      QUOR_RETURN_IF_ERROR(table_->Insert(p));
      if ((i + 1) % CommitEvery == 0) QUOR_RETURN_IF_ERROR(db_->Commit());
    }
    return db_->Commit();
  }

  core::Status Window(uint64_t from, uint64_t to, const PointSink& sink) override {
    core::Status failed = core::OkStatus();
    QUOR_RETURN_IF_ERROR(
        table_->Query().Where("_ts", ">=", from).Where("_ts", "<", to).Each([&](Point&& p) {
          failed = sink(TimePoint{p.Series.TS, p.V});
          return failed.ok();
        }));
    return failed;
  }

  core::Status Lookup(uint64_t time, const PointSink& sink) override {
    core::Result<Point> found = table_->Find(time);
    if (!found.ok()) return IsNotFound(found.error()) ? core::OkStatus() : found.error();
    return sink(TimePoint{found->Series.TS, found->V});
  }

  core::Result<uint64_t> Finish() override {
    table_.reset();
    if (db_) {
      core::Status closed = db_->Close();
      db_.reset();
      QUOR_RETURN_IF_ERROR(closed);
    }
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path_, ec);
    if (ec) return core::Error::Format("quor: size of %s: %s", path_.c_str(), ec.message().c_str());
    return size;
  }

 private:
  std::string path_;
  std::optional<DB> db_;
  std::optional<Table<Point>> table_;
};

}  // namespace

std::unique_ptr<TimeSeriesContender> MakeQuorTimeSeriesContender(const std::filesystem::path& dir) {
  return std::make_unique<QuorTimeSeriesContender>(dir);
}

}  // namespace quor::bench
