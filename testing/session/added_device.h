// A further device of an account, written straight into the data folder of a core that has not
// started yet: the state a device link leaves behind (registered on the server with keys of its
// own, its key store and account row in place), for tests that drive real core processes.
#pragma once

#include <string>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/paths/paths.h"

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

// Signs in as the first device, registers the new one with keys of its own, then writes its key
// store entries and its account row. Answers the new device's ID.
Result<ID16> WriteAddedDevice(const Context& ctx, const AddedDeviceRequest& request);

}  // namespace norvalet::testsession
