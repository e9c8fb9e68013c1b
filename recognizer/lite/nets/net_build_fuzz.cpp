// Any bytes as a model file given to each lite net: the reader and every net's build either
// give a net or throw their own errors, never reading or writing outside a buffer. A model that
// builds runs once on a small input.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "recognizer/lite/engine/lite_onnx.h"
#include "recognizer/lite/nets/det_net.h"
#include "recognizer/lite/nets/order_net.h"
#include "recognizer/lite/nets/rec_net.h"
#include "recognizer/lite/nets/script_net.h"

namespace {

using namespace tavix::vesk;

template <typename Build>
void Try(const Build& build) {
  try {
    build();
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LiteModel model;
  try {
    model = DecodeLiteModel(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
    return 0;
  }
  Try([&] {
    const DetNet net(model, 1);
    std::vector<float> image(32 * 32, 0.5f), out;
    int c = 0, h = 0, w = 0;
    net.Run(image.data(), 32, 32, out, c, h, w);
  });
  Try([&] {
    const RecNet net(model, 1);
    const int height = net.patch_height(), width = 8 * net.patch_width();
    if (height < 1 || height > 64 || width < 1 || width > 512) return;
    std::vector<float> line(static_cast<size_t>(height) * width, 0.5f);
    const int64_t widths[1] = {width};
    const int steps = width / net.patch_width();
    std::vector<int64_t> classes(steps), lengths(1);
    std::vector<float> probs(steps);
    net.Run(line.data(), 1, height, width, widths, classes.data(), probs.data(), lengths.data());
  });
  Try([&] {
    const ScriptNet net(model, 1);
    std::vector<float> line(32 * 64, 0.5f), out(1);
    const int64_t widths[1] = {64};
    net.Run(line.data(), 1, 32, 64, widths, out.data());
  });
  Try([&] {
    const OrderNet net(model, 1);
    const int n = 3;
    std::vector<float> features(static_cast<size_t>(n) * net.feat_count(), 0.25f);
    std::vector<float> precede(n * n), same(n * n), cls(static_cast<size_t>(n) * net.classes());
    net.Run(features.data(), nullptr, n, precede.data(), same.data(), cls.data(), nullptr);
  });
  return 0;
}
