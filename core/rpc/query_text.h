// The search texts that requests hand to the database (the queries of "chat.history",
// "search.messages", "search.favorites" and "search.moments"); every one of them goes through
// CheckQueryText. They are what a person types into a search box, so anything longer than a person
// could type, or holding a NUL character (which the engine would take for the end of the text),
// is refused before it reaches a query.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/base/error.h"

namespace norvalet::rpc {

// 1 KiB: some 340 Chinese characters or a thousand Latin letters, far more than anyone types as
// a search, and small enough that its LIKE pattern (the engine refuses patterns past 50,000
// bytes) and its full-text phrase stay cheap.
inline constexpr size_t kMaxQueryTextBytes = 1024;

// "bad_request" naming field when query is longer than kMaxQueryTextBytes or holds a NUL.
Status CheckQueryText(std::string_view query, std::string_view field);

}  // namespace norvalet::rpc
