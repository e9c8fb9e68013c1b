// The envelope from any bytes: what parses encodes to bytes that parse to the same fields.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/base/fuzz_check.h"
#include "core/wire/envelope.h"

// Inputs the parser refuses end the run early. For the rest, Encode has to succeed, because the
// parser already enforces every limit that Encode checks. The views in env point into data and
// those in again point into bytes, so both buffers must stay alive through the comparisons.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvalet;
  auto env = wire::ParseEnvelope(ByteView(data, size));
  if (!env) return 0;
  auto bytes = env->Encode();
  NORVALET_FUZZ_CHECK(bytes.has_value());
  auto again = wire::ParseEnvelope(*bytes);
  NORVALET_FUZZ_CHECK(again.has_value());
  NORVALET_FUZZ_CHECK(again->EnvVersion == env->EnvVersion);
  NORVALET_FUZZ_CHECK(std::ranges::equal(again->Hdr, env->Hdr));
  NORVALET_FUZZ_CHECK(std::ranges::equal(again->Sig, env->Sig));
  NORVALET_FUZZ_CHECK(std::ranges::equal(again->Ct, env->Ct));
  NORVALET_FUZZ_CHECK(again->Push.has_value() == env->Push.has_value());
  // Compared first because the loop indexes both lists by env's count.
  NORVALET_FUZZ_CHECK(again->Wraps.size() == env->Wraps.size());
  for (size_t i = 0; i < env->Wraps.size(); ++i) {
    NORVALET_FUZZ_CHECK(again->Wraps[i].DeviceID == env->Wraps[i].DeviceID);
    NORVALET_FUZZ_CHECK(std::ranges::equal(again->Wraps[i].Bytes, env->Wraps[i].Bytes));
  }
  return 0;
}
