// The strict text codecs on any text: a decoder accepts only what its encoder writes, so every
// accepted text encodes back to itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/codec.h"
#include "core/base/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvalet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto b = HexDecode(text)) NORVALET_FUZZ_CHECK(HexEncode(*b) == text);
  if (auto b = HexDecode(text, HexCase::kEither)) NORVALET_FUZZ_CHECK(HexEncode(*b).size() == size);
  if (auto b = Base64Decode(text)) NORVALET_FUZZ_CHECK(Base64Encode(*b) == text);
  if (auto b = Base64UrlDecode(text)) NORVALET_FUZZ_CHECK(Base64UrlEncode(*b) == text);
  return 0;
}
