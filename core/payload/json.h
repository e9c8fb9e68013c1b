// The attachment descriptor as a JSON value, for records that nest one inside their own JSON
// (a profile announcement, a synced favorite) and must write it exactly as a message body does.
#pragma once

#include <nlohmann/json.hpp>

#include "core/base/error.h"
#include "core/payload/payload.h"

namespace norvalet::payload {

// Written with the keys in their fixed order.
using Json = nlohmann::ordered_json;

Json ToJson(const Attachment& att);

// The error text is the decoder's own message, naming the offending key; callers add context.
// Parse outside input into nlohmann::json rather than the ordered form: growing an ordered
// object copies its members recursively, and a deeply nested value then overflows the stack.
Result<Attachment> AttachmentFromJson(const nlohmann::json& value);
Result<Attachment> AttachmentFromJson(const Json& value);

}  // namespace norvalet::payload
