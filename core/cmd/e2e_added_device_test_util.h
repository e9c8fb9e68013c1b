// A second core of an account in the end-to-end tests, written as a device link leaves it, until
// the tests can drive the link itself.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "core/base/codec.h"
#include "core/cmd/e2e_cores.h"
#include "core/session/session_test_util.h"
#include "testing/session/added_device.h"

namespace norvalet::cmd::testing::e2e {

// Writes into new_dir the second device of the account that "session.register" answered as
// account on the core whose folders lie under first_dir. Call it before that core signs in, so
// that every directory fetched afterwards already lists the new device.
inline ::testing::AssertionResult WriteSecondDevice(const nlohmann::json& account,
                                                    const std::string& username,
                                                    const std::filesystem::path& first_dir,
                                                    const std::filesystem::path& new_dir,
                                                    const std::string& url) {
  Result<ID16> device = testsession::WriteAddedDevice(
      session::testing::TestContext(),
      {.first_env = CoreEnv(first_dir),
       .user_id = HexDecodeFixed<16>(account["userId"].get<std::string>()).value(),
       .first_device_id = HexDecodeFixed<16>(account["deviceId"].get<std::string>()).value(),
       .username = username,
       .new_env = CoreEnv(new_dir),
       .server_url = url});
  if (!device) return ::testing::AssertionFailure() << device.error().Text();
  return ::testing::AssertionSuccess();
}

}  // namespace norvalet::cmd::testing::e2e
