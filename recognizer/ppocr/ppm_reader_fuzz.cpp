// Fuzz target of the PPM reader: any byte string is read as a file; a bad one must end in the
// reader's error, never in a crash, a hang or an allocation the bytes cannot back.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "recognizer/ppocr/ppm_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    const tavix::Image image = tavix::detail::ReadPpm(in);
    if (image.rgb.size() != size_t(image.width) * size_t(image.height) * 3u) __builtin_trap();
  } catch (const std::runtime_error&) {
  } catch (const std::logic_error&) {
    // The header numbers' conversion errors (invalid_argument, out_of_range).
  }
  return 0;
}
