// The C interface on the installed models: what each backend request becomes, the run tasks,
// batches, thresholds, and results that match the class interface's record for record.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "recognizer/app/c_handle.h"
#include "recognizer/app/image_decoder.h"
#include "recognizer/ppocr/ocr_impl.h"
#include "recognizer/testing/model_paths.h"
#include "testing/support/temp_dir.h"
#include "testing/support/tree_paths.h"

namespace tavix::app {
namespace {

using onnx_test::kDetectorModel;
using onnx_test::kDictionary;
using onnx_test::kRecognizerModel;

// Pixels owned by the test with their C view.
struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgb;
  // The view borrows the pixels: it is valid while this picture lives and its vector is not
  // resized.
  tavix_image view() { return {width, height, rgb.data()}; }
};

// Decoded once, on first use, and shared by the tests, which copy it when they need a picture of
// their own. A page that cannot be decoded aborts the program, as no test here could say anything
// useful without it.
const Picture& Page() {
  static const Picture page = [] {
    const DecodeResult decoded = DecodeImageFile(::norvalet::testsupport::SourceDir() +
                                                 "/recognizer/testdata/text_320x480.png");
    if (decoded.status != DecodeStatus::kOk) std::abort();
    return Picture{int32_t(decoded.image.width), int32_t(decoded.image.height),
                   decoded.image.rgb};
  }();
  return page;
}

// Copies a rectangle of the page row by row into tightly packed pixels. Nothing is clipped, so the
// rectangle has to lie inside the page. On a page 320 pixels wide, the region at 10, 20 starts at
// byte (20 * 320 + 10) * 3 = 19230.
Picture Region(int x0, int y0, int w, int h) {
  Picture out{w, h, {}};
  for (int y = y0; y < y0 + h; ++y) {
    const uint8_t* row = Page().rgb.data() + (size_t(y) * Page().width + x0) * 3;
    out.rgb.insert(out.rgb.end(), row, row + size_t(w) * 3);
  }
  return out;
}

using HandlePtr = std::unique_ptr<tavix_handle, void (*)(tavix_handle*)>;

// The options are filled with defaults first, so that the backend is the one field that differs
// from them. A failed creation gives an empty pointer, for which tavix_destroy is not called, and
// the reason stays in the last error.
HandlePtr Create(int backend) {
  tavix_options opts;
  tavix_options_init_ex(&opts, sizeof opts);
  opts.backend = backend;
  return HandlePtr(tavix_create(kDetectorModel, kRecognizerModel, kDictionary, &opts),
                   tavix_destroy);
}

// One handle for the tests that need no special backend, so the models are loaded once per
// process. It is released from its owner on purpose and lives until the process ends. Settings
// changed through it stay in force for the tests that run after.
tavix_handle* CpuHandle() {
  static tavix_handle* handle = Create(0).release();
  return handle;
}

// Frees the list when the test leaves the scope.
struct List {
  tavix_result_list list{nullptr, 0};
  // The list owns its records, so a List must not be copied and its records must not be freed
  // elsewhere as well.
  ~List() { tavix_result_free(&list); }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (uint64_t i = 0; i < list.count; ++i) out.emplace_back(list.items[i].text);
    return out;
  }
};

// Scores and corners are compared exactly, without a tolerance, since the same engine on the same
// pixels should repeat itself. The count is asserted first: a mismatch leaves the helper before
// the loop could read past the shorter list.
void ExpectSameRecords(const tavix_result_list& a, const tavix_result_list& b) {
  ASSERT_EQ(a.count, b.count);
  for (uint64_t i = 0; i < a.count; ++i) {
    EXPECT_STREQ(a.items[i].text, b.items[i].text) << i;
    EXPECT_EQ(a.items[i].score, b.items[i].score) << i;
    EXPECT_EQ(a.items[i].x, b.items[i].x) << i;
    EXPECT_EQ(a.items[i].y, b.items[i].y) << i;
    EXPECT_EQ(a.items[i].width, b.items[i].width) << i;
    EXPECT_EQ(a.items[i].height, b.items[i].height) << i;
    for (int k = 0; k < 8; ++k) EXPECT_EQ(a.items[i].points[k], b.items[i].points[k]) << i;
  }
}

TEST(CEngine, BackendRequests) {
  struct Case {
    int backend;
    int active;
    // The unknown request 7 ends at backend 2, as request 2 and null options do. Request 3 falls
    // back to 0 and says why in the note instead of failing.
    const char* note;
  } cases[] = {{2, 2, ""}, {0, 0, ""}, {7, 2, ""}, {3, 0, "this library was built without Metal"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backend);
    HandlePtr h = Create(c.backend);
    ASSERT_NE(h, nullptr) << tavix_last_error();
    EXPECT_STREQ(tavix_last_error(), "");
    EXPECT_EQ(tavix_active_backend(h.get()), c.active);
    EXPECT_STREQ(tavix_backend_note(h.get()), c.note);
  }
  HandlePtr h(tavix_create(kDetectorModel, kRecognizerModel, kDictionary, nullptr),
              tavix_destroy);
  ASSERT_NE(h, nullptr) << tavix_last_error();
  EXPECT_EQ(tavix_active_backend(h.get()), 2);

  // Request 1 has no fallback, so there is no handle to ask for a note and the reason is in the
  // last error.
  EXPECT_EQ(Create(1), nullptr);
  EXPECT_STREQ(tavix_last_error(),
               "diruv: GPU-only was requested, but the complete PP-OCRv6 Vulkan graph is "
               "unavailable");
}

TEST(CEngine, RecognizeMatchesTheClassInterface) {
  Picture page = Page();
  tavix_image view = page.view();
  List list;
  ASSERT_EQ(tavix_recognize(CpuHandle(), &view, &list.list), 0) << tavix_last_error();
  // The order of the lines is part of the expectation.
  const std::vector<std::string> want = {"Norvalet text 2026", "识别文字测试", "The quick brown fox",
                                         "0123456789 ABCDEFG"};
  EXPECT_EQ(list.texts(), want) << ::testing::PrintToString(list.texts());

  Image copy;
  copy.width = page.width, copy.height = page.height, copy.rgb = page.rgb;
  // Goes around the C interface to the engine inside the same handle, so a difference can come
  // only from the conversion of the records.
  const std::vector<Result> direct = CpuHandle()->ocr->Recognize(copy);
  ASSERT_EQ(direct.size(), list.list.count);
  for (size_t i = 0; i < direct.size(); ++i) {
    const tavix_result& r = list.list.items[i];
    EXPECT_EQ(r.score, direct[i].score);
    EXPECT_EQ(r.x, direct[i].x);
    EXPECT_EQ(r.y, direct[i].y);
    EXPECT_EQ(r.width, direct[i].width);
    EXPECT_EQ(r.height, direct[i].height);
    // The C record stores its corners as floats, so the engine's value gets the same conversion
    // before the exact comparison.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(r.points[k], float(direct[i].points[k]));
  }

}

TEST(CEngine, EmptyPagesAndBadImages) {
  Picture white{64, 48, std::vector<uint8_t>(64 * 48 * 3, 255)};
  tavix_image view = white.view();
  // A page without text is a success, and the list still has to be reset: a caller freeing the
  // leftover pointer would crash.
  tavix_result_list list{reinterpret_cast<tavix_result*>(1), 9};
  ASSERT_EQ(tavix_recognize(CpuHandle(), &view, &list), 0) << tavix_last_error();
  EXPECT_EQ(list.items, nullptr);
  EXPECT_EQ(list.count, 0u);

  tavix_image no_pixels{64, 48, nullptr};
  EXPECT_EQ(tavix_recognize(CpuHandle(), &no_pixels, &list), 4);
  EXPECT_STREQ(tavix_last_error(), "diruv: invalid RGB image");
  EXPECT_EQ(list.items, nullptr);

  // Sides whose pixel count cannot exist are refused before any copy.
  tavix_image huge{INT32_MAX, INT32_MAX, white.rgb.data()};
  EXPECT_EQ(tavix_recognize(CpuHandle(), &huge, &list), 1);
  EXPECT_STREQ(tavix_last_error(), "image too large");
  EXPECT_EQ(list.count, 0u);

  // A bad task mask is refused before the engine sees the image: a pixel-less image would
  // otherwise give the engine's status 4.
  for (unsigned tasks : {0u, 4u, 7u, 8u, 0x80000003u}) {
    // Refilled for each mask, so that every refusal has to reset the list itself. The masks cover
    // no task at all, and high bits both alone and together with lower ones.
    list = {reinterpret_cast<tavix_result*>(1), 9};
    EXPECT_EQ(tavix_run(CpuHandle(), &no_pixels, tasks, &list), 1) << tasks;
    EXPECT_STREQ(tavix_last_error(), "tasks must be TAVIX_TASK_DET, TAVIX_TASK_REC or both");
    EXPECT_EQ(list.items, nullptr);
    EXPECT_EQ(list.count, 0u);
  }
}

TEST(CEngine, RunTasks) {
  Picture page = Page();
  tavix_image view = page.view();
  List det;
  ASSERT_EQ(tavix_run(CpuHandle(), &view, TAVIX_TASK_DET, &det.list), 0) << tavix_last_error();
  // One box for each of the page's four text lines. Detection alone reads nothing, so the texts
  // are empty.
  ASSERT_EQ(det.list.count, 4u);
  for (uint64_t i = 0; i < det.list.count; ++i) {
    EXPECT_STREQ(det.list.items[i].text, "");
    EXPECT_GT(det.list.items[i].score, 0.45f);
  }

  Picture line = Region(10, 20, 300, 50);
  tavix_image line_view = line.view();
  List rec;
  // Recognition alone does not look for boxes: the whole image is taken as one line and gives one
  // record that spans it. Its position is relative to the image passed in, so it is 0, 0 and not
  // the 10, 20 of the crop.
  ASSERT_EQ(tavix_run(CpuHandle(), &line_view, TAVIX_TASK_REC, &rec.list), 0);
  ASSERT_EQ(rec.list.count, 1u);
  const tavix_result& r = rec.list.items[0];
  EXPECT_STREQ(r.text, "Norvalet text 2026");
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, 0);
  EXPECT_EQ(r.width, 300);
  EXPECT_EQ(r.height, 50);
  // x and y pairs, clockwise from the top left corner.
  const float corners[8] = {0, 0, 300, 0, 300, 50, 0, 50};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(r.points[k], corners[k]);

  // Both tasks are the full recognition.
  List both, full;
  ASSERT_EQ(tavix_run(CpuHandle(), &line_view, TAVIX_TASK_DET | TAVIX_TASK_REC, &both.list), 0);
  ASSERT_EQ(tavix_recognize(CpuHandle(), &line_view, &full.list), 0);
  EXPECT_GT(full.list.count, 0u);
  ExpectSameRecords(both.list, full.list);
}

TEST(CEngine, BatchEqualsSeparateCalls) {
  Picture a = Region(10, 20, 300, 50), b = Region(0, 160, 320, 120), a2 = a;
  tavix_image images[3] = {a.view(), b.view(), a2.view()};
  List outs[3];
  tavix_result_list lists[3];
  ASSERT_EQ(tavix_recognize_batch(CpuHandle(), images, 3, lists), 0) << tavix_last_error();
  // The batch fills a plain array, and ownership then moves to the wrappers, which free the
  // records even if a check below fails. The plain array must not be freed too.
  for (int i = 0; i < 3; ++i) outs[i].list = lists[i];
  for (int i = 0; i < 2; ++i) {  // a2 is a's pixels again
    SCOPED_TRACE(i);
    List single;
    ASSERT_EQ(tavix_recognize(CpuHandle(), &images[i], &single.list), 0);
    EXPECT_GT(single.list.count, 0u);
    ExpectSameRecords(outs[i].list, single.list);
  }
  ExpectSameRecords(outs[2].list, outs[0].list);

  // An empty batch needs no images and succeeds, and no list is due for it.
  EXPECT_EQ(tavix_recognize_batch(CpuHandle(), nullptr, 0, lists), 0);

  // One invalid image fails the whole batch, and no list keeps anything.
  tavix_image mixed[2] = {a.view(), {a.width, a.height, nullptr}};
  tavix_result_list failed[2] = {{reinterpret_cast<tavix_result*>(1), 9},
                                 {reinterpret_cast<tavix_result*>(1), 9}};
  EXPECT_EQ(tavix_recognize_batch(CpuHandle(), mixed, 2, failed), 4);
  EXPECT_STREQ(tavix_last_error(), "diruv: invalid RGB image");
  for (const tavix_result_list& l : failed) {
    EXPECT_EQ(l.items, nullptr);
    EXPECT_EQ(l.count, 0u);
  }
}

TEST(CEngine, DetectionThresholds) {
  // Refers to the engine's live options, so the reads after each call show what it changed.
  const OCR::Options& options = CpuHandle()->ocr->impl().options;
  struct Case {
    float det, box, unclip;
    // The limits themselves are refused: 0 and 1 for det, 1 for box, 0 for unclip, though 0.0001
    // passes. NaN needs its own row because it compares false with every limit, and a check that
    // asks whether a value lies outside the range would accept it.
    int status;
  } cases[] = {{1.0f, 0.5f, 1.5f, 1}, {0.3f, 0.5f, 0.0f, 1}, {0.0f, 0.5f, 1.5f, 1},
               {0.3f, 1.0f, 1.5f, 1}, {std::nanf(""), 0.5f, 1.5f, 1}, {0.3f, 0.6f, 0.0001f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.det << " " << c.box << " " << c.unclip);
    // Taken before the call because a refused one must leave all three as they were, including
    // those whose new value was in range.
    const float before[3] = {options.det_thresh, options.box_thresh, options.unclip_ratio};
    EXPECT_EQ(tavix_set_det_thresholds(CpuHandle(), c.det, c.box, c.unclip), c.status);
    if (c.status != 0) {
      EXPECT_STREQ(tavix_last_error(), "diruv: detection thresholds out of range");
      EXPECT_EQ(options.det_thresh, before[0]);
      EXPECT_EQ(options.box_thresh, before[1]);
      EXPECT_EQ(options.unclip_ratio, before[2]);
    } else {
      EXPECT_STREQ(tavix_last_error(), "");
      EXPECT_EQ(options.det_thresh, c.det);
      EXPECT_EQ(options.box_thresh, c.box);
      EXPECT_EQ(options.unclip_ratio, c.unclip);
    }
  }
}

TEST(CEngine, ReplayStatisticsLines) {
  // The two models of a handle each write one line when they are torn down.
  norvalet::testsupport::TempDir dir("tavix-replay-stats");
  const std::string path = (dir / "stderr.txt").string();
  fflush(stderr);
  // The redirection works on the descriptor, so it catches the lines however the library writes to
  // stderr. The flush before it keeps earlier buffered text out of the capture.
  const int saved = dup(STDERR_FILENO);
  FILE* capture = std::fopen(path.c_str(), "w");
  ASSERT_NE(capture, nullptr);
  dup2(fileno(capture), STDERR_FILENO);
  setenv("DIRUV_GPU_REPLAY_STATS", "1", 1);
  // Created and destroyed at once, with the variable set for both steps, because the lines appear
  // at teardown. No image is run, so every counter is 0.
  Create(0).reset();
  unsetenv("DIRUV_GPU_REPLAY_STATS");
  // Text still buffered has to reach the file before the descriptor is switched back, or it would
  // land on the real stderr.
  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::fclose(capture);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string line =
      "gpu_replay_stats batch_requests=0 full_hits=0 key_misses=0 graphs_recorded=0 "
      "live_graphs=0\n";
  // Compares the whole capture, so any other output to stderr during the handle's life fails the
  // test as well.
  EXPECT_EQ(text, line + line);
}

}  // namespace
}  // namespace tavix::app
