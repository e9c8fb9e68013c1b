// The update methods "update.check", "update.download" and "update.apply", the progress event
// "update.progress", and the core host's update service with its two start-up clean-ups.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/base/error.h"
#include "core/rpc/errors.h"
#include "core/rpc/server.h"
#include "core/update/service.h"

namespace norvalet::rpc {

// The error object for a failure of the update component.
RpcError UpdateError(const Error& err);

// "update.apply" only when apply_enabled. service outlives the server's handlers.
void RegisterUpdateHandlers(Server& server, update::Service& service, bool apply_enabled);

// The core host's update service and the two one-shot clean-ups it starts; destroying it waits
// for them.
struct UpdateHost {
  std::unique_ptr<update::Service> service;
  std::jthread prune;
  std::jthread cleanup;
};

// The service of this build's platform over the folder "updates" of the data directory, its
// clean-ups started, and its methods registered with applying enabled.
Result<std::unique_ptr<UpdateHost>> StartUpdates(Server& server,
                                                 const std::filesystem::path& data_dir,
                                                 const std::string& server_url);

}  // namespace norvalet::rpc
