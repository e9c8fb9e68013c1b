/*
 * Checks the Windows version gate, the conversion of argv to Qt strings and the width limits for
 * resizing against literal values. No test here opens a window or starts a core, so a failure
 * points at the function called with the arguments shown.
 */
#include <gtest/gtest.h>

#include "desktop/arguments.h"
#include "desktop/resize_limits.h"
#include "desktop/version_gate.h"

namespace norvalet::desktop {
namespace {

TEST(VersionGate, SystemNamesAndTheMinimumBuild) {
  // Name and permission are judged apart: {11, 0, 0} has no known name yet starts, while build
  // 10239 is named Windows 10 and refused.
  struct Case {
    WindowsVersion version;
    const char* name;
    bool starts;
  } cases[] = {
      {{10, 0, 10239}, "Windows 10", false}, {{10, 0, 10240}, "Windows 10", true},
      {{10, 0, 22000}, "Windows 11", true},  {{6, 3, 9600}, "Windows 8.1", false},
      {{6, 2, 9200}, "Windows 8", false},    {{6, 1, 7601}, "Windows 7", false},
      {{6, 0, 6002}, "未知的 Windows 版本", false}, {{5, 1, 2600}, "未知的 Windows 版本", false},
      {{11, 0, 0}, "未知的 Windows 版本", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windowsSystemName(c.version), QString::fromUtf8(c.name)) << c.version.build;
    EXPECT_EQ(versionAllowsStart(c.version), c.starts) << c.version.build;
  }
  EXPECT_TRUE(versionAllowsStart(std::nullopt)) << "no version to query goes on";
}

TEST(VersionGate, RefusalText) {
  EXPECT_EQ(windowsVersionRefusal({10, 0, 10239}),
            "Norvalet 需要 Windows 10（1507，内部版本 10240）或更高版本，也支持 Windows 11。\n"
            "当前系统是 Windows 10（10.0.10239），低于这个要求，程序无法运行。\n\n"
            "请升级到 Windows 10 或 Windows 11 后再试。");
}

TEST(EntryArguments, FromTheSecondOnAndInvalidUtf8AsEmpty) {
  const char* argv[] = {"norvalet", "--instance", "第二", "\xff\xfe", ""};
  // argv[0] is dropped and the undecodable argument keeps its place, so five entries give four.
  EXPECT_EQ(entryArguments(5, argv), QStringList({"--instance", "第二", "", ""}));
  const char* only[] = {"norvalet"};
  EXPECT_TRUE(entryArguments(1, only).isEmpty());
}

TEST(ResizeLimits, TheArithmeticOfTheWindowAndItsWorkArea) {
  struct Case {
    QRect window;
    int client;
    QRect work;
    double scale;
    // maximumWidth runs from the window's left edge to the work area's right edge, less the frame,
    // over the scale: (1920 - 0 - 30) / 1.5 = 1260, and (2880 - 15 - 0) / 2 = 1432.5.
    ResizeLimits expected;
  } cases[] = {
      // 144 DPI: a window 1230 pixels wide whose client area is 1200 pixels.
      {QRect(0, 0, 1230, 800), 1200, QRect(0, 0, 1920, 1040), 1.5, {800.0, 20.0, 1260.0}},
      {QRect(100, 0, 1280, 720), 1280, QRect(0, 0, 1920, 1080), 1.0, {1280.0, 0.0, 1820.0}},
      {QRect(15, 15, 1920, 1080), 1920, QRect(0, 0, 2880, 1620), 2.0, {960.0, 0.0, 1432.5}},
  };
  for (const Case& c : cases) {
    auto limits = computeResizeLimits(c.window, c.client, c.work, c.scale);
    ASSERT_TRUE(limits.has_value());
    EXPECT_DOUBLE_EQ(limits->contentWidth, c.expected.contentWidth);
    EXPECT_DOUBLE_EQ(limits->frameWidth, c.expected.frameWidth);
    EXPECT_DOUBLE_EQ(limits->maximumWidth, c.expected.maximumWidth);
  }
  // An empty work area and a scale of 0 yield no limits.
  EXPECT_FALSE(computeResizeLimits(QRect(0, 0, 10, 10), 10, QRect(), 0).has_value());
}

}  // namespace
}  // namespace norvalet::desktop
