#include "core/e2ee/kept_keys.h"

#include <utility>

namespace norvalet::e2ee {
namespace {

// More than the threads that open envelopes at once; a longer free list would only hold memory.
constexpr size_t kMaxFreePerID = 8;

}  // namespace

KeptKeys::Loan::Loan(KeptKeys* owner, uint32_t id, std::unique_ptr<crypto::X25519Key> key)
    : owner_(owner), id_(id), key_(std::move(key)) {}

KeptKeys::Loan::Loan(Loan&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), id_(other.id_), key_(std::move(other.key_)) {}

KeptKeys::Loan::~Loan() {
  if (owner_ && key_) owner_->GiveBack(id_, std::move(key_));
}

KeptKeys& KeptKeys::operator=(const KeptKeys& other) {
  if (this != &other) {
    std::lock_guard lock(mu_);
    free_.clear();
  }
  return *this;
}

Result<KeptKeys::Loan> KeptKeys::Borrow(uint32_t id, const crypto::X25519KeyPair& pair) const {
  {
    std::lock_guard lock(mu_);
    auto it = free_.find(id);
    if (it != free_.end()) {
      auto& keys = it->second;
      if (!keys.empty() && keys.back()->pub() != pair.pub) {
        keys.clear();  // the ID now names another key
      } else if (!keys.empty()) {
        std::unique_ptr<crypto::X25519Key> key = std::move(keys.back());
        keys.pop_back();
        return Loan(const_cast<KeptKeys*>(this), id, std::move(key));
      }
    }
  }
  ASSIGN_OR_RETURN(crypto::X25519Key imported, crypto::X25519Key::Import(pair.priv));
  return Loan(const_cast<KeptKeys*>(this), id,
              std::make_unique<crypto::X25519Key>(std::move(imported)));
}

void KeptKeys::GiveBack(uint32_t id, std::unique_ptr<crypto::X25519Key> key) const {
  std::lock_guard lock(mu_);
  auto& keys = free_[id];
  // A key of a pair replaced while it was on loan is not kept beside its successor.
  if (!keys.empty() && keys.back()->pub() != key->pub()) keys.clear();
  if (keys.size() < kMaxFreePerID) keys.push_back(std::move(key));
}

}  // namespace norvalet::e2ee
