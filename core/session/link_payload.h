// The authorization payload as the new device reads it: the account's user ID and name, the
// server address it was granted on, the identity keys and account data key as standard base64
// texts, and the reference to the history archive. Every copy of a key, in text or in bytes,
// lives in memory that wipes itself, and the parsed JSON tree is wiped before it is released.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/base/secret.h"
#include "core/e2ee/link.h"
#include "core/session/history_archive.h"
#include "core/session/identity.h"

namespace norvalet::session {

// The opened authorization payload, every secret text in wiping memory.
struct LinkPayload {
  std::string user_id;  // 32 hexadecimal digits
  std::string username;
  std::string server_url;   // compared only
  SecretBytes ik_sig_priv;  // the base64 texts as received
  SecretBytes ik_dh_priv;
  SecretBytes adk;
  std::optional<LinkHistoryRef> history;  // when history was sent; wipes its key itself
};

// Overwrites every text value in the tree, however deep, before the tree is released.
void WipeJsonTexts(nlohmann::json& j);

// Parses the payload JSON; the parsed tree's texts are wiped before it goes.
Result<LinkPayload> ParseLinkPayload(ByteView json);
// The trimmed text without trailing "/", in lower case.
std::string NormalizeServerURL(std::string_view url);
// The identity the payload grants, with the attempt's device keys; the attempt stays as it was.
Result<Identity> IdentityFromLinkPayload(const LinkPayload& payload,
                                         const e2ee::LinkAttempt& attempt);

}  // namespace norvalet::session
