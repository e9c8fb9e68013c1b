/*
 * Turns the tokens of a recognised line into UTF-8 text. TokensToText picks the path by its first
 * token: text tokens are joined and re-spaced here, class-id tokens go to DecodeClassIds, which
 * looks them up in the vocabulary. Both paths build the result in code points and convert it once
 * at the end. The white-space and letter tests all rest on the range search in InClass.
 */
#include "recognizer/lite/engine/text_assembly.h"

#include <algorithm>

#include "recognizer/lite/engine/unicode_tables.h"
#include "recognizer/lite/engine/utf8.h"

namespace tavix::vesk {

// Binary search over the half-open span lo..hi, which is correct only while the ranges are sorted
// and disjoint. An empty table gives false.
bool InClass(const CodeRangeTable& table, uint32_t c) {
  size_t lo = 0, hi = table.size;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (table.ranges[mid].last < c) {
      lo = mid + 1;
    } else if (c >= table.ranges[mid].first) {
      return true;
    } else {
      hi = mid;
    }
  }
  return false;
}

namespace {

bool IsSpace(char32_t c) { return InClass(SpaceClass, static_cast<uint32_t>(c)); }
bool IsLetter(char32_t c) { return InClass(LetterClass, static_cast<uint32_t>(c)); }

// A backslash followed by letters only, at least three code points in all.
bool IsCommandLike(const std::u32string& entry) {
  return entry.size() >= 3 && entry[0] == U'\\' &&
         std::all_of(entry.begin() + 1, entry.end(), IsLetter);
}

}  // namespace

bool IsSpaceToken(const RecToken& token, const LiteVocab& vocab) {
  // all_of is true for an empty string, so emptiness has to be ruled out first.
  if (token.is_text)
    return !token.text.empty() && std::all_of(token.text.begin(), token.text.end(), IsSpace);
  return token.class_id == vocab.space_class;
}

std::string DecodeClassIds(const LiteVocab& vocab, const std::vector<int64_t>& ids) {
  std::vector<const std::u32string*> entries;
  for (int64_t id : ids) {
    // Class 0 is the blank and class k is entry k - 1. With three entries, ids 0, -1 and 4 are
    // dropped without a trace.
    if (id >= 1 && id <= static_cast<int64_t>(vocab.codepoints.size()))
      entries.push_back(&vocab.codepoints[id - 1]);
  }
  std::u32string out;
  for (size_t k = 0; k < entries.size(); ++k) {
    out += *entries[k];
    // Without the space, "\alpha" followed by "x" would read as the single command "\alphax". A
    // digit or bracket ends the command by itself, so "\alpha1" gets none.
    if (vocab.has_multi_codepoint && IsCommandLike(*entries[k]) && k + 1 < entries.size() &&
        !entries[k + 1]->empty() && IsLetter((*entries[k + 1])[0])) {
      out.push_back(U' ');
    }
  }
  return Utf32ToUtf8(out);
}

std::string TokensToText(const std::vector<RecToken>& tokens, const LiteVocab& vocab) {
  // The first token decides for the whole list, so a list must hold tokens of one kind.
  if (!tokens.empty() && tokens[0].is_text) {
    std::u32string all;
    for (const RecToken& t : tokens) all += t.text;
    std::u32string out, word;
    // The space goes in front of a word and only when something precedes it, so leading, trailing
    // and repeated white space disappears.
    auto emit = [&] {
      if (word.empty()) return;
      if (!out.empty()) out.push_back(U' ');
      out += word;
      word.clear();
    };
    for (char32_t c : all) {
      if (IsSpace(c)) {
        emit();
      } else {
        word.push_back(c);
      }
    }
    // The last word may have no white space after it to flush it.
    emit();
    return Utf32ToUtf8(out);
  }
  std::vector<int64_t> ids;
  for (const RecToken& t : tokens) ids.push_back(t.class_id);
  return DecodeClassIds(vocab, ids);
}

std::u32string TrimSpaces(const std::u32string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace tavix::vesk
