// The small JSON reader of a lite model folder's meta.json and of the vocabulary documents held
// in it as strings. It reads a superset of JSON (a number is any run of "+-.eE" and digits, an
// unknown escape gives its letter), keeps object members in key order, and words every syntax
// error as one message with the byte position. Values are read by the member the caller asks
// for; a value of another type gives that member's empty state.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace tavix::vesk {

struct MetaValue {
  enum Type : int { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

  Type type = Null;
  double number = 0.0;
  bool boolean = false;
  std::string string;
  std::vector<MetaValue> array;
  std::map<std::string, MetaValue> object;

  // Throws "meta.json: missing key <key>" when absent or when this is not an Object.
  MetaValue& At(const std::string& key);
  const MetaValue& At(const std::string& key) const;
};

class MetaJsonParser {
 public:
  // Containers nested deeper than this fail as a parse error, so a hostile file cannot run the
  // recursive descent off the stack.
  static constexpr int kMaxDepth = 512;

  explicit MetaJsonParser(const std::string* text) : text_(text) {}

  // Parses one value from pos() and leaves pos() just after it; text after it is not looked at.
  void ParseValue(MetaValue& out);
  [[noreturn]] void Fail() const;
  size_t pos() const { return pos_; }

 private:
  void Skip();
  void ParseObject(MetaValue& out);
  void ParseArray(MetaValue& out);
  void ParseString(MetaValue& out);
  void ParseNumber(MetaValue& out);
  unsigned long ReadHex4();
  bool StartsWith(const char* word) const;

  const std::string* text_;
  size_t pos_ = 0;
  int depth_ = 0;
};

// Parses a whole document (meta.json or a vocabulary) from position 0.
MetaValue ParseMetaJson(const std::string& text);

struct LiteVocab {
  std::vector<std::string> chars;
  std::vector<std::u32string> codepoints;
  bool has_multi_codepoint = false;
  // Class id (entry index + 1, class 0 being the CTC blank) of the entry " ", or -1.
  int space_class = -1;
};

// Parses text as a vocabulary document ({"blank": 0, "chars": [...]}) and appends its entries.
void LoadVocab(LiteVocab& vocab, const std::string& text);

}  // namespace tavix::vesk
