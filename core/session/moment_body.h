// The decrypted body of a moments post: its text, media descriptors, place and link card. The
// author writes it, every reader stores it re-encoded, so only the keys below survive a round
// through this device, always in this order: text, images, video, videoPoster, place, link.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/payload/payload.h"

namespace norvalet::session {

inline constexpr size_t kMaxMomentImages = 9;

// The link card of a post; a card without a URL is never written.
struct MomentLink {
  std::string url;
  std::string title;
  std::string summary;
  std::string image_url;  // "imageURL"

  bool operator==(const MomentLink&) const = default;
};

struct MomentPostBody {
  std::string text;
  std::vector<payload::Attachment> images;
  std::optional<payload::Attachment> video;
  std::optional<payload::Attachment> video_poster;  // "videoPoster"
  std::string place;
  std::optional<MomentLink> link;

  bool operator==(const MomentPostBody&) const = default;
};

// JSON with empty keys left out.
Result<Bytes> EncodeMomentPostBody(const MomentPostBody& body);
// Reads the known keys and ignores the others; a known key of the wrong form fails.
Result<MomentPostBody> ParseMomentPostBody(ByteView json);

}  // namespace norvalet::session
