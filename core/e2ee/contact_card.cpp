/*
 * Builds and parses the three-field card text; both directions share the tag and version
 * constants, so changing either one also makes cards already shared unreadable.
 */
#include "core/e2ee/contact_card.h"

#include <fmt/format.h>

#include <vector>

#include "core/base/codec.h"
#include "core/base/text.h"
#include "core/e2ee/colon_fields.h"

namespace norvalet::e2ee {
namespace {

constexpr std::string_view kCardTag = "norvalet-user";
constexpr std::string_view kCardVersion = "1";

}  // namespace

std::string EncodeContactCard(const ID16& user_id) {
  return fmt::format("{}:{}:{}", kCardTag, kCardVersion, HexEncode(user_id));
}

Result<ID16> ParseContactCard(std::string_view text) {
  const std::vector<std::string_view> parts = detail::SplitColons(TrimSpace(text));
  // Hex holds no colon, so a valid card splits into exactly three parts; empty text gives one
  // empty part and fails here.
  if (parts.size() != 3 || parts[0] != kCardTag) return Fail(kErrNotContactCard);
  if (parts[1] != kCardVersion) {
    return Fail(Error(fmt::format("e2ee: 不支持的名片码版本 {}", Quote(parts[1]))));
  }
  const std::optional<ID16> id = detail::ParseHexID(parts[2]);
  if (!id) return Fail(kErrContactCardUserID);
  return *id;
}

}  // namespace norvalet::e2ee
