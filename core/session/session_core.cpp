/*
 * Readers copy the identity pointer under a shared lock and writers replace it under an exclusive
 * one, so a copy already taken stays usable after its replacement.
 */
#include "core/session/session_core.h"

#include <mutex>
#include <utility>

namespace norvalet::session {

SessionCore::SessionCore(store::Store& store, keystore::KeyStore& keys,
                         std::shared_ptr<transport::RestClient> api, Clock& clock, Random& random)
    : store_(store), keys_(keys), api_(std::move(api)), clock_(clock), random_(random) {}

IdentityPtr SessionCore::Identity() const {
  std::shared_lock lock(mu_);
  return identity_;
}

void SessionCore::PublishIdentity(IdentityPtr id) {
  std::unique_lock lock(mu_);
  identity_ = std::move(id);
}

void SessionCore::UpdateIdentity(const IdentityPtr& current,
                                 const std::function<IdentityPtr(const session::Identity&)>& next) {
  std::unique_lock lock(mu_);
  // Compares pointers, not contents: an equal identity published anew counts as replaced.
  if (!current || identity_ != current) return;
  identity_ = next(*current);
}

}  // namespace norvalet::session
