// The SQL functions that decide whether a stored text matches a search. The engine's own ways
// are fine for short queries and short texts but not for the worst of either: a LIKE pattern
// retries the rest of itself at every place its first character occurs, and a trigram phrase
// reads one position list per trigram of the query, so a long query against a long repetitive
// text costs the product of the two in time and the position lists in memory. These functions
// stream the text once through a Knuth-Morris-Pratt automaton over the query, so a match costs
// time linear in the text plus the query and memory linear in the query alone.
//
//   text_contains(text, query)    1 when text holds query, ASCII letters compared without
//                                 regard to case (the rule of LIKE); NULL text gives 0.
//   trigram_contains(text, query) 1 when the trigram index would find query as a phrase in
//                                 text: both go through the index's own tokenizer, so case
//                                 folding and character reading are exactly the index's.
//
// The full-text searches ask the index only for a few of the query's trigrams (see
// TrigramPrefilter) and let trigram_contains decide on the rows it preselects.
#pragma once

struct sqlite3;

namespace norvalet::store::detail {

// Registers both functions on db; answers the engine's result code.
int RegisterTextMatchFunctions(sqlite3* db);

}  // namespace norvalet::store::detail
