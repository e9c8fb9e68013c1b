// Generations of loaded weight memory, the key that keeps a packed-weight cache honest. A loaded
// model registers each weight tensor's memory for as long as it holds it, and every registration
// gets a fresh number from one process-wide counter. A cache keyed by (address, generation) then
// never hands out a packing of weights that were freed and replaced at the same address, as a
// reused allocation does; memory no live registration covers has generation 0, which a cache
// never keeps.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavix::detail::kernels {

// The generation of the live registration that covers the floats [p, p + count), or 0.
uint64_t WeightGeneration(const float* p, size_t count);

// Registers [data, data + count) until destroyed (or moved from). Registrations must not
// overlap; an empty range registers nothing.
class WeightRegistration {
 public:
  WeightRegistration() = default;
  WeightRegistration(const float* data, size_t count);
  ~WeightRegistration();
  WeightRegistration(WeightRegistration&& other) noexcept;
  WeightRegistration& operator=(WeightRegistration&& other) noexcept;
  WeightRegistration(const WeightRegistration&) = delete;
  WeightRegistration& operator=(const WeightRegistration&) = delete;

  uint64_t generation() const { return generation_; }

 private:
  void Release();

  const float* data_ = nullptr;
  uint64_t generation_ = 0;
};

}  // namespace tavix::detail::kernels
