// The account on this device: registration, restore at start-up, the isolation rule that keeps
// one account's local database away from another account, login and sign-out, and the
// account's own device list.
//
// Lock: mu_ guards accepted_ (a registration the server accepted whose local install has not
// completed). Holders copy it in or out and release it; no request and no store access happens
// under it.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/clock.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/session/identity.h"
#include "core/transport/routes.h"

namespace norvalet::session {

class Client;
class SessionCore;

// One entry of the account's device list as the user interface shows it.
struct NamedDevice {
  transport::OwnDeviceDTO device;
  std::string name;
};

struct OwnDeviceInspection {
  bool gone = false;         // the server no longer lists this device
  bool only_device = false;  // this device is the account's only one
};

class Account {
 public:
  Account(SessionCore& core, Client& owner);
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  // --- identity and account lifecycle (account.cpp) ---
  Status Register(const Context& ctx, std::string_view invite_code, std::string_view username,
                  std::string_view server_url);
  Result<bool> Restore(const Context& ctx);
  Result<bool> HasPreservedAccountData(const Context& ctx);
  Status ClearLocalData(const Context& ctx);
  Status PrepareIdentityInstall(const Context& ctx, const ID16& user_id, ByteView adk);
  Status PreserveLogoutOwner(const ID16& user_id);

  // --- login and sign-out (login.cpp) ---
  Status Login(const Context& ctx);
  // deregistered: this was the account's last device.
  Result<bool> Logout(const Context& ctx, bool preserve_history, bool confirm_deregister);

  // --- the account's devices and the client policy (account.cpp) ---
  Result<Bytes> ClientPolicy(const Context& ctx);
  Result<std::vector<transport::OwnDeviceDTO>> LinkedDevices(const Context& ctx);
  Result<std::vector<NamedDevice>> ResolveDeviceNames(
      const Context& ctx, const std::vector<transport::OwnDeviceDTO>& devices);
  Status SignOutDevice(const Context& ctx, const ID16& device_id);

  // Register while an account is installed.
  static inline const ErrorKind kErrAlreadyRegistered{
      "session: 本机已有账号，重复注册会丢失现有身份"};
  // SignOutDevice with this device's own ID: that is Logout.
  static inline const ErrorKind kErrSignOutSelf{"session: 不能用这个入口撤销本机，请走退出登录"};

 private:
  // A registration the server accepted whose local install has not completed.
  struct AcceptedRegistration {
    std::string invite_code;
    std::string username;
    IdentityPtr identity;
    Clock::TimePoint created_at;
  };

  Result<std::pair<session::Identity, Clock::TimePoint>> RegisterOnServer(
      const Context& ctx, std::string_view invite_code, std::string_view username);
  Status DiscardLocalDatabase();
  void RepairOwnDevicePlatform();
  Result<OwnDeviceInspection> InspectOwnDevices(const Context& ctx, const ID16& device_id);

  SessionCore& core_;
  Client& owner_;
  std::mutex mu_;
  std::optional<AcceptedRegistration> accepted_;
};

}  // namespace norvalet::session
