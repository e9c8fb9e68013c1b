#include "recognizer/lite/engine/meta_json.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "recognizer/lite/engine/c_number.h"
#include "recognizer/lite/engine/utf8.h"

namespace tavix::vesk {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

bool IsNumberByte(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The standard base-16 string-to-unsigned conversion of four characters: leading white space, a
// sign and a "0x" prefix are taken, and fewer digits are enough. The invalid-argument text is
// the one callers of the engine have always seen, not this library's own wording.
unsigned long StoulHex(const char* p, size_t n) {
  size_t i = 0;
  while (i < n && (p[i] == ' ' || (p[i] >= '\t' && p[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < n && (p[i] == '+' || p[i] == '-')) {
    negative = p[i] == '-';
    ++i;
  }
  // The prefix counts only when a hex digit follows it. "0x1F" gives 31, but in "0xZZ" the 0 is
  // the whole number and the x ends it.
  if (i + 2 < n && p[i] == '0' && (p[i + 1] == 'x' || p[i + 1] == 'X') && HexDigit(p[i + 2]) >= 0) {
    i += 2;
  }
  unsigned long value = 0;
  size_t digits = 0;
  for (; i < n && HexDigit(p[i]) >= 0; ++i, ++digits) value = value * 16 + HexDigit(p[i]);
  if (digits == 0) throw std::invalid_argument("invalid stoul argument");
  return negative ? 0ul - value : value;
}

}  // namespace

MetaValue& MetaValue::At(const std::string& key) {
  auto it = object.find(key);
  if (type != Object || it == object.end()) {
    throw std::runtime_error("meta.json: missing key " + key);
  }
  return it->second;
}

const MetaValue& MetaValue::At(const std::string& key) const {
  // Dropping const is sound because the lookup changes nothing, and the result goes back out as
  // const.
  return const_cast<MetaValue&>(*this).At(key);
}

void MetaJsonParser::Fail() const {
  throw std::runtime_error("meta.json: parse error at " + std::to_string(pos_));
}

void MetaJsonParser::Skip() {
  while (pos_ < text_->size() && IsSpace((*text_)[pos_])) ++pos_;
}

bool MetaJsonParser::StartsWith(const char* word) const {
  const size_t n = std::strlen(word);
  // compare() cuts its range at the end of the text, so a tail such as "tru" is simply unequal. It
  // would throw if pos_ were past the end, which ParseValue rules out beforehand.
  return text_->compare(pos_, n, word) == 0 && pos_ + n <= text_->size();
}

void MetaJsonParser::ParseValue(MetaValue& out) {
  Skip();
  if (pos_ >= text_->size()) Fail();
  const char c = (*text_)[pos_];
  out = MetaValue();
  if (c == '{' || c == '[') {
    // With kMaxDepth at 512, the 512th nested container still parses and the 513th fails. After a
    // failure depth_ is not wound back, so the parser cannot be used again.
    if (depth_ >= kMaxDepth) Fail();
    ++depth_;
    if (c == '{') {
      ParseObject(out);
    } else {
      ParseArray(out);
    }
    --depth_;
  } else if (c == '"') {
    ParseString(out);
  } else if (StartsWith("true")) {
    out.type = MetaValue::Bool;
    out.boolean = true;
    pos_ += 4;
  } else if (StartsWith("false")) {
    out.type = MetaValue::Bool;
    pos_ += 5;
  } else if (StartsWith("null")) {
    pos_ += 4;
  } else {
    // Any other first byte ends up here too, and fails because it starts no run of number bytes.
    ParseNumber(out);
  }
}

void MetaJsonParser::ParseObject(MetaValue& out) {
  out.type = MetaValue::Object;
  ++pos_;
  Skip();
  if (pos_ < text_->size() && (*text_)[pos_] == '}') {
    ++pos_;
    return;
  }
  for (;;) {
    Skip();
    MetaValue key;
    // A key is parsed as a full value and its type checked afterwards. After a trailing comma, as
    // in {"a":1,}, this call meets the '}' and fails at position 7.
    ParseValue(key);
    if (key.type != MetaValue::String) Fail();
    Skip();
    if (pos_ >= text_->size()) Fail();
    // The position has already moved past the byte when this fails: {"a" 1} reports 6, although
    // the unexpected 1 is at 5.
    if ((*text_)[pos_++] != ':') Fail();
    MetaValue value;
    ParseValue(value);
    // A repeated key keeps its last value.
    out.object[key.string] = std::move(value);
    Skip();
    if (pos_ >= text_->size()) Fail();
    const char next = (*text_)[pos_++];
    if (next == '}') return;
    if (next != ',') Fail();
  }
}

void MetaJsonParser::ParseArray(MetaValue& out) {
  out.type = MetaValue::Array;
  ++pos_;
  Skip();
  if (pos_ < text_->size() && (*text_)[pos_] == ']') {
    ++pos_;
    return;
  }
  for (;;) {
    out.array.emplace_back();
    // The element is parsed in place. The reference stays valid because nested arrays grow their
    // own vectors, not this one.
    ParseValue(out.array.back());
    Skip();
    if (pos_ >= text_->size()) Fail();
    const char next = (*text_)[pos_++];
    if (next == ']') return;
    if (next != ',') Fail();
  }
}

unsigned long MetaJsonParser::ReadHex4() {
  // pos_ never exceeds the size here, so the unsigned subtraction cannot wrap.
  if (text_->size() - pos_ < 4) Fail();
  const unsigned long value = StoulHex(text_->data() + pos_, 4);
  // Moves on by four characters even when the conversion stopped earlier.
  pos_ += 4;
  return value;
}

void MetaJsonParser::ParseString(MetaValue& out) {
  out.type = MetaValue::String;
  ++pos_;
  const std::string& text = *text_;
  // An unclosed string, or a backslash as the last byte, ends at the end of the text; whatever
  // encloses the string then fails where it needs its next byte.
  while (pos_ < text.size() && text[pos_] != '"') {
    const char c = text[pos_++];
    if (c != '\\') {
      out.string.push_back(c);
      continue;
    }
    if (pos_ >= text.size()) break;
    const char e = text[pos_++];
    switch (e) {
      case 'b':
        out.string.push_back('\b');
        break;
      case 'f':
        out.string.push_back('\f');
        break;
      case 'n':
        out.string.push_back('\n');
        break;
      case 'r':
        out.string.push_back('\r');
        break;
      case 't':
        out.string.push_back('\t');
        break;
      case 'u': {
        uint32_t code = static_cast<uint32_t>(ReadHex4());
        if (code >= 0xD800 && code <= 0xDBFF && text.size() - pos_ >= 2 && text[pos_] == '\\' &&
            text[pos_ + 1] == 'u') {
          pos_ += 2;
          const uint32_t lo = static_cast<uint32_t>(ReadHex4());
          // Joins a surrogate pair: D83D DE00 gives 0x3D * 0x400 + 0x200 + 0x10000 = 0x1F600.
          code = (code - 0xD800) * 0x400 + (lo - 0xDC00) + 0x10000;
        }
        AppendUtf8(out.string, code);
        break;
      }
      // Covers the escaped quote, backslash and slash, which stand for themselves.
      default:
        out.string.push_back(e);
        break;
    }
  }
  if (pos_ < text.size()) ++pos_;
}

void MetaJsonParser::ParseNumber(MetaValue& out) {
  const size_t start = pos_;
  while (pos_ < text_->size() && IsNumberByte((*text_)[pos_])) ++pos_;
  if (pos_ == start) Fail();
  out.type = MetaValue::Number;
  // The run is copied so that the conversion sees a terminated string and cannot read on into the
  // text after it.
  out.number = StrtodC(text_->substr(start, pos_ - start).c_str(), nullptr);
}

MetaValue ParseMetaJson(const std::string& text) {
  MetaJsonParser parser(&text);
  MetaValue root;
  parser.ParseValue(root);
  return root;
}

void LoadVocab(LiteVocab& vocab, const std::string& text) {
  const MetaValue root = ParseMetaJson(text);
  // NaN is not 0 either, so the comparison is written to refuse it.
  if (!(root.At("blank").number == 0.0)) {
    throw std::runtime_error("only blank=0 vocabularies are supported");
  }
  for (const MetaValue& entry : root.At("chars").array) {
    // An entry that is not a string is added as an empty one, which keeps the class ids of later
    // entries in step.
    vocab.chars.push_back(entry.string);
    vocab.codepoints.push_back(Utf8ToUtf32(entry.string));
    if (vocab.codepoints.back().size() > 1) vocab.has_multi_codepoint = true;
    if (entry.string == " " && vocab.space_class < 0) {
      // The entry is already in the list, so the size is its index plus 1: in ["a", " "] the space
      // gets class 2. Only the first " " counts.
      vocab.space_class = static_cast<int>(vocab.chars.size());
    }
  }
}

}  // namespace tavix::vesk
