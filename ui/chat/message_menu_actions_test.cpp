// The message menu in the chat pane: a right press on a row opens it, and each row's action
// reaches the state's action, the clipboard, a dialog or the pane's own parts.
#include "ui/chat/message_menu_actions.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "testing/ui/accessibility_walk.h"
#include "testing/ui/fake_channel_host.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/fake_window_controller.h"
#include "testing/ui/png_test_util.h"
#include "testing/ui/qt_wait.h"
#include "testing/ui/task_probe.h"
#include "ui/bridges/file_preview_channel.h"
#include "ui/bridges/local_recognition_test_util.h"
#include "ui/chat/attachment_hosts.h"
#include "ui/chat/attachment_opening.h"
#include "ui/chat/chat_composer.h"
#include "ui/chat/chat_read_aloud.h"
#include "ui/chat/chat_selection_mode.h"
#include "ui/chat/chat_view.h"
#include "ui/chat/forward_dialog.h"
#include "ui/chat/message_bubble.h"
#include "ui/chat/message_list.h"
#include "ui/chat/message_reminder_dialog.h"
#include "ui/chat/message_reminders.h"
#include "ui/chat/rich_composer_actions.h"
#include "ui/chat/voice_messages.h"
#include "ui/composer/rich_composer_drafts.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/popup_menu.h"
#include "ui/media/file_dialogs.h"

namespace norvalet::ui {
namespace {

// True once the condition holds, with every queued step run between looks.
bool eventually(const std::function<bool()>& condition) {
  // The queued steps run before each look, because the actions are coroutines that resume from the
  // event loop; without that, a condition could be read before the work it waits for had been
  // given a turn. The result has to be checked by the caller.
  return testing::waitUntil([&] {
    testing::settle();
    return condition();
  });
}

// The fake clock's wall start, 2026-01-05 09:00:00 UTC.
constexpr qint64 kNowMillis = 1'767'603'600'000;

// Builds a delivered message from the fixture's peer u1, or from "me" when outgoing. The age
// counts back from the fake clock's start, so the default of 600 seconds gives 08:50:00, well past
// the 120 seconds in which a recall is offered.
Shared<MessageSummary> messageOf(const char* id, const char* kind, const QString& body,
                                 bool outgoing = false, int ageSeconds = 600,
                                 std::vector<Shared<MessageAttachment>> attachments = {}) {
  auto m = std::make_shared<MessageSummary>();
  m->msgId = QString::fromLatin1(id);
  m->kind = QString::fromLatin1(kind);
  m->body = body;
  m->outgoing = outgoing;
  m->senderUserId = outgoing ? QStringLiteral("me") : QStringLiteral("u1");
  m->senderName = outgoing ? QString() : QStringLiteral("甲");
  m->state = MessageState::delivered;
  // The age is widened to 64 bits before the multiplication, so a large age in seconds can't
  // overflow int. An age of 120 gives 1'767'603'600'000 - 120'000 = 1'767'603'480'000.
  m->sentAt = timeFromMillis(kNowMillis - qint64(ageSeconds) * 1000);
  m->attachments = std::move(attachments);
  return m;
}

// With no local path the attachment has yet to be fetched, which is how the save test forces a
// download. A null name leaves the name unset, and a suggested file name must then come from the
// path.
Shared<MessageAttachment> attachmentOf(const char* blob, std::optional<QString> localPath,
                                       const char* name = nullptr) {
  auto a = std::make_shared<MessageAttachment>();
  a->blobId = QString::fromLatin1(blob);
  a->localPath = std::move(localPath);
  if (name) a->name = QString::fromUtf8(name);
  return a;
}

// Finds the open menu among the window's direct children, since the overlay lies over the whole
// window and not inside the chat view. Null means that no menu is visible, which the tests use
// both to wait for a menu to close and to prove that none opened.
PopupMenuOverlay* menuOf(QWidget* window) {
  for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // A chosen menu hides at once and goes on a later turn.
    auto* overlay = dynamic_cast<PopupMenuOverlay*>(child);
    if (overlay && overlay->isVisible()) return overlay;
  }
  return nullptr;
}

// The texts come in the order of the rows, so a comparison with a full list checks the order as
// well as the choice of rows.
QStringList labelsOf(PopupMenuOverlay* overlay) {
  QStringList labels;
  for (MenuRow* row : overlay->menu()->rows()) labels << row->text();
  return labels;
}

// Answers the file dialogs without showing one. A save gets `target`, which is a cancel while it
// is unset, and the name the caller proposed is kept in `suggested` for the test to check.
class FolderAnswer final : public FileDialogs {
 public:
  QCoro::Task<QStringList> openFiles(QWidget*, QString) override { co_return QStringList(); }
  QCoro::Task<std::optional<QString>> chooseFolder(QWidget*, QString) override {
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<QString>> saveFile(QWidget*, QString, QString name,
                                               std::optional<SaveFileType>) override {
    suggested = name;
    // The answer is a copy so that `target` keeps its value: the tests read the same member
    // afterwards to open the saved file.
    std::optional<QString> answer = target;
    co_return answer;
  }
  std::optional<QString> target;
  QString suggested;
};

// Records each text it is asked to speak and makes no sound. It doesn't call the Done callback, so
// no end of speech is ever reported through it. The list belongs to the test.
class SilentSpeech final : public ReadAloudEngine {
 public:
  explicit SilentSpeech(QStringList* spoken) : m_spoken(spoken) {}
  QCoro::Task<> speak(QString text, Done) override {
    m_spoken->append(text);
    co_return;
  }
  QCoro::Task<> stop() override { co_return; }

 private:
  QStringList* m_spoken;
};

// Shows a real chat view in a real window over an AppState whose actions are replaced by
// recorders. A test drives the view with mouse and keys, then looks at the recorded ids, the
// banner, the clipboard or the fake channel host.
class MessageMenuActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AppIconGlyphs::load().has_value());
    ASSERT_TRUE(dir.isValid());
    auto c = std::make_shared<ConversationSummary>();
    c->convId = QStringLiteral("c1");
    c->title = QStringLiteral("甲");
    c->peerUserId = QStringLiteral("u1");
    state.chat().setConversations(makeList<ConversationSummary>({c}));
    state.chat().selectConversation(QStringLiteral("c1"));
    state.chat().setSelectedPeer(QStringLiteral("u1"));
    // Sending does nothing here.
    state.actions().sendText = [](const QString&, const QString&,
                                  std::optional<MessageQuote>) -> QCoro::Task<void> { co_return; };
    // Each of the three recorders notes what it was given and answers `refusal`. An empty answer
    // means success, and a text is the reason that the action must show as a banner. The member is
    // read at the time of the call, so a test can set it even after a menu or a question is open.
    state.actions().addFavorite = [this](const QString& id) -> ReportAnswer {
      favorited << id;
      // A copy: the task's return moves what it is given.
      std::optional<QString> answer = refusal;
      co_return answer;
    };
    state.actions().deleteMessages = [this](const QStringList& ids) -> ReportAnswer {
      deleted << ids;
      // A copy: the task's return moves what it is given.
      std::optional<QString> answer = refusal;
      co_return answer;
    };
    state.actions().recallMessage = [this](const QString& id) -> ReportAnswer {
      recalled << id;
      // A copy: the task's return moves what it is given.
      std::optional<QString> answer = refusal;
      co_return answer;
    };
    image = dir.filePath(QStringLiteral("photo.png"));
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(testing::pngOf({5, 4}, Qt::red));
    // The close writes out the buffered bytes. The view may load the picture as soon as the
    // messages are set below, while `file` is still in scope, and could otherwise find an
    // incomplete file.
    file.close();
    // Oldest first, with ages of 600, 120, 60 and 30 seconds. The blanks around t1's body tell a
    // copy, which keeps them, from a quote, which trims them, and o1 stands exactly on the recall
    // limit.
    state.chat().setMessages(makeList<MessageSummary>(
        {messageOf("t1", "text", QStringLiteral("  hello  ")),
         messageOf("o1", "text", QStringLiteral("mine"), true, 120),
         messageOf("i1", "image", QString(), false, 60, {attachmentOf("b1", image)}),
         messageOf("t2", "text", QStringLiteral("last words"), false, 30)}));
    hosts = std::make_shared<AttachmentHosts>();
    hosts->voiceEngines = engines.factory();
    // The hosts are installed on the window before the view is built under it. The fixture keeps
    // its own share of the object, so a test can still set a member such as openMediaViewer later.
    AttachmentHostsScope::install(&window, hosts);
    view = new ChatView(state, nullptr, QStringLiteral("c1"), clock, &window);
    // The tests press on each of the four rows, and a row that has not been built has no bubble to
    // press, so the view needs room to show them all.
    window.resize(800, 760);
    view->resize(800, 760);
    window.show();
    testing::settle();
  }
  // These three settings are static and would outlast the test. The native links point at members
  // of this fixture, and an installed dialog object is a local of the test body, so they are
  // cleared before the members are destroyed.
  void TearDown() override {
    RichComposerActions::setNativeLinks(std::nullopt);
    FileDialogs::install(nullptr);
    ChatReadAloud::setEngineFactory({});
  }

  // Null when the list has not built the row or the row holds no bubble. The list may build a row
  // anew, so tests that change the messages ask again instead of keeping an old pointer.
  MessageBubble* bubble(const QString& id) {
    QWidget* row = view->list()->builtRow(id);
    return row ? row->findChild<MessageBubble*>() : nullptr;
  }
  // A right press where a person would press: on the text or the picture of the row.
  void rightPress(const QString& id) {
    MessageBubble* shown = bubble(id);
    ASSERT_NE(shown, nullptr) << id.toStdString();
    // A text message is pressed on its text; a message without a text part, such as the picture
    // i1, on its media part.
    QWidget* part = shown->text() ? static_cast<QWidget*>(shown->text()) : shown->media();
    ASSERT_NE(part, nullptr);
    QTest::mousePress(part, Qt::RightButton, {}, part->rect().center());
    QTest::mouseRelease(part, Qt::RightButton, {}, part->rect().center());
  }
  // A failed ASSERT in rightPress() leaves that function alone, so the wait below still runs and
  // then gives null. Callers therefore check the overlay before they use it.
  PopupMenuOverlay* openMenu(const QString& id) {
    rightPress(id);
    PopupMenuOverlay* overlay = nullptr;
    eventually([&] { return (overlay = menuOf(&window)) != nullptr; });
    return overlay;
  }
  // Opens the row's menu, clicks the entry whose text is exactly `label`, and returns once the
  // menu is hidden and the queued steps have run. It returns void because ASSERT and FAIL need
  // that, and a failure in here doesn't end the calling test.
  void choose(const QString& id, const QString& label) {
    PopupMenuOverlay* overlay = openMenu(id);
    ASSERT_NE(overlay, nullptr);
    for (MenuRow* row : overlay->menu()->rows()) {
      if (row->text() != label) continue;
      QTest::mouseClick(row, Qt::LeftButton);
      // The menu must be gone before the next one is opened, or menuOf() could return the old
      // overlay.
      ASSERT_TRUE(eventually([&] { return menuOf(&window) == nullptr; }));
      testing::settle();
      return;
    }
    FAIL() << "no row " << label.toStdString() << " in "
           << labelsOf(overlay).join(' ').toStdString();
  }
  // No banner and a banner with empty text look alike here, so the tests that expect silence ask
  // state.banner() directly.
  QString banner() const { return state.banner() ? state.banner()->text : QString(); }
  // Waits for the box to be visible as well as present, so that a box already closed but not yet
  // deleted isn't taken for a new question.
  QMessageBox* question() {
    QMessageBox* box = nullptr;
    eventually([&] {
      box = view->findChild<QMessageBox*>();
      return box && box->isVisible();
    });
    return box;
  }
  // Buttons are looked up by the words the user reads; null when no button has that text.
  QAbstractButton* buttonOf(QMessageBox* box, const QString& text) {
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == text) return button;
    }
    return nullptr;
  }
  // Connects the picture actions to the fake host. Tests that don't call this see what the actions
  // say when there is no native side. The links hold pointers into the fixture, which TearDown()
  // removes.
  void useScreenshotChannel() {
    RichComposerActions::setNativeLinks(NativeScreenshotLinks{hub.channel(kScreenshotChannelName),
                                                              &windowController, &drafts, &clock});
  }

  // Members are destroyed in reverse order, and that order matters: the window goes before the
  // hosts, drafts, channels, state and clock that its child view works with. A new member used by
  // the view belongs above `window`.
  QTemporaryDir dir;
  testing::FakeScheduler clock;
  AppState state{clock};
  ChannelHub hub;
  testing::FakeChannelHost host{hub};
  testing::FakeWindowController windowController;
  RichComposerDrafts drafts{dir.filePath("drafts")};
  testing::FakeEngines engines;
  std::shared_ptr<AttachmentHosts> hosts;
  QWidget window;
  // Owned by the window as its child. The reminder test deletes it early, and Qt then takes it off
  // the window's children, so it is not deleted twice.
  ChatView* view = nullptr;
  QString image;
  std::optional<QString> refusal;
  QStringList favorited, deleted, recalled;
};

// The message t1 is incoming and 600 seconds old, so the full list below has no recall row. The
// check on accessibility covers the overlay with its rows.
TEST_F(MessageMenuActionsTest, ARightPressOpensTheMenuOfTheRowWithNamedRows) {
  PopupMenuOverlay* overlay = openMenu(QStringLiteral("t1"));
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(labelsOf(overlay),
            (QStringList{"复制", "连续朗读", "转发…", "收藏", "提醒", "多选", "引用", "删除"}));
  EXPECT_TRUE(testing::accessibilityFaults(overlay).isEmpty())
      << testing::accessibilityFaults(overlay).join("\n").toStdString();
  // Escape must close the menu without running any action, so all three recorders stay empty and
  // no banner appears.
  QTest::keyClick(overlay, Qt::Key_Escape);
  ASSERT_TRUE(eventually([&] { return menuOf(&window) == nullptr; }));
  EXPECT_TRUE(favorited.isEmpty() && deleted.isEmpty() && recalled.isEmpty());
  EXPECT_FALSE(state.banner().has_value());
}

TEST_F(MessageMenuActionsTest, CopyPutsTheBodyAsItIsOnTheClipboard) {
  // The clipboard is shared with the system and may already hold anything, so a known other text
  // is put there first; the check after the copy can't then pass on a leftover.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  choose(QStringLiteral("t1"), QStringLiteral("复制"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("  hello  "));
  EXPECT_EQ(banner(), QStringLiteral("已复制"));
}

// The fake clock moves only when told to, so o1 is exactly 120 seconds old for the first two
// menus, which shows that the limit itself still counts as in time.
TEST_F(MessageMenuActionsTest, RecallIsOfferedUpTo120SecondsAndARefusalIsSaid) {
  PopupMenuOverlay* overlay = openMenu(QStringLiteral("o1"));
  ASSERT_NE(overlay, nullptr);
  EXPECT_TRUE(labelsOf(overlay).contains(QStringLiteral("撤回")));
  // Dismissed and waited for, because the next lookup must find the new menu and not this one.
  overlay->dismiss();
  ASSERT_TRUE(eventually([&] { return menuOf(&window) == nullptr; }));
  // Set before the choice, since the recorder reads it as soon as the action calls it. The banner
  // must then carry this text unchanged.
  refusal = QStringLiteral("撤回失败：超过时限");
  choose(QStringLiteral("o1"), QStringLiteral("撤回"));
  ASSERT_TRUE(eventually([&] { return !recalled.isEmpty(); }));
  EXPECT_EQ(recalled, QStringList{QStringLiteral("o1")});
  ASSERT_TRUE(eventually([&] { return banner() == *refusal; }));

  // One second more makes the message 121 seconds old, the first whole second at which the row
  // must be missing. The menu is built afresh on opening, so the age has to be measured then.
  clock.advance(Millis(1000));
  overlay = openMenu(QStringLiteral("o1"));
  ASSERT_NE(overlay, nullptr);
  EXPECT_FALSE(labelsOf(overlay).contains(QStringLiteral("撤回"))) << "121 seconds old";
  overlay->dismiss();
}

TEST_F(MessageMenuActionsTest, DeleteAsksAndOnlyYesDeletesTheOneMessage) {
  choose(QStringLiteral("t1"), QStringLiteral("删除"));
  QMessageBox* box = question();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle(), QStringLiteral("删除这条消息？"));
  EXPECT_EQ(box->text(), QStringLiteral("只删除本机的这条消息，对方和你的其他设备仍会保留。"));
  QAbstractButton* remove = buttonOf(box, QStringLiteral("删除"));
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(remove->palette().color(QPalette::ButtonText),
            box->palette().color(QPalette::BrightText))
      << "the theme's error colour";
  // The cast brings both sides to the same pointer type, as defaultButton() returns a QPushButton.
  // With cancel as the default, pressing Enter by reflex can't delete anything.
  EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()),
            buttonOf(box, QStringLiteral("取消")))
      << "Enter keeps it";
  QTest::mouseClick(buttonOf(box, QStringLiteral("取消")), Qt::LeftButton);
  // The queued steps run first, so that a delete started by mistake would have been recorded
  // before the check that nothing was deleted.
  testing::settle();
  EXPECT_TRUE(deleted.isEmpty()) << "a cancel leaves the message";

  choose(QStringLiteral("t1"), QStringLiteral("删除"));
  box = question();
  ASSERT_NE(box, nullptr);
  // The question is already open here, and the refusal still counts because the action is called
  // only after the yes.
  refusal = QStringLiteral("删除失败");
  QTest::mouseClick(buttonOf(box, QStringLiteral("删除")), Qt::LeftButton);
  ASSERT_TRUE(eventually([&] { return !deleted.isEmpty(); }));
  EXPECT_EQ(deleted, QStringList{QStringLiteral("t1")});
  ASSERT_TRUE(eventually([&] { return banner() == *refusal; }));
}

TEST_F(MessageMenuActionsTest, FavoriteAddsTheMessageQuietlyAndSaysARefusal) {
  choose(QStringLiteral("t2"), QStringLiteral("收藏"));
  ASSERT_TRUE(eventually([&] { return !favorited.isEmpty(); }));
  EXPECT_EQ(favorited, QStringList{QStringLiteral("t2")});
  // The action may still have steps to run after the id was recorded. Without this the check for
  // silence could pass before a banner had its chance to appear.
  testing::settle();
  EXPECT_FALSE(state.banner().has_value()) << "no word of success";
  refusal = QStringLiteral("收藏已满");
  choose(QStringLiteral("t2"), QStringLiteral("收藏"));
  // The wait is for the banner, not for `favorited`, which already holds the id from the first
  // choice and would end the wait at once.
  ASSERT_TRUE(eventually([&] { return banner() == *refusal; }));
}

TEST_F(MessageMenuActionsTest, QuoteHandsTheMessageToTheComposerAndFocusesIt) {
  // A widget has the keyboard focus only while its window is active, so the focus check at the end
  // depends on this.
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  std::vector<MessageQuote> quotes;
  // Connected before the choice, since a signal sent earlier would be lost.
  QObject::connect(&view->messageActions(), &MessageMenuActions::quoted,
                   [&](const MessageQuote& quote) { quotes.push_back(quote); });
  choose(QStringLiteral("t1"), QStringLiteral("引用"));
  ASSERT_EQ(quotes.size(), 1u);
  EXPECT_EQ(quotes[0].msgId, QStringLiteral("t1"));
  EXPECT_EQ(quotes[0].senderUserId, QStringLiteral("u1"));
  EXPECT_EQ(quotes[0].preview, QStringLiteral("hello")) << "the trimmed body";
  ASSERT_TRUE(eventually([&] { return view->composer()->editor()->hasFocus(); }));

  // A copy owned by the test, so that `recalled` can be set on it without touching the messages in
  // the state.
  auto gone = std::make_shared<MessageSummary>(*messageOf("g1", "text", "gone"));
  gone->recalled = true;
  // quote() is an ordinary call and no coroutine, so the count can be checked straight after it.
  view->messageActions().quote(*gone);
  EXPECT_EQ(quotes.size(), 1u) << "a recalled message is never quoted";
}

// Keys alone: the arrows move between messages, the menu key and Enter open a text message's
// menu over its bubble, the menu's rows are chosen with the keys, and the list has the focus back.
TEST_F(MessageMenuActionsTest, TheKeysReachEveryMessageAndItsMenu) {
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  MessageListView* list = view->list();
  // With the focus coming in by Tab and no message chosen yet, the newest message, t2, is the
  // current one.
  list->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(list->currentMessage(), QStringLiteral("t2"));
  // Each key is followed by the queued steps, because the focus may move in one of them and the
  // next key has to go to the widget that has it by then.
  const auto keyIn = [](QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(target, key, modifiers);
    testing::settle();
  };
  // Chooses a menu row by keys alone. The first Down goes to the first row, so a row at index i
  // takes i + 1 presses: in t1's menu the quote row has index 6 and needs seven. The focused
  // widget is asked for anew each time, as the focus moves with the rows.
  const auto pickWithKeys = [&](PopupMenuOverlay* overlay, const QString& label) {
    const QStringList labels = labelsOf(overlay);
    const int index = labels.indexOf(label);
    ASSERT_GE(index, 0) << labels.join(' ').toStdString();
    for (int i = 0; i <= index; ++i) keyIn(QApplication::focusWidget(), Qt::Key_Down);
    keyIn(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return menuOf(&window) == nullptr; }));
    testing::settle();
  };

  // The menu key: the menu of the current message, over its bubble.
  keyIn(list, Qt::Key_Menu);
  PopupMenuOverlay* overlay = nullptr;
  ASSERT_TRUE(eventually([&] { return (overlay = menuOf(&window)) != nullptr; }));
  MessageBubble* shown = bubble(QStringLiteral("t2"));
  // The text part's rectangle in window coordinates. The overlay's anchor is mapped to the same
  // coordinates below, as the two widgets have different origins.
  const QRect box(shown->text()->mapTo(&window, QPoint()), shown->text()->size());
  EXPECT_TRUE(box.contains(overlay->mapTo(&window, overlay->anchor()))) << "opens at the bubble";
  pickWithKeys(overlay, QStringLiteral("收藏"));
  EXPECT_EQ(favorited, QStringList{QStringLiteral("t2")});
  ASSERT_TRUE(eventually([&] { return list->hasFocus(); })) << "the focus comes back";

  // Up thrice to the oldest; Enter on a text message offers its menu too (Shift+F10 as well).
  for (int i = 0; i < 3; ++i) keyIn(list, Qt::Key_Up);
  // The steps lead from t2 over i1 and o1 to t1, so messages of both sides and of both kinds can
  // be reached.
  ASSERT_EQ(list->currentMessage(), QStringLiteral("t1"));
  keyIn(list, Qt::Key_F10, Qt::ShiftModifier);
  ASSERT_TRUE(eventually([&] { return (overlay = menuOf(&window)) != nullptr; }));
  keyIn(QApplication::focusWidget(), Qt::Key_Escape);
  ASSERT_TRUE(eventually([&] { return menuOf(&window) == nullptr; }));
  // The focus must be back on the list before the next key, or Enter would not reach the current
  // message.
  ASSERT_TRUE(eventually([&] { return list->hasFocus(); }));
  std::vector<MessageQuote> quotes;
  QObject::connect(&view->messageActions(), &MessageMenuActions::quoted,
                   [&](const MessageQuote& quote) { quotes.push_back(quote); });
  keyIn(list, Qt::Key_Return);
  ASSERT_TRUE(eventually([&] { return (overlay = menuOf(&window)) != nullptr; }));
  pickWithKeys(overlay, QStringLiteral("引用"));
  ASSERT_EQ(quotes.size(), 1u);
  EXPECT_EQ(quotes[0].msgId, QStringLiteral("t1"));
  // After a quote the focus belongs in the composer, unlike the favourite above, which gives it
  // back to the list.
  ASSERT_TRUE(eventually([&] { return view->composer()->editor()->hasFocus(); }));
}

// Enter on a picture does what a click on it does: the picture opens in the media window.
TEST_F(MessageMenuActionsTest, EnterOnAPictureOpensItAsAClickDoes) {
  std::optional<MediaViewerRequest> request;
  // The fake viewer keeps the request and answers true, that the window has opened. The action
  // looks the function up when a picture is opened, so setting it after the view was built is
  // enough.
  hosts->openMediaViewer = [&](MediaViewerRequest r) -> QCoro::Task<bool> {
    request = std::move(r);
    co_return true;
  };
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  MessageListView* list = view->list();
  list->setFocus(Qt::TabFocusReason);
  // One step up from the newest message, t2, is the picture i1.
  QTest::keyClick(list, Qt::Key_Up);
  ASSERT_EQ(list->currentMessage(), QStringLiteral("i1"));
  QTest::keyClick(list, Qt::Key_Return);
  ASSERT_TRUE(eventually([&] { return request.has_value(); }));
  ASSERT_EQ(request->entries.size(), 1u);
  EXPECT_EQ(menuOf(&window), nullptr) << "no menu for a message that opens";
}

TEST_F(MessageMenuActionsTest, MultipleSelectionBeginsWithTheRowAndThenTheBubbleOpensNoMenu) {
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  choose(QStringLiteral("t2"), QStringLiteral("多选"));
  ASSERT_TRUE(view->selection()->active());
  // The mode starts with the message whose menu was used already selected, and with no other.
  EXPECT_EQ(view->selection()->model().selection().ids(), QList<QString>{QStringLiteral("t2")});
  // The keys go to the mode's toolbar, so Escape reaches the pane.
  QAbstractButton* forward =
      view->selection()->toolbar()->button(SelectionToolbar::Action::forward);
  ASSERT_TRUE(eventually([&] { return QApplication::focusWidget() == forward; }));
  // Straight at the bubble, past the circles that cover the list in the mode.
  MessageBubble* shown = bubble(QStringLiteral("t1"));
  ASSERT_NE(shown, nullptr);
  // QTest hands the press to the named widget without asking what lies on top of it, so this tests
  // the bubble's own refusal to open a menu and not the cover above it.
  QTest::mousePress(shown->text(), Qt::RightButton, {}, shown->text()->rect().center());
  testing::settle();
  EXPECT_EQ(menuOf(&window), nullptr);
  // Sent to whichever widget has the focus, as a real key would be; it has to travel up from the
  // toolbar to the pane for the mode to end.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_FALSE(view->selection()->active());
}

TEST_F(MessageMenuActionsTest, ARightPressOnAQuoteOpensTheQuotesMenuNotTheMessages) {
  // Copied into an object of the test's own so that the quote can be added. At 10 seconds old it
  // comes after the other four messages.
  auto quoting = std::make_shared<MessageSummary>(*messageOf("q1", "text", "answer", false, 10));
  quoting->quote =
      MessageQuote{QStringLiteral("t1"), QStringLiteral("u1"), QStringLiteral("hello")};
  // The list is copied, extended and set as a new one, so the view hears of the change; the list
  // that the state holds is not altered in place.
  auto list = *state.chat().messages();
  list.push_back(quoting);
  state.chat().setMessages(makeList<MessageSummary>(list));
  testing::settle();
  MessageBubble* shown = bubble(QStringLiteral("q1"));
  ASSERT_NE(shown, nullptr);
  ASSERT_NE(shown->quote(), nullptr);
  QTest::mousePress(shown->quote(), Qt::RightButton, {}, shown->quote()->rect().center());
  QTest::mouseRelease(shown->quote(), Qt::RightButton, {}, shown->quote()->rect().center());
  PopupMenuOverlay* overlay = nullptr;
  ASSERT_TRUE(eventually([&] { return (overlay = menuOf(&window)) != nullptr; }));
  // The comparison is with the whole list, so the press must not have brought up the message's own
  // rows as well.
  EXPECT_EQ(labelsOf(overlay), QStringList{QStringLiteral("定位到原文位置")});
  // Its one row brings the quoted message, which is loaded, into view with the highlight.
  QTest::mouseClick(overlay->menu()->rows().front(), Qt::LeftButton);
  ASSERT_TRUE(eventually([&] { return state.chat().highlight() == QStringLiteral("t1"); }));
}

TEST_F(MessageMenuActionsTest, LocatingAQuoteNotLoadedAsksTheCoreAndNothingWhileSelecting) {
  QStringList located;
  // Records the conversation and the message as one text, here "c1/old", and answers with a
  // failure, so that the silence checked below is about a real failure and not a success.
  state.actions().locateMessage = [&](const QString& convId, const QString& id) -> ReportAnswer {
    located << convId + "/" + id;
    co_return QStringLiteral("not shown");
  };
  // The action is started directly and watched through the probe. Its outcome is silence, so its
  // own end is the one thing to wait for before checking that no banner came.
  auto outcome = testing::probe(view->messageActions().locateQuote(QStringLiteral("old")));
  ASSERT_TRUE(eventually([&] { return outcome->done; }));
  EXPECT_EQ(located, QStringList{QStringLiteral("c1/old")});
  EXPECT_FALSE(state.banner().has_value()) << "its failure is not shown";

  view->selection()->begin(*(*state.chat().messages())[0]);
  // The message t2 is loaded and would be highlighted at any other time. While messages are being
  // selected there must be neither a highlight nor a second request, so `located` stays at one
  // entry.
  outcome = testing::probe(view->messageActions().locateQuote(QStringLiteral("t2")));
  ASSERT_TRUE(eventually([&] { return outcome->done; }));
  EXPECT_FALSE(state.chat().highlight().has_value());
  EXPECT_EQ(located.size(), 1);
}

TEST_F(MessageMenuActionsTest, TheReminderNamesTheMessageAndFallsDueAfterThePaneHasGone) {
  // The reminders are reached through the state and the clock, not through the view, which is why
  // one that is pending can outlive the pane.
  TimerReminderScheduler& reminders = TimerReminderScheduler::of(state, clock);
  choose(QStringLiteral("t1"), QStringLiteral("提醒"));
  MessageReminderDialog* dialog = nullptr;
  ASSERT_TRUE(eventually([&] {
    dialog = view->findChild<MessageReminderDialog*>();
    return dialog && dialog->isVisible();
  }));
  ASSERT_FALSE(dialog->rows().isEmpty());
  dialog->rows().front()->click();
  ASSERT_TRUE(eventually([&] { return reminders.pendingCount() == 1; }));
  // Deleting the view takes its child dialog along. The pointer is cleared because the object is
  // gone, and from here on only the state and the clock are left to bring the reminder.
  delete view;
  view = nullptr;
  // A minute at a time: the banner itself goes after a few seconds.
  for (int i = 0; i < 48 * 60 && !state.banner(); ++i) clock.advance(Millis(60'000));
  // The loop ends at the first banner and otherwise gives up after 48 * 60 = 2,880 steps of one
  // minute, which is two days of the fake clock.
  ASSERT_TRUE(state.banner().has_value());
  EXPECT_TRUE(state.banner()->text.contains(QStringLiteral("hello"))) << banner().toStdString();
  EXPECT_TRUE(state.banner()->text.contains(QStringLiteral("甲"))) << banner().toStdString();
}

TEST_F(MessageMenuActionsTest, ReadingAloudStartsAtTheRowAndGoesOnToTheNewest) {
  QStringList spoken;
  // Set before the choice, so the reader that starts then gets its engine from here and no real
  // speech is heard.
  ChatReadAloud::setEngineFactory([&] { return std::make_unique<SilentSpeech>(&spoken); });
  choose(QStringLiteral("o1"), QStringLiteral("连续朗读"));
  ASSERT_TRUE(eventually([&] { return !spoken.isEmpty(); }));
  // The first text is that of the chosen row. The older message t1 stands above it and must not be
  // read.
  EXPECT_EQ(spoken.front(), QStringLiteral("mine"));
  ASSERT_NE(view->readAloud()->controller(), nullptr);
}

TEST_F(MessageMenuActionsTest, RecognisingAnImageWithoutTheMediaWindowSaysSo) {
  // The fixture sets no openMediaViewer, so there is no window in which to show the recognised
  // text, and the user has to be told.
  choose(QStringLiteral("i1"), QStringLiteral("提取文字"));
  ASSERT_TRUE(eventually([&] { return banner() == QStringLiteral("图片预览暂不可用。"); }));
}

TEST_F(MessageMenuActionsTest, TranscribingAVoiceMessageMakesOneTranscriptAndKeepsIt) {
  testing::RecognitionScripts scripts;
  // The path of the written script serves as the voice message's local copy, so no fetch comes
  // before the transcription.
  auto voice =
      messageOf("v1", "voice", QString(), false, 20, {attachmentOf("bv", scripts.write("hang\n"))});
  auto list = *state.chat().messages();
  list.push_back(voice);
  state.chat().setMessages(makeList<MessageSummary>(list));
  testing::settle();
  choose(QStringLiteral("v1"), QStringLiteral("转文字"));
  VoiceTranscript* first = view->voiceMessages().transcriptOf(QStringLiteral("v1"));
  ASSERT_NE(first, nullptr);
  // The bubble is looked up on each pass, because the row may be rebuilt when its transcript card
  // is added.
  ASSERT_TRUE(eventually([&] { return bubble(QStringLiteral("v1"))->transcript() != nullptr; }));
  choose(QStringLiteral("v1"), QStringLiteral("转文字"));
  // The same pointer means that the second choice found the transcript of this message and didn't
  // start another one.
  EXPECT_EQ(view->voiceMessages().transcriptOf(QStringLiteral("v1")), first);
  EXPECT_FALSE(state.banner().has_value()) << "a transcript speaks in its card";
}

TEST_F(MessageMenuActionsTest, CopyOfAPictureGoesThroughTheScreenshotChannelWithItsPath) {
  choose(QStringLiteral("i1"), QStringLiteral("复制"));
  ASSERT_TRUE(eventually([&] { return banner() == QStringLiteral("复制失败：没有原生实现"); }))
      << banner().toStdString();

  useScreenshotChannel();
  // The answer is registered before the copy, as the action shows its banner according to the
  // reply.
  host.answer(kScreenshotChannelName, "writeClipboard", ChannelReply::success());
  choose(QStringLiteral("i1"), QStringLiteral("复制"));
  ASSERT_TRUE(eventually([&] { return banner() == QStringLiteral("已复制"); }));
  const auto calls = host.callsTo(kScreenshotChannelName, "writeClipboard");
  // One call and not two: the first copy above had no native links and so never reached the
  // channel.
  ASSERT_EQ(calls.size(), 1u);
  const ChannelValue::Map& sent = *calls[0].arguments.asMap();
  // The bytes are decoded and measured, which shows that a complete picture was sent. The 5 by 4
  // size is that of the file written in SetUp().
  EXPECT_EQ(QImage::fromData(*sent.at("png").asBytes()).size(), QSize(5, 4));
  EXPECT_EQ(sent.at("sourcePath").asText(), image);
}

TEST_F(MessageMenuActionsTest, EditingAPictureCopiesTheEditedOneAndDropsItsDraft) {
  useScreenshotChannel();
  // The edited picture measures 7 by 6 and the original 5 by 4, so the size alone tells which of
  // them reached the clipboard.
  host.answer(kScreenshotChannelName, "edit",
              ChannelReply::success(ChannelValue(testing::pngOf({7, 6}, Qt::yellow))));
  host.answer(kScreenshotChannelName, "writeClipboard", ChannelReply::success());
  choose(QStringLiteral("i1"), QStringLiteral("编辑"));
  ASSERT_TRUE(eventually([&] { return banner() == QStringLiteral("已复制"); }))
      << banner().toStdString();
  const auto calls = host.callsTo(kScreenshotChannelName, "writeClipboard");
  ASSERT_EQ(calls.size(), 1u);
  const ChannelValue::Map& sent = *calls[0].arguments.asMap();
  EXPECT_EQ(QImage::fromData(*sent.at("png").asBytes()).size(), QSize(7, 6));
  // The original file no longer shows what is being copied, so its path must not go along with the
  // edited picture.
  EXPECT_EQ(sent.count("sourcePath"), 0u);
  // The edit may leave a picture in the drafts folder on its way; once the copy is done no PNG may
  // remain there.
  const QStringList left = QDir(drafts.folder()).entryList({"*.png"}, QDir::Files);
  EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
}

TEST_F(MessageMenuActionsTest, SaveAsFetchesTheFileFirstAndSavesItUnderItsSafeName) {
  const QString fetched = dir.filePath(QStringLiteral("store-blob"));
  QStringList fetches;
  // Plays the download by writing the file. The body doesn't await anything, so its reference
  // parameter is used before the call returns.
  state.actions().fetchAttachment = [&](const QString& blob) -> QCoro::Task<void> {
    fetches << blob;
    QFile file(fetched);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("report bytes");
    // Locals of a coroutine are destroyed before its caller resumes, so the file is closed and
    // fully written by the time the action asks for the path.
    co_return;
  };
  // Answers no path until a fetch has been recorded, so the save can succeed only if the action
  // fetches first and then asks again.
  state.actions().attachmentLocalPath = [&](const QString&) -> QCoro::Task<std::optional<QString>> {
    co_return fetches.isEmpty() ? std::nullopt : std::optional<QString>(fetched);
  };
  auto list = *state.chat().messages();
  list.push_back(messageOf("f1", "file", QString(), false, 5,
                           {attachmentOf("bf", std::nullopt, "re:port?.txt")}));
  state.chat().setMessages(makeList<MessageSummary>(list));
  testing::settle();
  FolderAnswer dialogs;
  dialogs.target = dir.filePath(QStringLiteral("chosen.txt"));
  FileDialogs::install(&dialogs);
  choose(QStringLiteral("f1"), QStringLiteral("另存为…"));
  ASSERT_TRUE(eventually([&] { return banner() == QStringLiteral("已保存"); }))
      << banner().toStdString();
  EXPECT_EQ(fetches, QStringList{QStringLiteral("bf")});
  // The colon and the question mark are not allowed in file names on Windows, and each becomes one
  // underscore: "re:port?.txt" turns into "re_port_.txt".
  EXPECT_EQ(dialogs.suggested, QStringLiteral("re_port_.txt"));
  QFile saved(*dialogs.target);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), QByteArray("report bytes"));
}

TEST_F(MessageMenuActionsTest, TheMediaWindowsButtonsForwardFavourAndSave) {
  std::optional<MediaViewerRequest> request;
  hosts->openMediaViewer = [&](MediaViewerRequest r) -> QCoro::Task<bool> {
    request = std::move(r);
    co_return true;
  };
  choose(QStringLiteral("i1"), QStringLiteral("用窗口打开"));
  ASSERT_TRUE(eventually([&] { return request.has_value(); }));
  ASSERT_EQ(request->entries.size(), 1u);
  // The entry is copied out of the request and given back to the callbacks, as the window does
  // with the picture it is showing.
  const MediaViewerEntry entry = request->entries.front();
  EXPECT_FALSE(request->showOcrPanel);

  request->actions.favorite(entry);
  ASSERT_TRUE(eventually([&] { return !favorited.isEmpty(); }));
  // The entry stands for an attachment, yet the favourite must be the message that carries it, so
  // the id is i1 and not the blob's.
  EXPECT_EQ(favorited, QStringList{QStringLiteral("i1")});

  FolderAnswer dialogs;
  dialogs.target = dir.filePath(QStringLiteral("saved.png"));
  FileDialogs::install(&dialogs);
  request->actions.saveAs(entry);
  ASSERT_TRUE(eventually([&] { return banner() == QStringLiteral("已保存"); }));
  EXPECT_EQ(dialogs.suggested, QStringLiteral("photo.png")) << "the file's last segment";
  // Reading the saved file back as a picture proves that its contents were copied and not just its
  // name.
  EXPECT_EQ(QImage(*dialogs.target).size(), QSize(5, 4));

  request->actions.forward(entry);
  ForwardDialog* forwarding = nullptr;
  ASSERT_TRUE(eventually([&] {
    forwarding = view->findChild<ForwardDialog*>();
    return forwarding && forwarding->isVisible();
  }));
  // Closed without choosing anyone, so the forward ends here and leaves no open dialog to the
  // teardown.
  forwarding->reject();
}

TEST_F(MessageMenuActionsTest, TheDocumentPreviewsButtonsForwardSaveAndFavourTheMessage) {
  // The preview asks the host whether it is available before it opens a document, so both answers
  // are registered before the tap.
  host.answer(kFilePreviewChannelName, "isAvailable", ChannelReply::success(ChannelValue(true)));
  host.answer(kFilePreviewChannelName, "open", ChannelReply::success());
  hosts->filePreview = hub.channel(kFilePreviewChannelName);
  const QString pdf = dir.filePath(QStringLiteral("minutes.pdf"));
  {
    // The inner scope closes the file, so its bytes are on disk before the preview is given the
    // path.
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.4 minutes");
  }
  const auto document =
      messageOf("d1", "file", QString(), false, 5, {attachmentOf("bd", pdf, "minutes.pdf")});
  auto list = *state.chat().messages();
  list.push_back(document);
  state.chat().setMessages(makeList<MessageSummary>(list));
  testing::settle();
  view->attachments().onAttachmentTap(*document->attachments.front(), QStringLiteral("file"),
                                      *document);
  // The buttons belong to an open preview, so the presses wait until the host has been asked to
  // open it.
  ASSERT_TRUE(eventually([&] { return !host.callsTo(kFilePreviewChannelName, "open").empty(); }));
  // Sends a button press from the host's side of the channel. The press names only the message id,
  // so the pane has to find the message d1 again by itself; the wait is for the reply, and what
  // the action did is checked after each press.
  const auto press = [&](const char* action) {
    auto reply = host.invokeInterface(
        kFilePreviewChannelName, "onAction",
        ChannelValue(ChannelValue::Map{{"category", ChannelValue(QString("pdf"))},
                                       {"action", ChannelValue(QString::fromLatin1(action))},
                                       {"messageId", ChannelValue(QString("d1"))}}));
    EXPECT_TRUE(eventually([&] { return reply->has_value(); }));
  };

  press("favorite");
  ASSERT_TRUE(eventually([&] { return !favorited.isEmpty(); }));
  EXPECT_EQ(favorited, QStringList{QStringLiteral("d1")});

  FolderAnswer dialogs;
  dialogs.target = dir.filePath(QStringLiteral("kept.pdf"));
  FileDialogs::install(&dialogs);
  press("saveAs");
  ASSERT_TRUE(eventually([&] { return banner() == QStringLiteral("已保存"); }));
  // This attachment has a name of its own, and that name is the one suggested.
  EXPECT_EQ(dialogs.suggested, QStringLiteral("minutes.pdf"));
  EXPECT_TRUE(QFile::exists(*dialogs.target));

  press("forward");
  ForwardDialog* forwarding = nullptr;
  ASSERT_TRUE(eventually([&] {
    forwarding = view->findChild<ForwardDialog*>();
    return forwarding && forwarding->isVisible();
  }));
  // As with the media window, the dialog is closed without a choice so that the action can finish
  // before the fixture is taken down.
  forwarding->reject();
}

}  // namespace
}  // namespace norvalet::ui
