// The request handlers that read the account's contacts and keep the user's own data about
// them (note, tags, star, verification), show a contact's safety number and turn a user id into
// a contact card and back; and the wrappers that stage those changes for the account's other
// devices and announce an acknowledged identity change.
#pragma once

#include "core/rpc/handlers_conversations.h"
#include "core/rpc/host.h"
#include "core/rpc/server.h"

namespace norvalet::rpc {

// "contact.list", "contact.preferences", "contact.get", "contact.setNote",
// "contact.setDetails", "contact.setStarred", "contact.markVerified",
// "contact.ackIdentityChange", "contact.safetyNumber", "contact.card".
void RegisterContactHandlers(Server& server, HostDeps& deps);

// Puts the sync wrapper around "contact.setNote", "contact.setDetails", "contact.setStarred" and
// "contact.markVerified" (the change staged through stage once the plain handler succeeded),
// and a wrapper around "contact.ackIdentityChange" that announces the contact table as changed.
// The five must be registered already; a missing one stops the process.
void RegisterContactSyncHandlers(Server& server, HostDeps& deps, SyncStager stage);

}  // namespace norvalet::rpc
