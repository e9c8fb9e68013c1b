/*
 * Checks the text of log records and the path they take from the level helpers through Write to a
 * sink or standard error. Exact-text tests call Format with a fixed time; the others log for real
 * and either collect lines in a LogCapture or capture standard error. Because real records carry
 * the current time, AfterTime checks the shape of that prefix and strips it before the rest is
 * compared. The sink and the debug switch are process-wide, so tests that change them depend on
 * their being restored.
 */
#include "core/base/log.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace norvalet {
namespace {

const ErrorKind kErrTest{"test: 连接失败"};

// Collects records for one test and puts standard error and the debug switch back afterwards.
class LogCapture {
 public:
  LogCapture() {
    // Runs on whichever thread logs, under the logger's output lock. lines() does not take that
    // lock, so mu_ is what keeps a read apart from an append.
    log::SetSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() {
    // SetSink waits for the output lock, so no call into the old sink is still running when mu_
    // and lines_ are destroyed.
    log::SetSink({});
    log::SetDebug(false);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

constexpr std::string_view kTime = "2026-01-02T03:04:05.678Z";

// Checks the leading "time=<RFC 3339 UTC with milliseconds> " and returns what follows it.
std::optional<std::string> AfterTime(std::string_view line) {
  // A 'd' stands for one digit; every other character must match itself.
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dddZ";
  // The shortest accepted line has 5 + 24 + 1 = 30 characters, which keeps the indexing below in
  // range; with exactly 30, the rest is an empty string.
  if (line.substr(0, 5) != "time=" || line.size() < 5 + kShape.size() + 1) return std::nullopt;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const char c = line[5 + i];
    const bool ok = kShape[i] == 'd' ? (c >= '0' && c <= '9') : c == kShape[i];
    if (!ok) return std::nullopt;
  }
  if (line[5 + kShape.size()] != ' ') return std::nullopt;
  return std::string(line.substr(5 + kShape.size() + 1));
}

TEST(LogTest, FormatsOneRecordPerLine) {
  const Bytes id = {0xde, 0xad, 0xbe, 0xef};
  const Key32 key{};
  // Non-ASCII text stays bare, as in the message, while the error is quoted because of the space
  // after its colon.
  EXPECT_EQ(log::Format(kTime, LogLevel::kInfo, "已连接",
                        {{"user", "alice"},
                         {"n", 42},
                         {"neg", int64_t{-7}},
                         {"ok", true},
                         {"ratio", 0.5},
                         {"id", ByteView(id)},
                         {"err", Error(kErrTest)},
                         {"key", Redacted(key)}}),
            "time=2026-01-02T03:04:05.678Z level=INFO msg=已连接 user=alice n=42 neg=-7 ok=true "
            "ratio=0.5 id=deadbeef err=\"test: 连接失败\" key=[redacted]");
  const std::pair<LogLevel, const char*> levels[] = {{LogLevel::kDebug, "DEBUG"},
                                                     {LogLevel::kInfo, "INFO"},
                                                     {LogLevel::kWarn, "WARN"},
                                                     {LogLevel::kError, "ERROR"}};
  for (const auto& [level, name] : levels) {
    EXPECT_EQ(log::Format(kTime, level, "m", {}),
              std::string("time=2026-01-02T03:04:05.678Z level=") + name + " msg=m");
  }
}

TEST(LogTest, QuotesValuesThatCouldEndOrForgeARecord) {
  struct Case {
    std::string_view value;
    std::string_view printed;
  };
  // The raw literals hold the escapes as printed, so \n there is a backslash and an n. U+3000 is
  // quoted but kept as it is; U+0085, U+2028 and the invalid byte 0xFF are quoted and escaped.
  const Case cases[] = {
      {"plain", "plain"},
      {"", R"("")"},
      {"a b", R"("a b")"},
      {"k=v", R"("k=v")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"tab\there", R"("tab\there")"},
      {"全角\u3000空格", "\"全角\u3000空格\""},
      {"nel\u0085", R"("nel\u0085")"},
      {"ls\u2028", R"("ls\u2028")"},
      {"bad\xFF", R"("bad\xff")"},
      {"x\nlevel=ERROR msg=forged", R"("x\nlevel=ERROR msg=forged")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.value)));
    // The same text serves as message and as field value, since both must be quoted alike.
    EXPECT_EQ(log::Format(kTime, LogLevel::kWarn, c.value, {{"v", c.value}}),
              std::string("time=2026-01-02T03:04:05.678Z level=WARN msg=") +
                  std::string(c.printed) + " v=" + std::string(c.printed));
  }
  // Keys follow the quoting rule too: the space would otherwise split this one into two tokens.
  EXPECT_EQ(log::Format(kTime, LogLevel::kInfo, "m", {{"odd key", "v"}}),
            "time=2026-01-02T03:04:05.678Z level=INFO msg=m \"odd key\"=v");
}

TEST(LogTest, ALineFeedInAValueCannotStartASecondRecord) {
  LogCapture capture;
  log::Error("请求失败", {{"body", "ok\ntime=2026-01-01T00:00:00.000Z level=INFO msg=fake\r\n"},
                          {"err", JoinLines({Error("a"), Error("b")})}});
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find('\n'), std::string::npos);
  EXPECT_EQ(lines[0].find('\r'), std::string::npos);
  EXPECT_EQ(AfterTime(lines[0]),
            R"(level=ERROR msg=请求失败 )"
            R"(body="ok\ntime=2026-01-01T00:00:00.000Z level=INFO msg=fake\r\n" err="a\nb")");
}

TEST(LogTest, SecretsCannotBeLoggedDirectly) {
  // Fails the build, not just the test, if the deleted overload goes away and SecretBytes can
  // again convert to ByteView and print as hex.
  static_assert(!std::is_constructible_v<LogField, std::string_view, const SecretBytes&>);
  const SecretBytes secret(AsBytes("hunter2"));
  EXPECT_EQ(LogField("k", Redacted(secret)).value, "[redacted]");
}

TEST(LogTest, DebugRecordsOnlyWhenSwitchedOn) {
  LogCapture capture;
  log::Debug("hidden");
  // Debug tests the switch before it calls Write; calling Write directly shows that Write tests it
  // as well.
  log::Write(LogLevel::kDebug, "hidden too", {});
  log::Info("shown");
  EXPECT_FALSE(log::DebugEnabled());
  log::SetDebug(true);
  EXPECT_TRUE(log::DebugEnabled());
  log::Debug("visible", {{"n", 1}});
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" level=INFO msg=shown"), std::string::npos);
  EXPECT_NE(lines[1].find(" level=DEBUG msg=visible n=1"), std::string::npos);
}

TEST(LogTest, RecordsFromManyThreadsStayWhole) {
  LogCapture capture;
  constexpr int kThreads = 8;
  constexpr int kRecords = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRecords; ++i) log::Warn("step", {{"thread", t}, {"i", i}});
    });
  }
  for (auto& th : threads) th.join();
  // Threads interleave in no fixed order, so the records are compared as sets.
  std::set<std::string> want;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kRecords; ++i)
      want.insert(fmt::format("level=WARN msg=step thread={} i={}", t, i));
  }
  std::set<std::string> got;
  for (const std::string& line : capture.lines()) {
    auto rest = AfterTime(line);
    ASSERT_TRUE(rest.has_value()) << line;
    got.insert(*rest);
  }
  EXPECT_EQ(got, want);
  // A set hides duplicates; the line count, 8 * 200 = 1600, shows that no record arrived twice.
  EXPECT_EQ(capture.lines().size(), want.size());
}

TEST(LogTest, StandardErrorGetsOneTerminatedLinePerRecord) {
  // With no sink set, Write appends the line feed itself and writes to the standard error
  // descriptor.
  log::SetSink({});
  testing::internal::CaptureStderr();
  log::Info("第一", {{"a", 1}});
  log::Warn("second line", {{"v", "x\ny"}});
  const std::string out = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  // One line feed per record: the one inside "x\ny" comes out as a backslash and an n, so it is
  // not counted.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
  EXPECT_NE(out.find(" level=INFO msg=第一 a=1\n"), std::string::npos);
  EXPECT_NE(out.find(" level=WARN msg=\"second line\" v=\"x\\ny\"\n"), std::string::npos);
}

}  // namespace
}  // namespace norvalet
