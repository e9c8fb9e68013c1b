/*
 * Checks which default program is named for a file, with GIO reading a private set of desktop
 * files in a temporary folder. The fixture points the XDG variables there and writes the entries
 * before the first lookup; the test then asks by path alone, for files that don't exist.
 */
#include "desktop/preview/desktop_shell.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace norvalet::desktop {
namespace {

void write(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  // An ASSERT in a helper returns from the helper alone, so SetUp goes on after a failed open.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
}

// GIO reads its folders once, at first use: each case runs in a process of its own, so each
// sets them first.
class DefaultProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    // The system's folders stay for its MIME database; our defaults come first.
    qputenv("XDG_DATA_DIRS", "/usr/share");
    // This folder is not created, so system-wide defaults can't mix with the list below.
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(home.filePath("none")));
    write(home.filePath("config/mimeapps.list"),
          "[Default Applications]\napplication/pdf=viewer.desktop\ntext/plain=self.desktop\n"
          "image/png=named.desktop\n");
    write(home.filePath("data/applications/viewer.desktop"),
          "[Desktop Entry]\nType=Application\nName=Document Viewer\nName[zh_CN]=文档查看器\n"
          "Exec=/bin/true %f\nMimeType=application/pdf;\n");
    // The name differs from ours and the program is this test binary, so it takes the executable
    // check to refuse it.
    write(home.filePath("data/applications/self.desktop"),
          "[Desktop Entry]\nType=Application\nName=Messenger\nExec=" +
              QFile::encodeName(QCoreApplication::applicationFilePath()) +
              " %f\nMimeType=text/plain;\n");
    // The reverse: another program under our name in capitals, refused by the case-insensitive
    // name check.
    write(home.filePath("data/applications/named.desktop"),
          "[Desktop Entry]\nType=Application\nName=NORVALET\nExec=/bin/true %f\n"
          "MimeType=image/png;\n");
  }
  QTemporaryDir home;
};

TEST_F(DefaultProgram, NamesTheTypesProgramButNeverOurselves) {
  const QString self = QCoreApplication::applicationFilePath();
  // Keeps GLib from choosing the zh_CN name of the viewer entry.
  qputenv("LANGUAGE", "C");
  EXPECT_EQ(defaultProgramName("/some/where/Report.PDF", self), QStringLiteral("Document Viewer"));
  EXPECT_EQ(defaultProgramName("/a.pdf.d/file", self), std::nullopt) << "the dot is a folder's";
  EXPECT_EQ(defaultProgramName("/x/notes.txt", self), std::nullopt) << "our own executable";
  EXPECT_EQ(defaultProgramName("/x/photo.png", self), std::nullopt) << "our own name";
  EXPECT_EQ(defaultProgramName("/x/data.zzqq9", self), std::nullopt) << "no program at all";
  EXPECT_EQ(defaultProgramName("/x/noextension", self), std::nullopt);
}

}  // namespace
}  // namespace norvalet::desktop
