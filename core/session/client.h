// The session of the one account on this device. The core host makes one Client at start-up,
// before any account is known, and keeps it until the process ends; its identity and its
// server connection come and go, its queues live as long as it does.
//
// The Client owns the concerns of the session, one class each, and hands each out by accessor;
// a caller includes the header of each concern it calls. It builds them in the order of the
// accessors below (the order of its Parts record), after the SessionCore they all share by
// reference. A concern reaches a sibling only through the owner and only from a method, never
// from its constructor, so the order of construction never matters to them; what it fixes is
// the order of destruction, which runs after the destructor has disconnected and joined every
// task, so no concern goes while a task may still use it.
//
// Locks: each concern owns its state and the lock that guards it (noted in its header); the
// published identity lives in the SessionCore under a lock of its own. No concern holds its lock
// while it calls another concern, except the directory's first-contact hook, which only starts
// tasks. Posting to the two queues never blocks, so it is safe under any lock.
//
// Tasks: every background task runs on a thread of tasks_ started by Go(), which the destructor
// joins after cancelling life_; a task's captures are gone before it counts as finished. Tasks
// of a connection are also counted in the connection's pump_wg(), which Disconnect waits for; no
// task counted there may call Disconnect. A deferred call (a staged text stored or sent without
// holding its caller's thread through the commit) is answered from the store's answering
// thread; the destructor waits for those answers too, after the tasks.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/base/clock.h"
#include "core/base/context.h"
#include "core/base/queue.h"
#include "core/base/random.h"
#include "core/session/events.h"
#include "core/session/identity.h"
#include "core/session/session_core.h"
#include "core/session/tasks.h"
#include "core/transport/websocket.h"

namespace norvalet::keystore {
class KeyStore;
}  // namespace norvalet::keystore
namespace norvalet::store {
class Store;
}  // namespace norvalet::store
namespace norvalet::transport {
class RestClient;
}  // namespace norvalet::transport

namespace norvalet::session {

class Account;
class AccountSync;
class Attachments;
class Calls;
class DeviceLink;
class Favorites;
class Groups;
class LinkAuthorization;
class MessageMarks;
class Moments;
class PeerDirectory;
class PrekeyRotation;
class Profiles;
class Receiver;
class Sender;
class ServerConnection;
class StagedTexts;

struct ClientOptions {
  Clock* clock = nullptr;    // the system clock when null
  Random* random = nullptr;  // the secure generator when null
  // How each WebSocket connection is made (trust anchors, clock, io thread in tests).
  transport::ConnOptions conn;
  // The data folder of the account's files (blobs, profiles); the store's folder when empty.
  std::filesystem::path data_dir;
};

class Client {
 public:
  // Opens nothing and starts nothing. store and keys must outlive the Client; api may be null.
  static std::unique_ptr<Client> New(store::Store& store, keystore::KeyStore& keys,
                                     std::shared_ptr<transport::RestClient> api,
                                     ClientOptions options = {});
  // Disconnects and waits for every background task.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // --- what the concerns share ---
  SessionCore& core() { return core_; }
  IdentityPtr Identity() const { return core_.Identity(); }
  store::Store& Store() const { return core_.store(); }
  keystore::KeyStore& Keys() const { return core_.keys(); }
  transport::RestClient* Api() const { return core_.api(); }
  Clock& clock() const { return core_.clock(); }
  Random& random() const { return core_.random(); }
  // The REST client's platform number; 3 without one.
  int Platform() const;
  void SetClientBuild(std::string build);
  // One TableChange; dropped when 512 wait already.
  void NotifyChanged(std::string table, std::string scope = {}) {
    core_.NotifyChanged(std::move(table), std::move(scope));
  }
  // One Event; a full queue drops its oldest entry for it.
  void PostEvent(Event event) { core_.PostEvent(std::move(event)); }
  BoundedQueue<Event>& Events() { return core_.events(); }
  BoundedQueue<TableChange>& Changes() { return core_.changes(); }
  // Publishes id as the installed identity (null clears it).
  void PublishIdentity(IdentityPtr id) { core_.PublishIdentity(std::move(id)); }
  void NoteUpgradeRequired();

  // --- the concerns, in the order they are built (each declared in its own header) ---
  PeerDirectory& directory();
  PrekeyRotation& prekeys();
  Attachments& attachments();
  Profiles& profiles();
  Moments& moments();
  AccountSync& account_sync();
  Favorites& favorites();
  Sender& sender();
  Receiver& receiver();
  StagedTexts& staged();
  MessageMarks& marks();
  Calls& calls();
  Groups& groups();
  Account& account();
  DeviceLink& device_link();
  LinkAuthorization& link_authorization();
  ServerConnection& connection();

  // --- tasks ---
  // Runs fn on a thread of its own; the destructor waits for it. fn must end once life()
  // (or the context it watches) ends.
  void Go(std::function<void()> fn);
  // Ends when the Client is destroyed; the root of tasks that outlive their caller.
  const Context& life() const { return life_; }

 private:
  friend struct TaskSeam;

  Client(store::Store& store, keystore::KeyStore& keys, std::shared_ptr<transport::RestClient> api,
         ClientOptions options);

  // The concerns, in a record defined beside the constructor, so that a source including this
  // header parses only the concerns it calls. Destroyed after the tasks below are joined.
  struct Parts;

  SessionCore core_;
  std::unique_ptr<Parts> parts_;
  Context life_;
  CancelFunc end_life_;
  TaskGroup tasks_;
};

}  // namespace norvalet::session
