// GPU-only recognition and batch detection: crops cut on the device from the page kept since
// detection, grouped into width buckets or padded width windows, each batch run with the
// terminal CTC step on the device and decoded on the host; and several pages of one geometry
// detected in one device batch.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "recognizer/ppocr/ctc_decode.h"
#include "recognizer/ppocr/detector_size.h"
#include "recognizer/ppocr/engine_error.h"
#include "recognizer/ppocr/gpu_only_page.h"
#include "recognizer/ppocr/gpu_only_page_buffers.h"
#include "recognizer/ppocr/ocr_impl.h"
#include "recognizer/ppocr/rec_input.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

namespace k = kernels;
namespace sw = kernels::switches;

// Set once a padded width batch has failed in this process; every later page uses buckets.
std::atomic<bool> width_batch_failed{false};

// The crop's width once scaled to rec_height, before padding. Bucketing, window planning and the
// resize request all use this one function, so they agree on a crop's width.
int32_t CropWidth(const GpuCrop& crop, const OCR::Options& options) {
  return NaturalWidth(crop.rect, options);
}

// The widest crop sets the graph's width and narrower ones are padded up to it: widths 10 and 12
// give 12. An empty list gives 0, which RunGpuRecBatch rejects.
int32_t GraphWidth(const std::vector<GpuCrop>& crops, const OCR::Options& options) {
  int32_t widest = 0;
  for (const GpuCrop& c : crops) widest = std::max(widest, CropWidth(c, options));
  return widest;
}

// The box grown by the crop margin, as the CPU road cuts it: on the tight box the recogniser
// drops the spaces between words.
Quad QuadOf(const Box& box) {
  float tight[8], grown[8];
  // PadQuad works on eight floats, x and y alternating per corner, so the corners are flattened
  // before the call and rebuilt in the same order after it.
  for (int i = 0; i < 4; ++i) tight[2 * i] = box.pts[i].x, tight[2 * i + 1] = box.pts[i].y;
  PadQuad(tight, kCropMargin, grown);
  Quad q;
  for (int i = 0; i < 4; ++i) q.pts[i] = {grown[2 * i], grown[2 * i + 1]};
  return q;
}

// Tracing follows a single result of the first page, picked by its index among the boxes and not
// by its place in a batch.
bool Traced(const GpuCrop& crop) {
  const TraceCropResult trace = TraceCropResultSetting();
  return trace.enabled && crop.page_index == 0 && crop.result_index == trace.value;
}

void DecodeInto(const CtcOutput& ctc, const OCR::Options& options,
                const std::vector<std::string>& dictionary, const std::vector<GpuCrop>& crops,
                std::vector<std::vector<Result>>& results) {
  static_cast<void>(options);
  // Item i of the CTC output belongs to crops[i], so the crops must come in the same order in
  // which PrepareGpuRecBatch laid them out.
  for (size_t i = 0; i < crops.size(); ++i) {
    const GpuCrop& crop = crops[i];
    if (Traced(crop)) {
      std::string line =
          "GPU-only trace CTC result=" + std::to_string(crop.result_index) + " rows=";
      // Without offsets the rows are dense and item i starts at i * steps: with 12 steps, item 2
      // starts at 24. Otherwise the output names the start and length of each item itself.
      const size_t first = ctc.offsets.empty() ? i * size_t(ctc.steps) : size_t(ctc.offsets[i]);
      const size_t count = ctc.lengths.empty() ? size_t(ctc.steps) : size_t(ctc.lengths[i]);
      for (size_t t = 0; t < count; ++t) {
        char cell[64];
        std::snprintf(cell, sizeof cell, "%s%d@%g", t == 0 ? "" : ",", ctc.classes[first + t],
                      double(ctc.probs[first + t]));
        line += cell;
      }
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    DecodedText text = DecodeCtc(ctc, i, dictionary);
    // A page run always detects: its texts lose their margin spaces as the CPU road's do.
    TrimMarginSpaces(text.text);
    // The crop carries its own page and box index, so batches may finish in whatever order the
    // widths dictate. The results must already be sized, because nothing is appended here.
    results[crop.page_index][crop.result_index] =
        MakeResult(*crop.box, std::move(text.text), text.score);
  }
}

// With the Metal backend windows are on unless switched off; without it they are opted into.
bool WidthWindowsOn() {
  // The switches are read once per process, while the backend is asked on each call because the
  // active device can change. When both switches are set, the one that disables wins.
  static const bool off = k::SwitchPresent(sw::kDisableGpuRecWidthBatch);
  static const bool on = k::SwitchPresent(sw::kEnableGpuRecWidthBatch);
  return !off && (on || ActiveGpuDevice().MetalActive());
}

// A page's crops go to the device as one grouped dispatch only while Metal serves it.
bool GroupedCropDispatch() {
  static const bool off = k::SwitchPresent(sw::kMetalDisableGroupedRecResize);
  return !off && ActiveGpuDevice().MetalActive();
}

// Groups of at least two consecutive chunks replayed in one submission; the chunks done are
// marked, the others are left to a batch run each.
void ReplayChunkGroups(const OnnxLite& rec, const OCR::Options& options,
                       const std::vector<std::string>& dictionary,
                       const std::vector<std::vector<GpuCrop>>& chunks,
                       std::vector<std::vector<Result>>& results, const GpuBufferRef* kept,
                       std::vector<bool>& done) {
  // A single chunk left at the end is not worth a group and falls to the caller's loop. With nine
  // chunks the first eight form a group and the ninth is run as a batch.
  for (size_t first = 0; first + 1 < chunks.size();) {
    const size_t count = std::min<size_t>(8, chunks.size() - first);
    if (count < 2) break;
    std::vector<uint64_t> keys;
    bool recorded = true;
    // The search stops at the first chunk without a recorded graph, and the whole group is then
    // left to ordinary runs. The shape includes the number of crops, so a shorter last chunk needs
    // a recording of its own.
    for (size_t c = first; c < first + count && recorded; ++c) {
      const std::vector<int64_t> shape = {int64_t(chunks[c].size()), 3, options.rec_height,
                                          GraphWidth(chunks[c], options)};
      recorded = rec.FindReplayForResize(shape, true).valid();
      keys.push_back(rec.ReplayKey(shape, true, 0, 0));
    }
    if (recorded) {
      // Each chunk's input is written into its recorded graph's own input buffer.
      for (size_t c = first; c < first + count; ++c) {
        PrepareGpuRecBatch(rec, options, chunks[c], GraphWidth(chunks[c], options), kept);
      }
      std::vector<CtcOutput> outs(count);
      bool ok = rec.ReplayBatch(keys.data(), count, outs.data());
      // The item counts of all chunks are checked before any is decoded. A failed group thus
      // writes no results, and its chunks stay unmarked for the ordinary runs.
      for (size_t c = 0; c < count && ok; ++c)
        ok = size_t(outs[c].batch) == chunks[first + c].size();
      if (ok) {
        for (size_t c = 0; c < count; ++c) {
          DecodeInto(outs[c], options, dictionary, chunks[first + c], results);
          done[first + c] = true;
        }
      }
    }
    // The step is taken whether or not the group was replayed, so a failed group is not tried
    // again here.
    first += count;
  }
}

void RunBuckets(const OnnxLite& rec, const OCR::Options& options,
                const std::vector<std::string>& dictionary, const std::vector<GpuCrop>& crops,
                std::vector<std::vector<Result>>& results, const GpuBufferRef* kept) {
  static const bool pad_max = k::SwitchOptIn(sw::kEnableGpuRecPadMax, sw::kDisableGpuRecPadMax);
  static const bool replay = !k::SwitchPresent(sw::kDisableGpuBatchReplay);
  const int32_t widest = GraphWidth(crops, options);
  // The map runs through the widths in ascending order, and within a bucket the crops keep the
  // order of their boxes. With pad_max one key takes them all.
  std::map<int32_t, std::vector<GpuCrop>> buckets;
  for (const GpuCrop& c : crops) buckets[pad_max ? widest : CropWidth(c, options)].push_back(c);
  // Settings below 2 mean one crop per batch. This also keeps the step of the chunk loop from
  // being zero, which would never end.
  const size_t per_chunk = size_t(options.rec_batch < 2 ? 1 : options.rec_batch);
  for (const auto& [width, members] : buckets) {
    std::vector<std::vector<GpuCrop>> chunks;
    // The last chunk takes what remains: five crops with a limit of 2 give chunks of 2, 2 and 1.
    for (size_t i = 0; i < members.size(); i += per_chunk) {
      chunks.emplace_back(
          members.begin() + std::ptrdiff_t(i),
          members.begin() + std::ptrdiff_t(std::min(members.size(), i + per_chunk)));
    }
    std::vector<bool> done(chunks.size(), false);
    // Replay needs at least two chunks to share a submission. What it leaves unmarked, for
    // whatever reason, is run below, so each chunk is decoded once.
    if (replay && chunks.size() >= 2) {
      ReplayChunkGroups(rec, options, dictionary, chunks, results, kept, done);
    }
    for (size_t c = 0; c < chunks.size(); ++c) {
      if (!done[c]) RunGpuRecBatch(rec, options, dictionary, chunks[c], results, kept);
    }
  }
}

void RunWindows(const OnnxLite& rec, const OCR::Options& options,
                const std::vector<std::string>& dictionary, std::vector<GpuCrop> crops,
                std::vector<std::vector<Result>>& results, const GpuBufferRef* kept) {
  static const int most = WidthWindowMaxFrom(k::SwitchText(sw::kGpuRecWidthBatchMax));
  static const float ratio = WidthWindowRatioFrom(k::SwitchText(sw::kGpuRecWidthBatchRatio));
  // PlanWidthWindows compares widths with the first of a window and needs them ascending.
  // Reordering is harmless because a crop knows its result slot, and the stable sort keeps boxes
  // of equal width in their order.
  std::stable_sort(crops.begin(), crops.end(), [&](const GpuCrop& a, const GpuCrop& b) {
    return CropWidth(a, options) < CropWidth(b, options);
  });
  // Taken after the sort, so widths[i] describes crops[i]; the fallback below relies on that
  // through widths[first + j].
  std::vector<int32_t> widths;
  for (const GpuCrop& c : crops) widths.push_back(CropWidth(c, options));
  for (const auto& [first, last] : PlanWidthWindows(widths, most, ratio)) {
    const std::vector<GpuCrop> window(crops.begin() + std::ptrdiff_t(first),
                                      crops.begin() + std::ptrdiff_t(last));
    // The flag is tested again for each window, since an earlier window of the same page may just
    // have set it. A window of one crop has nothing to pad and goes straight to a plain batch.
    if (window.size() >= 2 && !width_batch_failed.load(std::memory_order_relaxed)) {
      // A false return selects the fallback for this window. An exception, such as a failed input
      // allocation, is not caught here: it ends the page and leaves the flag as it was.
      if (RunGpuRecWidthBatch(rec, options, dictionary, window, results, kept)) continue;
      width_batch_failed.exchange(true);
    }
    // Runs of equal natural width, one batch each.
    for (size_t i = 0; i < window.size();) {
      size_t j = i + 1;
      while (j < window.size() && widths[first + j] == widths[first + i]) ++j;
      RunGpuRecBatch(rec, options, dictionary,
                     std::vector<GpuCrop>(window.begin() + std::ptrdiff_t(i),
                                          window.begin() + std::ptrdiff_t(j)),
                     results, kept);
      i = j;
    }
  }
}

}  // namespace

int WidthWindowMaxFrom(const char* text) {
  // A null text means the switch is unset. The lower limit of 1 makes windows of single crops, so
  // text without a usable number turns padding off in effect.
  if (text == nullptr) return 8;
  return int(std::clamp<long>(k::ParseLeadingInt(text), 1, 256));
}

float WidthWindowRatioFrom(const char* text) {
  if (text == nullptr) return 1.5f;
  const float value = std::strtof(text, nullptr);
  // NaN fails the comparison and infinity the finite test. strtof gives 0 for text without a
  // number, so that falls back to 1.5 as well.
  return value >= 1.0f && std::isfinite(value) ? value : 1.5f;
}

std::vector<std::pair<size_t, size_t>> PlanWidthWindows(const std::vector<int32_t>& widths,
                                                        int most, float ratio) {
  std::vector<std::pair<size_t, size_t>> windows;
  // Greedy from the narrowest crop: a window grows while it has room and the next width is within
  // ratio times its first. Widths 100, 140, 150, 151 at 1.5 give {0, 3} and {3, 4}.
  for (size_t first = 0; first < widths.size();) {
    const double limit = double(widths[first]) * double(ratio);
    // A window takes its first crop unconditionally, so the loop advances even when the limits
    // would admit nothing more.
    size_t last = first + 1;
    while (last < widths.size() && last - first < size_t(most) && double(widths[last]) <= limit) {
      ++last;
    }
    windows.emplace_back(first, last);
    first = last;
  }
  return windows;
}

std::vector<GpuCrop> GpuCropsOf(uint64_t page_index, const Image& page,
                                 const std::vector<Box>& boxes) {
  std::vector<GpuCrop> crops;
  for (size_t i = 0; i < boxes.size(); ++i) {
    // The crop keeps pointers to the page and to the element of boxes, so both must outlive it and
    // the vector must not be resized meanwhile. The rectangle is that of the grown box, not the
    // tight one.
    crops.push_back({page_index, i, &page, &boxes[i],
                     BoxPixelBounds(page.width, page.height, QuadOf(boxes[i]))});
  }
  return crops;
}

std::vector<Result> RecognizeGpuOnly(const OnnxLite& rec, const OCR::Options& options,
                                     const std::vector<std::string>& dictionary, const Image& page,
                                     const std::vector<Box>& boxes,
                                     const GpuBufferRef* kept_page_rgb) {
  // One page with a slot per box, sized up front because batches fill the slots out of order.
  std::vector<std::vector<Result>> results(1, std::vector<Result>(boxes.size()));
  std::vector<GpuCrop> crops = GpuCropsOf(0, page, boxes);
  // Windows need two crops to be of use and are given up for good once a padded run has failed. An
  // empty page enters neither branch and returns an empty list.
  if (WidthWindowsOn() && !width_batch_failed.load(std::memory_order_relaxed) &&
      crops.size() >= 2) {
    RunWindows(rec, options, dictionary, std::move(crops), results, kept_page_rgb);
  } else if (!crops.empty()) {
    RunBuckets(rec, options, dictionary, crops, results, kept_page_rgb);
  }
  return std::move(results[0]);
}

GpuTensorDesc PrepareGpuRecBatch(const OnnxLite& rec, const OCR::Options& options,
                                 const std::vector<GpuCrop>& crops, int32_t graph_width,
                                 const GpuBufferRef* kept_page_rgb) {
  const AffineNorm norm = DetectorAffineNorm(options.rec_mean, options.rec_std);
  const int64_t n = int64_t(crops.size());
  const std::vector<int64_t> shape = {n, 3, options.rec_height, graph_width};
  // Floats per crop, not bytes: height 4 and width 12 give 3 * 4 * 12 = 144. The byte size of the
  // batch is n times that times sizeof(float).
  const size_t item = size_t(3) * size_t(options.rec_height) * size_t(graph_width);
  GpuDevice& device = ActiveGpuDevice();
  // Declared before the first allocation, so that the throws below release whatever has been
  // allocated by then.
  OwnedBuffers owned;
  // When a graph of this exact shape is recorded, its own input buffer is filled directly.
  // Otherwise, or if that buffer is too small, a new one is allocated.
  GpuBufferRef input = rec.FindReplayForResize(shape, true);
  if (!input.valid() || input.bytes < size_t(n) * item * sizeof(float)) {
    input = owned.Allocate(size_t(n) * item * sizeof(float), "ocr-rec-input-batch");
  }
  if (!input.valid()) ThrowEngineError("GPU-only recognizer batch allocation failed");
  // The distinct pages in order of first appearance, compared by address. Each is uploaded once,
  // however many crops it has.
  std::vector<const Image*> pages;
  for (const GpuCrop& c : crops) {
    if (std::find(pages.begin(), pages.end(), c.page) == pages.end()) pages.push_back(c.page);
  }
  for (const Image* page : pages) {
    GpuBufferRef rgb;
    // The kept buffer holds a single page, so it can serve only a batch whose crops share one
    // page, and it must be large enough for that page's pixels. In other cases the page is
    // uploaded anew.
    const bool use_kept = kept_page_rgb != nullptr && kept_page_rgb->valid() && pages.size() == 1 &&
                          kept_page_rgb->bytes >= page->rgb.size();
    if (use_kept) {
      rgb = *kept_page_rgb;
    } else {
      rgb = owned.Allocate(page->rgb.size(), "ocr-rec-rgb");
      if (!rgb.valid() || !device.Upload(rgb, page->rgb.data(), page->rgb.size())) {
        ThrowGpuOnlyFailure("recognizer batch front end");
      }
    }
    const size_t group = size_t(
        std::count_if(crops.begin(), crops.end(), [&](const GpuCrop& c) { return c.page == page; }));
    // Opened at the group's second crop, closed after its last (and before any error).
    const bool grouped = group >= 3 && GroupedCropDispatch();
    bool open = false;
    // A group that is still open has to be ended before the exception leaves, or the device would
    // stay in grouped mode.
    const auto fail = [&] {
      if (open) device.EndGroupedCropResize();
      ThrowGpuOnlyFailure("recognizer batch front end");
    };
    size_t seen = 0;
    for (size_t i = 0; i < crops.size(); ++i) {
      const GpuCrop& c = crops[i];
      if (c.page != page) continue;
      // seen counts this page's crops only, as the others were skipped above. The first is
      // dispatched outside the group, so five crops give one single dispatch and a group of four.
      if (grouped && ++seen == 2) {
        open = device.BeginGroupedCropResize();
        if (!open) fail();
      }
      const int32_t natural = CropWidth(c, options);
      if (Traced(c)) {
        std::fprintf(stderr,
                     "GPU-only trace crop result=%llu bounds=%d,%d,%dx%d natural_width=%d "
                     "graph_width=%d batch_item=%zu\n",
                     static_cast<unsigned long long>(c.result_index), c.rect.x, c.rect.y,
                     c.rect.width, c.rect.height, natural, graph_width, i);
      }
      GpuCropResize request;
      request.page = rgb;
      request.page_width = page->width;
      request.page_height = page->height;
      request.x = c.rect.x, request.y = c.rect.y;
      request.width = c.rect.width, request.height = c.rect.height;
      request.batch = input;
      // The slot follows the crop's index in the whole batch, not its place within the page, so
      // results line up with crops. It is counted in floats: crop 2 at 144 per item starts at 288.
      request.offset = i * item;
      request.graph_width = graph_width;
      request.rec_height = options.rec_height;
      // The crop is scaled to its natural width, while graph_width sets the row length of its
      // slot. The difference between them is padding.
      request.natural_width = natural;
      request.scale = norm.scale;
      request.shift = norm.shift;
      if (!device.CropResize(request)) fail();
    }
    if (open) {
      // Cleared before the call, so the state already reads closed if ending the group fails and
      // the error is thrown.
      open = false;
      if (!device.EndGroupedCropResize()) ThrowGpuOnlyFailure("recognizer batch front end");
    }
    // An uploaded page is given back before the next one is loaded, so a batch of many pages holds
    // one at a time. The kept page belongs to the caller and stays.
    if (!use_kept) owned.Release(rgb);
  }
  // Hands the input over to the caller; without this the destructor would release it on return.
  // For the input of a recorded graph nothing is found and nothing happens.
  owned.Forget(input);
  return {shape, input};
}

void RunGpuRecBatch(const OnnxLite& rec, const OCR::Options& options,
                    const std::vector<std::string>& dictionary, const std::vector<GpuCrop>& crops,
                    std::vector<std::vector<Result>>& results, const GpuBufferRef* kept_page_rgb) {
  const int32_t graph_width = GraphWidth(crops, options);
  // A crop needs its page for the pixels and its box for the result. Computing the width first is
  // fine, as it reads only the rectangle.
  const bool whole = std::all_of(crops.begin(), crops.end(), [](const GpuCrop& c) {
    return c.page != nullptr && c.box != nullptr;
  });
  if (!whole || graph_width < 1) ThrowEngineError("GPU-only recognizer batch shape mismatch");
  GpuValueMap inputs;
  inputs["x"] = PrepareGpuRecBatch(rec, options, crops, graph_width, kept_page_rgb);
  CtcOutput ctc;
  // The count must match before decoding, because DecodeInto takes one output item per crop. A
  // mismatch is reported just like a failed run.
  if (!rec.RecordBatchReplay(std::move(inputs), &ctc) || size_t(ctc.batch) != crops.size()) {
    ThrowGpuOnlyFailure("recognizer batch/CTC graph");
  }
  DecodeInto(ctc, options, dictionary, crops, results);
}

bool RunGpuRecWidthBatch(const OnnxLite& rec, const OCR::Options& options,
                         const std::vector<std::string>& dictionary,
                         const std::vector<GpuCrop>& crops,
                         std::vector<std::vector<Result>>& results,
                         const GpuBufferRef* kept_page_rgb) {
  const int32_t graph_width = GraphWidth(crops, options);
  // The natural widths go along in crop order, so that the run can tell a crop's own columns from
  // the padding up to graph_width.
  std::vector<int32_t> widths;
  for (const GpuCrop& c : crops) widths.push_back(CropWidth(c, options));
  GpuValueMap inputs;
  inputs["x"] = PrepareGpuRecBatch(rec, options, crops, graph_width, kept_page_rgb);
  CtcOutput ctc;
  // A failed graph is reported by the return value and not thrown, so that RunWindows can repeat
  // the crops without padding. Nothing has been written to the results at this point.
  if (!rec.RunBatchReplay(std::move(inputs), widths, &ctc)) return false;
  DecodeInto(ctc, options, dictionary, crops, results);
  return true;
}

std::vector<std::vector<Box>> DetectGpuOnlyBatch(const OnnxLite& det, const OnnxLite& rec,
                                                 const OCR::Options& options,
                                                 const std::vector<Image>& pages,
                                                 const std::vector<size_t>& page_indices,
                                                 int det_width, int det_height,
                                                 bool constants_cached) {
  GpuDevice& device = ActiveGpuDevice();
  // The recognizer is passed in only so that its recorded graphs can be dropped before the arena
  // is reclaimed. With constants_cached they are kept.
  if (!constants_cached) rec.ClearReplayGraphs();
  if (!device.ReclaimArena()) ThrowEngineError("GPU-only detector batch arena reclaim failed");
  // Checked after the reclaim, so an empty list still reports a reclaim failure, and before the
  // first page is looked up.
  if (page_indices.empty()) return {};
  // The first listed page sets the geometry for the whole batch, including the coordinates into
  // which the boxes are mapped back.
  const Image& first = pages.at(page_indices[0]);
  const size_t page_bytes = first.rgb.size();
  const size_t n = page_indices.size();
  const size_t input_values = n * 3 * size_t(det_width) * size_t(det_height);
  OwnedBuffers owned;
  const GpuBufferRef rgb = owned.Allocate(n * page_bytes, "ocr-det-rgb-batch");
  const GpuBufferRef input = owned.Allocate(input_values * sizeof(float), "ocr-det-input-batch");
  if (!rgb.valid() || !input.valid()) ThrowEngineError("GPU-only detector batch allocation failed");
  auto* mapped = static_cast<uint8_t*>(device.MapForWrite(rgb));
  if (mapped == nullptr) ThrowEngineError("GPU-only detector batch map failed");
  for (size_t j = 0; j < n; ++j) {
    const Image& page = pages.at(page_indices[j]);
    // Equal byte counts and equal widths mean equal heights too for packed RGB, so the height
    // needs no test of its own.
    if (page.rgb.size() != page_bytes || page.width != first.width) {
      // The buffer's owner releases it but does not unmap it, so the mapping has to be ended
      // before throwing.
      device.Unmap(rgb);
      ThrowEngineError("GPU-only detector batch source shape mismatch");
    }
    // Pages lie back to back in list order: at 128x64 a page takes 24576 bytes, and the second
    // starts there.
    std::memcpy(mapped + j * page_bytes, page.rgb.data(), page_bytes);
  }
  device.Unmap(rgb);
  if (!device.ResizeNormalizeBatch(rgb, int(n), first.width, first.height, input, det_width,
                                   det_height)) {
    ThrowGpuOnlyFailure("detector batch front end");
  }
  owned.Release(rgb);
  // The input goes to the detector run next, so this function gives up its claim first; otherwise
  // the buffer could be released twice.
  owned.Forget(input);
  GpuValueMap inputs, outputs;
  inputs["x"] = {{int64_t(n), 3, det_height, det_width}, input};
  if (!det.RunGpuOnlyWith(std::move(inputs), &outputs)) ThrowGpuOnlyFailure("detector batch graph");
  GpuTensorDesc map;
  for (auto& [name, value] : outputs) {
    const std::vector<int64_t>& s = value.shape;
    // The first output of shape {n, 1, height, width} is taken as the probability map. Other
    // outputs are released at once, since nobody else holds them.
    if (!map.buffer.valid() && value.buffer.valid() && s.size() == 4 && s[0] == int64_t(n) &&
        s[1] == 1) {
      map = value;
      // Adopted so that the map is released even if the postprocess of one page throws.
      owned.Adopt(value.buffer);
    } else if (value.buffer.valid()) {
      device.Release(value.buffer);
    }
  }
  if (!map.buffer.valid()) ThrowEngineError("GPU-only detector batch probability map not found");
  std::vector<std::vector<Box>> boxes(n);
  for (size_t j = 0; j < n; ++j) {
    // Entry j reads slice j of the map and belongs to page_indices[j], so the caller has to
    // translate back to page numbers.
    boxes[j] = DeviceDbPostprocess(map.buffer, map.shape, j, first.width, first.height, options);
  }
  // The map is released and, unless constants are cached, the detector's recorded graphs are
  // dropped before the arena is reclaimed. The boxes are already on the host by then.
  owned.Release(map.buffer);
  if (!constants_cached) det.ClearReplayGraphs();
  if (!device.ReclaimArena()) ThrowEngineError("GPU-only detector batch post reclaim failed");
  return boxes;
}

}  // namespace tavix::detail
