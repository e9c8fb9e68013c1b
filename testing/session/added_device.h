// A further device of an account, written straight into the data folder of a core that has not
// started yet: the state a device link leaves behind (registered on the server with keys of its
// own, its key store and account row in place), for tests that drive real core processes.
#pragma once

#include <string>

#include "core/base/bytes.h"
#include "core/base/clock.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/random.h"
#include "core/paths/paths.h"

namespace norvalet::session {
struct Identity;
}  // namespace norvalet::session
namespace norvalet::transport {
class RestClient;
}  // namespace norvalet::transport

namespace norvalet::testsession {

struct AddedDeviceRequest {
  // The environment the account's existing core runs with (its key store is read, not
  // changed), and the identity that core answered.
  paths::Environment first_env;
  ID16 user_id{};
  ID16 first_device_id{};
  std::string username;
  // The environment the new device's core will run with; its data folder must hold no account.
  paths::Environment new_env;
  std::string server_url;
};

// Gives id (the account's keys) a new device ID, device keys and first prekey, and registers
// that device on the server through api, which is signed in as a device of the account.
Status RegisterNewDevice(const Context& ctx, transport::RestClient& api, session::Identity& id,
                         Random& random, Clock::TimePoint now, int platform);

// Signs in as the first device, registers the new one with keys of its own, then writes its key
// store entries and its account row. Answers the new device's ID.
Result<ID16> WriteAddedDevice(const Context& ctx, const AddedDeviceRequest& request);

}  // namespace norvalet::testsession
