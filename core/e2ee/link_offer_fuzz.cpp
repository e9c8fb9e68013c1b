// The device link from outside: the QR text of an offer, the hello the new device takes from
// the relay and the sealed payload it opens. The first byte picks which.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/fuzz_check.h"
#include "core/e2ee/link.h"
#include "core/e2ee/link_offer.h"

namespace {

const norvalet::e2ee::LinkAttempt& Attempt() {
  static const auto attempt = [] {
    auto made =
        norvalet::e2ee::BeginLink(std::chrono::minutes(5), std::chrono::system_clock::now());
    if (!made) std::abort();
    return std::move(*made);
  }();
  return attempt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvalet;
  if (size == 0) return 0;
  const ByteView rest(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
      auto offer = e2ee::ParseLinkOffer(text);
      if (!offer) return 0;
      auto again = e2ee::ParseLinkOffer(offer->QRString());
      NORVALET_FUZZ_CHECK(again.has_value() && *again == *offer);
      (void)e2ee::PrepareLinkAuthorization(*offer);
      break;
    }
    case 1: {
      e2ee::LinkAttempt attempt = Attempt();
      (void)attempt.AcceptHello(rest);
      break;
    }
    case 2:
      (void)e2ee::OpenLinkPayload(rest, Attempt());
      break;
  }
  return 0;
}
