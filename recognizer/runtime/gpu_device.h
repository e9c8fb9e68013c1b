// The GPU device layer as the engine sees it. No device layer is linked into this program, so the
// one installed by default answers every availability query with no, hands out only invalid
// buffers and reads status 0; every GPU route ends at its first question and the CPU path (or
// the route's own error) follows. The layer sits behind one process-wide pointer so that a test
// can install a recording stand-in and see what the engine asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavix::detail {

// A device buffer; id 0 is the invalid buffer.
struct GpuBufferRef {
  uint64_t id = 0;
  size_t bytes = 0;
  bool valid() const noexcept { return id != 0; }
};

// One convolution of the detector stem as the device is handed it: weights
// [out_channels, in_channels, kernel, kernel], a bias of out_channels values, square stride and
// padding, and a fused ReLU.
struct GpuStemLayer {
  const float* weight = nullptr;
  const float* bias = nullptr;
  int in_channels = 0;
  int out_channels = 0;
  int kernel = 0;
  int stride = 0;
  int pad = 0;
  bool relu = false;
};

// What the detector stem's device run covers: the first convolution alone, the first three
// convolutions, or the whole stem with its max-pool-concat-convolution.
enum class GpuStemSpan { kConv0, kConv012, kStem };

// A device run of the stem straight from a page: the page's RGB bytes, its size, the detector
// network size, the layers (one, three or four) and one output per value the span produces
// (kConv0: the first convolution's; kConv012: the first's and the third's; kStem: the last
// layer's), each with its float count.
struct GpuStemRun {
  GpuStemSpan span = GpuStemSpan::kConv0;
  const uint8_t* page = nullptr;
  size_t page_bytes = 0;
  int page_width = 0, page_height = 0;
  int net_width = 0, net_height = 0;
  const GpuStemLayer* layers = nullptr;
  int layer_count = 0;
  float* const* outputs = nullptr;
  const size_t* output_counts = nullptr;
  int output_count = 0;
};

// A value handed to or made by one operator on the device: its dims and its buffer.
struct GpuOperand {
  std::vector<int64_t> shape;
  GpuBufferRef buffer;
  // Without a buffer: the values the host computed for it (a Reshape's target), to be copied
  // by the device if it needs them after the call.
  std::vector<float> host_values;
  // 0: row-major. Otherwise the buffer holds the value with its last two axes swapped (a
  // transposed view), and this is the last dimension as stored.
  int32_t layout = 0;
};

// The forms of an operator family the executor asks the device for, beside the plain one.
namespace gpu_variant {
// The depthwise and pointwise steps of a fused block in one dispatch, with one packed bias.
inline constexpr uint32_t kFusedDepthwisePointwise = 1u << 0;
// The block's Gelu applied inside its pointwise step.
inline constexpr uint32_t kPointwiseGelu = 1u << 1;
// The expand, Gelu and project steps in one dispatch, with one packed bias.
inline constexpr uint32_t kFusedExpandProject = 1u << 2;
// The 2x nearest resize and its addition as two dispatches, with an ordering step between.
inline constexpr uint32_t kSplitResizeAdd = 1u << 3;
inline constexpr uint32_t kOrderedSplitResizeAdd = 1u << 4;
// A transposed convolution's activation as a dispatch of its own.
inline constexpr uint32_t kSeparateTransposedActivation = 1u << 5;
// The recogniser's tail values by the general kernels instead of their own.
inline constexpr uint32_t kGenericTail = 1u << 6;
// The recogniser's last product also writes each row's best class and its probability into
// the call's ctc_index and ctc_prob buffers.
inline constexpr uint32_t kGemmCtc = 1u << 7;
}  // namespace gpu_variant

// One node of the GPU-only executor on the device. `node` is the executor's own node record,
// which the layer that computes graphs reads (this header stays below the graph's); inputs are
// in node order, an absent optional input with an invalid buffer. The device fills one output
// per entry of `outputs` (already sized to the node's output count): its dims and a buffer,
// which may be the first input's when `may_take_input` is set (the input has no other reader).
struct GpuOperatorCall {
  const char* op_type = "";
  const void* node = nullptr;
  int opset = 0;
  const GpuOperand* inputs = nullptr;
  int input_count = 0;
  GpuOperand* outputs = nullptr;
  int output_count = 0;
  bool may_take_input = false;
  uint32_t variants = 0;  // gpu_variant bits
  GpuBufferRef ctc_index, ctc_prob;  // with kGemmCtc: one value per row each
};

// The device's DB step on a probability map: thresholds and page size in, one record of five
// floats (left, top, right, bottom, score) per box out.
struct GpuDbRequest {
  GpuBufferRef map;
  const int64_t* shape = nullptr;  // [N, 1, H, W]
  int index = 0;
  float det_thresh = 0, box_thresh = 0, unclip_ratio = 0;
  int dilation = 0;
  int page_width = 0, page_height = 0;
};

// One crop of a page resized into item `item` of a recogniser batch on the device: the
// rectangle scaled to rec_height x natural_width at the left of a graph_width-wide row,
// normalised per plane (byte * scale + shift), the rest of the row padding.
struct GpuCropResize {
  GpuBufferRef page;
  int page_width = 0, page_height = 0;
  int x = 0, y = 0, width = 0, height = 0;
  GpuBufferRef batch;
  size_t offset = 0;  // floats before the item: item * 3 * rec_height * graph_width
  int graph_width = 0, rec_height = 0, natural_width = 0;
  const float* scale = nullptr;
  const float* shift = nullptr;
};

// The device layer's description of itself: three flags (the third: every operator of the
// complete recognition graph has a device kernel), a text and a number.
struct GpuDescription {
  bool flags[3] = {false, false, false};
  std::string text;
  uint64_t number = 0;
};

class GpuDevice {
 public:
  virtual ~GpuDevice() = default;
  // Whether a device can compute at all (the readiness of a model's device context as well).
  virtual bool Available() const noexcept { return false; }
  // The 64-bit value of the opened device that the admission keys mix in.
  virtual uint64_t DeviceKey() const noexcept { return 0; }
  // A buffer of `bytes` under a label the device may show in its diagnostics; constant buffers
  // may be kept across runs.
  virtual GpuBufferRef Allocate(size_t bytes, const char* label, bool constant) noexcept {
    static_cast<void>(bytes);
    static_cast<void>(label);
    static_cast<void>(constant);
    return {};
  }
  GpuBufferRef Allocate(size_t bytes, bool constant) noexcept {
    return Allocate(bytes, "", constant);
  }
  virtual void Release(GpuBufferRef buffer) noexcept { static_cast<void>(buffer); }
  // Host bytes into the start of a buffer.
  virtual bool Upload(GpuBufferRef buffer, const void* data, size_t bytes) noexcept {
    static_cast<void>(buffer);
    static_cast<void>(data);
    static_cast<void>(bytes);
    return false;
  }
  // The detector front end on the device: the crop of an interleaved RGB page resized to the
  // network size and normalised per plane (byte * scale + shift, blue-green-red planes) into a
  // [1, 3, net_height, net_width] float buffer. Null scale and shift: the detector's own
  // normalisation (the RGB in graph road, taken only for the default one).
  virtual bool ResizeNormalize(GpuBufferRef rgb, int page_width, int page_height, int crop_x,
                               int crop_y, int crop_width, int crop_height, GpuBufferRef input,
                               int net_width, int net_height, const float* scale,
                               const float* shift) noexcept {
    static_cast<void>(rgb), static_cast<void>(page_width), static_cast<void>(page_height);
    static_cast<void>(crop_x), static_cast<void>(crop_y), static_cast<void>(crop_width);
    static_cast<void>(crop_height), static_cast<void>(input), static_cast<void>(net_width);
    static_cast<void>(net_height), static_cast<void>(scale), static_cast<void>(shift);
    return false;
  }
  // The first `count` floats of a buffer into host memory.
  virtual bool Download(GpuBufferRef buffer, float* out, size_t count) noexcept {
    static_cast<void>(buffer), static_cast<void>(out), static_cast<void>(count);
    return false;
  }
  // The best class and its probability of every step of a [batch, steps, classes] value.
  virtual bool Top1(GpuBufferRef values, int32_t* index, float* prob, int batch, int steps,
                    int classes) noexcept {
    static_cast<void>(values), static_cast<void>(index), static_cast<void>(prob);
    static_cast<void>(batch), static_cast<void>(steps), static_cast<void>(classes);
    return false;
  }
  // Top1 into two device buffers of batch * steps floats (the class as a float), recorded like
  // any dispatch.
  virtual bool Top1Into(GpuBufferRef values, GpuBufferRef index, GpuBufferRef prob, int batch,
                        int steps, int classes) noexcept {
    static_cast<void>(values), static_cast<void>(index), static_cast<void>(prob);
    static_cast<void>(batch), static_cast<void>(steps), static_cast<void>(classes);
    return false;
  }
  // Forgets the command graph recorded under `key`.
  virtual void DropRecording(uint64_t key) noexcept { static_cast<void>(key); }
  // Frees what the finished stage left in the device's transient memory.
  virtual bool ReclaimArena() noexcept { return false; }
  // The stem layers of `run` computed on the device into its outputs.
  virtual bool RunStem(const GpuStemRun& run) noexcept {
    static_cast<void>(run);
    return false;
  }
  // One operator of a GPU-only graph run.
  virtual bool Dispatch(const GpuOperatorCall& call) noexcept {
    static_cast<void>(call);
    return false;
  }
  // Waits until every dispatch so far has finished.
  virtual bool Submit() noexcept { return false; }
  // Changes whenever constants kept on the device stop being valid.
  virtual uint64_t Generation() const noexcept { return 0; }
  // Zeroes, in each of `items` items of `item_values` floats ([C, H, W] with W the widest
  // width), the columns at or past that item's width (float widths in `widths`).
  virtual bool MaskWidths(GpuBufferRef values, GpuBufferRef widths, int items, size_t item_values,
                          int widest, int narrowest) noexcept {
    static_cast<void>(values), static_cast<void>(widths), static_cast<void>(items);
    static_cast<void>(item_values), static_cast<void>(widest), static_cast<void>(narrowest);
    return false;
  }
  // A host address to write a buffer's bytes at, until Unmap; null when it cannot be mapped.
  virtual void* MapForWrite(GpuBufferRef buffer) noexcept {
    static_cast<void>(buffer);
    return nullptr;
  }
  virtual void Unmap(GpuBufferRef buffer) noexcept { static_cast<void>(buffer); }
  // The detector front end for `pages` pages of one size back to back in `rgb`, with the
  // detector's own normalisation, into [pages, 3, net_height, net_width].
  virtual bool ResizeNormalizeBatch(GpuBufferRef rgb, int pages, int page_width, int page_height,
                                    GpuBufferRef input, int net_width, int net_height) noexcept {
    static_cast<void>(rgb), static_cast<void>(pages), static_cast<void>(page_width);
    static_cast<void>(page_height), static_cast<void>(input), static_cast<void>(net_width);
    static_cast<void>(net_height);
    return false;
  }
  virtual bool CropResize(const GpuCropResize& crop) noexcept {
    static_cast<void>(crop);
    return false;
  }
  // The crop resizes between these two calls go to the device as one grouped dispatch.
  virtual bool BeginGroupedCropResize() noexcept { return false; }
  virtual bool EndGroupedCropResize() noexcept { return false; }
  virtual bool DbPostprocess(const GpuDbRequest& request, std::vector<float>* records) noexcept {
    static_cast<void>(request), static_cast<void>(records);
    return false;
  }
  // The device's last status word (-4: the device was lost).
  virtual int32_t Status() const noexcept { return 0; }

  // Command recording of the GPU-only executor. Dispatches go into the open recording and run
  // at Submit, which waits for them; Submit ends a persistent recording, which stays replayable
  // under its key until DropRecording. A buffer that a persistent recording touched stays the
  // recording's until the recording is dropped or abandoned: releasing it before then only
  // gives up the releaser's hold, and the device frees it with the recording.
  virtual bool HasRecording(uint64_t key) const noexcept {
    static_cast<void>(key);
    return false;
  }
  virtual bool BeginRecording(uint64_t key) noexcept {
    static_cast<void>(key);
    return false;
  }
  virtual bool BeginOneShotRecording() noexcept { return false; }
  // Drops the open recording, dispatched or not; its buffers go back as for DropRecording.
  virtual void AbandonRecording() noexcept {}
  // What a persistent recording reads and leaves: its input, the RGB page it was recorded from,
  // its terminal CTC buffers, and its end (after its last submit).
  virtual void NoteRecordingInput(GpuBufferRef input) noexcept { static_cast<void>(input); }
  virtual void NoteRecordingRgb(GpuBufferRef page) noexcept { static_cast<void>(page); }
  virtual void NoteRecordingCtc(GpuBufferRef index, GpuBufferRef prob) noexcept {
    static_cast<void>(index), static_cast<void>(prob);
  }
  virtual void NoteRecordingComplete() noexcept {}
  // Runs the recording stored under `key` again and waits for it; with a page, the RGB front end
  // reads that page's crop instead of the recorded one.
  // The recordings of `keys` run again in one submission, which waits for them all.
  virtual bool ReplayTogether(const uint64_t* keys, size_t count) noexcept {
    static_cast<void>(keys), static_cast<void>(count);
    return false;
  }
  virtual bool Replay(uint64_t key) noexcept {
    static_cast<void>(key);
    return false;
  }
  virtual bool ReplayWithRgb(uint64_t key, GpuBufferRef page, int page_width, int page_height,
                             int crop_x, int crop_y, int crop_width, int crop_height) noexcept {
    static_cast<void>(key), static_cast<void>(page), static_cast<void>(page_width);
    static_cast<void>(page_height), static_cast<void>(crop_x), static_cast<void>(crop_y);
    static_cast<void>(crop_width), static_cast<void>(crop_height);
    return false;
  }
  // The first `bytes` of `from` into `to`.
  virtual bool Copy(GpuBufferRef from, GpuBufferRef to, size_t bytes) noexcept {
    static_cast<void>(from), static_cast<void>(to), static_cast<void>(bytes);
    return false;
  }
  // The transient memory in use and held, in bytes.
  virtual uint64_t ArenaLive() const noexcept { return 0; }
  virtual uint64_t ArenaCapacity() const noexcept { return 0; }
  // The profiler's label for the dispatches that follow, and a run's elapsed time.
  virtual void ProfileLabel(const char* label) noexcept { static_cast<void>(label); }
  virtual void ReportElapsed(const char* what, double milliseconds) noexcept {
    static_cast<void>(what), static_cast<void>(milliseconds);
  }

  // The questions an engine's construction asks, in the order it asks them. The description's
  // third flag tells that the complete recognition graph has a kernel for every operator;
  // asking for the description binds the process's GPU runtime to Vulkan.
  virtual bool MetalSupported() const noexcept { return false; }
  virtual bool MetalDeviceUsable() const noexcept { return false; }
  // The Metal backend is the one serving this process's GPU work now.
  virtual bool MetalActive() const noexcept { return false; }
  virtual bool VulkanRuntimeInitialized() const noexcept { return false; }
  virtual bool VulkanRuntimeBound() const noexcept { return false; }
  virtual GpuDescription Describe() noexcept { return {}; }
};

// The status word of a lost device.
inline constexpr int32_t kGpuDeviceLost = -4;

// The device layer in use; never null.
GpuDevice& ActiveGpuDevice() noexcept;
// Installs `device` (null restores the absent layer) and answers the one it replaced (null for
// the absent layer). Tests only, while no engine thread runs.
GpuDevice* SetGpuDeviceForTest(GpuDevice* device) noexcept;

// The Vulkan device chosen for the process, once the device layer has opened one: the request
// of RequestVulkanDevice is then ignored. Not fixed, or fixed at a negative index when the layer
// opened a device of its own choice.
struct GpuDeviceSelection {
  bool fixed = false;
  int index = -1;
};
GpuDeviceSelection FixedGpuDeviceSelection() noexcept;
// The device layer fixes the selection when it opens its device (tests stand in for it).
void FixGpuDeviceSelection(int index) noexcept;
void ResetGpuDeviceSelectionForTest() noexcept;

// The 64-bit key of the GPU configuration (device, kernel threads, discrete-GPU preference)
// that the hybrid admission caches combine with their operator keys. bench_threads and
// prefer_discrete are the values of DIRUV_BENCH_THREADS and DIRUV_VULKAN_PREFER_DISCRETE, null
// when unset; the thread part is 16 unless bench_threads is a whole number from 1 to 1024.
uint64_t GpuConfigFingerprintFrom(const char* bench_threads, const char* prefer_discrete);
// The same from the environment, read afresh on every call.
uint64_t GpuConfigFingerprint();

// An operator key mixed with the GPU configuration: the key of one admission decision.
uint64_t HybridAdmissionKey(uint64_t operator_key);

}  // namespace tavix::detail
