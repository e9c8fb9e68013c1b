// norvalet as a program: started from a folder of its own beside a user-interface library, it
// shows its window, and SIGTERM closes it as a quitting close with exit code 0.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <csignal>
#include <utility>
#include <vector>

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

// The program's own hosts answer their channels; a channel no host serves says so.
TEST(NorvaletProgram, ServesThePreviewAndScreenshotChannels) {
  QTemporaryDir dir;
  ASSERT_TRUE(QFile::copy(NORVALET_PROGRAM, dir.filePath("norvalet")));
  QFile::setPermissions(dir.filePath("norvalet"), QFile::ReadOwner | QFile::ExeOwner);
  ASSERT_TRUE(QFile::link(NORVALET_TEST_APP, dir.filePath("libnorvalet-app.so")));
  // The preview pages the program serves lie beside it.
  ASSERT_TRUE(
      QFile::link(QFileInfo(NORVALET_PROGRAM).absolutePath() + "/data", dir.filePath("data")));

  const std::vector<std::pair<QByteArray, QByteArray>> probes = {
      {"norvalet/file_preview isAvailable", "success true"},
      {"norvalet/file_preview unavailableReason", "success null"},
      {"norvalet/file_preview open", "error invalid_args"},
      {"com.ostrand.norvalet/screenshot cancel", "success null"},
      {"com.ostrand.norvalet/screenshot edit", "error invalid_arguments"},
      {"norvalet/no_such_channel ping", "not implemented null"},
  };
  QStringList calls;
  for (const auto& [call, answer] : probes) calls << QString::fromUtf8(call);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("NORVALET_TEST_APP_PROBE", calls.join(';'));
  // The tests run as root, where the web engine starts only without its sandbox.
  environment.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QProcess program;
  program.setProcessEnvironment(environment);
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(dir.filePath("norvalet"), {});
  ASSERT_TRUE(program.waitForStarted(20000));
  QByteArray output;
  const auto answered = [&] { return output.count("probe ") == qsizetype(probes.size()); };
  while (!answered() && program.waitForReadyRead(20000)) output += program.readAllStandardOutput();
  ASSERT_TRUE(answered()) << output.toStdString();
  for (const auto& [call, answer] : probes) {
    const QByteArray line = "norvalet-test-app: probe " + call + ": " + answer;
    EXPECT_TRUE(output.contains(line)) << line.toStdString() << "\n" << output.toStdString();
  }
  ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
  ASSERT_TRUE(program.waitForFinished(20000));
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
