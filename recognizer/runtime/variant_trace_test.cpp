/*
 * Checks that steps are kept only during a trace's lifetime, from whichever thread they come, and
 * that two traces cannot live at once. Steps are recorded both directly through TraceVariant and
 * through Traced with a small stand-alone row type.
 */
#include "recognizer/runtime/variant_trace.h"

#include <gtest/gtest.h>

#include <atomic>

#include "recognizer/runtime/parallel_executor.h"

namespace tavix::detail::kernels {
namespace {

struct Row {
  const char* name;
};

TEST(VariantTrace, RecordsOnlyWhileAlive) {
  // No trace is live yet, so this step is dropped; the check for "before" below relies on that.
  TraceVariant("Gemm", "before");
  {
    VariantTrace trace;
    const Row row{"avx2"};
    // Comparing addresses proves that Traced returns the row itself and not a copy.
    EXPECT_EQ(&Traced(row, "Gemm"), &row);
    TraceVariant("CtcTop1", "scalar");
    TraceVariant("Gemm", "scalar");
    EXPECT_EQ(trace.Of("Gemm"), (std::vector<std::string>{"avx2", "scalar"}));
    EXPECT_TRUE(trace.Took("CtcTop1", "scalar"));
    EXPECT_FALSE(trace.Took("Gemm", "before"));
    EXPECT_FALSE(trace.Took("CtcTop1", "avx2"));
    trace.Clear();
    EXPECT_TRUE(trace.Steps().empty());
  }
  TraceVariant("Gemm", "after");
  // This construction succeeds only because the first trace cleared the live pointer at the end of
  // its scope.
  VariantTrace next;
  EXPECT_TRUE(next.Steps().empty());
}

// A driver nested in another's range runs on a pool worker; its step is kept too.
TEST(VariantTrace, KeepsStepsOfPoolThreads) {
  VariantTrace trace;
  std::atomic<int> calls{0};
  ParallelFor(64, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) TraceVariant("Inner", "scalar");
    calls += end - begin;
  });
  EXPECT_EQ(calls.load(), 64);
  // One step per index, however the range was split, shows that no concurrent record was lost.
  EXPECT_EQ(trace.Of("Inner").size(), 64u);
}

TEST(VariantTraceDeathTest, TwoLiveTracesAreAFault) {
  EXPECT_DEATH(
      {
        VariantTrace first;
        VariantTrace second;
      },
      "second variant trace");
}

}  // namespace
}  // namespace tavix::detail::kernels
