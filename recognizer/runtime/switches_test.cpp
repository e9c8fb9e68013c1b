/*
 * Checks how switches held in environment variables are parsed, then holds the switch table
 * against the source tree. The integer tests pass literal strings straight to the parsers, while
 * the presence test changes two real process variables and unsets them when done. The table tests
 * both start from AllSwitches(): one checks the names themselves, the other scans source text for
 * names the table lacks.
 */
#include "recognizer/runtime/switches.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "testing/support/tree_paths.h"

namespace tavix::detail::kernels {
namespace {

TEST(EnvTest, WholeIntegers) {
  struct Case {
    const char* text;
    std::optional<long> want;
  };
  // The call below allows 1 to 1024 inclusive, so "1024" parses and "1025" gives nullopt. Leading
  // space is accepted but trailing space is not, and a number too big for long is rejected, not
  // clamped.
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
  // Parsing stops at the first character that doesn't fit, and no digits gives 0, so "abc" and "0"
  // can't be told apart. Overflow saturates at the 32-bit limits even though the result is
  // compared as long.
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
  // The rows below change the environment between calls, so a value cached on first read would
  // fail them.
  const Switch enable{kEnable, ReadRhythm::kPerCall, SwitchValue::kPresence};
  const Switch disable{kDisable, ReadRhythm::kPerCall, SwitchValue::kPresence};
  struct Case {
    const char* enable;  // null: unset
    const char* disable;
    bool opt_in;
    bool opt_out;
  };
  // Only presence counts: "" and "0" both mean set. A set disable variable beats enable, so {"1",
  // ""} expects opt-in false.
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
    EXPECT_EQ(SwitchPresent(enable), c.enable != nullptr);
    EXPECT_EQ(SwitchOptIn(enable, disable), c.opt_in);
    EXPECT_EQ(SwitchOptOut(disable), c.opt_out);
  }
  unsetenv(kEnable);
  unsetenv(kDisable);
  EXPECT_EQ(SwitchLeadingInt(enable), std::nullopt);
  setenv(kEnable, "42z", 1);
  EXPECT_EQ(SwitchLeadingInt(enable), 42);
  EXPECT_EQ(SwitchWholeInt(enable, 1, 100), std::nullopt);
  unsetenv(kEnable);
}

TEST(SwitchTable, NamesAreUniqueSwitchesOfTheEngine) {
  std::set<std::string> names;
  for (const Switch* s : AllSwitches()) {
    // rfind with position 0 can match only at the start, making this a prefix test.
    EXPECT_EQ(std::string(s->name).rfind("DIRUV_", 0), 0u) << s->name;
    EXPECT_TRUE(names.insert(s->name).second) << "listed twice: " << s->name;
  }
}

// The engine's sources name only switches of the table and read the environment only through
// it: a switch added anywhere else fails here until it has its row.
TEST(SwitchTable, EngineSourcesReadOnlyListedSwitches) {
  std::set<std::string> listed;
  for (const Switch* s : AllSwitches()) listed.insert(s->name);
  const std::filesystem::path root = ::norvalet::testsupport::SourceDir() + "/recognizer";
  size_t scanned = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    const std::string file = entry.path().filename().string();
    // Test files are skipped because they may make up names, as the presence test does.
    if (!entry.is_regular_file() || file.ends_with("_test.cpp") ||
        !(file.ends_with(".cpp") || file.ends_with(".h"))) {
      continue;
    }
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ++scanned;
    for (size_t at = text.find("\"DIRUV_"); at != std::string::npos;
         at = text.find("\"DIRUV_", at + 1)) {
      // With the quote at 10, "DIRUV_X" ends at 18, and substr(11, 7) drops both quotes.
      const size_t end = text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", at + 1);
      const std::string name = text.substr(at + 1, end - at - 1);
      EXPECT_TRUE(listed.contains(name)) << name << " in " << path;
    }
    if (!path.ends_with("recognizer/runtime/switches.cpp")) {
      EXPECT_EQ(text.find("getenv("), std::string::npos) << "raw getenv in " << path;
    }
  }
  // Without this floor, a wrong or nearly empty root would pass with almost nothing checked.
  EXPECT_GT(scanned, 100u);
}

}  // namespace
}  // namespace tavix::detail::kernels
