/*
 * Drives the image editor over the channel the interface uses: edit() invokes "edit" with PNG
 * bytes, the host opens its window, and synthetic keys, clicks and drags act on that window until
 * the channel's callback fills a reply slot. The fixture shares one hub, one set of fake dialogs
 * and one host within a test, and at() turns fractions of the image into window points. A slot
 * stays empty while its job is open, so an empty one shows that the job goes on. The two tests
 * without the fixture check the window's look in both themes and the toolbar's geometry and
 * labels.
 */
#include "desktop/capture/image_editor_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImageWriter>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <list>

#include "desktop/capture/screen_capture_host.h"
#include "testing/support/tree_paths.h"
#include "testing/ui/accessibility_walk.h"
#include "testing/ui/channel_reply_print.h"
#include "testing/ui/png_test_util.h"
#include "testing/ui/qt_wait.h"

namespace norvalet::desktop {
namespace {

using ui::ChannelReply;
using ui::ChannelValue;

// Answers at once in place of dialogs that would wait for a person, and records what the editor
// asked or reported.
class FakeDialogs final : public EditorDialogs {
 public:
  // The answer is whatever savePath holds at that moment, so a test sets it before it triggers a
  // save; an empty path plays the cancelled dialog.
  QString chooseSavePath(QWidget*, const QString& suggested) override {
    suggestedNames << suggested;
    return savePath;
  }
  void showError(QWidget*, const QString& text) override { errors << text; }
  QString savePath;
  QStringList suggestedNames;
  QStringList errors;
};

using ui::testing::pngOf;

class EditJob : public ::testing::Test {
 protected:
  void SetUp() override {
    host = std::make_unique<ScreenCaptureHost>(hub.channel("com.ostrand.norvalet/screenshot"),
                                               *QGuiApplication::clipboard(), &dialogs);
  }
  // The callback writes through a pointer to the slot, and the caller gets a reference to the same
  // slot. It is still empty on return if the job is open; a refused job has its error there
  // already, because settle() lets pending events run first.
  std::optional<ChannelReply>& edit(const QByteArray& png) {
    replies.emplace_back();
    std::optional<ChannelReply>* slot = &replies.back();
    hub.channel("com.ostrand.norvalet/screenshot")
        ->invoke(ui::ChannelSide::Interface, "edit", ChannelValue(png),
                 [slot](const ChannelReply& r) { *slot = r; });
    ui::testing::settle();
    return *slot;
  }
  // A point of the image, in window coordinates.
  QPoint at(qreal fx, qreal fy) const {
    // The rectangle is read anew on each call, so the points follow the window's current layout.
    // For a 200 x 100 image at scale 1, at(0.1, 0.2) is the image's corner plus (20, 20).
    const QRectF r = host->editorWindow()->fit().imageRect;
    return QPointF(r.x() + r.width() * fx, r.y() + r.height() * fy).toPoint();
  }
  void dragOn(QWidget* w, QPoint from, QPoint to) {
    QTest::mousePress(w, Qt::LeftButton, {}, from);
    // A move halfway comes before the last one, so the tool sees a drag in progress and not just
    // its two ends.
    QTest::mouseMove(w, (from + to) / 2);
    QTest::mouseMove(w, to);
    QTest::mouseRelease(w, Qt::LeftButton, {}, to);
  }

  // The host is built from the hub and the dialogs. Members are destroyed in reverse order, so
  // both must stay declared before it to outlive it.
  ui::ChannelHub hub;
  FakeDialogs dialogs;
  std::unique_ptr<ScreenCaptureHost> host;
  // A list, not a vector: a second edit() must not move the slots that earlier callbacks and
  // references still point to.
  std::list<std::optional<ChannelReply>> replies;
};

TEST_F(EditJob, DrawAndDoneAnswersThePngAndLeavesItOnTheClipboard) {
  std::optional<ChannelReply>& reply = edit(pngOf({200, 100}, Qt::white));
  ImageEditorWindow* window = host->editorWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(reply.has_value());
  EXPECT_EQ(window->fit().viewScale, 1) << "a small image is never enlarged";
  // The first job is still open, so this one is refused at once, and the reply of the first must
  // stay untouched by it.
  EXPECT_EQ(edit(pngOf({2, 2}, Qt::red)),
            ChannelReply::error("capture_busy", QStringLiteral("已有截图正在进行")));

  QTest::keyClick(window, Qt::Key_R);
  // At scale 1 the corners fall on image points (20, 20) and (100, 80). Pixel (20, 50) below is
  // therefore on the left edge and (60, 50) is in the middle of the rectangle.
  dragOn(window, at(0.1, 0.2), at(0.5, 0.8));
  QTest::keyClick(window, Qt::Key_Return);
  ASSERT_TRUE(ui::testing::waitUntil([&] { return reply.has_value(); }));
  ASSERT_EQ(reply->kind(), ChannelReply::Kind::Success);
  const QByteArray png = reply->value().asBytes().value_or(QByteArray());
  const QImage out = QImage::fromData(png, "png");
  ASSERT_EQ(out.size(), QSize(200, 100));
  EXPECT_EQ(out.pixelColor(20, 50), QColor(0xF0, 0x41, 0x41)) << "the rectangle's left edge";
  EXPECT_EQ(out.pixelColor(60, 50), QColor(Qt::white)) << "its inside stays";
  // The clipboard must hold the very bytes of the reply, not just an equal picture.
  EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data("image/png"), png);
  EXPECT_TRUE(ui::testing::waitUntil([&] { return host->editorWindow() == nullptr; }));
}

TEST_F(EditJob, TheJobTakesTheMainWindowsDarkFlag) {
  // Set before the job starts, so the colour below shows that the new window was given the flag
  // when it was made.
  host->setDarkMode(true);
  edit(pngOf({20, 20}, Qt::white));
  ImageEditorWindow* window = host->editorWindow();
  ASSERT_NE(window, nullptr);
  // Two pixels below the top edge lies the toolbar's surface.
  EXPECT_EQ(window->grab().toImage().pixelColor(window->width() / 2, 2), QColor(0x3B, 0x3B, 0x3D));
}

TEST_F(EditJob, UndecodableBytesFail) {
  EXPECT_EQ(edit("not an image"),
            ChannelReply::error("capture_failed", QStringLiteral("无法读取待编辑的 PNG 图片。")));
  EXPECT_EQ(host->editorWindow(), nullptr);
}

TEST_F(EditJob, SaveKeepsTheJobAndCloseAnswersNull) {
  QTemporaryDir dir;
  std::optional<ChannelReply>& reply = edit(pngOf({64, 48}, Qt::blue));
  ImageEditorWindow* window = host->editorWindow();
  ASSERT_NE(window, nullptr);
  dialogs.savePath = dir.filePath("out.png");
  QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(dialogs.suggestedNames, QStringList{QStringLiteral("截图.png")});
  EXPECT_EQ(QImage(dialogs.savePath).size(), QSize(64, 48));
  // The folder "missing" does not exist, so the write fails. The single error expected below also
  // proves that the first save reported none.
  dialogs.savePath = dir.filePath("missing/out.png");
  window->button(15)->click();
  EXPECT_EQ(dialogs.errors, QStringList{QStringLiteral("保存失败，请重试。")});
  dialogs.savePath.clear();
  window->button(15)->click();  // a cancelled dialog does nothing
  EXPECT_EQ(host->editorWindow(), window);
  EXPECT_FALSE(reply.has_value());
  window->button(editor_button::kClose)->click();
  ASSERT_TRUE(ui::testing::waitUntil([&] { return reply.has_value(); }));
  EXPECT_EQ(*reply, ChannelReply::success());
}

TEST_F(EditJob, CropsAndShowsTheColourPanelForDrawingTools) {
  std::optional<ChannelReply>& reply = edit(pngOf({200, 100}, Qt::white));
  ImageEditorWindow* window = host->editorWindow();
  // isVisible() is true only if the parents are shown too, so the panel checks below need the
  // window on screen.
  window->show();
  EXPECT_TRUE(window->colorPanel()->isHidden());
  window->button(2)->click();
  EXPECT_TRUE(window->colorPanel()->isVisible());
  // Button 0 is the crop tool, which has no use for a colour, so the panel goes away again.
  window->button(0)->click();
  EXPECT_FALSE(window->colorPanel()->isVisible());
  // Half of each side is kept: 200 x 100 becomes 100 x 50.
  dragOn(window, at(0.25, 0.25), at(0.75, 0.75));
  QTest::keyClick(window, Qt::Key_Return);
  ASSERT_TRUE(ui::testing::waitUntil([&] { return reply.has_value(); }));
  EXPECT_EQ(QImage::fromData(reply->value().asBytes().value_or(QByteArray())).size(),
            QSize(100, 50));
}

TEST_F(EditJob, TabReachesTheToolbarAndKeysWorkFromAButton) {
  edit(pngOf({40, 30}, Qt::white));
  ImageEditorWindow* window = host->editorWindow();
  window->show();
  window->activateWindow();
  window->setFocus();
  // Activation comes through the window system and may take a while; Tab moves from the right
  // place only once the window has the focus.
  ASSERT_TRUE(ui::testing::waitUntil([&] { return window->hasFocus(); }));
  QTest::keyClick(window, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), window->button(editor_button::kPin)) << "置顶 first";
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), window->button(2));
  // The key goes to the focused button, not to the window.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_O);
  QTest::keyClick(window, Qt::Key_T);
  QTest::mouseClick(window, Qt::LeftButton, {}, at(0.5, 0.5));
  ASSERT_NE(window->noteField(), nullptr) << "T chose the text tool";
  QTest::keyClicks(window->noteField(), "gone");
  // Escape and Enter have a meaning for the window as well, so the note must take them for itself:
  // Escape drops the text, Enter keeps it, and neither ends the job.
  QTest::keyClick(window->noteField(), Qt::Key_Escape);
  ui::testing::settle();
  EXPECT_EQ(window->noteField(), nullptr);
  EXPECT_EQ(host->editorWindow(), window) << "Escape in the note leaves the job";
  QTest::mouseClick(window, Qt::LeftButton, {}, at(0.2, 0.2));
  QTest::keyClicks(window->noteField(), "kept");
  QTest::keyClick(window->noteField(), Qt::Key_Return);
  ui::testing::settle();
  EXPECT_EQ(window->noteField(), nullptr);
  EXPECT_EQ(host->editorWindow(), window) << "Enter in the note does not finish";
  EXPECT_TRUE(window->button(12)->isEnabled()) << "the note is an undo step";
}

TEST_F(EditJob, TheWindowPassesTheAccessibilityWalk) {
  edit(pngOf({20, 20}, Qt::white));
  ImageEditorWindow* window = host->editorWindow();
  window->show();
  // Button 11 is the text tool; the click on the image then opens a note, so the walk runs with
  // the field in place.
  window->button(11)->click();
  QTest::mouseClick(window, Qt::LeftButton, {}, at(0.5, 0.5));
  ASSERT_NE(window->noteField(), nullptr);
  EXPECT_EQ(ui::testing::accessibilityFaults(window), QStringList());
}

// The window in both themes, kept for a person to look at; the toolbar's surface follows the
// theme.
TEST(ImageEditorWindowLook, DarkAndLight) {
  FakeDialogs dialogs;
  const QString folder =
      QString::fromStdString(::norvalet::testsupport::BinaryDir()) + QStringLiteral("/screenshots");
  QDir().mkpath(folder);
  for (bool dark : {false, true}) {
    // Each theme gets its own model, so no tool or mark chosen in the first pass shows in the
    // second picture.
    ImageEditorModel model;
    QImage source(240, 160, QImage::Format_ARGB32);
    source.fill(QColor(80, 140, 220));
    auto* window =
        new ImageEditorWindow(model, source, dark, *QGuiApplication::clipboard(), dialogs);
    window->show();
    window->button(2)->click();
    const QImage shot = window->grab().toImage();
    // The window's width and height are used as pixel positions in the picture, which fits a
    // device pixel ratio of 1.
    EXPECT_EQ(shot.pixelColor(window->width() / 2, 2),
              QColor::fromRgba(dark ? 0xFF3B3B3D : 0xFFE3E3E5));
    EXPECT_EQ(shot.pixelColor(window->width() / 2, window->height() - 3),
              QColor::fromRgba(dark ? 0xFF2F2F30 : 0xFFEEEEF0));
    shot.save(QDir(folder).filePath(dark ? "image_editor_dark.png" : "image_editor_light.png"));
    window->close();
  }
}

TEST(EditToolbar, PlacesAt96And144Dpi) {
  // These indexes are places in the toolbar, not button ids: place 1 is the rectangle tool, whose
  // id is 2 in editorButtonLabel below. Both sizes of button are centred on y = 20: 8 + 24 / 2 and
  // 6 + 28 / 2.
  EXPECT_EQ(editToolbarButtonRect(1, 800, 1), QRect(78, 8, 24, 24)) << "矩形 R";
  // Lengths grow with the scale: 78 * 1.5 = 117.
  EXPECT_EQ(editToolbarButtonRect(1, 800, 1.5).x(), 117);
  EXPECT_EQ(editToolbarButtonRect(10, 800, 1).x(), 411) << "更多工具";
  EXPECT_EQ(editToolbarButtonRect(0, 800, 1), QRect(13, 6, 28, 28)) << "置顶";
  EXPECT_EQ(editToolbarButtonRect(11, 800, 1), QRect(800 - 216, 8, 52, 24)) << "完成";
  // The window width of 800 is already in device pixels and is not scaled; only the distance from
  // the right edge is, here 44 * 1.5 = 66.
  EXPECT_EQ(editToolbarButtonRect(14, 800, 1.5), QRect(800 - 66, 0, 66, 60)) << "关闭";
  EXPECT_EQ(editorButtonLabel(2, EditorMode::Edit), QStringLiteral("矩形 R"));
  EXPECT_EQ(editorButtonLabel(0, EditorMode::Edit), QStringLiteral("裁剪"));
}

}  // namespace
}  // namespace norvalet::desktop
