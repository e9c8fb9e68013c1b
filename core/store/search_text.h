// The one rule of every text search of the store: a trimmed query of 3 or more code points (the
// least the trigram tokenizer can match) is a phrase search through the trigram full-text index,
// a shorter one a plain substring search. Either way the match itself is decided by the
// functions of text_match.h, whose cost stays linear whatever the query and the text are.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace norvalet::store::detail {

// Code points of a query, each byte that does not start a well-formed sequence counting as one.
size_t QueryLength(std::string_view query);
inline bool UsesFullTextIndex(std::string_view trimmed_query) {
  return QueryLength(trimmed_query) >= 3;
}

// At most this many of the query's trigrams go to the index: enough to leave few rows for the
// exact match to look at, few enough that the index reads few position lists whatever the
// query's length.
inline constexpr size_t kPrefilterTrigrams = 8;

// The full-text query that preselects the rows a phrase search must look at: distinct trigrams
// of the query (its first kPrefilterTrigrams), each quoted, all required. Every row whose text
// holds the phrase holds each of them. None when the index would read fewer than three
// characters in the query (it stops at a NUL), so that no row can match.
std::optional<std::string> TrigramPrefilter(std::string_view trimmed_query);

}  // namespace norvalet::store::detail
