/*
 * Checks the C interface without real models: how option records of various sizes are filled and
 * converted, which engine a creation call would choose, how error texts stay apart between
 * threads, and how results are converted and released. Most cases are tables whose rows carry the
 * input, the expected outcome and a label for the failure message. Records and lists are often
 * pre-filled with junk, so that both a missing write and a write too many become visible.
 */
#include "recognizer/app/c_options.h"

#include <gtest/gtest.h>

#include "recognizer/app/c_option_fields.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tavix::app {
namespace {

namespace fs = std::filesystem;

// A fill byte that no default relies on shows which bytes a call left alone.
tavix_options Filled(uint8_t byte) {
  tavix_options r;
  std::memset(&r, byte, sizeof r);
  return r;
}

TEST(COptions, InitExSizeTable) {
  const tavix_options untouched = Filled(0xAB);
  struct Case {
    size_t size;
    // Sizes 0 and 3 cannot hold struct_size and so write nothing; 4096 is cut to the 132 bytes of
    // the record.
    size_t written;  // bytes changed from the fill, struct_size included
  } cases[] = {{0, 0}, {3, 0}, {4, 4}, {8, 8}, {64, 64}, {128, 128}, {132, 132}, {4096, 132}};
  for (const Case& c : cases) {
    tavix_options r = Filled(0xAB);
    tavix_options_init_ex(&r, c.size);
    if (c.written == 0) {
      EXPECT_EQ(std::memcmp(&r, &untouched, sizeof r), 0) << c.size;
      continue;
    }
    EXPECT_EQ(r.struct_size, c.written) << c.size;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&r);
    // ASSERT stops at the first overrun byte instead of reporting each following one.
    for (size_t i = c.written; i < sizeof r; ++i) ASSERT_EQ(bytes[i], 0xAB) << c.size << " @" << i;
  }
  tavix_options eight = Filled(0xAB);
  tavix_options_init_ex(&eight, 8);
  // Size 8 covers struct_size and backend, so the hybrid default, code 2, must already be there.
  EXPECT_EQ(eight.backend, 2);
  tavix_options_init_ex(nullptr, 132);  // no effect, no crash

  tavix_options full = Filled(0xAB);
  tavix_options_init_ex(&full, 132);
  EXPECT_EQ(full.backend, 2);
  // From here on the expected numbers are the public defaults. Changing a default in OCR::Options
  // changes the C record too, and has to be matched here.
  EXPECT_FLOAT_EQ(full.det_thresh, 0.2f);
  EXPECT_FLOAT_EQ(full.box_thresh, 0.45f);
  EXPECT_FLOAT_EQ(full.unclip_ratio, 1.4f);
  EXPECT_EQ(full.det_max_side, 960);
  EXPECT_EQ(full.rec_height, 48);
  EXPECT_EQ(full.rec_max_width, 3200);
  EXPECT_EQ(full.rec_batch_size, 4);
  EXPECT_EQ(full.reserved1, 256);
  EXPECT_EQ(full.threads, 12);
  EXPECT_EQ(full.hybrid_threads, 1);
  EXPECT_EQ(full.det_batch_size, 4);
  EXPECT_EQ(full.thread_budget, 4);
  EXPECT_EQ(full.batch_threads, 1);
  EXPECT_EQ(full.det_limit_type, 0);
  EXPECT_FLOAT_EQ(full.det_mean[2], 0.406f);
  EXPECT_FLOAT_EQ(full.det_std[0], 0.229f);
  EXPECT_FLOAT_EQ(full.rec_mean[1], 0.5f);
  EXPECT_FLOAT_EQ(full.rec_std[2], 0.5f);
  EXPECT_EQ(full.det_dilate, 0);
  EXPECT_EQ(full.max_candidates, 1000);
  EXPECT_EQ(full.vulkan_device, -1);
  EXPECT_EQ(full.rec_fast, 0);
  EXPECT_EQ(full.model_type, 0);

  tavix_options legacy = Filled(0xAB);
  tavix_options_init(&legacy);
  EXPECT_EQ(legacy.struct_size, 128u);
  // The old initialiser writes 128 bytes, so the four bytes of model_type still hold the fill.
  EXPECT_EQ(static_cast<uint32_t>(legacy.model_type), 0xABABABABu);
}

// Every field of the table is carried both ways: a record with a distinct value in each field
// comes back the same through the options.
void SetDistinct(int32_t& v, int i) { v = 100 + i; }
void SetDistinct(float& v, int i) { v = 0.25f + static_cast<float>(i); }
// Each element differs as well, so a copy that repeats or drops one shows up: for i = 15 the three
// are 15.125, 15.25 and 15.375.
void SetDistinct(float (&v)[3], int i) {
  for (int k = 0; k < 3; ++k) v[k] = static_cast<float>(i) + 0.125f * static_cast<float>(k + 1);
}

TEST(COptions, EveryFieldCarriedBothWays) {
  tavix_options record{};
  int i = 0;
  // The comma fold runs left to right, so i follows the table order: backend gets 100 and
  // rec_fast, the 23rd entry, gets 122.
  std::apply([&](const auto&... f) { (SetDistinct(record.*f.record, i++), ...); },
             option_fields::kOptionFields);
  record.backend = 3;  // a code that comes back as itself
  // The options side is a bool, which gives back 1 for any nonzero value; 122 would not survive
  // the trip.
  record.rec_fast = 1;
  OCR::Options options;
  option_fields::RecordToOptions(record, options);
  tavix_options back{};
  option_fields::OptionsToRecord(options, back);
  // struct_size and model_type are not in the table and stay zero in both records, so whole
  // records can be compared. A table entry missing its copy would leave a zero in back.
  EXPECT_EQ(std::memcmp(&back, &record, sizeof record), 0);
  EXPECT_EQ(options.backend, Backend::Metal);
}

// Complements the round trip, which cannot notice two fields paired crosswise: here each value is
// looked up under its member name on the options side.
TEST(COptions, ConversionTable) {
  tavix_options r;
  tavix_options_init_ex(&r, 132);
  struct Backends {
    int32_t in;
    Backend want;
  } backends[] = {{0, Backend::Cpu},   {1, Backend::GpuOnly}, {2, Backend::Hybrid},
                  {3, Backend::Metal}, {7, Backend::Hybrid},  {-1, Backend::Hybrid}};
  // 7 and -1 have no case of their own in CopyField and fall to the hybrid backend.
  for (const Backends& c : backends) {
    r.backend = c.in;
    EXPECT_EQ(ConvertOptions(&r).backend, c.want) << c.in;
  }

  // Field by field: distinct values in, the class names out.
  r.backend = 0, r.det_thresh = 0.3f, r.box_thresh = 0.6f, r.unclip_ratio = 2.0f;
  r.det_max_side = 1920, r.rec_height = 32, r.rec_max_width = 999, r.rec_batch_size = 1;
  r.reserved1 = 7, r.threads = 3, r.hybrid_threads = 5, r.det_batch_size = 6;
  r.thread_budget = 9, r.batch_threads = 2, r.det_limit_type = 1;
  r.det_mean[1] = 0.1f, r.det_std[2] = 0.2f, r.rec_mean[0] = 0.3f, r.rec_std[1] = 0.4f;
  // rec_fast is 5 to show that any nonzero value, not just 1, turns the bool on.
  r.det_dilate = 1, r.max_candidates = 17, r.vulkan_device = 2, r.rec_fast = 5, r.model_type = 1;
  OCR::Options o = ConvertOptions(&r);
  EXPECT_EQ(o.backend, Backend::Cpu);
  EXPECT_FLOAT_EQ(o.det_thresh, 0.3f);
  EXPECT_FLOAT_EQ(o.box_thresh, 0.6f);
  EXPECT_FLOAT_EQ(o.unclip_ratio, 2.0f);
  EXPECT_EQ(o.det_max_side, 1920);
  EXPECT_EQ(o.rec_height, 32);
  EXPECT_EQ(o.rec_max_width, 999);
  EXPECT_EQ(o.rec_batch, 1);
  EXPECT_EQ(o.reserved, 7);
  EXPECT_EQ(o.threads, 3);
  EXPECT_EQ(o.hybrid_threads, 5);
  EXPECT_EQ(o.det_batch, 6);
  EXPECT_EQ(o.kernel_threads, 9);
  EXPECT_EQ(o.batch_threads, 2);
  EXPECT_EQ(o.det_limit_type, 1);
  EXPECT_FLOAT_EQ(o.det_mean[1], 0.1f);
  EXPECT_FLOAT_EQ(o.det_std[2], 0.2f);
  EXPECT_FLOAT_EQ(o.rec_mean[0], 0.3f);
  EXPECT_FLOAT_EQ(o.rec_std[1], 0.4f);
  EXPECT_EQ(o.db_dilation, 1);
  EXPECT_EQ(o.max_candidates, 17);
  EXPECT_EQ(o.vulkan_device, 2);
  EXPECT_TRUE(o.rec_fast);
  EXPECT_EQ(o.model_type, 1);

  // model_type only counts in a full record; fields past a short record keep their defaults.
  struct ModelTypes {
    // 9 is out of range and becomes 0. Sizes 0 and 0xFFFFFFFF, which reads as -1, copy the whole
    // record, yet model_type still does not count because the signed size is below 132.
    uint32_t size;
    int32_t in, want;
  } model_types[] = {{132, 2, 2}, {132, 1, 1}, {132, 9, 0},
                     {128, 2, 0}, {0, 2, 0},   {0xFFFFFFFF, 2, 0}};
  for (const ModelTypes& c : model_types) {
    r.struct_size = c.size, r.model_type = c.in;
    EXPECT_EQ(ConvertOptions(&r).model_type, c.want) << c.size << " " << c.in;
  }
  r.struct_size = 8;  // only struct_size and backend are the caller's
  o = ConvertOptions(&r);
  EXPECT_EQ(o.backend, Backend::Cpu);
  // The record still holds 1920 here; the default 960 shows that bytes past struct_size were not
  // taken.
  EXPECT_EQ(o.det_max_side, 960);
  EXPECT_FALSE(o.rec_fast);
  r.struct_size = 0;  // a full record
  // The same record now yields 1920, since size 0 copies all 132 bytes.
  EXPECT_EQ(ConvertOptions(&r).det_max_side, 1920);
  EXPECT_EQ(ConvertOptions(nullptr).backend, Backend::Hybrid);
}

// Gives each test its own temporary tree with the three kinds of det_model path: a folder with
// meta.json, a folder without it, and a plain file. The contents are dummies, because PlanCreation
// builds no engine.
class CreationTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing X characters in place, so it needs a writable buffer that ends
    // with them.
    std::string pattern = (fs::temp_directory_path() / "tavix-create-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    fs::create_directories(root_ / "lite");
    std::ofstream(root_ / "lite" / "meta.json") << "{}";
    fs::create_directories(root_ / "plain-folder");
    std::ofstream(root_ / "det.onnx") << "x";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(CreationTable, Decisions) {
  const std::string lite = (root_ / "lite").string();
  const std::string file = (root_ / "det.onnx").string();
  const std::string folder = (root_ / "plain-folder").string();
  using Kind = CreationPlan::Kind;
  // Fills a full record first and lowers struct_size afterwards, so model_type is really present
  // in the bytes even when the size says it must be ignored.
  auto opts = [](uint32_t size, int32_t model_type) {
    tavix_options r;
    tavix_options_init_ex(&r, 132);
    r.struct_size = size, r.model_type = model_type;
    return r;
  };
  const char* kModelType =
      "model_type must be TAVIX_MODEL_AUTO, TAVIX_MODEL_DIRUV or TAVIX_MODEL_LITE";
  const char* kNeedsLite =
      "model_type=lite needs det_model to be a lite model folder containing meta.json";
  const char* kNotDiruv =
      "model_type=diruv, but det_model is a lite model folder (meta.json); use TAVIX_MODEL_LITE "
      "or AUTO";
  const char* kPaths = "model and dictionary paths are required";
  // Rows that fail on model_type carry valid paths where possible, so the message can come from
  // that check alone. The row with a null det and model_type 2 fixes the order: the lite message
  // wins over the one about paths.
  struct Case {
    const char* name;
    const char* det;
    const char* rec;
    const char* dict;
    // An empty optional stands for a null options pointer.
    std::optional<tavix_options> opts;
    Kind kind;
    const char* error;
  } cases[] = {
      {"file, defaults", file.c_str(), "r", "d", std::nullopt, Kind::kPipeline, ""},
      {"file, diruv", file.c_str(), "r", "d", opts(132, 1), Kind::kPipeline, ""},
      {"size 128 hides model_type 2", file.c_str(), "r", "d", opts(128, 2), Kind::kPipeline, ""},
      {"model_type -1", file.c_str(), "r", "d", opts(132, -1), Kind::kFail, kModelType},
      {"model_type 3", file.c_str(), "r", "d", opts(132, 3), Kind::kFail, kModelType},
      {"lite on a file", file.c_str(), "r", "d", opts(132, 2), Kind::kFail, kNeedsLite},
      {"lite on a folder without meta", folder.c_str(), "r", "d", opts(132, 2), Kind::kFail,
       kNeedsLite},
      {"lite folder, auto", lite.c_str(), nullptr, nullptr, std::nullopt, Kind::kLite, ""},
      {"lite folder, lite", lite.c_str(), nullptr, nullptr, opts(132, 2), Kind::kLite, ""},
      {"lite folder, diruv", lite.c_str(), nullptr, nullptr, opts(132, 1), Kind::kFail, kNotDiruv},
      {"null det", nullptr, "r", "d", std::nullopt, Kind::kFail, kPaths},
      {"null det, lite", nullptr, "r", "d", opts(132, 2), Kind::kFail, kNeedsLite},
      {"null rec", file.c_str(), nullptr, "d", std::nullopt, Kind::kFail, kPaths},
      {"null dict", file.c_str(), "r", nullptr, std::nullopt, Kind::kFail, kPaths},
  };
  for (const Case& c : cases) {
    const CreationPlan plan = PlanCreation(c.det, c.rec, c.dict, c.opts ? &*c.opts : nullptr);
    EXPECT_EQ(plan.kind, c.kind) << c.name;
    EXPECT_EQ(plan.error, c.error) << c.name;
  }
}

// Covers the cap at the hardware count, a request below it, an unknown count (0) that leaves 12 as
// it is, and the floor of 1 for zero and negative requests.
TEST(COptions, LiteThreads) {
  EXPECT_EQ(LiteThreads(12, 8), 8);
  EXPECT_EQ(LiteThreads(4, 8), 4);
  EXPECT_EQ(LiteThreads(12, 0), 12);
  EXPECT_EQ(LiteThreads(0, 8), 1);
  EXPECT_EQ(LiteThreads(-5, 0), 1);
}

TEST(COptions, LastErrorIsPerThread) {
  ClearLastError();
  EXPECT_STREQ(tavix_last_error(), "");
  std::string seen_a, seen_b;
  std::thread a([&] {
    SetLastError("first thread");
    // Copied into a std::string inside the thread, because the text behind the pointer is
    // destroyed when the thread ends.
    seen_a = tavix_last_error();
  });
  std::thread b([&] {
    SetLastError("second thread");
    seen_b = tavix_last_error();
  });
  a.join();
  b.join();
  EXPECT_EQ(seen_a, "first thread");
  EXPECT_EQ(seen_b, "second thread");
  // Neither thread's text reached this one, which cleared its own before they started.
  EXPECT_STREQ(tavix_last_error(), "");
  SetLastError("mine");
  EXPECT_STREQ(tavix_last_error(), "mine");
  ClearLastError();
  EXPECT_STREQ(tavix_last_error(), "");
}

}  // namespace
}  // namespace tavix::app

#include "recognizer/app/c_handle.h"

namespace tavix::app {
namespace {

TEST(CResults, ConversionAndFreeingTwice) {
  Result a;
  a.text = "第一行";
  a.score = 0.75f;
  a.x = 3, a.y = 4, a.width = 50, a.height = 20;
  // Runs from -7 to 63, so a negative coordinate is carried too.
  for (int k = 0; k < 8; ++k) a.points[k] = 10 * k - 7;
  Result b;  // an empty text stays an empty string, never null
  // A junk pointer and count: the conversion must overwrite them, and any attempt to use or free
  // the old pointer would crash.
  tavix_result_list list{reinterpret_cast<tavix_result*>(1), 99};
  ASSERT_EQ(ConvertResults({a, b}, &list), 0);
  ASSERT_EQ(list.count, 2u);
  EXPECT_STREQ(list.items[0].text, "第一行");
  EXPECT_EQ(list.items[0].score, 0.75f);
  EXPECT_EQ(list.items[0].x, 3);
  EXPECT_EQ(list.items[0].y, 4);
  EXPECT_EQ(list.items[0].width, 50);
  EXPECT_EQ(list.items[0].height, 20);
  // The C record holds the points as floats, hence the cast of the expected value.
  for (int k = 0; k < 8; ++k) EXPECT_EQ(list.items[0].points[k], static_cast<float>(10 * k - 7));
  EXPECT_EQ(list.items[0].reserved_zero, 0u);
  ASSERT_NE(list.items[1].text, nullptr);
  EXPECT_STREQ(list.items[1].text, "");
  tavix_result_free(&list);
  EXPECT_EQ(list.items, nullptr);
  EXPECT_EQ(list.count, 0u);
  tavix_result_free(&list);  // a released list is empty, so a second release does nothing
  tavix_result_free(nullptr);

  // No lines must give a null pointer and a zero count, again in place of junk.
  tavix_result_list empty{reinterpret_cast<tavix_result*>(1), 5};
  EXPECT_EQ(ConvertResults({}, &empty), 0);
  EXPECT_EQ(empty.items, nullptr);
  EXPECT_EQ(empty.count, 0u);
}

// Argument errors return status 1 with a text of their own. The result pointer is judged first:
// with all three null the message is about the result.
TEST(CResults, RecognizeArgumentErrors) {
  EXPECT_EQ(tavix_recognize(nullptr, nullptr, nullptr), 1);
  EXPECT_STREQ(tavix_last_error(), "null result");
  tavix_result_list list{reinterpret_cast<tavix_result*>(1), 3};
  EXPECT_EQ(tavix_recognize(nullptr, nullptr, &list), 1);
  EXPECT_STREQ(tavix_last_error(), "null OCR handle or image");
  // The list is emptied even though the call failed, so a caller may release it without looking at
  // the status.
  EXPECT_EQ(list.items, nullptr);
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(tavix_create(nullptr, "r", "d", nullptr), nullptr);
  EXPECT_STREQ(tavix_last_error(), "model and dictionary paths are required");
  // Non-null paths get past the path check in PlanCreation, so this failure arises later and
  // reaches the caller as a null handle instead of an exception.
  EXPECT_EQ(
      tavix_create("/nonexistent/det.onnx", "/nonexistent/rec.onnx", "/nonexistent/d.txt", nullptr),
      nullptr);
  // The wording belongs to whatever failed, so only its presence is checked.
  EXPECT_STRNE(tavix_last_error(), "");
  tavix_destroy(nullptr);
}

}  // namespace
}  // namespace tavix::app
