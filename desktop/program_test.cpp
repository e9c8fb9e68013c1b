// norvalet as a program: started from a folder of its own beside a user-interface library, it
// shows its window, and SIGTERM closes it as a quitting close with exit code 0.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>

#include "testing/support/tree_paths.h"

namespace {

TEST(NorvaletProgram, SigtermEndsItWithExitCodeZero) {
  QTemporaryDir dir;
  // A copy, not a link: the program finds its library beside its own resolved path.
  ASSERT_TRUE(QFile::copy(NORVALET_PROGRAM, dir.filePath("norvalet")));
  QFile::setPermissions(dir.filePath("norvalet"), QFile::ReadOwner | QFile::ExeOwner);
  ASSERT_TRUE(QFile::link(NORVALET_TEST_APP, dir.filePath("libnorvalet-app.so")));

  QProcess program;
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(dir.filePath("norvalet"), {"--an-argument"});
  ASSERT_TRUE(program.waitForStarted(20000));
  QByteArray output;
  while (!output.contains("first frame") && program.waitForReadyRead(20000)) {
    output += program.readAllStandardOutput();
  }
  ASSERT_TRUE(output.contains("first frame")) << output.toStdString();
  ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
  ASSERT_TRUE(program.waitForFinished(20000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
}

TEST(NorvaletProgram, AMissingLibraryEndsWithExitCodeOne) {
  QTemporaryDir dir;
  ASSERT_TRUE(QFile::copy(NORVALET_PROGRAM, dir.filePath("norvalet")));
  QFile::setPermissions(dir.filePath("norvalet"), QFile::ReadOwner | QFile::ExeOwner);
  QProcess program;
  program.start(dir.filePath("norvalet"), {});
  ASSERT_TRUE(program.waitForFinished(20000));
  EXPECT_EQ(program.exitCode(), 1);
  const QByteArray log = program.readAllStandardError();
  EXPECT_EQ(log.count('\n'), 1) << log.toStdString();
}

}  // namespace
