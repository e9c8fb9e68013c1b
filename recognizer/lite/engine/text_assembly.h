// Recognised tokens to text: class ids decoded through a vocabulary, the CJK recogniser's text
// tokens joined with normalised spacing, white space trimmed, and the space-token rule the
// splitting of lines relies on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recognizer/lite/engine/meta_json.h"

namespace tavix::vesk {

// One decoded character and the image column of its time step's centre.
struct RecToken {
  double x = 0.0;
  bool is_text = false;  // the CJK recogniser's tokens carry their code points
  int64_t class_id = 0;  // the plain recogniser's tokens carry their class id
  std::u32string text;
};

// The recognition of one line: text, mean probability of its emitted tokens, the tokens.
struct RecResult {
  std::string text;
  double score = 0.0;
  std::vector<RecToken> tokens;
};

// A text token is a space when its text is not empty and all white space; a class-id token
// when its id is the vocabulary's space class.
bool IsSpaceToken(const RecToken& token, const LiteVocab& vocab);

// Text tokens joined with single spaces between words; class-id tokens decoded through vocab.
std::string TokensToText(const std::vector<RecToken>& tokens, const LiteVocab& vocab);
std::string DecodeClassIds(const LiteVocab& vocab, const std::vector<int64_t>& ids);
std::u32string TrimSpaces(const std::u32string& text);

}  // namespace tavix::vesk
