/*
 * Checks the start-up gate from the outside: which versions count as supported, how they are
 * named, what the refusal says and what the error carries. The rules are fed hand-made Version
 * values, so most cases run without asking the operating system. The last test goes through the
 * real Current and expects no version, which holds only where none is reported.
 */
#include "core/winver/winver.h"

#include <gtest/gtest.h>

#include <string>

namespace norvalet::winver {
namespace {

TEST(VersionTest, NamesAndSupport) {
  struct Case {
    Version v;
    bool supported;
    std::string text;
  };
  // The rows sit on both sides of the boundaries: build 10239 fails and 10240 passes, while 21999
  // is still named Windows 10 and 22000 is Windows 11. Kernel 11.0 with build 0 passes, so the
  // minimum build does not apply to a newer major version.
  const Case cases[] = {
      {{10, 0, 10240}, true, "Windows 10（10.0.10240）"},
      {{10, 0, 10239}, false, "Windows 10（10.0.10239）"},
      {{10, 0, 21999}, true, "Windows 10（10.0.21999）"},
      {{10, 0, 22000}, true, "Windows 11（10.0.22000）"},
      {{10, 0, 22631}, true, "Windows 11（10.0.22631）"},
      {{6, 3, 9600}, false, "Windows 8.1（6.3.9600）"},
      {{6, 2, 9200}, false, "Windows 8（6.2.9200）"},
      {{6, 1, 7601}, false, "Windows 7（6.1.7601）"},
      {{11, 2, 30000}, true, "Windows（内核 11.2）（11.2.30000）"},
      {{11, 0, 0}, true, "Windows（内核 11.0）（11.0.0）"},
      {{6, 0, 6002}, false, "未知的 Windows（内核 6.0，内部版本 6002）（6.0.6002）"},
      {{5, 1, 2600}, false, "未知的 Windows（内核 5.1，内部版本 2600）（5.1.2600）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.v.Supported(), c.supported);
    EXPECT_EQ(c.v.String(), c.text);
  }
}

TEST(VersionTest, UnsupportedMessageNamesTheSystem) {
  EXPECT_EQ(Version({10, 0, 10239}).UnsupportedMessage(),
            "Norvalet 需要 Windows 10（1507，内部版本 10240）或更高版本，也支持 Windows 11。\n"
            "当前系统是 Windows 10（10.0.10239），低于这个要求，程序无法运行。\n"
            "\n"
            "请升级到 Windows 10 或 Windows 11 后再试。");
}

TEST(CheckTest, RefusesOnlyKnownOldReleases) {
  EXPECT_TRUE(Check(Version{10, 0, 10240}).has_value());
  EXPECT_TRUE(Check(Version{11, 0, 1}).has_value());
  EXPECT_TRUE(Check(std::nullopt).has_value());

  const Version old{6, 3, 9600};
  const Status st = Check(old);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(kErrUnsupported));
  EXPECT_EQ(st.error().Text(), old.UnsupportedMessage());
  ASSERT_NE(st.error().Detail<Version>(), nullptr);
  EXPECT_EQ(*st.error().Detail<Version>(), old);
}

TEST(CheckTest, PassesOnThisSystem) {
  EXPECT_FALSE(Current().has_value());
  EXPECT_TRUE(Check().has_value());
}

}  // namespace
}  // namespace norvalet::winver
