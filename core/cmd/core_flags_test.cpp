#include "core/cmd/core_flags.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norvalet::cmd {
namespace {

using Outcome = ParsedFlags::Outcome;
using ::testing::HasSubstr;

ParsedFlags Parse(std::vector<std::string> args) { return ParseCoreFlags(args); }

TEST(CoreFlagsTest, NoArgumentsRunTheService) {
  const ParsedFlags p = Parse({});
  EXPECT_EQ(p.outcome, Outcome::kRun);
  EXPECT_FALSE(p.flags.debug);
  EXPECT_FALSE(p.flags.version);
  EXPECT_FALSE(p.flags.apply_update);
  EXPECT_EQ(p.flags.wait_pid, 0);
}

TEST(CoreFlagsTest, UpdateHelperFlagsInEitherSpelling) {
  // The update machinery starts the helper with two dashes; people type one.
  const ParsedFlags p = Parse({"--apply-update", "--staging", "/opt/n.update-7", "-target=/opt/n",
                               "--wait-pid=4242", "-build", "7", "--log", "/tmp/u.log"});
  ASSERT_EQ(p.outcome, Outcome::kRun) << p.message;
  EXPECT_TRUE(p.flags.apply_update);
  EXPECT_EQ(p.flags.staging, "/opt/n.update-7");
  EXPECT_EQ(p.flags.target, "/opt/n");
  EXPECT_EQ(p.flags.wait_pid, 4242);
  EXPECT_EQ(p.flags.build, 7);
  EXPECT_EQ(p.flags.log, "/tmp/u.log");
}

TEST(CoreFlagsTest, Values) {
  struct Case {
    std::vector<std::string> args;
    bool debug;
    int64_t build;
    std::string staging;
  };
  const std::vector<Case> cases = {
      {{"-debug"}, true, 0, ""},
      {{"-debug=false"}, false, 0, ""},
      {{"-debug=T", "-debug=0"}, false, 0, ""},
      {{"-build=0x10"}, false, 16, ""},
      {{"-build", "-3"}, false, -3, ""},
      {{"-build=010"}, false, 8, ""},
      {{"-staging="}, false, 0, ""},
      {{"-staging", "-debug"}, false, 0, "-debug"},  // a text flag takes the next argument
      // Parsing stops at the first argument that is no flag, and after "--".
      {{"-debug", "rest", "-version"}, true, 0, ""},
      {{"--", "-debug"}, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ParsedFlags p = Parse(c.args);
    ASSERT_EQ(p.outcome, Outcome::kRun) << p.message;
    EXPECT_EQ(p.flags.debug, c.debug);
    EXPECT_EQ(p.flags.build, c.build);
    EXPECT_EQ(p.flags.staging, c.staging);
    EXPECT_FALSE(p.flags.version);
  }
}

TEST(CoreFlagsTest, Help) {
  for (const char* arg : {"-h", "-help", "--help", "--h"}) {
    SCOPED_TRACE(arg);
    EXPECT_EQ(Parse({"-debug", arg, "-nonsense"}).outcome, Outcome::kHelp);
  }
}

TEST(CoreFlagsTest, Errors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"-nonsense"}, "未定义的参数: -nonsense"},
      {{"-build=seven"}, "参数 -build 的值 \"seven\" 无效"},
      {{"-wait-pid", "1.5"}, "参数 -wait-pid 的值 \"1.5\" 无效"},
      {{"-build=9223372036854775808"}, "参数 -build 的值 \"9223372036854775808\" 无效"},
      {{"-debug=yes"}, "参数 -debug 的值 \"yes\" 无效"},
      {{"-staging"}, "参数缺少值: -staging"},
      {{"---debug"}, "参数格式错误: ---debug"},
      {{"-=x"}, "参数格式错误: -=x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ParsedFlags p = Parse(c.args);
    EXPECT_EQ(p.outcome, Outcome::kError);
    EXPECT_EQ(p.message, c.message);
  }
}

TEST(CoreFlagsTest, UsageNamesEveryFlagWithItsHelp) {
  const std::string usage = CoreUsage("norvalet-core");
  for (const char* text :
       {"-debug", "把日志级别降到 debug", "-version", "打印版本后退出", "-apply-update",
        "以更新助手身份运行", "-staging", "更新助手：暂存目录", "-target", "更新助手：安装目录",
        "-wait-pid", "更新助手：等这个进程退出后再替换", "-build", "更新助手：新版本构建号", "-log",
        "更新助手：日志文件"}) {
    EXPECT_THAT(usage, HasSubstr(text));
  }
}

}  // namespace
}  // namespace norvalet::cmd
