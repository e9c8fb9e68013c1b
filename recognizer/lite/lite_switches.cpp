#include "recognizer/lite/lite_switches.h"

#include <cstdlib>

namespace tavix::vesk {

std::optional<std::string> LiteSwitchValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> VeskInt8IsaSwitch() { return LiteSwitchValue("DIRUV_VESK_INT8_ISA"); }

bool VeskDebugAllocOn() { return LiteSwitchValue("DIRUV_VESK_DEBUG_ALLOC").has_value(); }

}  // namespace tavix::vesk
