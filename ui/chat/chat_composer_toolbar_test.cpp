// The composer's toolbar and what arrives through it: the controls the installed actions allow, a
// pending quote, files dropped on the box, screenshots with their options, voice messages, the
// composer's height, and an image edited onto the clipboard.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include "testing/ui/accessibility_walk.h"
#include "testing/ui/fake_channel_host.h"
#include "testing/ui/fake_window_controller.h"
#include "testing/ui/png_test_util.h"
#include "testing/ui/task_probe.h"
#include "ui/app/private_temp_root.h"
#include "ui/chat/chat_composer_test_util.h"
#include "ui/chat/chat_view.h"
#include "ui/chat/composer_toolbar.h"
#include "ui/chat/native_file_drag.h"
#include "ui/chat/quote_strip.h"
#include "ui/chat/rich_composer_actions.h"
#include "ui/composer/composer_attachment_strip.h"
#include "ui/composer/mention_picker.h"
#include "ui/composer/voice_record_bar.h"
#include "ui/composer/voice_recorder.h"
#include "ui/kit/popup_menu.h"

namespace norvalet::ui {
namespace {

using testing::FakeChannelHost;
using testing::probe;

const QString kShots = QString::fromLatin1(kScreenshotChannelName);
const QString kVoice = QString::fromLatin1(kVoiceChannelName);

// The visible controls of the toolbar, by accessible name, left to right.
QStringList shownControls(ComposerToolbar* toolbar) {
  // `isVisibleTo` asks about the toolbar alone, so a hidden parent of the toolbar does not empty
  // the list.
  QList<QWidget*> shown;
  for (QWidget* child : toolbar->findChildren<QWidget*>()) {
    if (child->isVisibleTo(toolbar) && !child->accessibleName().isEmpty() &&
        qobject_cast<QAbstractButton*>(child)) {
      shown << child;
    }
  }
  std::sort(shown.begin(), shown.end(), [toolbar](QWidget* a, QWidget* b) {
    // The buttons may sit in nested widgets, so their positions are compared in the toolbar's own
    // coordinates.
    return a->mapTo(toolbar, QPoint(0, 0)).x() < b->mapTo(toolbar, QPoint(0, 0)).x();
  });
  QStringList names;
  for (QWidget* control : shown)
    names << control->accessibleName() + (control->isEnabled() ? "" : " (off)");
  return names;
}

// Adds the desktop side to the toolbar fixture: a fake host answers the screenshot and voice
// channels, and a fake window notes when it is hidden, shown and focused.
class ComposerCaptureTest : public ComposerToolbarTest {
 protected:
  void SetUp() override {
    ComposerToolbarTest::SetUp();
    window.visible = true;
    // The links and the voice channel are process-wide and point into this fixture. TearDown
    // clears both before the base fixture is taken down, so no later test reaches members that are
    // gone.
    RichComposerActions::setNativeLinks(
        NativeScreenshotLinks{hub.channel(kShots), &window, &store, &clock});
    ChatComposer::setVoiceChannel(hub.channel(kVoice));
  }
  void TearDown() override {
    RichComposerActions::setNativeLinks(std::nullopt);
    ChatComposer::setVoiceChannel(nullptr);
    ComposerToolbarTest::TearDown();
  }
  // Counts the folders directly below the drafts folder, as each stored picture has one of its
  // own. A drafts folder that does not exist yet counts as 0.
  int draftImages() const {
    return int(QDir(dir.filePath("drafts")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
  }
  // Plays a drag as an enter followed by a drop. The drop is sent even when the enter was refused,
  // so a refusal has to hold in both handlers.
  void dropOn(QWidget* target, const QStringList& paths, bool* accepted = nullptr) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    const QPoint at(target->width() / 2, target->height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    if (accepted) *accepted = enter.isAccepted();
    // Read between the two events, the only moment when the box should show that files are over
    // it; the drop ends that state.
    entered = composer->dragOver();
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    testing::settle();
  }

  ChannelHub hub;
  FakeChannelHost host{hub};
  testing::FakeWindowController window;
  bool entered = false;
};

TEST_F(ComposerCaptureTest, TheToolbarShowsWhatTheInstalledActionsAllow) {
  const auto noFile = [](AppActions& a) { a.sendFile = nullptr; };
  const auto directVoice = [](AppActions& a) {
    a.sendVoice = [](const QString&, const QString&, qint64,
                     const QByteArray&) -> QCoro::Task<void> { co_return; };
  };
  const auto groupFiles = [](AppActions& a) {
    a.sendGroupFile = [](const QString&, const QString&, const QString&,
                         bool) -> QCoro::Task<void> { co_return; };
  };
  const struct {
    const char* what;
    QString conversation;
    std::function<void(AppActions&)> install;
    QStringList controls;
  } cases[] = {
      {"nothing but files",
       "c1",
       [](AppActions&) {},
       {"表情", "文件", "截图", "截图选项", "录音 (off)", "发送 (off)"}},
      {"no file action",
       "c1",
       noFile,
       {"表情", "文件 (off)", "截图", "截图选项", "录音 (off)", "发送 (off)"}},
      {"one-to-one voice",
       "c1",
       directVoice,
       {"表情", "文件", "截图", "截图选项", "录音", "发送 (off)"}},
      // A group records only with the group's own voice action.
      {"one-to-one voice in a group",
       "g1",
       [&](AppActions& a) {
         // The group gets its own file action but only the one-to-one voice action, so "文件" is on
         // and "录音" stays off.
         directVoice(a);
         groupFiles(a);
       },
       {"表情", "文件", "截图", "截图选项", "录音 (off)", "发送 (off)"}},
  };
  for (const auto& c : cases) {
    // The actions are copied and put back after the row, so one row's changes do not reach the
    // next. They are installed before `open`, so the new composer finds them.
    const AppActions before = state.actions();
    c.install(state.actions());
    ChatComposer& composer = open(c.conversation);
    EXPECT_EQ(shownControls(composer.toolbar()), c.controls) << c.what;
    EXPECT_TRUE(testing::accessibilityFaults(composer.toolbar()).isEmpty()) << c.what;
    state.actions() = before;
  }
  ChatComposer& composer = open("c1");
  EXPECT_TRUE(composer.toolbar()->voiceDisabled()->toolTip().contains(
      QStringLiteral("录音（录音暂不可用）")))
      << composer.toolbar()->voiceDisabled()->toolTip().toStdString();
  // Files staged without a file action can never be sent.
  state.actions().sendFile = nullptr;
  // The action was changed in place under an open composer, so the listeners are told by hand.
  state.notifyListeners();
  probeStage(composer, {file("report.pdf")});
  EXPECT_EQ(composer.attachments().items().size(), 1);
  EXPECT_FALSE(composer.toolbar()->sendButton()->isEnabled());
}

TEST_F(ComposerCaptureTest, APendingQuoteRidesOnTheFirstTextAndItsCrossTakesItAway) {
  QStringList calls;
  state.actions().sendText = [&](const QString&, const QString& text,
                                 std::optional<MessageQuote> quote) -> QCoro::Task<void> {
    calls << "text " + text + (quote ? " quoting " + quote->msgId : QString());
    co_return;
  };
  state.actions().sendImages = [&](const QString&, const QStringList& paths,
                                   bool) -> QCoro::Task<void> {
    calls << "image " + QFileInfo(paths.value(0)).fileName();
    co_return;
  };
  ChatComposer& c = open("c1");
  // The quote alone adds 33 to the height, as no file is staged and the strip takes nothing.
  c.setQuote("m7", "u1", QStringLiteral("原来的话"));
  testing::settle();
  ASSERT_NE(c.quoteStrip(), nullptr);
  EXPECT_TRUE(c.quoteStrip()->isVisible());
  EXPECT_TRUE(c.quoteStrip()->composerForm());
  EXPECT_EQ(c.quoteStrip()->values().preview, QStringLiteral("原来的话"));
  EXPECT_EQ(c.extraHeight(), ChatComposer::kQuoteHeight);
  // The quote stands between the editor and the toolbar.
  EXPECT_GT(c.quoteStrip()->mapTo(&c, QPoint(0, 0)).y(), c.editor()->mapTo(&c, QPoint(0, 0)).y());
  EXPECT_LT(c.quoteStrip()->mapTo(&c, QPoint(0, 0)).y(), c.toolbar()->mapTo(&c, QPoint(0, 0)).y());

  // Builds text, picture, text, which the plan sends as three messages in that order. The quote
  // goes with "a" only; "b" must go without it, and the composer's own quote is empty afterwards.
  c.controller()->setValue(ComposerValue::collapsed("a", 1));
  c.controller()->insertImage(file("p.png", true));
  c.controller()->insert(ComposerFragment(QStringLiteral("b"), {}));
  c.toolbar()->sendButton()->click();
  ASSERT_TRUE(testing::waitUntil([&] { return !c.sending(); }));
  EXPECT_EQ(calls, (QStringList{"text a quoting m7", "image p.png", "text b"}));
  EXPECT_FALSE(c.quote().has_value());
  EXPECT_EQ(c.extraHeight(), 0);

  c.setQuote("m8", "u1", QStringLiteral("再一条"));
  testing::settle();
  ASSERT_NE(c.quoteStrip(), nullptr);
  // This time the quote is taken away by hand, without a send, and its strip has to go with it.
  QTest::mouseClick(c.quoteStrip()->removeButton(), Qt::LeftButton);
  ASSERT_TRUE(testing::waitUntil([&] { return !c.quote().has_value(); }));
  EXPECT_EQ(c.quoteStrip(), nullptr);
}

TEST_F(ComposerCaptureTest, DroppedPicturesGoInlineAtTheCaretAndOtherFilesToTheStrip) {
  ChatComposer& c = open("c1");
  // The caret stands between "hello" and "world". The two pictures take positions 5 and 6 in the
  // order they were dropped, and "world" moves on to 7.
  c.controller()->setValue(ComposerValue::collapsed("helloworld", 5));
  const QString a = file("a.png", true), b = file("b.png", true), pdf = file("report.pdf");
  // Onto the editor, where the text field would otherwise take the drop as text.
  dropOn(c.editor()->viewport(), {a, b, pdf});
  EXPECT_TRUE(entered) << "the accent border shows while files are over the box";
  EXPECT_FALSE(c.dragOver());
  const ComposerValue value = c.controller()->value();
  EXPECT_EQ(value.text, "hello" + QString(2, kObjectCharacter) + "world");
  EXPECT_EQ(c.controller()->images().value(5), a);
  EXPECT_EQ(c.controller()->images().value(6), b);
  ASSERT_EQ(c.attachments().items().size(), 1);
  EXPECT_EQ(c.attachments().items()[0].name, "report.pdf");
  EXPECT_TRUE(c.editor()->hasFocus());

  // The same file again is not taken twice, and says so.
  dropOn(&c, {pdf});
  // This drop goes to the box itself rather than to the editor. A file that is already staged
  // counts as one not taken, so the banner is the one of the limit although only one file is in
  // the strip.
  EXPECT_EQ(c.attachments().items().size(), 1);
  ASSERT_TRUE(state.banner().has_value());
  EXPECT_EQ(state.banner()->text, QStringLiteral("一条消息最多带 9 个附件，多出的没有挂上"));
}

TEST_F(ComposerCaptureTest, AFileOfTheProgramsOwnDragOutIsNotStaged) {
  ChatComposer& c = open("c1");
  // The host holds its answer to "start", so the program's own drag is still running when the drop
  // arrives.
  host.hold(QString::fromLatin1(kFileDragChannelName), "start");
  NativeFileDrag::setSchedulerForTesting(&clock);
  auto dragging = probe(NativeFileDrag::start(
      hub.channel(QString::fromLatin1(kFileDragChannelName)), file("out.pdf"), "out.pdf"));
  ASSERT_TRUE(testing::waitUntil([] { return NativeFileDrag::dragging(); }));
  bool accepted = true;
  dropOn(c.editor()->viewport(), {file("out.pdf")}, &accepted);
  EXPECT_FALSE(accepted);
  EXPECT_FALSE(entered);
  EXPECT_TRUE(c.attachments().isEmpty());
  host.answerHeld(0, ChannelReply::success());
  ASSERT_TRUE(testing::waitUntil([&] { return dragging->done; }));
  // The drag counts as running for a while after the host's answer, and the test ends that delay
  // on the fake clock. The mark is static, so leaving it set would make later tests refuse their
  // drops.
  clock.advance(NativeFileDrag::kResetDelay);
  NativeFileDrag::setSchedulerForTesting(nullptr);
  EXPECT_FALSE(NativeFileDrag::dragging());
}

TEST_F(ComposerCaptureTest, AScreenshotGoesInAtTheCaretUnlessTheComposerChangedMeanwhile) {
  ChatComposer& c = open("c1");
  // The capture waits until the test answers it, which leaves time to look at the toolbar and to
  // change the text.
  host.hold(kShots, "capture");
  host.answer(kShots, "cancel", ChannelReply::success());
  c.controller()->setValue(ComposerValue::collapsed("ab", 1));
  c.toolbar()->screenshotButton()->click();
  ASSERT_TRUE(testing::waitUntil([&] { return host.heldCount() == 1; }));
  EXPECT_TRUE(c.capturing());
  // The cancel button takes the place of the capture button and its options arrow, behind "表情" and
  // "文件".
  EXPECT_EQ(shownControls(c.toolbar()).mid(2, 1), QStringList{"取消截图"});
  EXPECT_TRUE(c.toolbar()->cancelScreenshotButton()->busy());
  // A second press while one runs asks for nothing.
  probe(c.capture());
  testing::settle();
  // Still one held call: a second capture returns without asking the host.
  EXPECT_EQ(host.heldCount(), 1);
  // Cancelling only sends a request to the host; the answer to the held capture still decides.
  // Here that answer is a picture, so it goes in: "ab" with the caret at 1 becomes "a", the
  // picture, "b".
  c.toolbar()->cancelScreenshotButton()->click();
  ASSERT_TRUE(testing::waitUntil([&] { return host.callsTo(kShots, "cancel").size() == 1; }));
  host.answerHeld(0, ChannelReply::success(ChannelValue(testing::pngOf({4, 3}, Qt::blue))));
  ASSERT_TRUE(testing::waitUntil([&] { return !c.capturing(); }));
  EXPECT_EQ(c.controller()->value().text, "a" + QString(kObjectCharacter) + "b");
  EXPECT_EQ(c.controller()->images().size(), 1);
  EXPECT_EQ(shownControls(c.toolbar()).mid(2, 2), (QStringList{"截图", "截图选项"}));
  EXPECT_EQ(draftImages(), 1);

  // Typed on while the capture ran: nothing goes in and the picture is deleted again.
  c.toolbar()->screenshotButton()->click();
  ASSERT_TRUE(testing::waitUntil([&] { return host.heldCount() == 1; }));
  c.controller()->insert(ComposerFragment(QStringLiteral("x"), {}));
  const ComposerValue typed = c.controller()->value();
  host.answerHeld(0, ChannelReply::success(ChannelValue(testing::pngOf({4, 3}, Qt::green))));
  ASSERT_TRUE(testing::waitUntil([&] { return !c.capturing(); }));
  EXPECT_EQ(c.controller()->value(), typed);
  // The one folder belongs to the first picture. The second was stored or never kept, but leaves
  // no folder behind, and no banner speaks of it.
  EXPECT_EQ(draftImages(), 1);
  EXPECT_FALSE(state.banner().has_value());
}

TEST_F(ComposerCaptureTest, CaptureFailuresAreSaidAndTheButtonComesBack) {
  const struct {
    const char* what;
    ChannelReply reply;
    QString banner;
  } cases[] = {
      {"the host is busy", ChannelReply::error("capture_busy", "已有截图在进行"),
       QStringLiteral("截图失败：已有截图在进行")},
      {"cancelled", ChannelReply::success(), QString()},
  };
  for (const auto& c : cases) {
    host.answer(kShots, "capture", c.reply);
    // The state outlives the rows, so the banner of the row before is removed first. Otherwise the
    // cancelled capture, which must say nothing, would seem to have failed.
    state.dismissBanner();
    ChatComposer& composer = open("c1");
    auto done = probe(composer.capture());
    ASSERT_TRUE(testing::waitUntil([&] { return done->done; })) << c.what;
    EXPECT_FALSE(composer.capturing()) << c.what;
    // An error from the host is shown with its own message behind the lead. A success without a
    // picture means that the user cancelled, and that is no failure.
    EXPECT_EQ(state.banner() ? state.banner()->text : QString(), c.banner) << c.what;
    EXPECT_TRUE(composer.controller()->images().isEmpty()) << c.what;
  }
}

TEST_F(ComposerCaptureTest, AScreenshotThatCannotBeStoredIsSaid) {
  // A file where the drafts folder should be: no image folder can be made in it.
  QFile blocker(dir.filePath("drafts"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  host.answer(kShots, "capture",
              ChannelReply::success(ChannelValue(testing::pngOf({4, 3}, Qt::red))));
  ChatComposer& c = open("c1");
  // The host does deliver a valid picture, so the only step left to fail is storing it. The
  // capture must still end, or the button would stay in its cancel form.
  auto done = probe(c.capture());
  ASSERT_TRUE(testing::waitUntil([&] { return done->done; }));
  EXPECT_FALSE(c.capturing());
  ASSERT_TRUE(state.banner().has_value());
  EXPECT_TRUE(state.banner()->text.startsWith(QStringLiteral("无法保存截图：")))
      << state.banner()->text.toStdString();
  EXPECT_TRUE(c.controller()->images().isEmpty());
}

TEST_F(ComposerCaptureTest, AnEmojiOverASelectedImageReplacesItAndDropsItsBinding) {
  ChatComposer& c = open("c1");
  c.controller()->restore(
      ComposerFragment("a" + QString(kObjectCharacter) + "b", {{1, file("p.png", true)}}));
  // The same text with a selection from 1 to 2 covers just the picture and keeps its binding until
  // the emoji goes in. The caret then moves to 1 + 2 = 3, since this emoji takes a surrogate pair.
  c.controller()->setValue(ComposerValue{"a" + QString(kObjectCharacter) + "b", 1, 2});
  c.insertEmoji(QString::fromUcs4(U"\U0001F600"));
  const QString expected = "a" + QString::fromUcs4(U"\U0001F600") + "b";
  EXPECT_EQ(c.controller()->value().text, expected);
  EXPECT_EQ(c.controller()->value().selectionStart, 3) << "after the emoji's two units";
  EXPECT_TRUE(c.controller()->images().isEmpty());
  EXPECT_TRUE(c.editor()->hasFocus());
}

TEST_F(ComposerCaptureTest, TheOptionsArrowOffersBothCapturesAndTheHiddenOneHidesTheWindow) {
  ChatComposer& c = open("c1");
  // A success without a picture ends the capture as cancelled, which is enough here: the test
  // looks at the order of the steps and not at a result.
  host.answer(kShots, "capture", ChannelReply::success());
  c.toolbar()->screenshotOptionsButton()->click();
  PopupMenuOverlay* menu = nullptr;
  // The overlay has no meta-object of its own: found by its class among the window's children.
  ASSERT_TRUE(testing::waitUntil([&] {
    for (QWidget* child : c.window()->findChildren<QWidget*>()) {
      if (auto* overlay = dynamic_cast<PopupMenuOverlay*>(child)) menu = overlay;
    }
    return menu != nullptr;
  }));
  QStringList rows;
  for (QWidget* row : menu->menu()->rows())
    rows << QAccessible::queryAccessibleInterface(row)->text(QAccessible::Name);
  EXPECT_EQ(rows, (QStringList{QStringLiteral("截图"), QStringLiteral("隐藏窗口截图")}));
  const QWidget* arrow = c.toolbar()->screenshotOptionsButton();
  // The overlay and the arrow have different coordinate systems, so both points are compared on
  // the screen. The menu hangs from the arrow's bottom-left corner.
  EXPECT_EQ(menu->mapToGlobal(menu->anchor()), arrow->mapToGlobal(QPoint(0, arrow->height())));
  // Row 1 is "隐藏窗口截图", the capture that hides the window.
  menu->choose(1);
  ASSERT_TRUE(testing::waitUntil([&] { return window.log.contains("hide"); }));
  EXPECT_TRUE(host.callsTo(kShots, "capture").empty()) << "the window leaves the screen first";
  // The capture waits on the fake clock after hiding the window. Until the clock is moved the host
  // sees no call, which the check before this relies on.
  clock.advance(kHideBeforeCapture);
  ASSERT_TRUE(testing::waitUntil([&] { return !c.capturing(); }));
  EXPECT_EQ(host.callsTo(kShots, "capture").size(), 1);
  // The log is read from "hide" on, so whatever was noted earlier does not matter. The window has
  // to come back and take the focus even though no picture was taken.
  EXPECT_EQ(window.log.mid(window.log.indexOf("hide")), (QStringList{"hide", "show", "focus"}));
}

TEST_F(ComposerCaptureTest, AVoiceMessageTakesTheBoxsPlaceAndThePickerComesBackAfterIt) {
  QStringList sent;
  // The group's own voice action is what turns the record button on in g1.
  state.actions().sendGroupVoice = [&](const QString& conv, const QString&, qint64 durMs,
                                       const QByteArray& waveform) -> QCoro::Task<void> {
    sent << QStringLiteral("%1 %2 ms %3 bytes").arg(conv).arg(durMs).arg(waveform.size());
    co_return;
  };
  host.answer(kVoice, "start", ChannelReply::success());
  host.answer(kVoice, "level", ChannelReply::success(ChannelValue(0.5)));
  // A real file stands for the recording, so that its removal after the send can be seen.
  const QString recorded = *privateTempRoot() + QStringLiteral("/voice-composer.m4a");
  {
    QFile out(recorded);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("m4a");
  }
  host.answer(kVoice, "stop",
              ChannelReply::success(ChannelValue(ChannelValue::Map{
                  {"path", recorded},
                  {"durMs", 1500.0},
                  {"waveform", QString::fromLatin1(QByteArray(120, '\x05').toBase64())}})));
  ChatComposer& c = open("g1");
  c.editor()->setFocus();
  // The open mention has to survive the recording: the text and its "@" stay in the editor while
  // the box is hidden.
  QTest::keyClicks(c.editor(), "hi @");
  testing::settle();
  ASSERT_NE(c.mentionPanel(), nullptr);
  ASSERT_TRUE(c.toolbar()->voiceButton()->isVisibleTo(c.toolbar()));
  c.toolbar()->voiceButton()->click();
  ASSERT_TRUE(testing::waitUntil([&] { return c.recordBar() && c.recordBar()->isVisible(); }));
  EXPECT_FALSE(c.editor()->isVisible());
  // The picker belongs to the editor's "@", so it goes when the bar takes the box's place.
  EXPECT_EQ(c.mentionPanel(), nullptr);
  EXPECT_FALSE(c.toolbar()->voiceButton()->isVisibleTo(c.toolbar())) << "one recording at a time";
  // The bar's send takes a recording that has begun.
  ASSERT_TRUE(testing::waitUntil([&] { return c.voiceRecorder()->recording(); }));
  c.recordBar()->sendButton()->click();
  ASSERT_TRUE(testing::waitUntil([&] { return c.recordBar() == nullptr && !sent.isEmpty(); }));
  // The duration and waveform come from the host's answer to "stop"; the waveform arrives there as
  // base64 and reaches the action decoded, 120 bytes long.
  EXPECT_EQ(sent, QStringList{"g1 1500 ms 120 bytes"});
  EXPECT_FALSE(QFileInfo::exists(recorded));
  ASSERT_TRUE(testing::waitUntil([&] { return c.editor()->isVisible(); }));
  // The text is untouched and still ends in "@", so the picker opens again without a key press.
  EXPECT_EQ(c.controller()->value().text, "hi @");
  EXPECT_NE(c.mentionPanel(), nullptr) << "mentions still work after a recording";
}

TEST(ComposerHeightTest, HalfThePaneAtMostAndTheEditorsShareAtLeast) {
  const struct {
    double requested, available, extra, expected;
  } cases[] = {
      {100, 600, 101, 192}, {250, 600, 101, 250}, {400, 600, 101, 300},
      {100, 300, 101, 150}, {400, 300, 101, 150}, {50, 600, 0, 91},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChatView::clampComposerHeight(c.requested, c.available, c.extra), c.expected)
        << c.requested << " of " << c.available << " with " << c.extra;
  }
}

// The bytes that the editor returns must reach the clipboard unchanged. The copy kept in the
// drafts store is only a step on the way, so no folder may remain.
TEST_F(ComposerCaptureTest, AnEditedImageGoesToTheClipboardAndItsFileIsDeleted) {
  ChatComposer& c = open("c1");
  const QByteArray edited = testing::pngOf({5, 5}, Qt::yellow);
  host.answer(kShots, "edit", ChannelReply::success(ChannelValue(edited)));
  host.answer(kShots, "writeClipboard", ChannelReply::success());
  auto done = probe(c.editImageToClipboard(file("received.png", true)));
  ASSERT_TRUE(testing::waitUntil([&] { return done->done; }));
  ASSERT_EQ(host.callsTo(kShots, "writeClipboard").size(), 1);
  EXPECT_EQ(host.callsTo(kShots, "writeClipboard")[0]
                .arguments.value(QStringLiteral("png"))
                .asBytes()
                .value_or(QByteArray()),
            edited);
  ASSERT_TRUE(state.banner().has_value());
  EXPECT_EQ(state.banner()->text, QStringLiteral("已复制"));
  EXPECT_EQ(draftImages(), 0) << "the edited copy is gone";

  // Without the picture flag the file holds three letters and no image. The host would still
  // answer "edit" with a picture, so the failure has to come from reading the file, and its
  // message replaces "已复制".
  auto unreadable = probe(c.editImageToClipboard(file("broken.png")));
  ASSERT_TRUE(testing::waitUntil([&] { return unreadable->done; }));
  EXPECT_EQ(state.banner()->text, QStringLiteral("图片操作失败：无法读取图片"));
}

}  // namespace
}  // namespace norvalet::ui
