// The four character tables of the lite engine's text handling, as sorted, disjoint, inclusive
// code-point ranges of the Unicode 15.1 database (generated: gen_unicode_tables.py).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavix::vesk {

struct CodeRange {
  uint32_t first;
  uint32_t last;
};

struct CodeRangeTable {
  const CodeRange* ranges;
  size_t size;
};

extern const CodeRangeTable LetterClass;  // general categories Lu, Ll, Lt, Lm, Lo
extern const CodeRangeTable SpaceClass;   // white space and the information separators
extern const CodeRangeTable DigitClass;   // numeric type Decimal or Digit
extern const CodeRangeTable UpperClass;   // the Uppercase property

bool InClass(const CodeRangeTable& table, uint32_t c);

}  // namespace tavix::vesk
