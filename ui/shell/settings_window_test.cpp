/*
 * Checks who answers a request for settings: the desktop program's own window, or a dialog laid
 * over the requesting window when the desktop program cannot. A fake host plays the desktop side
 * of the channel, giving scripted replies and recording the open calls. The tests make the request
 * directly or through Ctrl+Comma, call settle, and then look at the recorded calls, the outcome of
 * the request and the dialogs still visible.
 */
#include "ui/shell/settings_window.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "testing/ui/fake_channel_host.h"
#include "testing/ui/qt_wait.h"
#include "testing/ui/task_probe.h"
#include "ui/icons/app_icon.h"
#include "ui/shell/settings_bridge.h"

namespace norvalet::ui {
namespace {

using testing::FakeChannelHost;
using testing::settle;

const QString kChannel = QString::fromLatin1(kSettingsWindowChannel);

// The settings dialogs shown over a window (they carry no meta-object of their own).
std::vector<SettingsDialog*> dialogsOf(QWidget& window) {
  std::vector<SettingsDialog*> found;
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    // A dialog that still exists but is hidden does not count, so a closed one drops out of the
    // result even before it is destroyed.
    if (auto* dialog = dynamic_cast<SettingsDialog*>(widget); dialog && dialog->isVisible())
      found.push_back(dialog);
  }
  return found;
}

// A main window with a field deep inside it, its settings context and its shortcut.
class SettingsWindowTest : public ::testing::Test {
 protected:
  SettingsWindowTest() : host(hub) {
    EXPECT_TRUE(AppIconGlyphs::load());
    window.resize(919, 803);
    // The field sits two levels below the window, so a shortcut that worked only with focus on the
    // window itself would fail here.
    field = new QLineEdit(new QWidget(&window));
    SettingsWindowScope::install(&window, {hub.channel(kChannel), nullptr, nullptr});
    installOpenSettingsShortcut(&window);
    window.show();
    window.activateWindow();
    // A widget has keyboard focus only while its window is active, so activation is awaited before
    // the field asks for focus.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
  }

  void press(Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(field, Qt::Key_Comma, modifiers);
    settle();
  }

  // The order matters: the host is constructed from the hub, and members are destroyed in reverse,
  // so the window goes before the host and the hub. The field belongs to the window's widget tree.
  ChannelHub hub;
  FakeChannelHost host;
  QWidget window;
  QLineEdit* field;
};

TEST_F(SettingsWindowTest, TheDesktopWindowIsAskedFirstAndTheDialogOnlyWhenItCannotBe) {
  const struct Case {
    const char* name;
    std::optional<ChannelReply> reply;  // none: the desktop program has no handler at all
    bool dialog;
  } cases[] = {
      {"no handler", std::nullopt, true},
      {"not implemented", ChannelReply::notImplemented(), true},
      {"channel-error", ChannelReply::error("channel-error", "通道错误"), true},
      {"unimplemented", ChannelReply::error("unimplemented", "未实现"), true},
      {"opened", ChannelReply::success(), false},
      {"open_failed", ChannelReply::error("open_failed", "无法打开设置窗口"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A hub and host of its own give each case a call count that starts at zero and no reply left
    // from the case before. Installing the scope again points the shared window at this case's
    // channel.
    ChannelHub caseHub;
    FakeChannelHost caseHost(caseHub);
    if (c.reply) caseHost.answer(kChannel, "open", *c.reply);
    SettingsWindowScope::install(&window, {caseHub.channel(kChannel), nullptr, nullptr});
    auto outcome = testing::probe(showSettingsWindow(field, {}, nullptr, nullptr));
    settle();
    if (c.reply) {
      ASSERT_EQ(caseHost.callsTo(kChannel, "open").size(), 1u);
      EXPECT_FALSE(caseHost.callsTo(kChannel, "open")[0].arguments.asMap());
    }
    const auto dialogs = dialogsOf(window);
    ASSERT_EQ(dialogs.size(), c.dialog ? 1u : 0u);
    if (c.dialog) {
      // The request ends only when the dialog closes.
      EXPECT_FALSE(outcome->done);
      dialogs[0]->closeButton()->click();
      settle();
      EXPECT_TRUE(dialogsOf(window).empty());
    }
    ASSERT_TRUE(outcome->done);
    // Not every error reply leads to the dialog: channel-error and unimplemented do, while
    // open_failed shows nothing and reaches the caller as a SettingsWindowError.
    const auto* refused = outcome->errorAs<SettingsWindowError>();
    if (QLatin1String(c.name) == QLatin1String("open_failed")) {
      ASSERT_NE(refused, nullptr);
      EXPECT_EQ(refused->code(), "open_failed");
    } else {
      EXPECT_TRUE(outcome->succeeded());
    }
  }
}

TEST_F(SettingsWindowTest, CtrlCommaOpensFromAnyFieldAndOtherModifiersDoNothing) {
  host.answer(kChannel, "open", ChannelReply::success());
  const struct {
    Qt::KeyboardModifiers modifiers;
    size_t opens;
  } cases[] = {
      {Qt::ControlModifier | Qt::ShiftModifier, 0},
      {Qt::ControlModifier | Qt::AltModifier, 0},
      {Qt::ControlModifier | Qt::MetaModifier, 0},
      {Qt::NoModifier, 0},
      {Qt::ControlModifier, 1},
  };
  // The host keeps its calls across the loop, so the expected count is a running total: 0 through
  // the first four cases, then 1 after plain Ctrl.
  size_t opens = 0;
  for (const auto& c : cases) {
    press(c.modifiers);
    opens += c.opens;
    EXPECT_EQ(host.callsTo(kChannel, "open").size(), opens) << c.modifiers;
  }
}

TEST_F(SettingsWindowTest, WithoutADesktopWindowCtrlCommaShowsTheDialogOverTheWindow) {
  press(Qt::ControlModifier);
  auto dialogs = dialogsOf(window);
  ASSERT_EQ(dialogs.size(), 1u);
  SettingsDialog* dialog = dialogs[0];
  EXPECT_EQ(dialog->geometry(), window.rect());
  // The panel has its full 760 by 640 here and is centred with halves rounded down: (919 - 760) /
  // 2 = 79.5 gives 79, and (803 - 640) / 2 = 81.5 gives 81.
  EXPECT_EQ(dialog->panelRect(), QRect(79, 81, 760, 640));
  EXPECT_EQ(dialog->closeButton()->accessibleName(), "关闭设置");
  EXPECT_EQ(dialog->closeButton()->toolTip(), "关闭");
  // Asked again while it is up, the same dialog stays the only one.
  press(Qt::ControlModifier);
  EXPECT_EQ(dialogsOf(window), dialogs);
  // A small window keeps the panel 24 from its edges.
  window.resize(700, 560);
  settle();
  // 700 - 2 * 24 = 652 and 560 - 2 * 24 = 512, both below the full panel size, so the margins
  // decide.
  EXPECT_EQ(dialog->panelRect(), QRect(24, 24, 652, 512));
  EXPECT_EQ(dialog->panel()->geometry(), QRect(24, 24, 652, 512));

  // A press inside the panel keeps it; one outside closes it.
  QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(100, 300));
  settle();
  ASSERT_EQ(dialogsOf(window).size(), 1u);
  // (10, 10) falls in the 24 wide margin; (100, 300) above lies inside the panel.
  QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(10, 10));
  settle();
  EXPECT_TRUE(dialogsOf(window).empty());

  // Escape closes it as well.
  press(Qt::ControlModifier);
  ASSERT_EQ(dialogsOf(window).size(), 1u);
  // The key goes to the close button, not to the dialog itself, so Escape has to work with a
  // control inside it as the target.
  QTest::keyClick(dialogsOf(window)[0]->closeButton(), Qt::Key_Escape);
  settle();
  EXPECT_TRUE(dialogsOf(window).empty());
}

TEST_F(SettingsWindowTest, AViewThatIsGoneByTheAnswerShowsNothing) {
  host.hold(kChannel, "open");
  auto* view = new QWidget(&window);
  // A child added to a window that is already visible stays hidden until it is shown itself.
  view->show();
  auto outcome = testing::probe(showSettingsWindow(view, {}, nullptr, nullptr));
  settle();
  ASSERT_EQ(host.heldCount(), 1);
  view->hide();
  // This reply would normally bring up the dialog, but the view was hidden while the call was
  // held. The request must still end without an error.
  host.answerHeld(0, ChannelReply::notImplemented());
  settle();
  EXPECT_TRUE(outcome->succeeded());
  EXPECT_TRUE(dialogsOf(window).empty());

  // Nor does the entry of a view that is not shown ask anything.
  openSettings(view);
  settle();
  // The one call is the held one from above; openSettings added none.
  EXPECT_EQ(host.callsTo(kChannel, "open").size(), 1u);
}

}  // namespace
}  // namespace norvalet::ui
