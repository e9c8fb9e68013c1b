// The one rule of every text search of the store: the trimmed query goes to the trigram
// full-text index as one quoted phrase when it has 3 or more code points (the trigram tokenizer
// cannot match less), otherwise to LIKE with backslash escaping.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norvalet::store::detail {

// Code points of a query, each byte that does not start a well-formed sequence counting as one.
size_t QueryLength(std::string_view query);
inline bool UsesFullTextIndex(std::string_view trimmed_query) {
  return QueryLength(trimmed_query) >= 3;
}

// Escapes backslash, percent and underscore so that the text matches itself literally in a LIKE
// pattern whose escape character is the backslash.
std::string EscapeLike(std::string_view text);

// The trimmed query as one quoted full-text phrase, inner double quotes doubled.
std::string FtsPhrase(std::string_view trimmed_query);

}  // namespace norvalet::store::detail
