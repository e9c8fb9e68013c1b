// The start-up version gate. The product first ran on Windows and refused releases below
// Windows 10 build 10240; on Linux there is no such release to refuse, so the gate passes, and
// its rules stay pure functions over a given version.
#pragma once

#include <QString>
#include <optional>

namespace norvalet::desktop {

struct WindowsVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned build = 0;
};

inline constexpr unsigned kMinimumBuild = 10240;

QString windowsSystemName(const WindowsVersion& version);
// The refusal text for a version below the minimum.
QString windowsVersionRefusal(const WindowsVersion& version);
// True when start-up may go on; nothing (no version to query) always goes on.
bool versionAllowsStart(const std::optional<WindowsVersion>& version);

}  // namespace norvalet::desktop
