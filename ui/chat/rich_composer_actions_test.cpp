/*
 * Drives the composer's copy, cut, paste and image menu against a real controller and a real draft
 * folder, while the desktop side is a fake channel host whose replies a test sets up front or
 * holds back. A test fills the controller, starts an action as a probed task and pumps it to its
 * end with finish. It then reads the outcome from the controller, the system clipboard, the draft
 * folder and the fixture fields that the callbacks write. The clipboard, the menu chooser and the
 * file dialogs are shared by the whole process, so the fixture sets or resets them around each
 * test.
 */
#include "ui/chat/rich_composer_actions.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWidget>

#include "testing/ui/fake_channel_host.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/fake_window_controller.h"
#include "testing/ui/png_test_util.h"
#include "testing/ui/qt_wait.h"
#include "testing/ui/task_probe.h"
#include "ui/composer/rich_composer_drafts.h"
#include "ui/kit/popup_menu.h"
#include "ui/media/file_dialogs.h"

namespace norvalet::ui {
namespace {

// The overlay has no meta-object of its own, so findChild would take any widget for it.
PopupMenuOverlay* imageMenuOf(QWidget* window) {
  for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (auto* overlay = dynamic_cast<PopupMenuOverlay*>(child)) return overlay;
  }
  return nullptr;
}

using testing::FakeChannelHost;

// The one character that stands for an image in the text. The image map is keyed by the offset of
// this character: in "xa", marker, "by" the image has key 2.
const QString kObject = QString(kObjectCharacter);

// File dialogs that answer without a window. Saving returns target, where nullopt acts as a
// cancelled dialog, and records what was proposed; the other two questions are answered as if
// nothing was chosen.
class SaveAnswer final : public FileDialogs {
 public:
  QCoro::Task<QStringList> openFiles(QWidget*, QString) override { co_return QStringList(); }
  QCoro::Task<std::optional<QString>> chooseFolder(QWidget*, QString) override {
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<QString>> saveFile(QWidget*, QString, QString name,
                                               std::optional<SaveFileType> type) override {
    suggested = name;
    offered = type;
    // A copy: the task's return moves what it is given.
    std::optional<QString> answer = target;
    co_return answer;
  }
  std::optional<QString> target;
  QString suggested;
  std::optional<SaveFileType> offered;
};

class RichComposerActionsTest : public ::testing::Test {
 protected:
  // The clipboard outlives a test, so it starts from a known text. A copy that must not write can
  // then be told apart from one that did.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
  }
  // Both hooks are static and would carry over into the next test. The installed dialogs and the
  // counter captured by one chooser are locals of a test body, so nothing may reach them after
  // that body has ended.
  void TearDown() override {
    RichComposerActions::setImageMenuChooser({});
    FileDialogs::install(nullptr);
  }

  // Builds a new object per call, which as a temporary is gone at the end of the calling
  // statement, even when a held reply lets its task finish later. Results go to the fixture
  // through the callbacks, so they can be read after that.
  RichComposerActions actions() {
    return RichComposerActions(
        &controller, [this] { return current; }, [this](QStringList paths) { staged += paths; },
        [this](QString text) { reports.append(text); }, [this] { ++focused; },
        NativeScreenshotLinks{hub.channel(kScreenshotChannelName), &window, &drafts, &scheduler});
  }
  // Waits for a probed task and fails the test when it ended in an error. The fake clock moves
  // only when told to, so each poll advances it by 10 ms; a task waiting on a timer would
  // otherwise hang. A failed ASSERT here leaves only this helper, and the test body runs on.
  template <typename T>
  void finish(const std::shared_ptr<testing::Outcome<T>>& outcome) {
    ASSERT_TRUE(ui::testing::waitUntil([&] {
      scheduler.advance(Millis(10));
      return outcome->done;
    }));
    ASSERT_TRUE(outcome->succeeded()) << outcome->errorMessage().toStdString();
  }
  // Writes a new picture beside the draft folder, not in it, so that storedImages does not count
  // it. The counter keeps two sources in one test apart: source-1.png, then source-2.png. The
  // checks use EXPECT because ASSERT cannot be used in a function that returns a value.
  QString imageFile(QSize size, QColor color) {
    const QString path = dir.filePath(QStringLiteral("source-%1.png").arg(++sources));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(testing::pngOf(size, color));
    return path;
  }
  // Counts the PNG files below the draft folder, subfolders included. It looks at the disk and not
  // at the controller, so a file left behind by a failed or abandoned action shows up as well.
  int storedImages() const {
    int count = 0;
    QDirIterator it(drafts.folder(), {QStringLiteral("*.png")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      it.next();
      ++count;
    }
    return count;
  }
  // Moves only the selection and hands the text back as it was. The end is exclusive: 1 to 4 in
  // "hello" selects "ell".
  void select(int start, int end) {
    ComposerValue value = controller.value();
    value.selectionStart = start;
    value.selectionEnd = end;
    controller.setValue(value);
  }

  // The order of these members matters: host is built on hub, and drafts on a path inside dir.
  // Destruction runs the other way, so the drafts go before their temporary folder is removed.
  ChannelHub hub;
  FakeChannelHost host{hub};
  testing::FakeWindowController window;
  QTemporaryDir dir;
  RichComposerDrafts drafts{dir.filePath("drafts")};
  testing::FakeScheduler scheduler;
  RichComposerController controller;
  // The answer to whether the action still belongs to the chat on screen. Setting it to false
  // while a reply is held plays a chat switch in the middle of an action.
  bool current = true;
  QStringList staged;
  QStringList reports;
  int focused = 0;
  int sources = 0;
};

TEST_F(RichComposerActionsTest, CopyWithACollapsedSelectionLeavesTheClipboardAlone) {
  controller.restore(ComposerFragment(QStringLiteral("abc"), {}));
  // Start equals end, so there is a caret and no selected text. The copy must then neither empty
  // the clipboard nor call the host.
  select(1, 1);
  finish(testing::probe(actions().copy()));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
  EXPECT_TRUE(host.calls().empty());
}

TEST_F(RichComposerActionsTest, CopyOfTextOnlyWritesPlainText) {
  controller.restore(ComposerFragment(QStringLiteral("hello"), {}));
  select(1, 4);
  finish(testing::probe(actions().copy()));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("ell"));
  // Text without an image goes straight to the Qt clipboard; the host is needed only once a
  // picture is part of the selection.
  EXPECT_TRUE(host.calls().empty()) << "no fragment and no picture";
}

TEST_F(RichComposerActionsTest, CopyOfLetterImageLetterWritesTheMarkerThePictureAndTheFragment) {
  host.answer(kScreenshotChannelName, "writeClipboard", ChannelReply::success());
  const QString image = imageFile({4, 3}, Qt::red);
  controller.restore(ComposerFragment(QStringLiteral("xa") + kObject + QStringLiteral("by"),
                                      {{2, image}}));
  // Selects offsets 1 to 3: "a", the marker and "b". The letters "x" and "y" stay outside, so the
  // test also notices a copy that takes the whole text.
  select(1, 4);
  finish(testing::probe(actions().copy()));
  ASSERT_EQ(host.calls().size(), 1u);
  const ChannelValue::Map& sent = *host.calls()[0].arguments.asMap();
  // Programs that read only text get a readable label where the marker stands, while the fragment
  // below keeps the marker itself.
  EXPECT_EQ(sent.at("text").asText(), QStringLiteral("a[图片]b"));
  EXPECT_EQ(QImage::fromData(*sent.at("png").asBytes()).size(), QSize(4, 3));
  EXPECT_EQ(sent.count("path"), 0u) << "no source path";
  const QJsonObject fragment =
      QJsonDocument::fromJson(sent.at("fragment").asText()->toUtf8()).object();
  EXPECT_EQ(fragment.value("text").toString(), QStringLiteral("a") + kObject + QStringLiteral("b"));
  const QJsonObject images = fragment.value("images").toObject();
  // Offsets in a fragment count from the start of the selection: the image at 2 in the composer,
  // copied from 1 on, becomes 2 - 1 = 1.
  ASSERT_EQ(images.keys(), QStringList{QStringLiteral("1")});
  // JSON cannot hold raw bytes, so the picture travels as Base64. Decoding it and checking the
  // size shows that the image itself arrived and not just a path to it.
  const QByteArray png = QByteArray::fromBase64(images.value("1").toString().toLatin1());
  EXPECT_EQ(QImage::fromData(png).size(), QSize(4, 3));
}

TEST_F(RichComposerActionsTest, CutRemovesTheSelectionOnceWritten) {
  host.answer(kScreenshotChannelName, "writeClipboard", ChannelReply::success());
  controller.restore(ComposerFragment(QStringLiteral("a") + kObject + QStringLiteral("b"),
                                      {{1, imageFile({2, 2}, Qt::blue)}}));
  // Covers all three characters, so a cut that works leaves neither text nor an image entry
  // behind.
  select(0, 3);
  finish(testing::probe(actions().copy(true)));
  EXPECT_EQ(controller.value().text, QString());
  EXPECT_TRUE(controller.images().isEmpty());
}

TEST_F(RichComposerActionsTest, CutAfterWhichTheUserTypedLeavesTheComposerUnchanged) {
  // Holding the reply opens the gap between the request and its answer, which is where the user's
  // typing has to fall.
  host.hold(kScreenshotChannelName, "writeClipboard");
  controller.restore(ComposerFragment(QStringLiteral("a") + kObject + QStringLiteral("b"),
                                      {{1, imageFile({2, 2}, Qt::blue)}}));
  select(0, 3);
  auto outcome = testing::probe(actions().copy(true));
  // Typing before the request has reached the host would test another case, so the edit waits
  // until exactly one call is held.
  ASSERT_TRUE(ui::testing::waitUntil([&] { return host.heldCount() == 1; }));
  controller.setValue(ComposerValue::collapsed(QStringLiteral("a") + kObject + QStringLiteral("bc"), 4));
  // The write itself succeeds. Only the changed composer can therefore keep the cut from removing
  // text, and the typed "c" must survive.
  host.answerHeld(0, ChannelReply::success());
  finish(outcome);
  EXPECT_EQ(controller.value().text, QStringLiteral("a") + kObject + QStringLiteral("bc"));
}

TEST_F(RichComposerActionsTest, AFailedCopyReportsAndLeavesTheComposer) {
  host.answer(kScreenshotChannelName, "writeClipboard",
              ChannelReply::error("clipboard_failed", "剪贴板写入失败"));
  controller.restore(ComposerFragment(kObject, {{0, imageFile({2, 2}, Qt::blue)}}));
  select(0, 1);
  // A cut whose write failed must not remove the selection, because the content would then be
  // neither in the composer nor on the clipboard.
  finish(testing::probe(actions().copy(true)));
  EXPECT_EQ(reports, QStringList{QStringLiteral("复制失败：剪贴板写入失败")});
  EXPECT_EQ(controller.value().text, kObject);
}

TEST_F(RichComposerActionsTest, PasteOfAFragmentStoresEveryImageAsANewDraftFile) {
  const QString source = imageFile({5, 5}, Qt::green);
  QFile file(source);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString json = clipboardFragmentJson(QStringLiteral("p") + kObject + QStringLiteral("q"),
                                             {{1, file.readAll()}});
  host.answer(kScreenshotChannelName, "readClipboard",
              ChannelReply::success(ChannelValue(ChannelValue::Map{{"fragment", ChannelValue(json)}})));
  controller.restore(ComposerFragment(QStringLiteral("[]"), {}));
  // Puts the caret between the brackets, so the result shows where the fragment went in.
  select(1, 1);
  finish(testing::probe(actions().paste()));
  EXPECT_EQ(controller.value().text, QStringLiteral("[p") + kObject + QStringLiteral("q]"));
  ASSERT_EQ(controller.images().size(), 1);
  // The fragment's own offset 1 is shifted by the caret position 1, so the image is found under 2
  // in "[p", marker, "q]".
  const QString stored = controller.images().value(2);
  // The fragment carries bytes and no path, so the composer gets a draft file of its own and does
  // not depend on the picture it was copied from.
  EXPECT_TRUE(stored.startsWith(drafts.folder())) << stored.toStdString();
  EXPECT_NE(stored, source);
  EXPECT_EQ(QImage(stored).size(), QSize(5, 5));
  EXPECT_EQ(focused, 1);
  EXPECT_TRUE(reports.isEmpty());
}

TEST_F(RichComposerActionsTest, PasteOfAFragmentWithAnOffsetOffTheMarkerFailsAsAWhole) {
  const QByteArray png = testing::pngOf({2, 2}, Qt::red);
  // Offset 0 holds the marker, but offset 2 holds the "b". The first image is valid and the second
  // is not, so the failure comes only after work has been done that must be undone.
  const QString json = clipboardFragmentJson(kObject + QStringLiteral("ab"), {{0, png}, {2, png}});
  host.answer(kScreenshotChannelName, "readClipboard",
              ChannelReply::success(ChannelValue(ChannelValue::Map{{"fragment", ChannelValue(json)}})));
  controller.restore(ComposerFragment(QStringLiteral("x"), {}));
  finish(testing::probe(actions().paste()));
  EXPECT_EQ(reports, QStringList{QStringLiteral("粘贴失败：图片选区无效")});
  // Not even the valid first part is inserted: a fragment goes in whole or not at all.
  EXPECT_EQ(controller.value().text, QStringLiteral("x"));
  EXPECT_EQ(storedImages(), 0) << "the image stored for the first offset is discarded";
}

TEST_F(RichComposerActionsTest, PasteOfAPictureInsertsOneImage) {
  // The reply has a picture and no fragment, as after copying an image in another program. It
  // becomes a single marker with one stored file.
  host.answer(kScreenshotChannelName, "readClipboard",
              ChannelReply::success(ChannelValue(
                  ChannelValue::Map{{"png", ChannelValue(testing::pngOf({3, 3}, Qt::red))}})));
  finish(testing::probe(actions().paste()));
  EXPECT_EQ(controller.value().text, kObject);
  ASSERT_EQ(controller.images().size(), 1);
  EXPECT_EQ(storedImages(), 1);
}

TEST_F(RichComposerActionsTest, PasteOfCopiedFilesStagesThem) {
  host.answer(kScreenshotChannelName, "readClipboard",
              ChannelReply::success(ChannelValue(ChannelValue::Map{
                  {"files", ChannelValue(ChannelValue::List{ChannelValue(QString("/a.pdf")),
                                                            ChannelValue(QString("/b.txt"))})}})));
  finish(testing::probe(actions().paste()));
  // Copied files go to the staging callback in their original order and leave no trace in the
  // composer's text.
  EXPECT_EQ(staged, (QStringList{"/a.pdf", "/b.txt"}));
  EXPECT_EQ(controller.value().text, QString());
}

TEST_F(RichComposerActionsTest, PasteOfPlainTextInsertsIt) {
  // An empty map is a successful answer that offers nothing richer than text, so the paste reads
  // the Qt clipboard.
  host.answer(kScreenshotChannelName, "readClipboard", ChannelReply::success(ChannelValue::Map{}));
  QGuiApplication::clipboard()->setText(QStringLiteral("plain"));
  finish(testing::probe(actions().paste()));
  EXPECT_EQ(controller.value().text, QStringLiteral("plain"));
}

TEST_F(RichComposerActionsTest, WithoutTheDesktopSidePasteFallsBackToPlainText) {
  QGuiApplication::clipboard()->setText(QStringLiteral("fallback"));
  // No answer was set up for readClipboard here. The paste then takes the plain text silently,
  // since a missing desktop side is no error to the user.
  finish(testing::probe(actions().paste()));
  EXPECT_EQ(controller.value().text, QStringLiteral("fallback"));
  EXPECT_TRUE(reports.isEmpty());
}

TEST_F(RichComposerActionsTest, ABusyClipboardIsReportedWithTheHostsText) {
  // Unlike a host that is absent, a host that answers with an error is reported: its own message
  // follows the fixed prefix.
  host.answer(kScreenshotChannelName, "readClipboard",
              ChannelReply::error("clipboard_busy", "剪贴板正被其他程序使用"));
  finish(testing::probe(actions().paste()));
  EXPECT_EQ(reports, QStringList{QStringLiteral("粘贴失败：剪贴板正被其他程序使用")});
}

TEST_F(RichComposerActionsTest, APasteFinishingAfterAChatSwitchInsertsNothingAndLeavesNoFiles) {
  host.hold(kScreenshotChannelName, "readClipboard");
  auto outcome = testing::probe(actions().paste());
  ASSERT_TRUE(ui::testing::waitUntil([&] { return host.heldCount() == 1; }));
  // The switch happens after the request went out, so a check made only at the start of the paste
  // would miss it.
  current = false;
  host.answerHeld(0, ChannelReply::success(ChannelValue(
                         ChannelValue::Map{{"png", ChannelValue(testing::pngOf({3, 3}, Qt::red))}})));
  finish(outcome);
  EXPECT_EQ(controller.value().text, QString());
  // Holds whether the picture was never stored or was stored and removed again; what counts is
  // that no orphan stays in the draft folder.
  EXPECT_EQ(storedImages(), 0);
  EXPECT_EQ(focused, 0);
}

TEST_F(RichComposerActionsTest, EditingAnImageAndCancellingChangesNothing) {
  // Success without a value is how the editor says that the user cancelled; it is no failure and
  // gives no report.
  host.answer(kScreenshotChannelName, "edit", ChannelReply::success());
  const QString image = imageFile({2, 2}, Qt::red);
  controller.restore(ComposerFragment(kObject, {{0, image}}));
  select(0, 1);
  // Answers in place of the real menu. It ignores the window and the position, which is why the
  // call below can pass a null window and a default point.
  RichComposerActions::setImageMenuChooser(
      [](QWidget*, QPoint) -> QCoro::Task<std::optional<ComposerImageAction>> {
        co_return ComposerImageAction::edit;
      });
  finish(testing::probe(actions().imageMenu(nullptr, 0, {})));
  // The path is the same one as before, so the image was not stored again under a new name.
  EXPECT_EQ(controller.images().value(0), image);
  EXPECT_EQ(storedImages(), 0);
  EXPECT_EQ(focused, 1) << "the input gets the focus back after the action";
  EXPECT_TRUE(reports.isEmpty());
}

TEST_F(RichComposerActionsTest, AnEditedImageReplacesTheSelectedOne) {
  // Here the success carries bytes, which makes it a finished edit. The size 7 by 6 differs from
  // the 2 by 2 original, so the two cannot be confused.
  host.answer(kScreenshotChannelName, "edit",
              ChannelReply::success(ChannelValue(testing::pngOf({7, 6}, Qt::yellow))));
  controller.restore(ComposerFragment(QStringLiteral("a") + kObject, {{1, imageFile({2, 2}, Qt::red)}}));
  select(1, 2);
  RichComposerActions::setImageMenuChooser(
      [](QWidget*, QPoint) -> QCoro::Task<std::optional<ComposerImageAction>> {
        co_return ComposerImageAction::edit;
      });
  finish(testing::probe(actions().imageMenu(nullptr, 1, {})));
  ASSERT_EQ(controller.images().size(), 1);
  const QString replaced = controller.images().first();
  // The edited picture is a draft file, while the original lay outside the draft folder; the
  // marker in the text stays where it was.
  EXPECT_TRUE(replaced.startsWith(drafts.folder()));
  EXPECT_EQ(QImage(replaced).size(), QSize(7, 6));
  EXPECT_EQ(controller.value().text, QStringLiteral("a") + kObject);
}

TEST_F(RichComposerActionsTest, SaveAsWritesThePngWhereChosen) {
  SaveAnswer dialogs;
  // A path that does not exist yet, outside the draft folder. The picture can be there afterwards
  // only if the action wrote it.
  dialogs.target = dir.filePath("chosen.png");
  FileDialogs::install(&dialogs);
  controller.restore(ComposerFragment(kObject, {{0, imageFile({3, 4}, Qt::red)}}));
  select(0, 1);
  RichComposerActions::setImageMenuChooser(
      [](QWidget*, QPoint) -> QCoro::Task<std::optional<ComposerImageAction>> {
        co_return ComposerImageAction::save;
      });
  finish(testing::probe(actions().imageMenu(nullptr, 0, {})));
  EXPECT_TRUE(reports.isEmpty()) << reports.join(" ").toStdString();
  EXPECT_EQ(dialogs.suggested, QStringLiteral("图片.png"));
  ASSERT_TRUE(dialogs.offered.has_value());
  EXPECT_EQ(dialogs.offered->label, QStringLiteral("PNG 图片"));
  EXPECT_EQ(dialogs.offered->extension, QStringLiteral("png"));
  // Reads target after the task has used its answer, and finds the 3 by 4 source at that place.
  EXPECT_EQ(QImage(*dialogs.target).size(), QSize(3, 4));
}

TEST_F(RichComposerActionsTest, TheImageMenuWithoutAnImageThereOrDismissedDoesNothing) {
  int asked = 0;
  RichComposerActions::setImageMenuChooser(
      [&asked](QWidget*, QPoint) -> QCoro::Task<std::optional<ComposerImageAction>> {
        ++asked;
        co_return std::nullopt;
      });
  controller.restore(ComposerFragment(QStringLiteral("a") + kObject, {{1, imageFile({2, 2}, Qt::red)}}));
  // Offset 0 holds the letter "a", so there is no image to act on and the chooser is not even
  // asked.
  finish(testing::probe(actions().imageMenu(nullptr, 0, {})));
  EXPECT_EQ(asked, 0);
  // Offset 1 holds the marker, so the chooser is asked once. It returns nothing, and a dismissed
  // menu does not move the focus, unlike a chosen action.
  finish(testing::probe(actions().imageMenu(nullptr, 1, {})));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(focused, 0);
}

TEST_F(RichComposerActionsTest, TheRealMenuOffersItsRowsInTwoGroups) {
  QWidget window;
  window.resize(400, 300);
  window.show();
  controller.restore(ComposerFragment(kObject, {{0, imageFile({2, 2}, Qt::red)}}));
  // With no chooser installed, the real overlay opens. The task stays suspended while the menu is
  // up, so it is kept here and finished only after the dismissal.
  auto outcome = testing::probe(actions().imageMenu(&window, 0, window.mapToGlobal(QPoint(50, 50))));
  PopupMenuOverlay* overlay = nullptr;
  ASSERT_TRUE(ui::testing::waitUntil([&] {
    overlay = imageMenuOf(&window);
    return overlay != nullptr;
  }));
  EXPECT_EQ(overlay->menu()->rows().size(), 4u);
  // Must come before finish: nothing else closes the menu, and the wait would run out.
  overlay->dismiss();
  finish(outcome);
  EXPECT_EQ(focused, 0);
}

}  // namespace
}  // namespace norvalet::ui
