/*
 * Drives the crop dialog through its public calls and its real buttons, found by their accessible
 * names, on plain red PNGs written by each test. One test covers decoding and an unreadable path,
 * one a save from the zoom limits to the removal of the folder, one an encoder that fails. A save
 * finishes after save() has returned, so the last two wait for the state to change before looking
 * at the outcome.
 */
#include "ui/crop/image_crop_dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

#include "testing/ui/accessibility_walk.h"
#include "testing/ui/qt_wait.h"
#include "ui/app/private_temp_root.h"

namespace norvalet::ui {
namespace {

using testing::settle;
using testing::waitUntil;

QString writePng(const QTemporaryDir& dir, const QString& name, QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::red);
  const QString path = dir.filePath(name);
  EXPECT_TRUE(image.save(path, "PNG"));
  return path;
}

// Answers null when no button has that accessible name.
QAbstractButton* buttonNamed(QWidget* root, const QString& name) {
  for (auto* button : root->findChildren<QAbstractButton*>()) {
    if (button->accessibleName() == name) return button;
  }
  return nullptr;
}

class ImageCropDialogTest : public ::testing::Test {
 protected:
  // Made anew for each test and deleted with it. It holds the input pictures only: crops land
  // under privateTempRoot().
  QTemporaryDir dir;
};

TEST_F(ImageCropDialogTest, LargePicturesAreDecodedWithinTheBound) {
  // The longer side is brought to 4096, so the height becomes 6000 * 4096 / 8000 = 3072.
  ImageCropDialog large(writePng(dir, "big.png", {8000, 6000}), false);
  EXPECT_EQ(large.picture().size(), QSize(4096, 3072));
  ImageCropDialog broken(dir.filePath("missing.png"), false);
  EXPECT_TRUE(broken.picture().isNull());
  EXPECT_EQ(broken.errorText(), "图片读取失败，请取消后重新选择。");
  EXPECT_FALSE(buttonNamed(&broken, "确定")->isEnabled());
}

TEST_F(ImageCropDialogTest, SavingWritesCropPngInAPrivateFolderThatReleaseRemoves) {
  ImageCropDialog dialog(writePng(dir, "one.png", {1, 1}), false);
  dialog.resize(600, 700);
  dialog.show();
  settle();
  EXPECT_EQ(testing::accessibilityFaults(&dialog), QStringList());
  // Zoom is held between 1 and 4: a request for 0.3 gives 1, one for 40 gives 4.
  dialog.transform(QPointF(10, 10), QPointF(10, 10), 0.3);
  EXPECT_EQ(dialog.zoom(), 1);
  dialog.transform(QPointF(10, 10), QPointF(10, 10), 40);
  EXPECT_EQ(dialog.zoom(), 4);
  dialog.save();
  // The flag must already be up when save() returns, since the two attempts to close below count
  // on it.
  EXPECT_TRUE(dialog.saving());
  QTest::keyClick(&dialog, Qt::Key_Escape);  // refused while saving
  buttonNamed(&dialog, "取消")->click();
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_TRUE(waitUntil([&] { return dialog.croppedPath().has_value(); }));
  const QString path = *dialog.croppedPath();
  const QFileInfo file(path);
  EXPECT_EQ(file.fileName(), "crop.png");
  EXPECT_TRUE(QFileInfo(file.absolutePath()).fileName().startsWith("norvalet-avatar-"));
  EXPECT_TRUE(file.absolutePath().startsWith(*privateTempRoot()));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(file.absolutePath()).constData(), &st), 0);
  // The mask drops the file type bits of st_mode, leaving the permissions: everything for the
  // owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(QImageReader(path).size(), QSize(512, 512));
  releaseCroppedFile(path);
  EXPECT_FALSE(QFileInfo::exists(file.absolutePath()));
}

TEST_F(ImageCropDialogTest, AFailedEncodeSaysSoAndLeavesNoFolder) {
  ImageCropDialog dialog(writePng(dir, "cover.png", {2048, 4096}), true);
  // An empty array is how an encoder reports failure.
  dialog.setEncoder([](const QImage&) { return QByteArray(); });
  dialog.resize(400, 900);
  dialog.show();
  settle();
  QAbstractButton* reset = buttonNamed(&dialog, "还原");
  ASSERT_TRUE(reset);
  EXPECT_FALSE(reset->isEnabled());
  dialog.transform(QPointF(100, 100), QPointF(100, 100), 2);
  EXPECT_TRUE(reset->isEnabled());
  // Other runs may have left folders here, so the listing afterwards is compared with this one and
  // not with an empty list.
  const QStringList before = QDir(*privateTempRoot()).entryList({"norvalet-cover-*"}, QDir::Dirs);
  dialog.save();
  ASSERT_TRUE(waitUntil([&] { return !dialog.saving(); }));
  EXPECT_EQ(dialog.errorText(), "图片处理失败，请重试。");
  EXPECT_FALSE(dialog.croppedPath());
  EXPECT_EQ(QDir(*privateTempRoot()).entryList({"norvalet-cover-*"}, QDir::Dirs), before);
  reset->click();
  EXPECT_EQ(dialog.zoom(), 1);
  EXPECT_FALSE(reset->isEnabled());
}

}  // namespace
}  // namespace norvalet::ui
