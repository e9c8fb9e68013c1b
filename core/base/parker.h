// One thread sleeps until another lets it go: a single wake-up permit, handed over without a lock
// and, when the waker comes first, without a system call on either side.
//
// Design note. The word is empty (no permit), permit (Unpark came, Park has not taken it), or
// sleeping (Park found no permit and is in, or on its way into, the kernel's wait on the word).
// Park takes a permit that is there, else moves empty -> sleeping and waits until the word is no
// longer sleeping; Unpark sets permit and calls the kernel only when it replaced sleeping. Both
// moves are atomic on the one word, so an Unpark is never lost between Park's look and its
// sleep: the kernel's wait returns at once when the word is no longer the value it expects.
// Permits merge: two Unparks before a Park let it go once. One thread parks on a Parker; any
// number may unpark it. Linux only (the futex system call on the word).
#pragma once

#include <atomic>
#include <cstdint>

namespace norvalet {

class Parker {
 public:
  Parker() = default;
  Parker(const Parker&) = delete;
  Parker& operator=(const Parker&) = delete;

  // Returns once a permit is there, and takes it. Only the owning thread calls it.
  void Park();
  // Leaves a permit and wakes the owner when it sleeps. A waker may still be inside this call
  // when the parked thread has already returned: at worst the kernel is asked to wake a word
  // nobody waits on.
  void Unpark();

 private:
  static constexpr uint32_t kEmpty = 0;
  static constexpr uint32_t kPermit = 1;
  static constexpr uint32_t kSleeping = 2;
  std::atomic<uint32_t> word_{kEmpty};
};

}  // namespace norvalet
