/*
 * Pins the batch planning, thread counts and switch parsing with small worked tables, then does
 * the same for the natural width, the GPU switches and the index executor. Many expected numbers
 * rest on the default options, which here act as height 48 and four crops per batch. The
 * executor's chunk ranges matter to the planning too, since LayoutBatchesLpt lays batches out in
 * chunks of the same rounded-up size.
 */
#include "recognizer/ppocr/rec_batches.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "recognizer/ppocr/index_executor.h"
#include "recognizer/ppocr/ocr_impl.h"

namespace tavix::detail {
namespace {

TEST(PlanRecBatchesTest, NormalMode) {
  OCR::Options o;
  // Ratios 2, 3, 8, 10, 1.
  const std::vector<SourceSize> sizes = {{20, 10}, {30, 10}, {80, 10}, {100, 10}, {10, 10}};
  const RecPlan plan = PlanRecBatches(sizes, o, true, FastMode{});
  // Sorted by ratio the boxes run 1, 2, 3, 8, 10. The first four share a batch as wide as its
  // widest member, 48 * 8 = 384, and the last gets 48 * 10 = 480.
  EXPECT_EQ(plan.order, (std::vector<size_t>{4, 0, 1, 2, 3}));
  ASSERT_EQ(plan.batches.size(), 2u);
  EXPECT_EQ(plan.batches[0].count, 4u);
  EXPECT_EQ(plan.batches[0].width, 384);
  EXPECT_EQ(plan.batches[1].count, 1u);
  EXPECT_EQ(plan.batches[1].width, 480);
  // Short crops still get the base width.
  const RecPlan shorts = PlanRecBatches({{10, 10}}, o, true, FastMode{});
  EXPECT_EQ(shorts.batches[0].width, 320);
}

TEST(PlanRecBatchesTest, FastMode) {
  OCR::Options o;
  FastMode fast{true, 32, false};
  // 100 x 32 scales to 48 * 100 / 32 = 150 and is rounded up to 160. Without detection the next
  // line raises that to the base width 320, unless no_min is set.
  EXPECT_EQ(PlanRecBatches({{100, 32}}, o, true, fast).batches[0].width, 160);
  EXPECT_EQ(PlanRecBatches({{100, 32}}, o, false, fast).batches[0].width, 320);
  fast.no_min = true;
  EXPECT_EQ(PlanRecBatches({{100, 32}}, o, false, fast).batches[0].width, 160);
  fast = FastMode{true, 0, false};
  EXPECT_EQ(PlanRecBatches({{100, 32}}, o, true, fast).batches[0].width, 150);
  // Width 160 is already a multiple of 32, so all six agree and the batch limit alone splits them
  // into 4 and 2.
  const std::vector<SourceSize> six(6, {160, 48});
  const RecPlan plan = PlanRecBatches(six, o, true, FastMode{true, 32, false});
  ASSERT_EQ(plan.batches.size(), 2u);
  EXPECT_EQ(plan.batches[0].count, 4u);
  EXPECT_EQ(plan.batches[1].count, 2u);
}

// Chunks hold two and one. 300 goes to worker 0 and 200 to the idle worker 1, which is then full,
// so 100 joins worker 0 although its load is higher.
TEST(LayoutBatchesLptTest, LargestFirstIntoContiguousChunks) {
  const std::vector<RecBatch> batches = {{300, 0, 1}, {200, 1, 1}, {100, 2, 1}};
  const std::vector<RecBatch> out = LayoutBatchesLpt(batches, 2);
  EXPECT_EQ(out[0].width, 300);
  EXPECT_EQ(out[1].width, 100);
  EXPECT_EQ(out[2].width, 200);
}

TEST(RecThreadsTest, WorkerInnerAndCapTables) {
  OCR::Options o;
  o.backend = Backend::Cpu;
  o.threads = 12;
  // The hardware count caps 12 threads at 8, an unknown count of 0 caps nothing, and three batches
  // need no more than three workers.
  EXPECT_EQ(RecWorkerCount(o, 0, 8, 100), 8);
  EXPECT_EQ(RecWorkerCount(o, 0, 0, 100), 12);
  EXPECT_EQ(RecWorkerCount(o, 0, 8, 3), 3);
  o.backend = Backend::Hybrid;
  // The hybrid backend is not capped by the hardware. Its own thread count applies once the state
  // is positive; at 0 or -1 the general count is used, raised to at least 1.
  EXPECT_EQ(RecWorkerCount(o, 0, 8, 100), 12);
  o.hybrid_threads = 2;
  EXPECT_EQ(RecWorkerCount(o, 1, 8, 100), 2);
  o.threads = 0;
  EXPECT_EQ(RecWorkerCount(o, -1, 8, 100), 1);
  o.kernel_threads = 4;
  EXPECT_EQ(RecInnerThreads(o, 3), 1);
  EXPECT_EQ(RecInnerThreads(o, 1), 4);
  o.kernel_threads = 0;
  EXPECT_EQ(RecInnerThreads(o, 1), 1);
  EXPECT_EQ(RecKernelCap(3, false, std::nullopt), 0);
  EXPECT_EQ(RecKernelCap(4, false, std::nullopt), 8);
  EXPECT_EQ(RecKernelCap(4, true, std::nullopt), 0);
  EXPECT_EQ(RecKernelCap(4, false, 16), 4);
  EXPECT_EQ(RecKernelCap(8, false, 8), 2);
}

TEST(RecSwitchesTest, Parsers) {
  EXPECT_EQ(ParseRecFast(nullptr), std::nullopt);
  EXPECT_EQ(ParseRecFast(""), std::nullopt);
  EXPECT_EQ(ParseRecFast("0"), false);
  EXPECT_EQ(ParseRecFast("false"), false);
  // The comparison is case-sensitive, so this spelling counts as on.
  EXPECT_EQ(ParseRecFast("False"), true);
  EXPECT_EQ(ParseRecFast("1"), true);
  EXPECT_EQ(ParseRecWidthAlign(nullptr), 32);
  EXPECT_EQ(ParseRecWidthAlign(""), 32);
  EXPECT_EQ(ParseRecWidthAlign("16"), 16);
  // Leading blanks and a plus sign are accepted, but trailing text is not. Values out of range
  // fall back to 32 rather than being clamped, so 4097 does not become 4096.
  EXPECT_EQ(ParseRecWidthAlign(" +8"), 8);
  EXPECT_EQ(ParseRecWidthAlign("8x"), 32);
  EXPECT_EQ(ParseRecWidthAlign("-1"), 32);
  EXPECT_EQ(ParseRecWidthAlign("4097"), 32);
  EXPECT_EQ(ParseRecWidthAlign("0"), 0);
}

TEST(NaturalWidthTest, Table) {
  OCR::Options o;
  // 48 * 100 / 20 = 240. The next two rows reach the limits: 48000 is cut to 3200, and a width
  // below one pixel is raised to 1.
  EXPECT_EQ(NaturalWidth({0, 0, 100, 20}, o), 240);
  EXPECT_EQ(NaturalWidth({0, 0, 10000, 10}, o), 3200);
  EXPECT_EQ(NaturalWidth({0, 0, 1, 1000}, o), 1);
  // Outside int32 gives the smallest int32, then the lower bound 1.
  o.rec_max_width = std::numeric_limits<int32_t>::max();
  EXPECT_EQ(NaturalWidth({0, 0, std::numeric_limits<int32_t>::max(), 1}, o), 1);
}

TEST(GpuSwitchesTest, ConstantCacheAndReclaim) {
  EXPECT_EQ(GpuConstantCacheBytes(nullptr), 64ull << 20);
  EXPECT_EQ(GpuConstantCacheBytes(""), 64ull << 20);
  EXPECT_EQ(GpuConstantCacheBytes("12x"), 64ull << 20);
  EXPECT_EQ(GpuConstantCacheBytes("0"), 0u);
  EXPECT_EQ(GpuConstantCacheBytes(" 3"), 3ull << 20);
  // The value counts units of 2^20 bytes. This one is 2^44 - 1, the largest whose shift by 20
  // still fits in 64 bits; one more falls back to the default.
  EXPECT_EQ(GpuConstantCacheBytes("17592186044415"), 17592186044415ull << 20);
  EXPECT_EQ(GpuConstantCacheBytes("17592186044416"), 64ull << 20);
  EXPECT_TRUE(ReclaimTransientFrom(nullptr, nullptr));
  // The first argument decides when it holds text, and the second is consulted when the first is
  // null. Just the exact text "0" turns reclaiming off, so "00" leaves it on.
  EXPECT_FALSE(ReclaimTransientFrom("0", "1"));
  EXPECT_TRUE(ReclaimTransientFrom("00", "0"));
  EXPECT_TRUE(ReclaimTransientFrom("", nullptr));
  EXPECT_FALSE(ReclaimTransientFrom(nullptr, "0"));
}

TEST(IndexExecutorTest, RangesExceptionsAndNesting) {
  std::vector<int> hits(1000, 0);
  // Each index has its own element, so the bodies need no lock, and a skipped or repeated index
  // shows as a count other than 1.
  RunIndexed(hits.size(), 8, [&](size_t i) { hits[i] += 1; });
  for (int h : hits) ASSERT_EQ(h, 1);
  // Nested loops run inline instead of waiting for the busy pool.
  std::vector<int> nested(64, 0);
  RunIndexed(8, 8, [&](size_t i) { RunIndexed(8, 8, [&](size_t j) { nested[i * 8 + j] += 1; }); });
  for (int h : nested) ASSERT_EQ(h, 1);
  EXPECT_THROW(RunIndexed(100, 4,
                          [](size_t i) {
                            if (i == 57) throw std::runtime_error("body");
                          }),
               std::runtime_error);
  // Participant k gets [k * chunk, min((k + 1) * chunk, n)).
  PersistentIndexExecutor& pool = *PipelineIndexExecutor();
  // Fewer participants would change the chunk size, and with it the expected ranges.
  if (pool.workers() < 3) GTEST_SKIP() << "needs three participants";
  std::vector<std::pair<int, int>> ranges(3);
  std::mutex m;
  pool.Run(10, 3, [&](int b, int e) {
    std::lock_guard<std::mutex> lock(m);
    // Ten items over three participants give chunks of 4, so the begins 0, 4 and 8 map to slots 0,
    // 1 and 2 whatever order the bodies finish in.
    ranges[size_t(b / 4)] = {b, e};
  });
  EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{0, 4}, {4, 8}, {8, 10}}));
}

}  // namespace
}  // namespace tavix::detail
