// What every concern of the session shares: the account database, the key store, the REST
// client, the clock and random source, the published identity and the two queues to the user
// interface. The Client owns one and hands it by reference to each concern it builds.
//
// Lock: mu_ guards identity_ alone. Holders copy the pointer in or out (or, in UpdateIdentity,
// build its successor) and release it; nothing else happens under it. Posting to the queues
// never blocks, so it is safe under any lock.
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>

#include "core/base/clock.h"
#include "core/base/queue.h"
#include "core/base/random.h"
#include "core/session/events.h"
#include "core/session/identity.h"

namespace norvalet::store {
class Store;
}  // namespace norvalet::store
namespace norvalet::keystore {
class KeyStore;
}  // namespace norvalet::keystore
namespace norvalet::transport {
class RestClient;
}  // namespace norvalet::transport

namespace norvalet::session {

class SessionCore {
 public:
  // store and keys must outlive the core; api may be null.
  SessionCore(store::Store& store, keystore::KeyStore& keys,
              std::shared_ptr<transport::RestClient> api, Clock& clock, Random& random);
  SessionCore(const SessionCore&) = delete;
  SessionCore& operator=(const SessionCore&) = delete;

  store::Store& store() const { return store_; }
  keystore::KeyStore& keys() const { return keys_; }
  // Null for a session made without a server.
  transport::RestClient* api() const { return api_.get(); }
  Clock& clock() const { return clock_; }
  Random& random() const { return random_; }

  // The installed identity, or null.
  IdentityPtr Identity() const;
  // Publishes id as the installed identity (null clears it).
  void PublishIdentity(IdentityPtr id);
  // Publishes next(*current) when current is still the published identity; otherwise (signed
  // out or replaced meanwhile) leaves it alone. next runs under the lock and must be quick.
  void UpdateIdentity(const IdentityPtr& current,
                      const std::function<IdentityPtr(const session::Identity&)>& next);

  // One Event; a full queue drops its oldest entry for it.
  void PostEvent(Event event) { events_.Offer(std::move(event)); }
  // One TableChange; dropped when 512 wait already.
  void NotifyChanged(std::string table, std::string scope = {}) {
    changes_.Offer(TableChange{std::move(table), std::move(scope)});
  }
  BoundedQueue<Event>& events() { return events_; }
  BoundedQueue<TableChange>& changes() { return changes_; }

 private:
  store::Store& store_;
  keystore::KeyStore& keys_;
  const std::shared_ptr<transport::RestClient> api_;
  Clock& clock_;
  Random& random_;

  mutable std::shared_mutex mu_;
  IdentityPtr identity_;

  BoundedQueue<Event> events_{kEventQueueCapacity, DropPolicy::kDropOldest};
  BoundedQueue<TableChange> changes_{kChangeQueueCapacity, DropPolicy::kDropNewest};
};

}  // namespace norvalet::session
