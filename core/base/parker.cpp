#include "core/base/parker.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace norvalet {
namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the kernel waits on the atomic's own four bytes");

uint32_t* Address(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }

}  // namespace

void Parker::Park() {
  uint32_t seen = kPermit;
  if (word_.compare_exchange_strong(seen, kEmpty)) return;
  // seen is kEmpty: only this thread ever stores kSleeping.
  if (word_.compare_exchange_strong(seen, kSleeping)) {
    while (word_.load() == kSleeping) {
      // Returns at once when the word has changed already; EINTR and spurious returns just look
      // again.
      ::syscall(SYS_futex, Address(word_), FUTEX_WAIT_PRIVATE, kSleeping, nullptr, nullptr, 0);
    }
  }
  word_.store(kEmpty);
}

void Parker::Unpark() {
  if (word_.exchange(kPermit) == kSleeping) {
    ::syscall(SYS_futex, Address(word_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
}

}  // namespace norvalet
