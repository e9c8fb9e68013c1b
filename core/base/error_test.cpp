/*
 * Checks that errors keep their identity, text and typed detail however they are combined.
 * Sentinels are wrapped, annotated and joined, then looked up again by address. Parse and Twice
 * give the propagation macros a success path and a failure path to run through.
 */
#include "core/base/error.h"

#include <gtest/gtest.h>

#include <string>

namespace norvalet {
namespace {

const ErrorKind kErrFirst{"test: first"};
const ErrorKind kErrSecond{"test: second"};
// Same text, different identity: callers must never match on text.
const ErrorKind kErrFirstTwin{"test: first"};

struct HttpDetail {
  int status;
};

TEST(ErrorTest, SentinelFoundThroughEveryKindOfWrapping) {
  const Error base(kErrFirst);
  struct Case {
    const char* name;
    Error err;
    std::string text;
  };
  const Case cases[] = {
      {"bare", base, "test: first"},
      {"wrap", Wrap("store: open", base), "store: open: test: first"},
      {"annotate", Annotate(base, "detail 7"), "test: first: detail 7"},
      {"nested", Wrap("outer", Annotate(Wrap("inner", base), "x")), "outer: inner: test: first: x"},
      {"join first", Join(base, Error(kErrSecond)), "test: first: test: second"},
      {"join second", Join(Error("plain"), Wrap("w", base)), "plain: w: test: first"},
      {"lines", JoinLines({Error("a"), Annotate(base, "b")}), "a\ntest: first: b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.err.Is(kErrFirst));
    // The twin prints the same text, so a match here would mean that Is compares text.
    EXPECT_FALSE(c.err.Is(kErrFirstTwin));
    EXPECT_EQ(c.err.Text(), c.text);
  }
}

TEST(ErrorTest, JoinedErrorCarriesBothAndPlainErrorCarriesNone) {
  const Error joined = Join(Error(kErrFirst), Error(kErrSecond));
  EXPECT_TRUE(joined.Is(kErrFirst));
  EXPECT_TRUE(joined.Is(kErrSecond));
  // The join itself has no sentinel; both are reachable only through its causes.
  EXPECT_EQ(joined.Kind(), nullptr);
  EXPECT_EQ(joined.Causes().size(), 2u);

  const Error plain("test: first");
  EXPECT_FALSE(plain.Is(kErrFirst));
  EXPECT_EQ(plain.Kind(), nullptr);

  const Error lines = JoinLines({Error(kErrFirst), Error("b"), Error(kErrSecond)});
  EXPECT_TRUE(lines.Is(kErrSecond));
  EXPECT_EQ(lines.Causes().size(), 3u);
  EXPECT_EQ(Error(kErrSecond).Kind(), &kErrSecond);
}

TEST(ErrorTest, TypedDetailSurvivesWrappingAndLeavesOriginalUntouched) {
  const Error base = Error(kErrFirst).WithDetail(HttpDetail{409});
  // Neither helper copies the detail, so the lookup has to descend through two levels of causes to
  // reach 409.
  const Error wrapped = Wrap("server", Annotate(base, "rev_stale"));
  ASSERT_NE(wrapped.Detail<HttpDetail>(), nullptr);
  EXPECT_EQ(wrapped.Detail<HttpDetail>()->status, 409);
  EXPECT_TRUE(base.Is(kErrFirst));
  EXPECT_EQ(base.Text(), "test: first");
  // Detail matches the stored type exactly; the int inside HttpDetail doesn't count.
  EXPECT_EQ(wrapped.Detail<int>(), nullptr);

  const Error original(kErrSecond);
  // WithDetail copies the Rep before changing it, so original must stay without detail.
  const Error copy = original.WithDetail(HttpDetail{500});
  EXPECT_EQ(original.Detail<HttpDetail>(), nullptr);
  EXPECT_NE(copy.Detail<HttpDetail>(), nullptr);

  // The outer detail is found before any detail of a cause.
  const Error outer = Wrap("x", base).WithDetail(HttpDetail{401});
  EXPECT_EQ(outer.Detail<HttpDetail>()->status, 401);
}

Result<int> Parse(bool ok) {
  if (!ok) return Fail(kErrFirst);
  return 7;
}

// On failure the first macro returns before out is written. On success Parse yields 7, out becomes
// 14, and the second macro only checks its result and drops the value.
Status Twice(bool ok, int* out) {
  ASSIGN_OR_RETURN(int v, Parse(ok));
  *out = 2 * v;
  RETURN_IF_ERROR(Parse(ok));
  return Ok();
}

TEST(ErrorTest, MacrosPropagateTheErrorAndAssignTheValue) {
  int out = 0;
  ASSERT_TRUE(Twice(true, &out).has_value());
  EXPECT_EQ(out, 14);

  out = 0;
  const Status s = Twice(false, &out);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().Is(kErrFirst));
  // Still 0, which shows that the early return came before the assignment.
  EXPECT_EQ(out, 0);
}

}  // namespace
}  // namespace norvalet
