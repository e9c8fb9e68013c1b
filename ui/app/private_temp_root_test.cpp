/*
 * Checks where the root goes, that an unfit folder is refused instead of repaired, and that
 * removal stays below the root. The first test is pure string work. The second builds its folders
 * in a temporary directory, while the last uses the process's own root, whose expected path it
 * derives from XDG_RUNTIME_DIR.
 */
#include "ui/app/private_temp_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace norvalet::ui {
namespace {

int modeOf(const QString& path) {
  struct stat st {};
  // lstat does not follow a link, and -1 can never equal a real mode.
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  return st.st_mode & 07777;
}

TEST(PrivateTempRoot, LivesInTheRuntimeFolderElseInAFolderOfTheUsersOwn) {
  EXPECT_EQ(privateTempRootPath("/run/user/1000", "/tmp", 1000), "/run/user/1000/norvalet");
  EXPECT_EQ(privateTempRootPath("", "/tmp", 1000), "/tmp/norvalet-1000");
  // The relative runtime folder is passed over, and the doubled slash in /var/tmp//norvalet-7 is
  // cleaned away.
  EXPECT_EQ(privateTempRootPath("relative/run", "/var/tmp/", 7), "/var/tmp/norvalet-7");
}

TEST(PrivateTempRoot, IsMadePrivateAndRefusedWhenItIsNot) {
  QTemporaryDir dir;
  const QString base = dir.path();
  const QString made = base + "/made";
  ASSERT_EQ(ensurePrivateFolder(made, ::getuid()).value_or("refused"), made);
  EXPECT_EQ(modeOf(made), 0700);

  QDir().mkdir(base + "/elsewhere");
  ASSERT_TRUE(QFile::link(base + "/elsewhere", base + "/link"));
  const QString open = base + "/open";
  QDir().mkdir(open);
  ::chmod(QFile::encodeName(open).constData(), 0755);
  // The owner case reuses the folder that just passed and asks for uid + 1, so no second user is
  // needed.
  struct Case {
    QString path;
    uid_t owner;
    const char* why;
  } cases[] = {
      {base + "/link", ::getuid(), "是符号链接"},
      {made, ::getuid() + 1, "属于其他用户"},
      {open, ::getuid(), "权限不是 0700"},
  };
  for (const Case& c : cases) {
    auto result = ensurePrivateFolder(c.path, c.owner);
    ASSERT_FALSE(result) << c.path.toStdString();
    EXPECT_TRUE(result.error().contains(QString::fromUtf8(c.why))) << result.error().toStdString();
  }
  EXPECT_EQ(modeOf(open), 0755);  // refused, not mended behind the owner's back
}

TEST(PrivateTempRoot, FoldersBelowItAreOneNameAndRemovalsStayInside) {
  auto root = privateTempRoot();
  ASSERT_TRUE(root) << root.error().toStdString();
  EXPECT_EQ(*root, qEnvironmentVariable("XDG_RUNTIME_DIR") + "/norvalet");
  EXPECT_EQ(modeOf(*root), 0700);
  for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_FALSE(privateTempFolder(bad)) << bad;

  auto drag = privateTempFolder("NorvaletDrag");
  ASSERT_TRUE(drag);
  EXPECT_EQ(modeOf(*drag), 0700);
  QTemporaryDir outside;
  QFile keep(outside.filePath("keep.txt"));
  ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
  keep.close();
  QDir().mkpath(*drag + "/copy/inner");
  // This link is the trap: following it while removing copy would delete keep.txt.
  ASSERT_TRUE(QFile::link(outside.path(), *drag + "/copy/inner/out"));

  EXPECT_FALSE(removePrivateTempEntry(outside.path()));
  // Begins with the root as text, yet cleans to a sibling of it.
  EXPECT_FALSE(removePrivateTempEntry(*root + "/../x"));
  EXPECT_TRUE(removePrivateTempEntry(*drag + "/copy"));
  EXPECT_FALSE(QFileInfo::exists(*drag + "/copy"));
  EXPECT_TRUE(QFileInfo::exists(outside.filePath("keep.txt")));
  EXPECT_TRUE(removePrivateTempEntry(*drag + "/never-there"));
}

}  // namespace
}  // namespace norvalet::ui
