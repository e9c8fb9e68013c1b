// The theme and the text size as a person changes them in the real window: with a chat open,
// its information panel or a menu over it, and the settings window beside it, clicks in the
// settings turn the theme dark and back and the text size to its two ends and between. After
// every change both windows are read on their own pictures: every text and control stands out
// from its ground (4.5:1 for body text) and no label or button is cut. The contrasts measured
// are written beside the pictures, for a person to read with them.
#include <QComboBox>
#include <QFile>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextStream>

#include "desktop/window_road_test_util.h"
#include "testing/ui/legibility_check.h"

namespace norvalet::desktop::e2e {
namespace {

class AppearanceRoad : public WindowRoad {};

struct Look {
  int appearance;  // the picker's row: 0 跟随系统, 1 浅色, 2 深色
  int fontStep;    // 0 to 7
  const char* name;
};

// The slider's handle at `value`, where a click puts the slider.
QPoint sliderPointOf(QSlider* slider, int value) {
  QStyleOptionSlider option;
  option.initFrom(slider);
  option.orientation = slider->orientation();
  option.minimum = slider->minimum();
  option.maximum = slider->maximum();
  option.sliderPosition = value;
  option.sliderValue = value;
  return slider->style()
      ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider)
      .center();
}

bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

// The window raised over the other before a click goes to it: on a small screen the settings
// window lies over part of the main one, and a click there would reach the settings.
bool inFront(QWidget* window) {
  window->raise();
  window->activateWindow();
  return waitFor([&] { return window->isActiveWindow(); });
}

// The look picked in the settings window as a person picks it: the appearance from the picker's
// list with the keys, the text size with a click on the slider. True once the main window shows
// both and its change of colours has run its course.
bool pick(QWidget* settings, const Look& look) {
  const WindowDriver hands(settings);
  auto* appearance = waitNamed<QComboBox>(settings, QStringLiteral("外观"));
  if (!appearance || !inFront(settings)) return false;
  if (appearance->currentIndex() != look.appearance) {
    if (!hands.click(appearance) || !waitFor([&] { return appearance->view()->isVisible(); })) {
      ADD_FAILURE() << look.name << ": the appearance picker did not open";
      return false;
    }
    const int steps = look.appearance - appearance->currentIndex();
    for (int i = 0; i < std::abs(steps); ++i) {
      if (!hands.key(steps > 0 ? "Down" : "Up")) return false;
    }
    if (!hands.key("Return")) return false;
  }
  const bool dark = look.appearance == 2;
  if (!waitFor([&] { return isDark(QApplication::palette()) == dark; })) {
    ADD_FAILURE() << look.name << ": the main window kept its theme";
    return false;
  }
  // The settings body is built anew at every change: its slider is found afresh.
  auto* slider = waitNamed<QSlider>(settings, QStringLiteral("字体大小"));
  if (!slider) {
    ADD_FAILURE() << look.name << ": no slider";
    return false;
  }
  if (slider->value() != look.fontStep &&
      !hands.click(slider, sliderPointOf(slider, look.fontStep))) {
    return false;
  }
  static constexpr double kScales[] = {0.9, 1.0, 1.08, 1.16, 1.25, 1.35, 1.45, 1.55};
  const int pixels = static_cast<int>(std::lround(13 * kScales[look.fontStep]));
  if (!waitFor([&] { return QApplication::font().pixelSize() == pixels; })) {
    ADD_FAILURE() << look.name << ": the text is " << QApplication::font().pixelSize()
                  << " pixels, not " << pixels;
    return false;
  }
  QTest::qWait(400);  // the theme's colours blend over 200 ms
  ui::testing::settle();
  return true;
}

// Both windows read on their pictures, and the pictures and the measured contrasts kept.
void expectReadable(QWidget* window, QWidget* settings, const QString& stage) {
  for (QWidget* shown : {window, settings}) {
    const QString name =
        stage + (shown == window ? QStringLiteral("-main") : QStringLiteral("-settings"));
    shoot(shown, name);
    const QImage picture = shown->grab().toImage();
    QStringList measured;
    EXPECT_EQ(ui::testing::contrastFaults(shown, picture, &measured).join("\n").toStdString(), "")
        << name.toStdString();
    EXPECT_GT(measured.size(), 5) << name.toStdString();
    EXPECT_EQ(ui::testing::textCutFaults(shown).join("\n").toStdString(), "") << name.toStdString();
    QFile file(QDir(screenshotDir()).filePath(name + QStringLiteral("-contrast.txt")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      QTextStream(&file) << measured.join('\n') << '\n';
    }
  }
}

TEST_F(AppearanceRoad, TheThemeBothWaysAndTheTextSizeToItsEndsWithEverythingOpen) {
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  ASSERT_TRUE(ui.registerThroughForm(QStringLiteral("alice"))) << shownTexts(window);
  const std::string aliceId = ui.identity()["userId"];
  startPeer();
  peerSends(aliceId, "早上好，今天的会议改到下午三点了。");
  peerSends(aliceId, "记得带上上周的报告，还有那份预算表。");
  ASSERT_TRUE(waitFor([&] { return conversationRows(window).filter("bob").size() == 1; }))
      << conversationRows(window).join(" | ").toStdString();
  ASSERT_TRUE(openConversation(hands, window, QStringLiteral("bob")));
  ASSERT_TRUE(waitFor([&] { return messageText(window, "记得带上上周的报告，还有那份预算表。"); }));
  auto* composer = window->findChild<QTextEdit*>(QStringLiteral("composer-editor"));
  ASSERT_NE(composer, nullptr);
  ASSERT_TRUE(hands.click(composer));
  ASSERT_TRUE(waitFor([&] { return composer->hasFocus(); }));
  ASSERT_TRUE(hands.type("ok"));
  ASSERT_TRUE(hands.key("Return"));
  ASSERT_TRUE(waitFor([&] { return messageText(window, "ok") != nullptr; }));

  QWidget* settings = openSettingsWindow(hands, window);
  ASSERT_NE(settings, nullptr) << "no settings window";
  auto* general = waitNamed<QAbstractButton>(settings, QStringLiteral("通用"));
  ASSERT_NE(general, nullptr);
  ASSERT_TRUE(inFront(settings) && WindowDriver(settings).click(general));
  ASSERT_NE(waitNamed<QComboBox>(settings, QStringLiteral("外观")), nullptr);

  const Look looks[] = {{2, 1, "dark-1.00"},  {2, 7, "dark-1.55"},  {2, 0, "dark-0.90"},
                        {1, 3, "light-1.16"}, {1, 7, "light-1.55"}, {1, 1, "light-1.00"}};

  // The chat's information panel over the chat, its caption buttons within reach.
  auto* info = waitNamed<QAbstractButton>(window, QStringLiteral("聊天信息"));
  ASSERT_NE(info, nullptr);
  ASSERT_TRUE(inFront(window) && hands.click(info));
  ASSERT_NE(waitNamed<QWidget>(window, QStringLiteral("消息免打扰")), nullptr)
      << shownTexts(window);
  auto* close = findNamed<QAbstractButton>(window, QStringLiteral("关闭"));
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(window->childAt(close->mapTo(window, close->rect().center())), close)
      << "the panel lies over the caption's close button";
  for (const Look& look : looks) {
    SCOPED_TRACE(look.name);
    ASSERT_TRUE(pick(settings, look));
    ASSERT_NE(findNamed<QWidget>(window, QStringLiteral("消息免打扰")), nullptr)
        << "the panel closed";
    expectReadable(window, settings, QStringLiteral("appearance-info-") + look.name);
  }
  // A click on the dimmed chat closes the panel.
  auto* barrier = findNamed<QAbstractButton>(window, QStringLiteral("关闭聊天信息"));
  ASSERT_NE(barrier, nullptr);
  ASSERT_TRUE(inFront(window) && hands.click(barrier));
  ASSERT_TRUE(
      waitFor([&] { return findNamed<QWidget>(window, QStringLiteral("消息免打扰")) == nullptr; }));

  // The new-conversation menu over the list, open across the changes made in the settings.
  auto* add = waitNamed<QAbstractButton>(window, QStringLiteral("发起群聊或添加朋友"));
  ASSERT_NE(add, nullptr);
  ASSERT_TRUE(waitFor([&] { return add->isEnabled(); }));
  ASSERT_TRUE(inFront(window) && hands.click(add));
  ASSERT_NE(waitNamed<QWidget>(window, QStringLiteral("菜单")), nullptr);
  for (const Look& look : looks) {
    SCOPED_TRACE(look.name);
    ASSERT_TRUE(pick(settings, look));
    ASSERT_NE(findNamed<QWidget>(window, QStringLiteral("菜单")), nullptr) << "the menu closed";
    expectReadable(window, settings, QStringLiteral("appearance-menu-") + look.name);
  }
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(settings).join("; ").toStdString(), "");
  ASSERT_TRUE(ui.closeAndTearDown());
  stopPeer();
}

}  // namespace
}  // namespace norvalet::desktop::e2e
