// The start-up gate that refuses Windows releases older than Windows 10 build 10240. The rules are
// pure functions of a Version; on Linux the running system reports no Windows version, so the
// gate passes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/error.h"

namespace norvalet::winver {

// The refusal of the gate. Its text is the found version's UnsupportedMessage; the Version itself
// is the error's detail (err.Detail<Version>()).
inline const ErrorKind kErrUnsupported{"winver: 不支持的 Windows 版本"};

inline constexpr uint32_t kMinimumBuild = 10240;

struct Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;

  // "Windows 11", "Windows 8.1", ... as users know the release.
  std::string Name() const;
  // Name() followed by the numbers, for example "Windows 10（10.0.19045）".
  std::string String() const;
  bool Supported() const;
  std::string UnsupportedMessage() const;

  friend bool operator==(const Version&, const Version&) = default;
};

// The version the operating system reports, or nullopt when it cannot be read (always on Linux).
std::optional<Version> Current();

// No error for a supported version or one that could not be read: an unknown version never
// blocks start-up.
Status Check(const std::optional<Version>& version);
Status Check();

}  // namespace norvalet::winver
