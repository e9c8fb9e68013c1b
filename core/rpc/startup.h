// The core service from the data directory to the end of serving: it builds the session and its
// stores, registers every request handler, forwards the session's events and serves the
// JSON-lines link on standard input and output until the input ends.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/keystore/keystore.h"
#include "core/paths/paths.h"
#include "core/rpc/host.h"
#include "core/rpc/server.h"
#include "core/session/client.h"
#include "core/store/store.h"
#include "core/transport/rest_client.h"

namespace norvalet::rpc {

// Reported by "-version" and "core.version".
inline constexpr std::string_view kCoreVersion = "0.02.02";
inline constexpr int kProtocolVersion = 1;
// The platform number the server knows this client by: the desktop client's.
inline constexpr int kCorePlatform = transport::kPlatformWindows;
// The system and processor the core runs on, as "core.version" and the start-up record name
// them.
extern const std::string_view kCoreOS;
extern const std::string_view kCoreArch;

struct CoreInfo {
  std::filesystem::path data_dir;
  std::string server_url;
};

// {version, protocol, platform, goos, goarch, dataDir, serverUrl}.
Json VersionInfo(const CoreInfo& info);

// "core.version", "core.health" and "core.shutdown", in this order.
void RegisterCoreMethods(Server& server, const CoreInfo& info);

// The session and what it stands on. Members go in reverse order: the session first, since
// it refers to the others.
struct CoreSession {
  std::unique_ptr<store::Store> store;
  std::unique_ptr<keystore::KeyStore> keys;
  std::shared_ptr<transport::RestClient> api;
  std::unique_ptr<session::Client> client;

  // Disconnects the session, then locks the database.
  void Close();
};

// The database "norvalet.db" (left locked until a restore, registration or link supplies its
// key), the key store in "keys", the server client and the session, all in the data directory
// of env. Nothing is opened on the network.
Result<std::unique_ptr<CoreSession>> BuildSession(const paths::Environment& env,
                                                  std::string_view server_url);

// Every request handler family, in the order that lets wrappers find what they wrap.
void RegisterHandlers(Server& server, HostDeps& deps);

// A test switch that lowers the output bound (kOutputLimitBytes), so that a test can pass it
// with a few megabytes of answers. It can only lower it, to no less than kMinOutputLimitBytes.
inline constexpr char kOutputLimitSwitch[] = "NORVALET_TEST_RPC_OUTPUT_LIMIT_BYTES";
inline constexpr size_t kMinOutputLimitBytes = 64 << 10;
// The bound for a value of the switch (what getenv answered; may be null): the value when it is a
// decimal number of bytes in range, else kOutputLimitBytes.
size_t OutputLimitFor(const char* switch_value);

struct RunOptions {
  paths::Environment env;
  std::string server_url;
  int input_fd = 0;
  int output_fd = 1;
};

// The whole service. An interrupt or terminate signal only cancels the running handlers and the
// event forwarder: the service ends when its input ends. No error at end of input.
Status Run(const RunOptions& options);

}  // namespace norvalet::rpc
