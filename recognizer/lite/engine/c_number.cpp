/*
 * Parses with strtod_l against a C locale object created once, on the first call.
 */
#include "recognizer/lite/engine/c_number.h"

#include <locale.h>
#include <stdlib.h>

namespace tavix::vesk {

double StrtodC(const char* text, char** end) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return strtod_l(text, end, c_locale);
}

}  // namespace tavix::vesk
