/*
 * Hashes the identity once, then rehashes the result together with the identity, and prints the
 * first 30 bytes of the last hash as digits.
 */
#include "core/e2ee/fingerprint.h"

#include <fmt/format.h>

#include "core/base/codec.h"
#include "core/crypto/crypto.h"

namespace norvalet::e2ee {

std::string Fingerprint(const Key32& sig_pub, const Key32& dh_pub, const ID16& user_id) {
  ByteWriter d(82);
  d.U16(0).Raw(sig_pub).Raw(dh_pub).Raw(user_id);
  FixedBytes<64> h = crypto::Sha512(d.bytes());

  // The identity is fed into every round, so the work cannot be shared between identities.
  Bytes round(h.size() + sig_pub.size() + dh_pub.size() + user_id.size());
  // Bytes 0 to 63 take the previous hash each round; the identity behind them is written once.
  std::copy(sig_pub.begin(), sig_pub.end(), round.begin() + 64);
  std::copy(dh_pub.begin(), dh_pub.end(), round.begin() + 96);
  std::copy(user_id.begin(), user_id.end(), round.begin() + 128);
  for (int i = 0; i < kFingerprintIterations; ++i) {
    std::copy(h.begin(), h.end(), round.begin());
    h = crypto::Sha512(round);
  }

  std::string out;
  out.reserve(30);
  for (int i = 0; i < 6; ++i) {
    uint64_t v = 0;
    for (int k = 0; k < 5; ++k) v = (v << 8) | h[5 * i + k];
    // Five bytes give five digits: 1234567 becomes "34567", and 42 is padded to "00042".
    out += fmt::format("{:05d}", v % 100000);
  }
  return out;
}

}  // namespace norvalet::e2ee
