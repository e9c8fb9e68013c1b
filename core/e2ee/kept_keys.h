// Imported X25519 private keys of this device (its prekeys), made once and lent out again, so
// that opening an envelope does not parse its prekey from raw bytes every time.
//
// An imported key keeps its agreement context and is not safe to use from two threads at once,
// so each kept key is lent to one caller at a time: a caller that finds none free for the ID
// imports another, and every key goes back to the free list when its loan ends (a few per ID at
// most; the rest are dropped). A kept key answers only for the exact key pair it was imported
// from: a pair with the same ID and another public key drops what was kept for that ID first, so
// a replaced prekey never answers for its successor. Dropped keys free their OpenSSL objects,
// which clear the private bytes as every imported key does.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/error.h"
#include "core/crypto/crypto.h"

namespace norvalet::e2ee {

class KeptKeys {
 public:
  // A key on loan; it goes back to its KeptKeys when the loan ends, which must outlive it.
  class Loan {
   public:
    Loan(Loan&& other) noexcept;
    Loan& operator=(Loan&&) = delete;
    ~Loan();
    crypto::X25519Key& key() { return *key_; }

   private:
    friend class KeptKeys;
    Loan(KeptKeys* owner, uint32_t id, std::unique_ptr<crypto::X25519Key> key);
    KeptKeys* owner_;
    uint32_t id_;
    std::unique_ptr<crypto::X25519Key> key_;
  };

  KeptKeys() = default;
  // Copies start empty: a changed copy of what holds the keys may hold other keys.
  KeptKeys(const KeptKeys&) {}
  KeptKeys& operator=(const KeptKeys& other);

  // The imported form of pair (kept under id), or the import's failure.
  Result<Loan> Borrow(uint32_t id, const crypto::X25519KeyPair& pair) const;

 private:
  void GiveBack(uint32_t id, std::unique_ptr<crypto::X25519Key> key) const;

  mutable std::mutex mu_;
  mutable std::map<uint32_t, std::vector<std::unique_ptr<crypto::X25519Key>>> free_;
};

}  // namespace norvalet::e2ee
