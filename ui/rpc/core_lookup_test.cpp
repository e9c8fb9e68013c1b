/*
 * Runs the lookup against files created in a temporary folder, covering the variable, the order of
 * the candidates and the message when none exists.
 */
#include "ui/rpc/core_lookup.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ui/rpc/rpc_errors.h"

namespace norvalet::ui {
namespace {

// An empty file is enough, because the lookup checks only that a file exists. Missing parent
// folders are created first.
QString touch(const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  return QFileInfo(path).absoluteFilePath();
}

// Gives the failure message, or "(found)" when the lookup succeeds, so an unexpected success shows
// up as a text mismatch.
QString failureOf(const CoreLookup& lookup) {
  try {
    resolveCoreExecutable(lookup);
  } catch (const CoreProcessException& e) {
    EXPECT_EQ(e.failure(), CoreProcessFailure::StartFailed);
    return e.message();
  }
  return QStringLiteral("(found)");
}

class CoreLookupTest : public ::testing::Test {
 protected:
  // Must stay the first member: program, cwd and lookup are initialised from its path in
  // declaration order.
  QTemporaryDir root;
  QString program = root.path() + "/bin";
  QString cwd = root.path() + "/work";
  CoreLookup lookup{QString(), program, cwd, false};
};

TEST_F(CoreLookupTest, TheVariableWinsAndNothingElseIsTried) {
  const QString own = touch(program + "/norvalet-core");
  const QString chosen = touch(root.path() + "/elsewhere/core");
  lookup.coreBinVariable = chosen;
  EXPECT_EQ(resolveCoreExecutable(lookup), chosen);
  // The core beside the program still exists here, so the failure proves that there is no
  // fallback; the empty value below brings that core back.
  lookup.coreBinVariable = root.path() + "/missing";
  EXPECT_EQ(failureOf(lookup),
            "NORVALET_CORE_BIN 指向的核心不存在：" + root.path() + "/missing");
  lookup.coreBinVariable = "";
  EXPECT_EQ(resolveCoreExecutable(lookup), own);
}

TEST_F(CoreLookupTest, AProductBuildLooksBesideTheProgramOnly) {
  // Both files would be found with relative candidates on, so the failure shows that the working
  // directory was left out.
  touch(cwd + "/norvalet-core");
  touch(cwd + "/core/norvalet-core");
  EXPECT_EQ(failureOf(lookup),
            "找不到 norvalet-core，请设置 NORVALET_CORE_BIN。已检查：" + program + "/norvalet-core");
}

TEST_F(CoreLookupTest, ADevelopmentBuildAlsoTriesTheWorkingDirectory) {
  lookup.relativeCandidates = true;
  const QStringList expected{program + "/norvalet-core", cwd + "/core/norvalet-core",
                             cwd + "/../core/norvalet-core", cwd + "/norvalet-core"};
  EXPECT_EQ(coreCandidates(lookup), expected);
  EXPECT_EQ(failureOf(lookup),
            "找不到 norvalet-core，请设置 NORVALET_CORE_BIN。已检查：" + expected.join("、"));
  // Created from the back of the list forward: the last candidate wins while alone, then loses to
  // the second once that exists.
  const QString last = touch(cwd + "/norvalet-core");
  EXPECT_EQ(resolveCoreExecutable(lookup), last);
  const QString second = touch(cwd + "/core/norvalet-core");
  EXPECT_EQ(resolveCoreExecutable(lookup), second);
}

TEST(CoreLookup, ThisBuildLeavesTheWorkingDirectoryOutByDefault) {
#if !defined(NORVALET_DEV_CORE_LOOKUP)
  EXPECT_FALSE(devCoreLookupBuild());
#endif
}

}  // namespace
}  // namespace norvalet::ui
