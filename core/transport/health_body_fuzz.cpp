// The health probe's body from any bytes: healthy is decided by the first JSON value alone, so
// whatever follows a healthy body leaves it healthy, and a healthy body opens an object.
#include <cstddef>
#include <cstdint>

#include "core/base/bytes.h"
#include "core/base/fuzz_check.h"
#include "core/transport/health_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using norvalet::Bytes;
  using norvalet::ByteView;
  using norvalet::transport::detail::HealthBodyOK;
  const ByteView body(data, size);
  if (!HealthBodyOK(body)) return 0;

  size_t first = 0;
  while (first < size && (data[first] == ' ' || data[first] == '\t' || data[first] == '\n' ||
                          data[first] == '\r')) {
    ++first;
  }
  NORVALET_FUZZ_CHECK(first < size && data[first] == '{');

  Bytes twice(body.begin(), body.end());
  twice.insert(twice.end(), body.begin(), body.end());
  NORVALET_FUZZ_CHECK(HealthBodyOK(twice));
  Bytes trailing(body.begin(), body.end());
  for (uint8_t b : {uint8_t{'}'}, uint8_t{0}, uint8_t{0xff}}) trailing.push_back(b);
  NORVALET_FUZZ_CHECK(HealthBodyOK(trailing));
  return 0;
}
