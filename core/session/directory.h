// Verified directory entries: a user's account keys and the devices that passed verification
// against the account identity key. Values; every caller gets its own copy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/store/contacts.h"
#include "core/transport/routes.h"

namespace norvalet::session {

struct VerifiedDevice {
  ID16 DeviceID{};
  Key32 DKSigPub{};
  Key32 DKDhPub{};
  Key32 SPKPub{};
  uint32_t SPKID = 0;
  uint8_t Platform = 0;  // from the certificate; the directory's own platform is not used
  int64_t SPKExpiresAt = 0;

  bool operator==(const VerifiedDevice&) const = default;
};

struct VerifiedPeer {
  ID16 UserID{};
  std::string Username;
  Key32 IKSigPub{};
  Key32 IKDhPub{};
  std::vector<VerifiedDevice> Devices;  // directory order
  int64_t DirVersion = 0;
  Bytes DirHead;

  bool operator==(const VerifiedPeer&) const = default;
};

// Standard Base64 of exactly 32 bytes ("公钥应为 32 字节，实际 %d").
Result<Key32> DecodeDirectoryKey(std::string_view text);

struct VerifiedDirectoryDevice {
  VerifiedDevice device;
  store::PeerDevice row;
};

// Checks one directory device: certificate of the requested user under the account key, the
// device ID beside it, a signed prekey whose signature verifies. Expiry is not checked.
Result<VerifiedDirectoryDevice> VerifyDirectoryDevice(const transport::DeviceDTO& device,
                                                      const ID16& user_id,
                                                      const Key32& ik_sig_pub,
                                                      int64_t refreshed_at_ms);

}  // namespace norvalet::session
