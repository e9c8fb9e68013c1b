// Identifiers made by the protocol itself: the conversation of two users and message IDs.
#pragma once

#include <string_view>

#include "core/base/bytes.h"
#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/random.h"

namespace norvalet::e2ee {

inline constexpr std::string_view kConversationLabel{"Norvalet-conv-v1"};

// The one-to-one conversation of a and b, the same for either order; ConversationID(a, a) is
// the account's note-to-self conversation.
ID16 ConversationID(const ID16& a, const ID16& b);

// A time-ordered ID: 48 bits of Unix milliseconds (0 before 1970), version 7, variant 10, the
// rest random. Fails only when the random source does.
Result<ID16> NewMessageID(Clock::TimePoint now, Random& random = DefaultRandom());

}  // namespace norvalet::e2ee
