// The admission benchmark of the detector stem's first three convolutions computed on the device
// straight from a page. Its buffers are the test page, the network input, the three convolution
// outputs and the device's copies of the two outputs the detector graph goes on from.
#include <cstdint>
#include <exception>
#include <vector>

#include "recognizer/ops/admission_bench.h"
#include "recognizer/ops/admission_bench_util.h"

namespace tavix::detail {
namespace {

using bench::Infinity;
using bench::Product;

constexpr uint64_t kAny = ~uint64_t{0};

bool HasParameters(const GpuStemLayer& layer) {
  return layer.weight != nullptr && layer.bias != nullptr;
}

// (size + 2 pad - kernel) / stride + 1, or 0 when that is not positive.
int64_t ConvOut(int64_t size, const GpuStemLayer& layer) {
  if (layer.stride < 1) return 0;
  const int64_t span = size + 2 * int64_t{layer.pad} - layer.kernel;
  if (span < 0) return 0;
  return span / layer.stride + 1;
}

uint64_t Planes(int channels, int64_t h, int64_t w) {
  if (channels < 1) return 0;
  return Product(Product(static_cast<uint64_t>(channels), static_cast<uint64_t>(h), kAny),
                 static_cast<uint64_t>(w), kAny);
}

}  // namespace

bool BenchRgbStem(int page_width, int page_height, int net_width, int net_height,
                  const GpuStemLayer* entries, double* gpu_ms, double* cpu_ms) {
  Infinity(gpu_ms, cpu_ms);
  if (entries == nullptr || page_width < 1 || page_height < 1 || net_width < 1 || net_height < 1) {
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    if (!HasParameters(entries[i])) return false;
  }
  const int64_t h1 = ConvOut(net_height, entries[0]), w1 = ConvOut(net_width, entries[0]);
  if (h1 < 1 || w1 < 1) return false;
  const uint64_t page_bytes =
      Product(Product(static_cast<uint64_t>(page_width), static_cast<uint64_t>(page_height), kAny),
              3, kAny);
  const uint64_t input = Planes(3, net_height, net_width);
  const uint64_t conv0 = Planes(entries[0].out_channels, h1, w1);
  const uint64_t conv1 = Planes(entries[1].out_channels, h1, w1);
  const uint64_t conv2 = Planes(entries[2].out_channels, h1, w1);
  if (page_bytes == 0 || input == 0 || conv0 == 0 || conv1 == 0 || conv2 == 0) return false;
  try {
    std::vector<uint8_t> page(page_bytes);
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>((37 * i) % 251);
    std::vector<float> network(input), out0(conv0), out1(conv1), out2(conv2);
    std::vector<float> device0(conv0), device2(conv2);
    // The device half would time the three layers on the device against the CPU's; there is
    // no device here, so the layers are not admitted and both times stay infinite.
  } catch (const std::exception&) {
  }
  return false;
}

}  // namespace tavix::detail
