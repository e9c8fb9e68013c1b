// A disk that fails on demand, for tests: a file layer installed as SQLite's default under the
// page-encrypting layer (so it sees the encrypted blocks the disk would), which passes every call
// to the unix layer until it is armed, and then fails the n-th read, write, sync, truncate or
// lock from that point with an I/O error or a full disk. Once, or from then on until cleared.
//
// Install must run before the encrypting layer is first registered in the process (the store
// test program installs it before its first test), since that layer binds to the default layer
// it finds at registration.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/base/error.h"

namespace norvalet::store::testing {

enum class FaultOp : uint8_t { kRead, kWrite, kSync, kTruncate, kLock };
inline constexpr FaultOp kAllFaultOps[] = {FaultOp::kRead, FaultOp::kWrite, FaultOp::kSync,
                                           FaultOp::kTruncate, FaultOp::kLock};
std::string_view FaultOpName(FaultOp op);

enum class FaultKind : uint8_t {
  kIoError,   // the call's own SQLITE_IOERR_* code
  kDiskFull,  // SQLITE_FULL, for writes and truncates (other calls answer the I/O error)
};

enum class FaultSpan : uint8_t {
  kOnce,     // only the n-th call fails; the disk then works again
  kSticky,   // the n-th call and every later one of that kind fail until Clear
};

// Every function is safe to call from any thread.
class FaultDisk {
 public:
  // Installs the layer once per process; fails when the encrypting layer is already registered.
  static Status Install();

  // Starts counting calls of op from zero; the n-th (1-based) fails.
  static void Arm(FaultOp op, int64_t n, FaultKind kind, FaultSpan span);
  // Disarms; the disk works again.
  static void Clear();
  // Calls of the armed kind seen since Arm.
  static int64_t Seen();
  // Whether the armed fault has been answered at least once since Arm.
  static bool Fired();
};

}  // namespace norvalet::store::testing
