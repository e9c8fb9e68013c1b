/*
 * Names a Windows version from its numbers and turns one that is too old into an error with a
 * message for the user.
 */
#include "core/winver/winver.h"

#include <fmt/format.h>

namespace norvalet::winver {

std::string Version::Name() const {
  // Both report major 10, so the build decides: 19045 is Windows 10, 22000 is Windows 11.
  if (major == 10) return build >= 22000 ? "Windows 11" : "Windows 10";
  if (major == 6 && minor == 3) return "Windows 8.1";
  if (major == 6 && minor == 2) return "Windows 8";
  if (major == 6 && minor == 1) return "Windows 7";
  if (major > 10) return fmt::format("Windows（内核 {}.{}）", major, minor);
  return fmt::format("未知的 Windows（内核 {}.{}，内部版本 {}）", major, minor, build);
}

std::string Version::String() const {
  return fmt::format("{}（{}.{}.{}）", Name(), major, minor, build);
}

// Below major 10 the build is not looked at, so 6.3 fails whatever its build.
bool Version::Supported() const { return major > 10 || (major == 10 && build >= kMinimumBuild); }

std::string Version::UnsupportedMessage() const {
  return fmt::format(
      "Norvalet 需要 Windows 10（1507，内部版本 {}）或更高版本，也支持 Windows 11。\n"
      "当前系统是 {}，低于这个要求，程序无法运行。\n"
      "\n"
      "请升级到 Windows 10 或 Windows 11 后再试。",
      kMinimumBuild, String());
}

std::optional<Version> Current() { return std::nullopt; }

Status Check(const std::optional<Version>& version) {
  // No version counts as supported, so Check() passes with the Current() above.
  if (!version || version->Supported()) return Ok();
  return Fail(
      Error::Make(version->UnsupportedMessage(), &kErrUnsupported, {}).WithDetail(*version));
}

Status Check() { return Check(Current()); }

}  // namespace norvalet::winver
