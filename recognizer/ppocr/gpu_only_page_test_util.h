// The host-memory stand-in device of the executor's tests with the page road's front ends: the
// detector input made by the CPU pipeline's own fill (so a device detection sees the CPU's
// input), and crops cut by nearest sampling of their rectangle.
#pragma once

#include <cstring>
#include <vector>

#include "recognizer/exec/gpu_only_test_util.h"
#include "recognizer/ppocr/crop.h"
#include "recognizer/ppocr/ocr.h"

namespace tavix::detail::gpu_test {

// Both detector front ends go through Fill, which works on the host buffers found by Find, so
// later stages read real values instead of a bare success.
class PageHostDevice : public HostDevice {
 public:
  // The scale and shift arguments are ignored: the values come from the options member, which has
  // to match the options the page is run with for the input to equal the CPU's.
  bool ResizeNormalize(GpuBufferRef rgb, int page_width, int page_height, int, int, int, int,
                       GpuBufferRef input, int net_width, int net_height, const float*,
                       const float*) noexcept override {
    ++front_ends;
    if (!Fill(rgb, 0, page_width, page_height, input, 0, net_width, net_height)) return false;
    // The fill has already run once; this records it for a replay. A replay with a redo reads the
    // redo's page and page size but writes the same input at the same network size. The references
    // and sizes are captured by copy and the device by pointer, so the device must outlive the
    // recording.
    Record(
        [=, this](const RgbRedo* redo) {
          ++front_ends;
          return redo != nullptr ? Fill(redo->page, 0, redo->page_width, redo->page_height, input,
                                        0, net_width, net_height)
                                 : Fill(rgb, 0, page_width, page_height, input, 0, net_width,
                                        net_height);
        },
        {{{}, rgb}}, {input});
    return true;
  }
  // Offsets use two units: page p starts at byte p * page_bytes of rgb and at float p * plane of
  // input. For 64x40 pages, page 1 starts at byte 7680. A failing page stops the loop with the
  // earlier ones already written.
  bool ResizeNormalizeBatch(GpuBufferRef rgb, int pages, int page_width, int page_height,
                            GpuBufferRef input, int net_width, int net_height) noexcept override {
    const size_t page_bytes = size_t(page_width) * size_t(page_height) * 3;
    const size_t plane = size_t(3) * size_t(net_width) * size_t(net_height);
    for (int p = 0; p < pages; ++p) {
      if (!Fill(rgb, size_t(p) * page_bytes, page_width, page_height, input, size_t(p) * plane,
                net_width, net_height)) {
        return false;
      }
    }
    return true;
  }
  // Counted before the checks, so refused crops are included in crops.
  bool CropResize(const GpuCropResize& c) noexcept override {
    ++crops;
    Buffer* page = Find(c.page);
    Buffer* batch = Find(c.batch);
    if (page == nullptr || batch == nullptr || c.width <= 0 || c.height <= 0) return false;
    auto* out = reinterpret_cast<float*>(batch->bytes.data()) + c.offset;
    const size_t plane = size_t(c.rec_height) * size_t(c.graph_width);
    // The offset is in floats, so the end of the three planes is converted to bytes before it is
    // compared with the buffer.
    if ((c.offset + 3 * plane) * sizeof(float) > batch->bytes.size()) return false;
    for (int y = 0; y < c.rec_height; ++y) {
      for (int x = 0; x < c.graph_width; ++x) {
        for (int ch = 0; ch < 3; ++ch) {
          float v = 0.0f;
          // Columns from natural_width on are padding and stay 0, without scale or shift.
          if (x < c.natural_width) {
            // Integer division picks the source pixel: with width 20 and natural_width 10, column
            // 3 reads c.x + 6.
            const int sx = c.x + x * c.width / c.natural_width;
            const int sy = c.y + y * c.height / c.rec_height;
            // The page is interleaved and the batch planar, with the channel order reversed: plane
            // 0 takes byte 2 of the pixel and plane 2 takes byte 0.
            const uint8_t byte =
                page->bytes[(size_t(sy) * size_t(c.page_width) + size_t(sx)) * 3 + size_t(2 - ch)];
            v = float(byte) * c.scale[ch] + c.shift[ch];
          }
          out[size_t(ch) * plane + size_t(y) * size_t(c.graph_width) + size_t(x)] = v;
        }
      }
    }
    return true;
  }

  OCR::Options options;
  int front_ends = 0, crops = 0;

 private:
  // The first offset counts bytes and the second floats. An unknown buffer or a range past its end
  // gives false before anything is written.
  bool Fill(GpuBufferRef rgb, size_t rgb_offset, int page_width, int page_height,
            GpuBufferRef input, size_t input_offset, int net_width, int net_height) {
    Buffer* from = Find(rgb);
    Buffer* to = Find(input);
    const size_t bytes = size_t(page_width) * size_t(page_height) * 3;
    const size_t values = size_t(3) * size_t(net_width) * size_t(net_height);
    if (from == nullptr || to == nullptr || from->bytes.size() < rgb_offset + bytes ||
        to->bytes.size() < (input_offset + values) * sizeof(float)) {
      return false;
    }
    Image page;
    page.width = page_width;
    page.height = page_height;
    page.rgb.assign(from->bytes.begin() + std::ptrdiff_t(rgb_offset),
                    from->bytes.begin() + std::ptrdiff_t(rgb_offset + bytes));
    FillDetectorInput(reinterpret_cast<float*>(to->bytes.data()) + input_offset, page, net_width,
                      net_height, options);
    return true;
  }
};

}  // namespace tavix::detail::gpu_test
