#include "core/e2ee/chunk_pipeline.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/base/secret.h"
#include "core/e2ee/step_threads.h"

namespace norvalet::e2ee {

namespace {

constexpr uint32_t kNoFailure = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kNotWaiting = std::numeric_limits<uint64_t>::max();

// Slots of up to this size outlive their run, two of them at most, for the next run to take: a
// fresh megabyte costs a page fault every 4 KiB on first touch, which in a virtual machine costs
// about as much as sealing it, and lands on the fill, ahead of the whole pipeline. Larger slots
// are rare (every caller uses 1 MiB chunks) and are not kept.
constexpr size_t kKeptSlotSize = (1 << 20) + 16;

class SlotCache {
 public:
  // Never destroyed: a run still going while the process exits (on a thread the exit does not
  // wait for) gives its slots back after the static objects are gone.
  static SlotCache& Get() {
    static SlotCache* const cache = new SlotCache();
    return *cache;
  }

  std::unique_ptr<uint8_t[]> Take(size_t size) {
    if (size <= kKeptSlotSize) {
      std::lock_guard lock(mu_);
      if (kept_ > 0) return std::move(slots_[--kept_]);
      size = kKeptSlotSize;
    }
    return std::make_unique_for_overwrite<uint8_t[]>(size);
  }

  void Give(std::unique_ptr<uint8_t[]> slot, size_t size) {
    if (!slot || size > kKeptSlotSize) return;
    std::lock_guard lock(mu_);
    if (kept_ < 2) slots_[kept_++] = std::move(slot);
  }

 private:
  std::mutex mu_;
  std::unique_ptr<uint8_t[]> slots_[2];
  size_t kept_ = 0;
};

class Pipeline {
 public:
  explicit Pipeline(const ChunkSteps& s)
      : s_(s),
        stride_(s.slot_size),
        consumed_(s.consumers.size()),
        waiters_(std::make_unique<Waiter[]>(2 + s.consumers.size())) {
    slots_[0] = SlotCache::Get().Take(s.slot_size);
    if (s.chunks > 1) slots_[1] = SlotCache::Get().Take(s.slot_size);
  }
  ~Pipeline() {
    for (auto& slot : slots_) {
      // A kept slot outlives the call, and it held plaintext: what a freed one took back to the
      // system must not linger in the process instead.
      if (slot) Wipe(slot.get(), s_.slot_size);
      SlotCache::Get().Give(std::move(slot), s_.slot_size);
    }
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  Status Run() {
    if (s_.chunks == 1) {
      // Every wait is already met: the steps run one after another.
      Fill();
      Transform();
      for (size_t c = 0; c < s_.consumers.size(); ++c) Consume(c);
    } else {
      std::vector<std::function<void()>> steps;
      steps.reserve(1 + s_.consumers.size());
      steps.emplace_back([this] { Transform(); });
      for (size_t c = 0; c < s_.consumers.size(); ++c) {
        steps.emplace_back([this, c] { Consume(c); });
      }
      RETURN_IF_ERROR(StepThreads::Shared().Run(steps, [this] { Fill(); }));
    }
    if (failed_at_.load() == kNoFailure) return Ok();
    return Fail(std::move(*error_));
  }

 private:
  static constexpr size_t kFill = 0;
  static constexpr size_t kTransform = 1;
  static constexpr size_t kConsumer = 2;

  struct Waiter {
    std::condition_variable cv;
    std::atomic<uint64_t> want{kNotWaiting};
  };

  uint8_t* Slot(uint32_t index) const { return slots_[index % 2].get(); }
  bool Failed(uint32_t index) const { return failed_at_.load() <= index; }

  uint64_t MinConsumed() const {
    uint64_t m = kNotWaiting;
    for (const auto& c : consumed_) m = std::min(m, c.load());
    return m;
  }

  // Blocks step `who` until `have()` reaches `want`; false when chunk `index` is not to be
  // worked on because it, or a chunk before it, failed.
  template <typename Have>
  bool Wait(size_t who, uint64_t want, uint32_t index, Have have) {
    if (have() >= want) return !Failed(index);
    Waiter& w = waiters_[who];
    std::unique_lock lock(mu_);
    w.want.store(want);
    while (have() < want && !Failed(index)) w.cv.wait(lock);
    w.want.store(kNotWaiting);
    return !Failed(index);
  }

  // Wakes step `who` when it waits for no more than `have`. The store of `have` came first, and
  // the waiter stores its want before it checks: one of the two sees the other.
  void Wake(size_t who, uint64_t have) {
    Waiter& w = waiters_[who];
    if (w.want.load() > have) return;
    { std::lock_guard lock(mu_); }
    w.cv.notify_one();
  }

  void Failure(uint32_t index, Error err) {
    {
      std::lock_guard lock(mu_);
      if (index >= failed_at_.load()) return;
      error_ = std::move(err);
      failed_at_.store(index);
    }
    for (size_t i = 0; i < 2 + s_.consumers.size(); ++i) waiters_[i].cv.notify_all();
  }

  // Waits until every consumer has passed stream position `pos`.
  bool WaitConsumed(uint32_t index, uint64_t pos) {
    return Wait(kFill, pos, index, [this] { return MinConsumed(); });
  }

  void Fill() {
    for (uint32_t i = 0; i < s_.chunks && !Failed(i); ++i) {
      uint8_t* slot = Slot(i);
      const size_t cap = s_.capacity(i);
      // The slot last held chunk i - 2, which starts at this stream position.
      const uint64_t before = i >= 2 ? uint64_t{i - 2} * stride_ : 0;
      size_t len = 0;
      while (len < cap) {
        const size_t n = std::min(s_.fill_piece, cap - len);
        if (i >= 2 && !WaitConsumed(i, before + len + n)) return;
        auto got = s_.fill({slot + len, n});
        if (!got) return Failure(i, std::move(got).error());
        len += *got;
        if (*got < n) break;
      }
      // The transform may use the whole slot.
      if (i >= 2 && !WaitConsumed(i, before + stride_)) return;
      fill_len_[i % 2] = len;
      filled_.store(i + 1);
      Wake(kTransform, i + 1);
    }
  }

  void Transform() {
    for (uint32_t i = 0; i < s_.chunks; ++i) {
      if (!Wait(kTransform, i + 1, i, [this] { return filled_.load(); })) return;
      auto len = s_.transform(i, {Slot(i), s_.slot_size}, fill_len_[i % 2]);
      if (!len) return Failure(i, std::move(len).error());
      ready_len_[i % 2] = *len;
      ready_.store(i + 1);
      for (size_t c = 0; c < s_.consumers.size(); ++c) Wake(kConsumer + c, i + 1);
    }
  }

  void Consume(size_t c) {
    const ChunkSteps::Consumer& consumer = s_.consumers[c];
    for (uint32_t i = 0; i < s_.chunks; ++i) {
      if (!Wait(kConsumer + c, i + 1, i, [this] { return ready_.load(); })) return;
      const uint8_t* chunk = Slot(i);
      const size_t len = ready_len_[i % 2];
      for (size_t off = 0; off < len;) {
        const size_t n = std::min(consumer.piece, len - off);
        if (Status st = consumer.work({chunk + off, n}); !st)
          return Failure(i, std::move(st).error());
        off += n;
        consumed_[c].store(off < len ? uint64_t{i} * stride_ + off : uint64_t{i + 1} * stride_);
        Wake(kFill, MinConsumed());
      }
      if (len == 0) {
        consumed_[c].store(uint64_t{i + 1} * stride_);
        Wake(kFill, MinConsumed());
      }
    }
  }

  const ChunkSteps& s_;
  const uint64_t stride_;
  std::unique_ptr<uint8_t[]> slots_[2];
  // Written by the step that finished the chunk before it published `filled_` or `ready_`.
  size_t fill_len_[2] = {0, 0};
  size_t ready_len_[2] = {0, 0};
  std::atomic<uint32_t> filled_{0};
  std::atomic<uint32_t> ready_{0};
  std::vector<std::atomic<uint64_t>> consumed_;
  std::unique_ptr<Waiter[]> waiters_;
  std::mutex mu_;
  std::atomic<uint32_t> failed_at_{kNoFailure};
  std::optional<Error> error_;  // under mu_; set with failed_at_
};

}  // namespace

Status RunChunkPipeline(const ChunkSteps& steps) { return Pipeline(steps).Run(); }

}  // namespace norvalet::e2ee
