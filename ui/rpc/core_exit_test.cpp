/*
 * Feeds sample log tails to coreExitReason() and sample reasons to coreExitText(), comparing the
 * results with the expected Chinese wording.
 */
#include "ui/rpc/core_exit.h"

#include <gtest/gtest.h>

namespace norvalet::ui {
namespace {

// The first case puts an INFO record before the error, so a search that ignored the level would
// still have to get past it. In "the last of two", the backward walk meets "second" first. The
// "xerr" case falls back to msg because the key must match whole.
TEST(CoreExitTest, TheReasonIsTheLastErrorRecordOfTheLog) {
  const struct {
    const char* what;
    const char* log;
    const char* reason;
  } cases[] = {
      {"a quoted err value",
       "time=t level=INFO msg=核心启动 dataDir=/d\n"
       "time=t level=ERROR msg=核心退出 err=\"数据目录已被另一个 norvalet-core 进程使用: /d\"\n",
       "数据目录已被另一个 norvalet-core 进程使用: /d"},
      {"escapes inside the quotes", "time=t level=ERROR msg=x err=\"a \\\"b\\\" c\"", "a \"b\" c"},
      {"the msg without an err", "time=t level=ERROR msg=坏了 k=v\n", "坏了"},
      {"the last of two", "time=t level=ERROR err=first\ntime=t level=ERROR err=second\n",
       "second"},
      {"no error record", "time=t level=INFO msg=核心启动\n", ""},
      {"a key that only ends in err", "time=t level=ERROR msg=m xerr=no\n", "m"},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(coreExitReason(QByteArray(c.log)), QString::fromUtf8(c.reason)) << c.what;
  }
}

TEST(CoreExitTest, TheTextSaysTheCodeAndTheReasonAndNamesAFolderHeldByAnotherWindow) {
  EXPECT_EQ(coreExitText(2, QString()), QString::fromUtf8("核心意外退出（退出码 2）"));
  EXPECT_EQ(coreExitText(1, QStringLiteral("数据库损坏")),
            QString::fromUtf8("核心意外退出（退出码 1）：数据库损坏"));
  const QString held =
      coreExitText(1, QString::fromUtf8("数据目录已被另一个 norvalet-core 进程使用: /home/a/data"));
  // Checks fragments rather than the whole sentence, so the surrounding wording can change while
  // the folder must stay in full-width brackets.
  EXPECT_TRUE(held.contains(QString::fromUtf8("另一个 Norvalet 窗口"))) << held.toStdString();
  EXPECT_TRUE(held.contains(QStringLiteral("（/home/a/data）"))) << held.toStdString();
}

}  // namespace
}  // namespace norvalet::ui
