// A contact card from any text: an accepted card names a user ID whose card parses to it again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/fuzz_check.h"
#include "core/e2ee/contact_card.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvalet;
  auto id = e2ee::ParseContactCard(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!id) return 0;
  auto again = e2ee::ParseContactCard(e2ee::EncodeContactCard(*id));
  NORVALET_FUZZ_CHECK(again.has_value() && *again == *id);
  return 0;
}
