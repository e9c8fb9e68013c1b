/*
 * Maps addresses inside registered weight memory to the generation of the registration that covers
 * them. A WeightRegistration adds its range to a mutex-guarded process-wide map on construction
 * and removes it on release, while WeightGeneration looks ranges up by their first float. Moving a
 * registration transfers the address and generation without touching the map.
 */
#include "recognizer/runtime/weight_owners.h"

#include <iterator>
#include <map>
#include <mutex>
#include <utility>

namespace tavix::detail::kernels {
namespace {

struct Range {
  const float* end;
  uint64_t generation;
};

struct Registry {
  std::mutex mutex;
  std::map<const float*, Range> ranges;  // by first float
  uint64_t last_generation = 0;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // outlives the models of static objects
  return *registry;
}

}  // namespace

uint64_t WeightGeneration(const float* p, size_t count) {
  if (p == nullptr) return 0;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  // upper_bound finds the first range that starts after p, so the one before it is the only
  // candidate. With ranges starting at offsets 0 and 32, offset 40 steps back to the one at 32.
  auto it = r.ranges.upper_bound(p);
  if (it == r.ranges.begin()) return 0;
  --it;
  // Memory after the range's end is no part of it, however near (the difference is negative).
  if (p < it->first || p >= it->second.end || count > static_cast<size_t>(it->second.end - p)) {
    return 0;
  }
  return it->second.generation;
}

WeightRegistration::WeightRegistration(const float* data, size_t count) {
  if (data == nullptr || count == 0) return;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  // Incrementing first makes the first generation 1, which leaves 0 free to mean unregistered.
  generation_ = ++r.last_generation;
  data_ = data;
  r.ranges[data] = Range{data + count, generation_};
}

WeightRegistration::~WeightRegistration() { Release(); }

WeightRegistration::WeightRegistration(WeightRegistration&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      generation_(std::exchange(other.generation_, 0)) {}

WeightRegistration& WeightRegistration::operator=(WeightRegistration&& other) noexcept {
  if (this != &other) {
    // Drops the range held so far before taking over the other; otherwise its entry would stay in
    // the map with no owner.
    Release();
    data_ = std::exchange(other.data_, nullptr);
    generation_ = std::exchange(other.generation_, 0);
  }
  return *this;
}

void WeightRegistration::Release() {
  if (data_ == nullptr) return;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.ranges.find(data_);
  // The generation must match too, so that an entry written later for the same address is not
  // erased by an older registration.
  if (it != r.ranges.end() && it->second.generation == generation_) r.ranges.erase(it);
  data_ = nullptr;
  generation_ = 0;
}

}  // namespace tavix::detail::kernels
