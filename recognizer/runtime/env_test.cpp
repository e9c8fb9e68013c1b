/*
 * Pins down how switch values are read: the strict whole-value parser, the lenient leading-digits
 * parser, and the presence rules for ENABLE and DISABLE pairs. The parser tables work on plain
 * strings, while the last test changes real environment variables and unsets them when done.
 */
#include "recognizer/runtime/env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace tavix::detail::kernels {
namespace {

TEST(EnvTest, WholeIntegers) {
  struct Case {
    const char* text;
    std::optional<long> want;
  };
  // The range below is 1 to 1024, so "0", "-1" and "1025" parse but are refused. A leading blank
  // is accepted and a trailing one is not, because strtol skips only the former.
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"8", 8},
      {" 12", 12},
      {"+7", 7},
      {"-1", std::nullopt},
      {"0", std::nullopt},
      {"1024", 1024},
      {"1025", std::nullopt},
      {"8x", std::nullopt},
      {"abc", std::nullopt},
      {"12 ", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseWholeInt(c.text, 1, 1024), c.want) << (c.text ? c.text : "(null)");
  }
}

TEST(EnvTest, LeadingIntegers) {
  struct Case {
    const char* text;
    long want;
  };
  // Text without digits gives 0, and values beyond int are clamped to its limits.
  const Case cases[] = {{"", 0},
                        {"abc", 0},
                        {"17", 17},
                        {"17abc", 17},
                        {" -5", -5},
                        {"+3x", 3},
                        {"99999999999", 2147483647},
                        {"-99999999999", -2147483648L}};
  for (const Case& c : cases) EXPECT_EQ(ParseLeadingInt(c.text), c.want) << c.text;
}

TEST(EnvTest, PresenceAndPairs) {
  const char* kEnable = "DIRUV_ENABLE_ENV_TEST_PATH";
  const char* kDisable = "DIRUV_DISABLE_ENV_TEST_PATH";
  struct Case {
    const char* enable;  // null: unset
    const char* disable;
    bool opt_in;
    bool opt_out;
  };
  // An empty value or "0" counts as present, and DISABLE wins when both names are set.
  const Case cases[] = {
      {nullptr, nullptr, false, true}, {"", nullptr, true, true},    {"0", nullptr, true, true},
      {"1", "", false, false},         {nullptr, "0", false, false},
  };
  for (const Case& c : cases) {
    if (c.enable)
      setenv(kEnable, c.enable, 1);
    else
      unsetenv(kEnable);
    if (c.disable)
      setenv(kDisable, c.disable, 1);
    else
      unsetenv(kDisable);
    EXPECT_EQ(EnvPresent(kEnable), c.enable != nullptr);
    EXPECT_EQ(EnvOptIn(kEnable, kDisable), c.opt_in);
    EXPECT_EQ(EnvOptOut(kDisable), c.opt_out);
  }
  unsetenv(kEnable);
  unsetenv(kDisable);
  // Unset gives nullopt here, which keeps it distinct from a value that reads as 0.
  EXPECT_EQ(EnvLeadingInt(kEnable), std::nullopt);
  // The same text separates the two styles: 42 when read leniently, nothing when read whole.
  setenv(kEnable, "42z", 1);
  EXPECT_EQ(EnvLeadingInt(kEnable), 42);
  EXPECT_EQ(EnvWholeInt(kEnable, 1, 100), std::nullopt);
  unsetenv(kEnable);
}

}  // namespace
}  // namespace tavix::detail::kernels
