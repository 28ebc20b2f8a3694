// quor in the time-series comparison: a record type embedding TimeSeriesModel,
// so that its rows live in a time index; the window is a typed query on "_ts",
// a lookup is Find by time.
#include <filesystem>

#include "bench/quor_store.h"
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

// A specialization has to stand in a namespace that encloses quor and come before any use that
// would instantiate the primary template. That is why quor::bench is closed here and opened again
// below.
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
  explicit QuorTimeSeriesContender(const std::filesystem::path& dir) : store_(dir, Options{}) {}

  core::Status Insert(uint64_t rows) override {
    // Opened here and not in the constructor, so a failure reaches the caller as a status. Window
    // and Lookup rely on this having happened.
    QUOR_RETURN_IF_ERROR(store_.Open(TableName));
    for (uint64_t i = 0; i < rows; ++i) {
      const TimePoint w = PointAt(i);
      Point p;
      p.Series.TS = w.Time;
      p.V = w.Value;
      QUOR_RETURN_IF_ERROR(store_.Records().Insert(p));
      // i + 1 is the number of points inserted so far, so a commit follows each full batch.
      if ((i + 1) % CommitEvery == 0) QUOR_RETURN_IF_ERROR(store_.Db().Commit());
    }
    // Commits the remainder when rows is not a multiple of CommitEvery.
    return store_.Db().Commit();
  }

  core::Status Window(uint64_t from, uint64_t to, const PointSink& sink) override {
    // The callback hands back only a bool, so the sink's status is kept outside it. The query's
    // own error is returned first, then this one.
    core::Status failed = core::OkStatus();
    QUOR_RETURN_IF_ERROR(store_.Records()
                             .Query()
                             .Where("_ts", ">=", from)
                             .Where("_ts", "<", to)
                             .Each([&](Point&& p) {
                               failed = sink(TimePoint{p.Series.TS, p.V});
                               return failed.ok();
                             }));
    return failed;
  }

  core::Status Lookup(uint64_t time, const PointSink& sink) override {
    core::Result<Point> found = store_.Records().Find(time);
    // A time that is not stored is no error here: the sink is simply not called, and the caller
    // has to notice the missing point. Other errors are passed on.
    if (!found.ok()) return IsNotFound(found.error()) ? core::OkStatus() : found.error();
    return sink(TimePoint{found->Series.TS, found->V});
  }

  core::Result<uint64_t> Finish() override { return store_.Finish(); }

 private:
  QuorStore<Point> store_;
};

}  // namespace

std::unique_ptr<TimeSeriesContender> MakeQuorTimeSeriesContender(const std::filesystem::path& dir) {
  return std::make_unique<QuorTimeSeriesContender>(dir);
}

}  // namespace quor::bench
