/*
 * Reads the engine's environment switches and turns their text into flags, strings or numbers.
 * Every reader goes through LiteSwitchValue, which keeps "not set" apart from "set but empty".
 * Readers with a function-local static fix their answer at the first call in the process; the rest
 * look again at each call and follow later changes.
 */
#include "recognizer/lite/lite_switches.h"

#include "recognizer/lite/engine/c_number.h"

namespace tavix::vesk {

namespace switches = detail::kernels::switches;

// Returns a copy, so the result stays valid if the environment changes later.
std::optional<std::string> LiteSwitchValue(const Switch& s) {
  const char* value = SwitchText(s);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> VeskInt8IsaSwitch() { return LiteSwitchValue(switches::kVeskInt8Isa); }

bool VeskDebugAllocOn() { return LiteSwitchValue(switches::kVeskDebugAlloc).has_value(); }

bool VeskProfileOn() {
  // Fixed at the first call; VeskProfileSetNow reads the same switch afresh.
  static const bool on = LiteSwitchValue(switches::kVeskProfile).has_value();
  return on;
}

bool VeskProfileFineOn() { return LiteSwitchValue(switches::kVeskProfileFine).has_value(); }

bool VeskNoFuseOn() {
  static const bool on = LiteSwitchValue(switches::kVeskNoFuse).has_value();
  return on;
}

const std::string& VeskDumpFolder() {
  // A variable set to nothing gives the same empty folder as an unset one. The reference stays
  // valid until the process exits.
  static const std::string folder = LiteSwitchValue(switches::kVeskDump).value_or("");
  return folder;
}

std::optional<std::string> LiteDumpPrefix() { return LiteSwitchValue(switches::kLiteDump); }

std::optional<std::string> VeskInt8Switch() { return LiteSwitchValue(switches::kVeskInt8); }

bool VeskWinogradOn() { return LiteSwitchValue(switches::kVeskWino).has_value(); }

bool VeskProfileSetNow() { return LiteSwitchValue(switches::kVeskProfile).has_value(); }

bool LiteProfOn() { return LiteSwitchValue(switches::kLiteProf).has_value(); }

bool VeskBoxRoundOn() {
  const std::optional<std::string> value = LiteSwitchValue(switches::kVeskBoxRound);
  return !(value && *value == "0");
}

bool LitePipelineOff() {
  const std::optional<std::string> value = LiteSwitchValue(switches::kLitePipeline);
  // The emptiness test comes before the first character is read, so an empty value leaves the
  // overlap on.
  return value && !value->empty() && (*value)[0] == '0';
}

// Fields are read left to right and parsing stops at the first that fails: "2,32" gives 2, 32 and
// the default 40960, while "1.5,,100" sets only the ratio and never reaches the 100.
LiteBucketSettings ParseLiteBuckets(const char* text) {
  LiteBucketSettings s;
  double* fields[3] = {&s.ratio, &s.lines, &s.budget};
  const char* p = text;
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      if (*p != ',') break;
      ++p;
    }
    char* end = nullptr;
    const double v = StrtodC(p, &end);
    // Leaving before the store is what keeps the field's default.
    if (end == p) break;
    *fields[k] = v;
    p = end;
  }
  return s;
}

const LiteBucketSettings& LiteBuckets() {
  static const LiteBucketSettings settings = [] {
    const std::optional<std::string> text = LiteSwitchValue(switches::kLiteBucket);
    return text ? ParseLiteBuckets(text->c_str()) : LiteBucketSettings();
  }();
  return settings;
}

}  // namespace tavix::vesk
