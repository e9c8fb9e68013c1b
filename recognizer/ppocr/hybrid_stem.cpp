/*
 * Runs the first convolutions of the text detector on the GPU directly from the page bytes, when
 * that was measured to be accurate and fast enough, and hands their outputs on as ready values.
 * The three admissions cover the whole stem, its first three convolutions or just the first one,
 * and follow one path: check the preconditions, describe the layers, derive the sizes, look up or
 * measure a decision, then run the real page. A false return means the span is not replaced,
 * whether through refusal, device failure or a standard exception. Decisions are shared across the
 * process in one locked cache per kind, and the measuring clock is shared too.
 */
#include "recognizer/ppocr/hybrid_stem.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "recognizer/kernels/convolution/convolution.h"
#include "recognizer/kernels/pooling/pooling.h"
#include "recognizer/ops/admission_bench.h"
#include "recognizer/ppocr/detect.h"
#include "recognizer/ppocr/detector_size.h"
#include "recognizer/ppocr/ocr_impl.h"
#include "recognizer/runtime/gpu_device.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

namespace k = kernels;
namespace sw = kernels::switches;

// Line and newline go out in a single fwrite, so that lines traced from several threads are not
// split.
void Trace(const std::string& line) {
  if (!k::SwitchPresent(sw::kHybridTrace)) return;
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// The admission's own preconditions: the hybrid backend, a valid page and its switch absent.
bool Offered(const Image& page, const OCR::Options& options, const k::Switch& disable) {
  return options.backend == Backend::Hybrid && ValidImage(page) && !k::SwitchPresent(disable);
}

// (size + 2 pad - kernel) / stride + 1; 0 when the kernel does not fit at all.
int ConvOut(int size, const StemConvDesc& d) {
  // A stride below 1 is refused here because it is the divisor further down.
  if (d.stride < 1) return 0;
  // Computed in 64 bits so that large sizes or pads cannot overflow int. Size 640 with kernel 3,
  // stride 2 and pad 1 gives a span of 639 and a result of 319 + 1 = 320.
  const int64_t span = int64_t{size} + 2 * int64_t{d.pad} - d.kernel;
  // Checked before dividing because division truncates toward zero: a span of -1 with stride 2
  // would otherwise yield 0 + 1 = 1.
  if (span < 0) return 0;
  return static_cast<int>(span / d.stride + 1);
}

// A size of 0 means not computed or not possible; the admissions refuse anything below 1.
struct Geometry {
  DetectorSize net;
  int h1 = 0, w1 = 0;  // Conv.0 to Conv.2
  int h2 = 0, w2 = 0;  // the stem's last convolution
};

// Leaves h2 and w2 at 0, since only the whole-stem admission has a last convolution to size.
Geometry GeometryOf(const Image& page, const OCR::Options& options, const StemConvDesc& conv0) {
  Geometry g;
  g.net = DetectorInputSize(page, options);
  if (g.net.width < 1 || g.net.height < 1) return g;
  g.h1 = ConvOut(g.net.height, conv0);
  g.w1 = ConvOut(g.net.width, conv0);
  return g;
}

// Conv.1 and Conv.2 keep Conv.0's size, which only a 2x2 stride-1 convolution padded below and
// to the right does; any other geometry is left to the graph.
bool KeepsSize(const StemConvDesc& d) { return d.kernel == 2 && d.stride == 1 && d.pad == 0; }

// The weight and bias pointers are borrowed from the description. The input channels are not part
// of it, so the caller passes the channels of the value feeding the layer.
GpuStemLayer Layer(const StemConvDesc& d, int in_channels) {
  return {d.weight, d.bias, in_channels, d.out_channels, d.kernel, d.stride, d.pad, d.relu};
}

size_t Planes(int channels, int h, int w) { return size_t(channels) * size_t(h) * size_t(w); }

// Allocated at full size up front, because the device writes through the data pointer and cannot
// grow the tensor.
Tensor Output(int channels, int h, int w) {
  return Tensor({1, channels, h, w}, std::vector<float>(Planes(channels, h, w), 0.0f));
}

// A decision key: the page size, the network size and the kind's own fields, with the device's
// value.
struct StemKey {
  // Four sizes come first, which leaves room for five fields of the kind's own; unused ones stay
  // 0.
  std::array<int32_t, 9> fields{};
  uint64_t device = 0;
  // Only chooses the hash bucket. Equality ignores it, so two keys that collide here are still
  // told apart by their fields and device.
  uint64_t bucket = 0;
  bool operator==(const StemKey& o) const { return fields == o.fields && device == o.device; }
};

struct StemKeyHash {
  size_t operator()(const StemKey& key) const { return static_cast<size_t>(key.bucket); }
};

// The sizes are part of the key because both timing and rounding are measured for them; another
// page size is measured anew. The list must hold at most five values, as it fills fields 4 to 8
// without a check. The first-convolution kind uses all five.
StemKey MakeKey(const Image& page, const DetectorSize& net, std::initializer_list<int32_t> rest,
                int32_t last_channels, uint64_t extra) {
  StemKey key;
  key.fields[0] = page.width;
  key.fields[1] = page.height;
  key.fields[2] = net.width;
  key.fields[3] = net.height;
  size_t i = 4;
  for (int32_t v : rest) key.fields[i++] = v;
  key.device = ActiveGpuDevice().DeviceKey();
  // Going through uint32_t keeps a negative value from being sign-extended over the upper half of
  // the hash.
  const auto u = [](int32_t v) { return uint64_t(uint32_t(v)); };
  uint64_t h = ((u(net.width) << 8) ^ u(last_channels)) << 8;
  h ^= u(page.width) * 1315423911ull;
  h ^= u(page.height) * 2654435761ull;
  h ^= u(net.height);
  // The extra value affects the bucket alone, so whatever must separate two decisions has to be in
  // fields as well, as the relu flag is.
  key.bucket = h ^ key.device ^ extra;
  return key;
}

// One admission kind's decisions: stored once per key, never changed, kept for the process.
struct DecisionCache {
  std::mutex mutex;
  std::unordered_map<StemKey, bool, StemKeyHash> selected;
};

// A key does not say which kind it belongs to, so each kind needs its own cache. The local static
// is constructed on first use, which C++ makes thread-safe.
DecisionCache& StemCache() {
  static DecisionCache cache;
  return cache;
}
DecisionCache& Conv012Cache() {
  static DecisionCache cache;
  return cache;
}
DecisionCache& Conv0Cache() {
  static DecisionCache cache;
  return cache;
}

// The stored decision, or (under the kind's lock, so a key is measured once) a new one.
template <class Measure>
bool Decide(DecisionCache& cache, const StemKey& key, Measure&& measure) {
  // Held during the measurement too, so pages of the same kind wait for it even when their keys
  // differ. The mutex is not recursive: a measure callable must not come back to Decide with the
  // same cache.
  std::lock_guard<std::mutex> lock(cache.mutex);
  const auto found = cache.selected.find(key);
  if (found != cache.selected.end()) return found->second;
  bool select = false;
  // A throwing measurement is stored as a refusal, so that key is not tried again in this process.
  try {
    select = measure();
  } catch (const std::exception&) {
    select = false;
  }
  cache.selected.emplace(key, select);
  return select;
}

// The covered layers of one admission, as the device and the CPU reference compute them.
struct Covered {
  GpuStemSpan span = GpuStemSpan::kConv0;
  std::vector<GpuStemLayer> layers;
  // In the same order as the output pointers given to RunLayers, which passes both arrays to the
  // device side by side.
  std::vector<size_t> counts;  // floats of each output
  // Read by Measure only, as is the label; the Conv.012 admission is benchmarked another way and
  // leaves both at their defaults.
  double tolerance = 0.0;
  const char* label = "";
  std::string last_name;
};

// The covered layers on the device, one output buffer per value the span produces.
bool RunLayers(const Covered& c, const Image& page, const DetectorSize& net,
               std::vector<float*> outputs) {
  // The description only borrows: page bytes, layers, counts and output pointers belong to the
  // arguments and stay valid until this function returns.
  GpuStemRun run;
  run.span = c.span;
  run.page = page.rgb.data();
  run.page_bytes = page.rgb.size();
  run.page_width = page.width;
  run.page_height = page.height;
  run.net_width = net.width;
  run.net_height = net.height;
  run.layers = c.layers.data();
  run.layer_count = static_cast<int>(c.layers.size());
  run.outputs = outputs.data();
  run.output_counts = c.counts.data();
  run.output_count = static_cast<int>(outputs.size());
  return ActiveGpuDevice().RunStem(run);
}

// Takes plain buffers for the measurement, while RunForPage does the same for the tensors of the
// real page.
bool DeviceRun(const Covered& c, const Image& page, const DetectorSize& net,
               std::vector<std::vector<float>>& outputs) {
  std::vector<float*> pointers;
  for (std::vector<float>& out : outputs) pointers.push_back(out.data());
  return RunLayers(c, page, net, std::move(pointers));
}

// Each buffer has its final size before its data pointer is taken, so the pointers stay valid over
// the repeated runs.
std::vector<std::vector<float>> Buffers(const Covered& c) {
  std::vector<std::vector<float>> buffers;
  for (size_t n : c.counts) buffers.emplace_back(n, 0.0f);
  return buffers;
}

int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Atomic because a test may swap the clock while another thread reads it. Relaxed order is enough,
// since nothing but the pointer itself is passed between them.
std::atomic<StemAdmissionClock> clock_in_use{&SteadyNanoseconds};

int64_t Now() { return clock_in_use.load(std::memory_order_relaxed)(); }

// The test page of the page's size: byte i is (37 i) mod 251.
Image TestPage(const Image& page) {
  // Fixed content makes the decision independent of what the first page happens to show. Byte 7,
  // for example, is 259 mod 251 = 8, and the values repeat after 251 bytes.
  Image test;
  test.width = page.width;
  test.height = page.height;
  test.rgb.resize(page.rgb.size());
  for (size_t i = 0; i < test.rgb.size(); ++i) test.rgb[i] = uint8_t((i * 37) % 251);
  return test;
}

// A warm-up device run on the test page, then three passes of the CPU reference against the
// device; admitted when every pass agrees within the tolerance and the device is at most 30%
// slower.
template <class CpuLayers>
bool Measure(const Covered& c, const Image& page, const OCR::Options& options,
             const DetectorSize& net, CpuLayers&& cpu_layers) {
  const Image test = TestPage(page);
  std::vector<std::vector<float>> device = Buffers(c), cpu = Buffers(c);
  // Not timed, so the device's first-use costs do not count against it. A failure here ends the
  // measurement before any CPU work.
  if (!DeviceRun(c, test, net, device)) return false;
  bool ok = true;
  double gpu_ms = 0.0, cpu_ms = 0.0;
  for (int pass = 0; pass < 3 && ok; ++pass) {
    const int64_t t0 = Now();
    // Preparing the input counts as CPU time because the device run also starts from the page
    // bytes and replaces that step.
    const Tensor input = PrepareDetectorInput(test, options);
    cpu_layers(input, cpu);
    const int64_t t1 = Now();
    const bool ran = DeviceRun(c, test, net, device);
    gpu_ms += double(Now() - t1) * 1e-6;
    cpu_ms += double(t1 - t0) * 1e-6;
    if (!ran) {
      ok = false;
      break;
    }
    double max_abs = 0.0;
    for (size_t o = 0; o < cpu.size(); ++o) {
      for (size_t i = 0; i < cpu[o].size(); ++i) {
        const double d = std::abs(double(device[o][i]) - double(cpu[o][i]));
        if (!(d <= max_abs)) max_abs = d;  // a NaN stays and fails the pass
      }
    }
    // The largest single difference over all outputs decides, and a pass over the tolerance ends
    // the loop.
    ok = max_abs <= c.tolerance;
    std::ostringstream line;
    line << "hybrid " << c.label << " max_abs=" << max_abs << " ok=" << (ok ? 1 : 0);
    Trace(line.str());
  }
  // The sums cover the same passes, so they can be compared directly: with 30 ms on the CPU, the
  // device is accepted up to 39 ms.
  const bool select = ok && gpu_ms <= cpu_ms * 1.3;
  std::ostringstream line;
  line << "hybrid " << c.label << " admission ok=" << (ok ? 1 : 0) << " gpu_ms=" << gpu_ms / 3
       << " cpu_ms=" << cpu_ms / 3 << " select=" << (select ? 1 : 0) << " name=" << c.last_name;
  Trace(line.str());
  return select;
}

// The stem on the CPU as its four layers, the reference of the stem admission.
void CpuStem(const DetStemDesc& d, const Geometry& g, const Tensor& input,
             std::vector<std::vector<float>>& out) {
  // The first convolution's output takes two ways, through the two 2x2 convolutions and through a
  // 2x2 max pooling, and the last convolution reads both results joined by channel.
  const int c0 = d.stem1.out_channels, c1 = d.stem2a.out_channels, c2 = d.stem2b.out_channels;
  const int h = g.net.height, w = g.net.width;
  // All four values share the size h1 x w1, which holds because the admission has already required
  // KeepsSize of both middle convolutions.
  std::vector<float> s0(Planes(c0, g.h1, g.w1)), s1(Planes(c1, g.h1, g.w1)),
      s2(Planes(c2, g.h1, g.w1)), pooled(Planes(c0, g.h1, g.w1));
  const StemConvDesc& e0 = d.stem1;
  k::Conv2d(s0.data(), input.data.data(), e0.weight, e0.bias, 3, c0, h, w, g.h1, g.w1, e0.kernel,
            e0.kernel, e0.stride, e0.stride, e0.pad, e0.pad, e0.relu);
  // Kernel 2, stride 1 and pad 0 are written as constants for the same reason.
  k::Conv2d(s1.data(), s0.data(), d.stem2a.weight, d.stem2a.bias, c0, c1, g.h1, g.w1, g.h1, g.w1, 2,
            2, 1, 1, 0, 0, d.stem2a.relu);
  k::Conv2d(s2.data(), s1.data(), d.stem2b.weight, d.stem2b.bias, c1, c2, g.h1, g.w1, g.h1, g.w1, 2,
            2, 1, 1, 0, 0, d.stem2b.relu);
  k::MaxPool2x2Same(pooled.data(), s0.data(), size_t(c0), g.h1, g.w1);
  // The pooled planes come first, then those of the second branch. The last convolution's weights
  // are laid out by input channel, so swapping the two would pair planes with the wrong weights.
  const float* inputs[2] = {pooled.data(), s2.data()};
  const int channels[2] = {c0, c2};
  const StemConvDesc& e3 = d.stem3;
  k::ConcatChannelConv2d(out[0].data(), inputs, channels, 2, e3.weight, e3.bias, e3.out_channels,
                         g.h1, g.w1, g.h2, g.w2, e3.kernel, e3.kernel, e3.stride, e3.stride, e3.pad,
                         e3.pad, e3.relu);
}

// A layer without a bias is refused along with one without weights.
bool HasParameters(const StemConvDesc& d) { return d.weight != nullptr && d.bias != nullptr; }

// The device run for the real page after an admitted decision.
bool RunForPage(const Covered& c, const Image& page, const DetectorSize& net,
                std::initializer_list<Tensor*> outputs) {
  std::vector<float*> pointers;
  // The tensors must be listed in the order of c.counts and already have their full size.
  for (Tensor* t : outputs) pointers.push_back(t->data.data());
  return RunLayers(c, page, net, std::move(pointers));
}

}  // namespace

// The widest admission: one device run replaces four convolutions, the pooling and the
// concatenation, and returns only the last output.
bool AdmitHybridRgbStem(const Image& page, const OCR::Options& options, const OnnxLite& det,
                        StemResult& result) {
  if (!Offered(page, options, sw::kDisableVulkanRgbStem)) return false;
  try {
    DetStemDesc d;
    if (!DescribeDetStem(det, d) || !HasParameters(d.stem1) || !HasParameters(d.stem2a) ||
        !HasParameters(d.stem2b) || !HasParameters(d.stem3)) {
      Trace("hybrid RGB+stem parse failed");
      return false;
    }
    Geometry g = GeometryOf(page, options, d.stem1);
    // Sized from the first convolution's output, as the layers between keep that size. If both
    // strided layers have kernel 3, stride 2 and pad 1, a height of 640 becomes 320 and then 160.
    g.h2 = ConvOut(g.h1, d.stem3);
    g.w2 = ConvOut(g.w1, d.stem3);
    if (g.h1 < 1 || g.w1 < 1 || g.h2 < 1 || g.w2 < 1 || !KeepsSize(d.stem2a) ||
        !KeepsSize(d.stem2b)) {
      return false;
    }
    Covered c;
    c.span = GpuStemSpan::kStem;
    // Each layer's input channels are the previous layer's outputs, starting from 3 for the image.
    // The last layer takes concat_channels instead, because it reads both branches.
    c.layers = {Layer(d.stem1, 3), Layer(d.stem2a, d.stem1.out_channels),
                Layer(d.stem2b, d.stem2a.out_channels), Layer(d.stem3, d.concat_channels)};
    c.counts = {Planes(d.stem3.out_channels, g.h2, g.w2)};
    c.tolerance = 0.025;
    c.label = "RGB+stem";
    c.last_name = d.stem3.output;
    const StemKey key = MakeKey(
        page, g.net,
        {d.stem1.out_channels, d.stem2a.out_channels, d.stem2b.out_channels, d.stem3.out_channels},
        d.stem3.out_channels, 0);
    // Capturing by reference is fine here, as Decide calls the lambda before it returns and does
    // not keep it.
    const bool select = Decide(StemCache(), key, [&] {
      return Measure(c, page, options, g.net,
                     [&](const Tensor& input, std::vector<std::vector<float>>& out) {
                       CpuStem(d, g, input, out);
                     });
    });
    if (!select) return false;
    // The measurement ran on the test page, so the real page needs its own run even right after a
    // fresh decision.
    Tensor output = Output(d.stem3.out_channels, g.h2, g.w2);
    if (!RunForPage(c, page, g.net, {&output})) return false;
    // Filled in after the device run has succeeded, so a failed run leaves the caller's result as
    // it was.
    result.output = std::move(output);
    result.output_name = d.stem3.output;
    // Names the inner outputs that were computed on the device but not brought back.
    result.skipped = {d.stem1.output, d.stem2a.output, d.stem2b.output};
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Stops before the last convolution. The first convolution's output is returned as well as the
// third's, because the pooling branch still has to read it on the CPU; the second's is only named.
bool AdmitHybridRgbConv012(const Image& page, const OCR::Options& options, const OnnxLite& det,
                           Conv012Result& result) {
  if (!Offered(page, options, sw::kDisableVulkanRgbConv012)) return false;
  try {
    DetStemDesc d;
    if (!DescribeDetStem(det, d) || !HasParameters(d.stem1) || !HasParameters(d.stem2a) ||
        !HasParameters(d.stem2b)) {
      return false;
    }
    const Geometry g = GeometryOf(page, options, d.stem1);
    if (g.h1 < 1 || g.w1 < 1 || !KeepsSize(d.stem2a) || !KeepsSize(d.stem2b)) return false;
    Covered c;
    c.span = GpuStemSpan::kConv012;
    c.layers = {Layer(d.stem1, 3), Layer(d.stem2a, d.stem1.out_channels),
                Layer(d.stem2b, d.stem2a.out_channels)};
    // The first and third outputs, matching the order of conv0 and conv2 in the page run below.
    c.counts = {Planes(d.stem1.out_channels, g.h1, g.w1),
                Planes(d.stem2b.out_channels, g.h1, g.w1)};
    const StemKey key =
        MakeKey(page, g.net, {d.stem1.out_channels, d.stem2a.out_channels, d.stem2b.out_channels},
                d.stem2b.out_channels, 0);
    // Here BenchRgbStem decides from the sizes and layers alone, and its verdict is cached like
    // the others.
    const bool select = Decide(Conv012Cache(), key, [&] {
      double gpu_ms = 0.0, cpu_ms = 0.0;
      const bool admitted = BenchRgbStem(page.width, page.height, g.net.width, g.net.height,
                                         c.layers.data(), &gpu_ms, &cpu_ms);
      std::ostringstream line;
      line << "hybrid RGB+Conv.012 admission gpu_ms=" << gpu_ms << " cpu_ms=" << cpu_ms
           << " select=" << (admitted ? 1 : 0);
      Trace(line.str());
      return admitted;
    });
    if (!select) return false;
    Tensor conv0 = Output(d.stem1.out_channels, g.h1, g.w1);
    Tensor conv2 = Output(d.stem2b.out_channels, g.h1, g.w1);
    if (!RunForPage(c, page, g.net, {&conv0, &conv2})) return false;
    result.conv0 = std::move(conv0);
    result.conv2 = std::move(conv2);
    result.names = {d.stem1.output, d.stem2a.output, d.stem2b.output};
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The narrowest admission: a single convolution, which needs no particular kernel or stride as
// long as its output is not empty.
bool AdmitHybridRgbConv0(const Image& page, const OCR::Options& options, const OnnxLite& det,
                         Tensor& output, std::string& name) {
  if (!Offered(page, options, sw::kDisableVulkanRgbConv)) return false;
  try {
    StemConvDesc d;
    // The graph input is left as a placeholder, so a second reader of it would read that.
    const Graph* graph = det.IsLoaded() ? &det.impl().graph : nullptr;
    // The order of the tests matters: the graph is dereferenced only after the null check, and its
    // first input is looked up only once the stem has been recognised.
    if (graph == nullptr || !DescribeRgbStem(*graph, d) || !HasParameters(d) ||
        CountReads(*graph, graph->inputs[0]) != 1) {
      Trace("hybrid RGB+Conv.0 parse failed");
      return false;
    }
    const Geometry g = GeometryOf(page, options, d);
    if (g.h1 < 1 || g.w1 < 1) return false;
    Covered c;
    c.span = GpuStemSpan::kConv0;
    c.layers = {Layer(d, 3)};
    c.counts = {Planes(d.out_channels, g.h1, g.w1)};
    c.tolerance = 0.08;
    c.label = "RGB+Conv.0";
    c.last_name = d.output;
    // Kernel, stride, pad and relu are in the key here, since this kind accepts any of them and
    // each can change the outcome.
    const StemKey key =
        MakeKey(page, g.net, {d.out_channels, d.kernel, d.stride, d.pad, d.relu ? 1 : 0},
                d.out_channels, d.relu ? 1 : 0);
    const bool select = Decide(Conv0Cache(), key, [&] {
      return Measure(c, page, options, g.net,
                     [&](const Tensor& input, std::vector<std::vector<float>>& out) {
                       k::Conv2d(out[0].data(), input.data.data(), d.weight, d.bias, 3,
                                 d.out_channels, g.net.height, g.net.width, g.h1, g.w1, d.kernel,
                                 d.kernel, d.stride, d.stride, d.pad, d.pad, d.relu);
                     });
    });
    if (!select) return false;
    Tensor computed = Output(d.out_channels, g.h1, g.w1);
    if (!RunForPage(c, page, g.net, {&computed})) return false;
    output = std::move(computed);
    name = d.output;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A null clock selects the steady clock again, and the returned one lets a test restore what was
// there. Decisions already cached stay, so a key measured earlier is not measured again under the
// new clock.
StemAdmissionClock SetStemAdmissionClockForTest(StemAdmissionClock clock) noexcept {
  return clock_in_use.exchange(clock != nullptr ? clock : &SteadyNanoseconds);
}

namespace {
// A single zero, which marks a name as present without carrying the real data.
Tensor Placeholder() { return Tensor({1}, std::vector<float>(1, 0.0f)); }
}  // namespace

// Takes the result by value so that the large tensors can be moved into the map. An entry that
// already exists under a name is kept, because emplace does not overwrite.
void SeedConv012Values(std::unordered_map<std::string, Tensor>& values, Conv012Result result) {
  values.emplace(result.names[0], std::move(result.conv0));
  // The second convolution's output never left the device, so it gets a placeholder, and none when
  // it has no name.
  if (!result.names[1].empty()) values.emplace(result.names[1], Placeholder());
  values.emplace(result.names[2], std::move(result.conv2));
  values.emplace("x", Placeholder());
}

// The single-convolution counterpart: one real value under its graph name and a placeholder for
// the input.
void SeedConv0Values(std::unordered_map<std::string, Tensor>& values, Tensor output,
                     const std::string& name) {
  values.emplace(name, std::move(output));
  values.emplace("x", Placeholder());
}

}  // namespace tavix::detail
