// The signed update manifest: its envelope, its fields and their rules, and the verification of
// a body served by the update server. Nothing here touches the network or the disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/update/keys.h"

namespace norvalet::update {

inline constexpr size_t kMaxManifestBody = 65536;
inline constexpr int64_t kMaxPackageSize = int64_t{512} << 20;
inline constexpr size_t kMaxVersionBytes = 32;
inline constexpr size_t kMaxNotesCodePoints = 4000;

struct Manifest {
  int64_t format = 0;
  std::string product;
  std::string platform;
  std::string version;
  int64_t build = 0;
  int64_t min_build = 0;
  std::string file;
  int64_t size = 0;
  std::string sha256;
  std::string notes;
  std::string published_at;

  // True when current_build may no longer keep running.
  bool Mandatory(int64_t current_build) const { return min_build > 0 && current_build < min_build; }
  // The 32 bytes of sha256; only for a manifest that validated.
  FixedBytes<32> Digest() const;
  // The field rules, first failure first; every failure is Invalid.
  Status Validate(std::string_view want_platform) const;
};

// data is the raw response body. Any failure wraps kErrInvalidUpdate and gives no manifest.
Result<Manifest> Verify(ByteView data, std::string_view platform, const KeyTable& keys);

// "2024-05-01T12:00:00Z", "2024-05-01T12:00:00.5+08:00": a date-time with "T" (or "t"), an
// offset or "Z" and optional fractional seconds.
bool IsRfc3339DateTime(std::string_view text);
// The manifest's file name rule.
bool IsPackageFileName(std::string_view name);

}  // namespace norvalet::update
