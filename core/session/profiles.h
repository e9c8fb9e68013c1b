// Avatars and covers as far as messaging reaches them: the fetch task of a new connection, the
// snapshot a new contact is owed, and the handler of a received "profile" body. Publishing and
// downloading land here with the profile service.
//
// Lock: none yet; there is no state of its own.
#pragma once

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace norvalet::payload {
struct Payload;
}  // namespace norvalet::payload

namespace norvalet::session {

class Client;
class SessionCore;

class Profiles {
 public:
  Profiles(SessionCore& core, Client& owner);
  Profiles(const Profiles&) = delete;
  Profiles& operator=(const Profiles&) = delete;

  void StartProfileAssetSync(const Context& ctx);
  Status SendProfileSnapshot(const Context& ctx, const ID16& user_id);
  // A received "profile".
  Status ApplyProfile(const Context& ctx, const payload::Payload& body, const ID16& sender);

 private:
  SessionCore& core_;
  Client& owner_;
};

}  // namespace norvalet::session
