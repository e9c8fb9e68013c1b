/*
 * Turns a folder of model files into a ready OCR engine and runs grey pages through it.
 * Construction checks the folder, builds the nets and reads the vocabularies. Each call then
 * checks its input, takes the engine's mutex and converts RGB to grey. A full run passes the page
 * through a front stage (skew, rotation, detection) and hands the resulting Front to a back stage
 * (recognition, splitting, ordering). A batch runs the same two stages but may start the next
 * image's front on another thread while the current image is recognised.
 */
#include "recognizer/lite/lite_engine.h"

#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "recognizer/imgops/tavix_img.h"
#include "recognizer/lite/engine/back_stage.h"
#include "recognizer/lite/engine/detection.h"
#include "recognizer/lite/engine/front.h"
#include "recognizer/lite/engine/meta_json.h"
#include "recognizer/lite/engine/recognition.h"
#include "recognizer/lite/lite_switches.h"
#include "recognizer/lite/nets/det_net.h"
#include "recognizer/lite/nets/order_net.h"
#include "recognizer/lite/nets/rec_net.h"
#include "recognizer/lite/nets/script_net.h"

namespace tavix::vesk {
namespace {

// Any kind of entry counts, a directory included. A stat that fails for another reason, such as a
// denied parent folder, reads as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string RequiredFile(const std::string& folder, const char* file) {
  const std::string path = folder + "/" + file;
  if (!Exists(path)) throw std::runtime_error("cannot open lite model file " + path);
  return path;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open lite model file " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A size from meta.json (a mend: the value was truncated to int unchecked): finite, at least 1
// and at most `limit`, truncated toward zero.
int MetaSize(const MetaValue& root, const char* key, double limit) {
  // The range is tested before truncation, so 0.5 is refused instead of becoming 0, while 256.9
  // passes and becomes 256. The conversion to int is defined because the limit has already been
  // applied.
  const double v = root.At(key).number;
  if (!std::isfinite(v) || v < 1.0 || v > limit) {
    throw std::runtime_error(std::string("meta.json: ") + key + " out of range");
  }
  return static_cast<int>(v);
}

// Images whose buffers would not fit the int sizes of the image operations are refused (a
// mend: the sizes were computed in int).
void CheckImageSize(int width, int height, int pad) {
  const int64_t w = static_cast<int64_t>(width) + 2 * static_cast<int64_t>(pad);
  const int64_t h = static_cast<int64_t>(height) + 2 * static_cast<int64_t>(pad);
  // The first test keeps the row stride of width * 3 within int: 800000000 * 3 is 2400000000,
  // above 2147483647. Because the tests short-circuit, w * h is multiplied only when both sides
  // are small enough for int64_t.
  if (w * 3 > INT32_MAX || h > INT32_MAX || w * h > (int64_t{1} << 40)) {
    throw std::invalid_argument("image too large");
  }
}

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

bool IsLiteModelFolder(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Any kind of entry named meta.json marks the folder; what it holds is the engine's concern.
  return stat((path + "/meta.json").c_str(), &st) == 0;
}

// The nets and vocabularies stay unchanged once the constructor is done; after that only the
// profile counters move. They are mutable because the run methods are const, and the mutex held by
// Run and RunBatch guards them.
struct LiteEngine::Impl {
  std::unique_ptr<DetNet> det;
  std::unique_ptr<RecNet> rec;
  std::unique_ptr<RecNet> rec_cjk;
  std::unique_ptr<ScriptNet> script;
  std::unique_ptr<OrderNet> order;
  LiteVocab vocab;
  LiteVocab vocab_cjk;
  int det_long_side = 1024;
  int rec_height = 32;
  int threads = 1;
  bool box_round = true;
  mutable std::mutex mutex;
  // Run alone adds to gray_ms. The others grow in FrontOf and Back, so calls with tasks 1 or 2
  // leave them as they are.
  mutable double skew_ms = 0, rotate_ms = 0, det_ms = 0, rec_ms = 0, split_ms = 0, order_ms = 0,
                 gray_ms = 0;
  bool prof = false;

  // Lends raw pointers into this object, so the result must not outlive it. script, rec_cjk and
  // vocab_cjk are either all set or all null, because the constructor loads them together.
  RecognitionModels Models() const {
    RecognitionModels m;
    m.rec = rec.get();
    m.vocab = &vocab;
    m.rec_cjk = rec_cjk.get();
    m.script = script.get();
    m.vocab_cjk = script ? &vocab_cjk : nullptr;
    m.rec_height = rec_height;
    return m;
  }

  // The front stage of one image; its skew, rotation and detection times when profiling.
  Front FrontOf(std::vector<uint8_t> gray, int width, int height) const {
    FrontTimes t;
    Front front =
        RunFront(*det, det_long_side, std::move(gray), width, height, prof ? &t : nullptr);
    // In a batch this runs on the front thread while Back adds to its own three counters on the
    // calling thread. The two sets must stay disjoint, as nothing else separates them.
    if (prof) skew_ms += t.skew_ms, rotate_ms += t.rotate_ms, det_ms += t.det_ms;
    return front;
  }
  Front FrontOfRgb(const BatchImage& image) const {
    // Widened before multiplying: CheckImageSize lets through pages whose pixel count exceeds int.
    std::vector<uint8_t> gray(static_cast<size_t>(image.width) * image.height);
    tavix_img_rgb2gray(image.rgb, image.width, image.height, image.width * 3, gray.data());
    return FrontOf(std::move(gray), image.width, image.height);
  }
  std::vector<LiteLine> Back(const Front& front) const {
    BackTimes t;
    std::vector<LiteLine> lines =
        RunBack(Models(), order.get(), box_round, front, prof ? &t : nullptr);
    if (prof) rec_ms += t.rec_ms, split_ms += t.split_ms, order_ms += t.order_ms;
    return lines;
  }
};

// A throw here destroys whatever was built so far and skips the destructor, so a failed
// construction prints no profile line.
LiteEngine::LiteEngine(const std::string& folder, int threads) : impl_(std::make_unique<Impl>()) {
  Impl& e = *impl_;
  e.prof = LiteProfOn();
  // The first name present in this order is the one reported: with both mask.onnx and orient.onnx
  // there, the error names mask.onnx.
  for (const char* refused : {"rec.int8.onnx", "mask.onnx", "orient.onnx"}) {
    const std::string path = folder + "/" + refused;
    if (Exists(path))
      throw std::runtime_error(path + ": not supported by the native lite pipeline");
  }
  e.threads = threads < 2 ? 1 : threads;
  // The call takes no engine, so the setting is not tied to this one; Run and RunBatch therefore
  // repeat it under the lock.
  tavix_img_set_threads(e.threads);
  const MetaValue root = ParseMetaJson(ReadBytes(RequiredFile(folder, "meta.json")));
  // Checked here, before the nets are read, so an incomplete meta.json is named first.
  const int det_long_side = MetaSize(root, "det_long_side", 16384.0);
  const int rec_height = MetaSize(root, "rec_height", 1024.0);
  // det.onnx comes before rec.onnx, so when both are missing the error names det.onnx.
  e.det = std::make_unique<DetNet>(RequiredFile(folder, "det.onnx"), e.threads);
  e.rec = std::make_unique<RecNet>(RequiredFile(folder, "rec.onnx"), e.threads);
  // Absence is fine and leaves order null, but a file that exists must load, or construction
  // fails.
  if (Exists(folder + "/order.onnx")) {
    e.order = std::make_unique<OrderNet>(folder + "/order.onnx", e.threads);
    // The reading-order stage hands the net 16 features a piece (a mend: another width would
    // be read across rows).
    if (e.order->feat_count() != 16) throw std::runtime_error("vesk order: dims");
  }
  // The vocabulary is JSON text held inside a JSON string, so LoadVocab parses it a second time.
  LoadVocab(e.vocab, root.At("vocab").string);
  // Both files are needed. With only one of them the pair is ignored and vocab_cjk is not looked
  // up.
  if (Exists(folder + "/script.onnx") && Exists(folder + "/rec_cjk.onnx")) {
    e.script = std::make_unique<ScriptNet>(folder + "/script.onnx", e.threads);
    e.rec_cjk = std::make_unique<RecNet>(folder + "/rec_cjk.onnx", e.threads);
    LoadVocab(e.vocab_cjk, root.At("vocab_cjk").string);
  }
  e.det_long_side = det_long_side;
  e.rec_height = rec_height;
  e.box_round = VeskBoxRoundOn();
}

LiteEngine::~LiteEngine() {
  if (impl_ && impl_->prof) {
    const Impl& e = *impl_;
    fprintf(stderr,
            "lite_prof_ms skew=%.1f rotate=%.1f det=%.1f rec=%.1f split=%.1f order=%.1f "
            "gray=%.1f\n",
            e.skew_ms, e.rotate_ms, e.det_ms, e.rec_ms, e.split_ms, e.order_ms, e.gray_ms);
  }
}

std::string LiteEngine::BackendNote() const {
  return "bundled Vesk OCR models (model_type=lite): native C++ pipeline, rec[" +
         impl_->rec->backend_label() + "]";
}

// The arguments are checked before the lock is taken; from there to the return, calls on one
// engine run one at a time.
std::vector<LiteLine> LiteEngine::Run(const uint8_t* rgb, int width, int height, int tasks) const {
  if (rgb == nullptr || width <= 0 || height <= 0) throw std::invalid_argument("empty image");
  // The padding must match p in the whole-line branch below, since there the padded page is what
  // has to fit.
  CheckImageSize(width, height, tasks == 2 ? std::max(16, height / 2) : 0);
  const Impl& e = *impl_;
  std::lock_guard<std::mutex> lock(e.mutex);
  tavix_img_set_threads(e.threads);
  const Clock::time_point start = Clock::now();
  std::vector<uint8_t> gray(static_cast<size_t>(width) * height);
  tavix_img_rgb2gray(rgb, width, height, width * 3, gray.data());
  if (e.prof) e.gray_ms += MsSince(start);
  std::vector<LiteLine> lines;
  // Boxes come straight from DetectPage without the front and back stages, and their text stays
  // empty.
  if (tasks == 1) {
    for (const DetBox& box : DetectPage(*e.det, e.det_long_side, gray, width, height)) {
      LiteLine line;
      line.x0 = box.x0, line.y0 = box.y0, line.x1 = box.x1, line.y1 = box.y1;
      line.score = box.score;
      lines.push_back(std::move(line));
    }
  } else if (tasks == 2) {
    // The page is set in a white margin. A 100 x 20 image gets p = max(16, 10) = 16, so the padded
    // page is 132 x 52 and the box spans 16,16 to 116,36.
    const int p = std::max(16, height / 2);
    const int pw = width + 2 * p, ph = height + 2 * p;
    std::vector<uint8_t> padded(static_cast<size_t>(pw) * ph, 255);
    for (int y = 0; y < height; ++y) {
      std::copy_n(gray.data() + static_cast<size_t>(y) * width, width,
                  padded.data() + static_cast<size_t>(y + p) * pw + p);
    }
    DetBox box;
    box.x0 = static_cast<float>(p), box.y0 = static_cast<float>(p);
    box.x1 = static_cast<float>(p + width), box.y1 = static_cast<float>(p + height);
    const std::vector<RecResult> results = RecognizeLines(e.Models(), padded, pw, ph, {box});
    LiteLine line;
    // The line is given in the caller's coordinates, not the padded ones, and is returned even
    // when no text was read.
    line.x1 = static_cast<float>(width), line.y1 = static_cast<float>(height);
    line.text = results[0].text;
    line.score = static_cast<float>(results[0].score);
    lines.push_back(std::move(line));
  } else {
    // Any value other than 1 or 2 lands here. gray is moved away and must not be used afterwards.
    lines = e.Back(e.FrontOf(std::move(gray), width, height));
  }
  return lines;
}

std::vector<std::vector<LiteLine>> LiteEngine::RunBatch(
    const std::vector<BatchImage>& images) const {
  // Every image is checked before any work, so one bad image fails the whole batch up front.
  for (const BatchImage& image : images) {
    if (image.rgb == nullptr || image.width <= 0 || image.height <= 0) {
      throw std::invalid_argument("empty image");
    }
    CheckImageSize(image.width, image.height, 0);
  }
  const Impl& e = *impl_;
  std::lock_guard<std::mutex> lock(e.mutex);
  tavix_img_set_threads(e.threads);
  std::vector<std::vector<LiteLine>> results(images.size());
  // An empty batch must leave here, since start(0) below would index an image that does not exist.
  if (images.size() < 2 || LitePipelineOff()) {
    for (size_t i = 0; i < images.size(); ++i) results[i] = e.Back(e.FrontOfRgb(images[i]));
    return results;
  }
  // One front task ahead: image i + 1's front runs while this thread recognises image i.
  auto start = [&](size_t i) {
    // The index is captured by value because the loop moves on; the engine and images are captured
    // by reference and must outlive the task.
    return std::async(std::launch::async, [&e, &images, i] { return e.FrontOfRgb(images[i]); });
  };
  std::future<Front> pending = start(0);
  for (size_t i = 0; i < images.size(); ++i) {
    // Rethrows what the front threw. No other front is in flight then, because the next one starts
    // only after this returns.
    const Front front = pending.get();
    // At most one front runs at a time, so the detector is not entered twice. Back does not use
    // the detector, so the two threads share no net.
    if (i + 1 < images.size()) pending = start(i + 1);
    try {
      results[i] = e.Back(front);
    } catch (...) {
      // The running front still reads the images and the engine, so it has to end before the lock
      // is released. wait() drops its own error in favour of the one being rethrown; after the
      // last image the future is no longer valid.
      if (pending.valid()) pending.wait();
      throw;
    }
  }
  return results;
}

}  // namespace tavix::vesk
