/*
 * Checks that KeptKeys lends a returned key again, does not lend one key to two holders at once,
 * and does not answer for a replaced pair. Identity is judged by the address of the lent
 * X25519Key, correctness by comparing shared secrets with those of a fresh import. The scope of
 * each loan matters, since its end puts the key back on the free list.
 */
#include "core/e2ee/kept_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "core/crypto/crypto.h"

namespace norvalet::e2ee {
namespace {

crypto::X25519KeyPair NewPair() {
  auto pair = crypto::GenerateX25519();
  EXPECT_TRUE(pair) << pair.error().Text();
  return std::move(*pair);
}

// The shared secret of pair with peer_pub, from a fresh import: what a kept key must match.
Bytes Expected(const crypto::X25519KeyPair& pair, const Key32& peer_pub) {
  auto key = crypto::X25519Key::Import(pair.priv);
  auto peer = crypto::X25519PeerKey::Import(peer_pub);
  EXPECT_TRUE(key && peer);
  auto shared = key->Agree(*peer);
  EXPECT_TRUE(shared) << shared.error().Text();
  return shared ? Bytes(shared->view().begin(), shared->view().end()) : Bytes();
}

// The loan lives until this returns, so by the caller's next statement the key is back on the free
// list of kept.
Bytes AgreeOnLoan(const KeptKeys& kept, uint32_t id, const crypto::X25519KeyPair& pair,
                  const Key32& peer_pub) {
  auto loan = kept.Borrow(id, pair);
  EXPECT_TRUE(loan) << loan.error().Text();
  auto peer = crypto::X25519PeerKey::Import(peer_pub);
  EXPECT_TRUE(peer);
  auto shared = loan->key().Agree(*peer);
  EXPECT_TRUE(shared) << shared.error().Text();
  return shared ? Bytes(shared->view().begin(), shared->view().end()) : Bytes();
}

TEST(KeptKeysTest, ReturnedKeyIsLentAgainAndAgreesAsAFreshImport) {
  const KeptKeys kept;
  const crypto::X25519KeyPair pair = NewPair();
  const Key32 peer = NewPair().pub;
  const crypto::X25519Key* first = nullptr;
  {
    auto loan = kept.Borrow(7, pair);
    ASSERT_TRUE(loan);
    first = &loan->key();
    EXPECT_EQ(loan->key().pub(), pair.pub);
  }
  auto again = kept.Borrow(7, pair);
  ASSERT_TRUE(again);
  // The key is held through a unique_ptr, so its address stays the same as it moves between the
  // loan and the free list.
  EXPECT_EQ(&again->key(), first);
  EXPECT_EQ(AgreeOnLoan(kept, 7, pair, peer), Expected(pair, peer));
}

TEST(KeptKeysTest, ConcurrentLoansAreDistinctKeys) {
  const KeptKeys kept;
  const crypto::X25519KeyPair pair = NewPair();
  auto a = kept.Borrow(1, pair);
  auto b = kept.Borrow(1, pair);
  ASSERT_TRUE(a && b);
  EXPECT_NE(&a->key(), &b->key());
}

TEST(KeptKeysTest, ReplacedPairOfAnIDNeverAnswersWithTheOldKey) {
  const Key32 peer = NewPair().pub;
  const crypto::X25519KeyPair old_pair = NewPair();
  const crypto::X25519KeyPair new_pair = NewPair();
  struct Case {
    const char* name;
    bool old_on_loan_during_replacement;
  };
  for (const Case& c : {Case{"returned first", false}, Case{"returned after", true}}) {
    SCOPED_TRACE(c.name);
    const KeptKeys kept;
    std::optional<Result<KeptKeys::Loan>> held;
    if (c.old_on_loan_during_replacement) {
      held.emplace(kept.Borrow(3, old_pair));
      ASSERT_TRUE(*held);
    } else {
      EXPECT_EQ(AgreeOnLoan(kept, 3, old_pair, peer), Expected(old_pair, peer));
    }
    // In the first case the old key lies free under ID 3 and Borrow drops it on the public key
    // mismatch; in the second the list is empty. Both then import new_pair.
    EXPECT_EQ(AgreeOnLoan(kept, 3, new_pair, peer), Expected(new_pair, peer));
    held.reset();  // the old key comes back after its successor was kept
    // In the second case GiveBack has just cleared the new key and kept the old one, so this
    // borrow must drop that and import again.
    EXPECT_EQ(AgreeOnLoan(kept, 3, new_pair, peer), Expected(new_pair, peer));
    EXPECT_EQ(AgreeOnLoan(kept, 3, old_pair, peer), Expected(old_pair, peer));
  }
}

TEST(KeptKeysTest, CopyStartsEmpty) {
  const KeptKeys kept;
  const crypto::X25519KeyPair pair = NewPair();
  const crypto::X25519Key* kept_key = nullptr;
  { kept_key = &kept.Borrow(5, pair)->key(); }
  const KeptKeys copy(kept);
  auto loan = copy.Borrow(5, pair);
  ASSERT_TRUE(loan);
  // The first key is still alive in kept, so a fresh import cannot reuse its address.
  EXPECT_NE(&loan->key(), kept_key);
}

TEST(KeptKeysTest, MalformedPrivateKeyFailsToBorrow) {
  const KeptKeys kept;
  crypto::X25519KeyPair bad;
  // One byte short of an X25519 private key.
  bad.priv = SecretBytes(31);
  EXPECT_FALSE(kept.Borrow(2, bad));
}

TEST(KeptKeysTest, ThreadsBorrowingTheSameKeysAllAgreeCorrectly) {
  const KeptKeys kept;
  const std::vector<crypto::X25519KeyPair> pairs = [] {
    std::vector<crypto::X25519KeyPair> v;
    for (int i = 0; i < 3; ++i) v.push_back(NewPair());
    return v;
  }();
  const Key32 peer = NewPair().pub;
  std::vector<Bytes> expected;
  for (const auto& p : pairs) expected.push_back(Expected(p, peer));
  // One counter per thread, so no two threads write the same element; join comes before the
  // counters are read.
  std::vector<int> wrong(6, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Threads 0 and 3 both start on pair 0, then 1, then 2, so loans of one ID can overlap.
        // The index doubles as the ID, which keeps each ID tied to one pair.
        const size_t k = (t + i) % pairs.size();
        auto loan = kept.Borrow(static_cast<uint32_t>(k), pairs[k]);
        auto peer_key = crypto::X25519PeerKey::Import(peer);
        if (!loan || !peer_key) {
          ++wrong[t];
          continue;
        }
        auto shared = loan->key().Agree(*peer_key);
        if (!shared || !std::ranges::equal(shared->view(), expected[k])) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(6, 0));
}

}  // namespace
}  // namespace norvalet::e2ee
