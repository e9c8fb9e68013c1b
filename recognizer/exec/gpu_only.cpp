// The GPU-only executor and its recorded replays, as far as a model reaches them: every entry
// takes the model mutex (gpu_mutex) and asks the device context first; the run behind that
// question, which records and replays the graphs, is gpu_only_run.cpp.
#include "recognizer/exec/gpu_only.h"

#include <mutex>
#include <utility>

#include "recognizer/exec/onnx_lite.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

namespace k = kernels;
namespace sw = kernels::switches;

bool DeviceReady() { return ActiveGpuDevice().Available(); }

// The reference is reset after the release, so a second call on the same variable finds it invalid
// and does nothing. Calling this on a reference that was never filled is therefore fine too.
void Release(GpuBufferRef& buffer) {
  if (buffer.valid()) ActiveGpuDevice().Release(buffer);
  buffer = {};
}

}  // namespace

// Holds a borrowed pointer, one per thread, null outside a batch replay. RunBatchReplay points it
// at its caller's vector for the length of one recording, so calls on different threads never see
// each other's widths.
const std::vector<int32_t>*& CurrentBatchWidths() {
  thread_local const std::vector<int32_t>* widths = nullptr;
  return widths;
}

std::vector<int32_t>& LastOutputWidths() {
  thread_local std::vector<int32_t> widths;
  return widths;
}

// Needs the raw classes, blanks included, since a blank between two equal classes makes the second
// one count again. Classes 5 5 0 5 keep the probabilities of the first and last step and zero the
// two in between. Starting from -1 for each row keeps the last class of one image from turning the
// first step of the next into a repeat.
void MarkBlanksAndRepeats(CtcOutput& out) {
  for (int32_t b = 0; b < out.batch; ++b) {
    int32_t previous = -1;
    for (int32_t t = 0; t < out.steps; ++t) {
      const size_t i = size_t(b) * size_t(out.steps) + size_t(t);
      const int32_t index = out.classes[i];
      if (index == 0 || index == previous) out.probs[i] = 0.0f;
      previous = index;
    }
  }
}

// The terminal CTC results a replay graph's recording computed, unmarked; false when a
// download fails.
bool DownloadGraphCtc(const GpuReplayGraph& g, CtcOutput& out) {
  GpuDevice& device = ActiveGpuDevice();
  const size_t n = size_t(g.batch) * size_t(g.steps);
  // The class indices come off the device as floats and are converted below; a float holds
  // integers exactly up to 2^24.
  std::vector<float> indices(n);
  out.batch = g.batch;
  out.steps = g.steps;
  out.probs.assign(n, 0.0f);
  if (!device.Download(g.ctc_index, indices.data(), n) ||
      !device.Download(g.ctc_prob, out.probs.data(), n)) {
    return false;
  }
  out.classes.assign(n, 0);
  for (size_t i = 0; i < n; ++i) out.classes[i] = static_cast<int32_t>(indices[i]);
  return true;
}

// Consumes `outputs`: on each path, failures included, the buffers are released and their
// references reset, so the caller has nothing left to free. `out` is replaced only once the
// results are complete, or emptied when neither way of reading them works.
bool CtcFromDeviceOutput(GpuValueMap& outputs, const std::vector<GpuReplayGraph>& graphs,
                         CtcOutput& out) {
  GpuDevice& device = ActiveGpuDevice();
  if (outputs.size() != 1) {
    for (auto& [name, value] : outputs) Release(value.buffer);
    return false;
  }
  GpuTensorDesc& value = outputs.begin()->second;
  const std::vector<int64_t>& s = value.shape;
  // Each dimension is bounded before the product is formed, so s[0] * s[1] stays below 2^62 and
  // cannot overflow; the && and || order matters here. The product is limited as well because it
  // is the number of steps read back.
  if (s.size() != 3 || s[0] <= 0 || s[1] <= 0 || s[2] <= 0 || s[0] > INT32_MAX ||
      s[1] > INT32_MAX || s[2] > INT32_MAX || s[0] * s[1] > INT32_MAX) {
    Release(value.buffer);
    return false;
  }
  const int32_t B = int32_t(s[0]), T = int32_t(s[1]), C = int32_t(s[2]);
  const size_t n = size_t(B) * size_t(T);
  CtcOutput local;
  local.batch = B;
  local.steps = T;
  local.classes.assign(n, 0);
  local.probs.assign(n, 0.0f);
  bool filled = false;
  for (const GpuReplayGraph& g : graphs) {
    // The buffer id ties the output to the graph that produced it, and the dimensions must agree
    // as well. The first match ends the search even if its download fails; the top-1 pass over the
    // output below then takes over.
    if (g.output.id != value.buffer.id || !g.ctc_index.valid() || !g.ctc_prob.valid() ||
        g.batch != B || g.steps != T || g.classes != C) {
      continue;
    }
    // Read into a separate object, so a failed download leaves the arrays of `local` at the size
    // Top1 writes into.
    CtcOutput read;
    filled = DownloadGraphCtc(g, read);
    if (filled) local = std::move(read);
    break;
  }
  if (!filled) {
    filled = device.Top1(value.buffer, local.classes.data(), local.probs.data(), B, T, C);
  }
  // Only now can the buffer go, because Top1 reads from it.
  Release(value.buffer);
  if (!filled) {
    out = CtcOutput();
    return false;
  }
  MarkBlanksAndRepeats(local);
  out = std::move(local);
  return true;
}

// Checks everything before changing `local`. There must be one length per width, each from 1 to
// the step count, so an empty list of lengths is refused for a non-empty batch. Offsets are spaced
// by the full step count and not by the lengths: with 40 steps, three images start at 0, 40 and
// 80.
bool AcceptBatchReplay(CtcOutput& local, std::vector<int32_t> lengths, size_t widths) {
  if (local.batch < 0 || size_t(local.batch) != widths || lengths.size() != widths) return false;
  for (int32_t length : lengths) {
    if (length < 1 || length > local.steps) return false;
  }
  local.offsets.resize(widths);
  for (size_t i = 0; i < widths; ++i) local.offsets[i] = int64_t(i) * local.steps;
  local.lengths = std::move(lengths);
  return true;
}

bool OnnxLite::RunGpuOnly(const std::unordered_map<std::string, Tensor>* host_inputs,
                          GpuValueMap device_inputs,
                          std::unordered_map<std::string, Tensor>* host_outputs,
                          GpuValueMap* device_outputs, bool fuse_ctc,
                          const RgbInputSource* rgb) const {
  if (!impl_) return false;
  // Held for the whole run, since the replay graphs it works on are shared by all callers of this
  // model. The null test has to come first because the mutex lives in the implementation object.
  std::lock_guard lock(impl_->gpu_mutex);
  // Without a ready device the consumed inputs go without release calls: none of them can be a
  // buffer of that device.
  if (!DeviceReady()) return false;
  return RunGpuOnlyGraph(*impl_, host_inputs, std::move(device_inputs), host_outputs,
                         device_outputs, fuse_ctc, rgb);
}

bool OnnxLite::RunGpuOnlyWith(GpuValueMap device_inputs, GpuValueMap* device_outputs) const {
  return RunGpuOnly(nullptr, std::move(device_inputs), nullptr, device_outputs, false, nullptr);
}

bool OnnxLite::RunGpuOnlyWith(const RgbInputSource& rgb, GpuValueMap* device_outputs) const {
  if (!rgb.page.valid() || rgb.src_width <= 0 || rgb.src_height <= 0 || rgb.crop_width <= 0 ||
      rgb.crop_height <= 0 || rgb.dst_width <= 0 || rgb.dst_height <= 0 || rgb.crop_x < 0 ||
      rgb.crop_y < 0) {
    return false;
  }
  return RunGpuOnly(nullptr, GpuValueMap{}, nullptr, device_outputs, false, &rgb);
}

bool OnnxLite::RecordBatchReplay(GpuValueMap device_inputs, CtcOutput* out) const {
  GpuValueMap outputs;
  if (!RunGpuOnly(nullptr, std::move(device_inputs), nullptr, &outputs, true, nullptr)) {
    return false;
  }
  // RunGpuOnly has given the mutex back on return, so it is taken again before replay_graphs is
  // searched. Its success also proves that impl_ is not null.
  std::lock_guard lock(impl_->gpu_mutex);
  CtcOutput local;
  if (!CtcFromDeviceOutput(outputs, impl_->replay_graphs, local)) return false;
  if (out != nullptr) *out = std::move(local);
  return true;
}

bool OnnxLite::RunBatchReplay(GpuValueMap device_inputs, const std::vector<int32_t>& widths,
                              CtcOutput* out) const {
  if (widths.empty()) return false;
  CtcOutput local;
  CurrentBatchWidths() = &widths;
  const bool ran = RecordBatchReplay(std::move(device_inputs), &local);
  // Cleared straight after the run, whether it succeeded or not, so the thread's slot does not
  // keep pointing at the caller's vector.
  CurrentBatchWidths() = nullptr;
  // Taken out even when the run failed, which leaves the slot empty and keeps these lengths from
  // being paired with a later batch.
  std::vector<int32_t> lengths = std::exchange(LastOutputWidths(), {});
  if (!ran || !AcceptBatchReplay(local, std::move(lengths), widths.size())) return false;
  if (out != nullptr) *out = std::move(local);
  return true;
}

// The model's address is part of the key, so keys mean something only within this process and for
// this object. Dimensions are mixed in order, in unsigned arithmetic that may wrap. With both
// source sizes at 0 the page step is skipped, giving the key of a graph that has no page input.
uint64_t ReplayKeyOf(const void* model, const std::vector<int64_t>& shape, bool fuse_ctc,
                     int32_t src_width, int32_t src_height) {
  uint64_t h = reinterpret_cast<uintptr_t>(model);
  for (int64_t d : shape) h = (h * 1315423911ull) ^ static_cast<uint64_t>(d);
  h ^= fuse_ctc ? 1 : 0;
  if (src_width > 0 || src_height > 0) {
    h = (((h * 1315423911ull) ^ static_cast<uint64_t>(int64_t{src_width})) * 2654435761ull) ^
        static_cast<uint64_t>(int64_t{src_height}) ^ 0x9e3779b97f4a7c15ull;
  }
  return h;
}

uint64_t OnnxLite::ReplayKey(const std::vector<int64_t>& shape, bool fuse_ctc, int32_t src_width,
                             int32_t src_height) const {
  return ReplayKeyOf(impl_.get(), shape, fuse_ctc, src_width, src_height);
}

GpuBufferRef OnnxLite::FindReplayForResize(const std::vector<int64_t>& shape, bool fuse_ctc) const {
  static const bool off = k::SwitchPresent(sw::kDisableGpuResizeIntoReplay);
  if (!impl_ || shape.empty() || off) return {};
  std::lock_guard lock(impl_->gpu_mutex);
  if (!DeviceReady()) return {};
  const uint64_t key = ReplayKey(shape, fuse_ctc, 0, 0);
  for (const GpuReplayGraph& g : impl_->replay_graphs) {
    if (g.key == key && g.input.valid()) return g.input;
  }
  return {};
}

GpuBufferRef OnnxLite::FindReplayForRgb(const std::vector<int64_t>& shape, int32_t page_width,
                                        int32_t page_height) const {
  static const bool rgb_in_graph =
      k::SwitchOptIn(sw::kEnableGpuRgbInGraph, sw::kDisableGpuRgbInGraph);
  if (!impl_ || shape.empty() || page_width <= 0 || page_height <= 0) return {};
  // Without the switch only pages of at least 1,000,000 pixels qualify: 1000 x 1000 passes, 999 x
  // 1000 does not. The product is taken in 64 bits so large sides cannot overflow.
  if (!rgb_in_graph && int64_t{page_width} * page_height <= 999999) return {};
  std::lock_guard lock(impl_->gpu_mutex);
  if (!DeviceReady()) return {};
  const uint64_t key = ReplayKey(shape, false, page_width, page_height);
  for (const GpuReplayGraph& g : impl_->replay_graphs) {
    if (g.key == key && g.src_width == page_width && g.src_height == page_height) return g.rgb;
  }
  return {};
}

// All or nothing: every key must resolve to a recorded graph with CTC results before anything is
// replayed, and `outs` is written only after every download has succeeded. The request is counted
// before the lookup, and a missing key adds one miss and ends the call.
bool OnnxLite::ReplayBatch(const uint64_t* keys, size_t count, CtcOutput* outs) const {
  static const bool off = k::SwitchPresent(sw::kDisableGpuBatchReplay);
  if (!impl_ || off || keys == nullptr || count == 0 || outs == nullptr) return false;
  std::lock_guard lock(impl_->gpu_mutex);
  ++impl_->replay_batch_requests;
  // Pointers into replay_graphs stay valid because the mutex is held and nothing here adds or
  // removes a graph.
  std::vector<GpuReplayGraph*> graphs;
  for (size_t i = 0; i < count; ++i) {
    GpuReplayGraph* found = nullptr;
    for (GpuReplayGraph& g : impl_->replay_graphs) {
      if (g.key == keys[i] && g.output.valid() && g.ctc_index.valid() && g.ctc_prob.valid() &&
          g.batch > 0 && g.steps > 0) {
        found = &g;
        break;
      }
    }
    if (found == nullptr) {
      ++impl_->replay_key_misses;
      return false;
    }
    graphs.push_back(found);
  }
  if (!DeviceReady() || !ActiveGpuDevice().ReplayTogether(keys, count)) return false;
  std::vector<CtcOutput> read(count);
  for (size_t i = 0; i < count; ++i) {
    if (!DownloadGraphCtc(*graphs[i], read[i])) return false;
    MarkBlanksAndRepeats(read[i]);
  }
  for (size_t i = 0; i < count; ++i) {
    // The stamp grows with each use, so the last key of the batch ends up as the most recently
    // used.
    graphs[i]->last_use = ++impl_->replay_use_stamp;
    outs[i] = std::move(read[i]);
  }
  return true;
}

// Graphs are evicted from the back, so no erase has to move another one. The constant cache is
// emptied in either case, but its buffers are released only if they belong to the current device
// generation.
void OnnxLite::ClearReplayGraphs() const {
  if (!impl_) return;
  std::lock_guard lock(impl_->gpu_mutex);
  while (!impl_->replay_graphs.empty()) impl_->EvictReplayGraph(impl_->replay_graphs.size() - 1);
  // Constants of an older device generation are gone already: nothing to release.
  if (ActiveGpuDevice().Generation() == impl_->gpu_constant_generation) {
    for (auto& [name, buffer] : impl_->gpu_constant_cache) Release(buffer);
  }
  impl_->gpu_constant_cache.clear();
}

// Objects without an implementation all share one static context, so the returned reference is
// valid for them too.
GpuDeviceContext& OnnxLite::DeviceContext() const {
  static GpuDeviceContext none;
  return impl_ ? impl_->device_context : none;
}

// An index past the end is ignored. The erase comes last because `g` refers into the vector and
// its key is still needed to drop the recording; afterwards, later graphs have moved down by one
// index.
void OnnxLite::Impl::EvictReplayGraph(size_t index) const {
  if (index >= replay_graphs.size()) return;
  GpuReplayGraph& g = replay_graphs[index];
  // The graph's holds first: the recording, dropped last, is what frees the buffers it kept.
  for (GpuBufferRef* b : {&g.input, &g.output, &g.ctc_index, &g.ctc_prob, &g.rgb}) Release(*b);
  ActiveGpuDevice().DropRecording(g.key);
  replay_graphs.erase(replay_graphs.begin() + static_cast<std::ptrdiff_t>(index));
}

}  // namespace tavix::detail
