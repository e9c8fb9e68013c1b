// The request handlers through which the user interface sends and fetches attachments, reads
// attachment rows and paths, and steers automatic downloads and view sync.
#pragma once

#include "core/rpc/host.h"
#include "core/rpc/server.h"

namespace norvalet::rpc {

// "attachment.send", "attachment.sendImages", "attachment.sendVoice", "attachment.fetch",
// "attachment.fetchThumb", "attachment.list", "attachment.drainQueue", "attachment.localPath",
// "attachment.markViewed", "attachment.configureDownloads", "attachment.requestViewed".
void RegisterAttachmentHandlers(Server& server, HostDeps& deps);

}  // namespace norvalet::rpc
