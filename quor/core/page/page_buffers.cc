#include "quor/core/page/page_buffers.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "quor/core/page/layout.h"

namespace quor::core {
namespace {

// The buffers of dropped images. Process-wide, bounded, and guarded by its own
// mutex (images are released on any thread). Never destroyed, so an image released
// during exit still finds it.
class spareBuffers {
 public:
  static spareBuffers& Get() {
    static auto* spares = new spareBuffers();
    return *spares;
  }

  // A spare buffer, or a new one (zero, as a vector's elements start); `reused`
  // tells which.
  std::unique_ptr<util::Bytes> Take(bool& reused) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!free_.empty()) {
        std::unique_ptr<util::Bytes> buf = std::move(free_.back());
        free_.pop_back();
        reused = true;
        return buf;
      }
    }
    reused = false;
    return std::make_unique<util::Bytes>(PageSize);
  }

  void Give(util::Bytes* buf) {
    std::unique_ptr<util::Bytes> owned(buf);
    if (owned->size() != PageSize) return;
    std::lock_guard<std::mutex> lock(mu_);
    // When full, the newest takes the place of the last one given: it is the one
    // most likely still in the processor's cache.
    if (free_.size() < maxSpare) {
      free_.push_back(std::move(owned));
    } else {
      free_.back() = std::move(owned);
    }
  }

 private:
  static constexpr size_t maxSpare = 256;  // 4 MiB of page buffers at most

  std::mutex mu_;  // guards free_
  std::vector<std::unique_ptr<util::Bytes>> free_;
};

std::shared_ptr<util::Bytes> spareOrNew(bool& reused) {
  return std::shared_ptr<util::Bytes>(spareBuffers::Get().Take(reused).release(),
                                      [](util::Bytes* buf) { spareBuffers::Get().Give(buf); });
}

}  // namespace

std::shared_ptr<util::Bytes> NewPageBuffer() {
  bool reused = false;
  return spareOrNew(reused);
}

std::shared_ptr<util::Bytes> NewZeroedPageBuffer() {
  bool reused = false;
  std::shared_ptr<util::Bytes> buf = spareOrNew(reused);
  if (reused) std::fill(buf->begin(), buf->end(), 0);
  return buf;
}

}  // namespace quor::core
