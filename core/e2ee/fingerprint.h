// The safety number two users compare to check an identity: 30 decimal digits from one
// identity's two public keys and its user ID. Each side's number is its own.
#pragma once

#include <string>

#include "core/base/bytes.h"

namespace norvalet::e2ee {

inline constexpr int kFingerprintIterations = 5200;

std::string Fingerprint(const Key32& sig_pub, const Key32& dh_pub, const ID16& user_id);

}  // namespace norvalet::e2ee
