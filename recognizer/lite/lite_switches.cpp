#include "recognizer/lite/lite_switches.h"

#include <cstdlib>

#include "recognizer/lite/engine/c_number.h"

namespace tavix::vesk {

std::optional<std::string> LiteSwitchValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> VeskInt8IsaSwitch() { return LiteSwitchValue("DIRUV_VESK_INT8_ISA"); }

bool VeskDebugAllocOn() { return LiteSwitchValue("DIRUV_VESK_DEBUG_ALLOC").has_value(); }

bool VeskProfileOn() {
  static const bool on = LiteSwitchValue("DIRUV_VESK_PROFILE").has_value();
  return on;
}

bool VeskProfileFineOn() { return LiteSwitchValue("DIRUV_VESK_PROFILE_FINE").has_value(); }

bool VeskNoFuseOn() {
  static const bool on = LiteSwitchValue("DIRUV_VESK_NOFUSE").has_value();
  return on;
}

const std::string& VeskDumpFolder() {
  static const std::string folder = LiteSwitchValue("DIRUV_VESK_DUMP").value_or("");
  return folder;
}

std::optional<std::string> LiteDumpPrefix() { return LiteSwitchValue("DIRUV_LITE_DUMP"); }

std::optional<std::string> VeskInt8Switch() { return LiteSwitchValue("DIRUV_VESK_INT8"); }

bool VeskWinogradOn() { return LiteSwitchValue("DIRUV_VESK_WINO").has_value(); }

bool VeskProfileSetNow() { return LiteSwitchValue("DIRUV_VESK_PROFILE").has_value(); }

bool LiteProfOn() { return LiteSwitchValue("DIRUV_LITE_PROF").has_value(); }

bool VeskBoxRoundOn() {
  const std::optional<std::string> value = LiteSwitchValue("DIRUV_VESK_BOX_ROUND");
  return !(value && *value == "0");
}

bool LitePipelineOff() {
  const std::optional<std::string> value = LiteSwitchValue("DIRUV_LITE_PIPELINE");
  return value && !value->empty() && (*value)[0] == '0';
}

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
    if (end == p) break;
    *fields[k] = v;
    p = end;
  }
  return s;
}

const LiteBucketSettings& LiteBuckets() {
  static const LiteBucketSettings settings = [] {
    const std::optional<std::string> text = LiteSwitchValue("DIRUV_LITE_BUCKET");
    return text ? ParseLiteBuckets(text->c_str()) : LiteBucketSettings();
  }();
  return settings;
}

}  // namespace tavix::vesk
