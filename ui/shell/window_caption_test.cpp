/*
 * Drives the caption bar with simulated mouse input and checks it against a controller whose
 * window operations stay suspended until a test releases them, so the pending state can be
 * observed. Other tests play the host side of a platform channel for WindowBackdrop, or put
 * WindowManagerCaptionController over a fake window. The fakes record what reaches them in plain
 * vectors, and the tests compare the whole list, so an extra call fails as surely as a missing
 * one. State that changes through a coroutine or a channel is read after settle or releaseAll.
 */
#include "ui/shell/window_caption.h"

#include <gtest/gtest.h>

#include <QTest>

#include "testing/ui/fake_window_controller.h"
#include "testing/ui/qt_wait.h"
#include "ui/async/shared_future.h"
#include "ui/engine/platform_channel.h"

namespace norvalet::ui {
namespace {

using testing::settle;

// Every window operation waits until the test releases it.
class HeldCaptionController : public WindowCaptionController {
 public:
  // Takes no gate and records no call, so the lists compared below hold only operations that a
  // test set off.
  QCoro::Task<> initialize() override { co_return; }
  QCoro::Task<> minimize() override { co_await hold("minimize"); }
  QCoro::Task<> maximize() override {
    co_await hold("maximize");
    notice(true);
  }
  QCoro::Task<> unmaximize() override {
    co_await hold("unmaximize");
    notice(false);
  }
  QCoro::Task<> close() override { co_await hold("close"); }
  QCoro::Task<> setAlwaysOnTop(bool value) override {
    co_await hold(value ? "pin" : "unpin");
    // The generation is taken after the gate opens and used at once, so this store counts as the
    // newest. Passing maximized() back leaves the other flag as it is.
    const int generation = nextGeneration();
    storeIfCurrent(generation, value, maximized());
  }
  void startDragging() override { calls.push_back("drag"); }

  void notice(bool maximised) { setMaximized(maximised); }
  // A refresh that answers after a newer notice is dropped.
  std::function<void()> beginRefresh(bool onTop, bool maximised) {
    // The number is drawn when the refresh begins, not when its answer is stored. A notice that
    // arrives between the two is therefore the newer one.
    const int generation = nextGeneration();
    return [=, this] { storeIfCurrent(generation, onTop, maximised); };
  }
  void releaseAll() {
    // The exchange empties gates before the first one completes, so a resumed operation that calls
    // hold appends to a fresh vector and not to the one being walked.
    for (auto& gate : std::exchange(gates, {})) gate.complete();
    settle();
  }

  std::vector<std::string> calls;
  std::vector<SharedPromise<void>> gates;

 private:
  // The name is recorded before the wait, so calls lists operations that have begun, whether or
  // not they have finished.
  SharedFuture<void> hold(const char* name) {
    calls.push_back(name);
    return gates.emplace_back().future();
  }
};

class WindowCaptionTest : public ::testing::Test {
 protected:
  WindowCaptionTest() : m_controller(new HeldCaptionController), m_caption(m_controller) {
    m_caption.resize(600, 32);
    m_caption.show();
  }
  // Must stay declared before m_caption: members are initialised in declaration order, and the
  // caption's initialiser reads this pointer.
  HeldCaptionController* m_controller;
  WindowCaption m_caption;
};

TEST_F(WindowCaptionTest, PressesWhileAnActionIsPendingAreDropped) {
  QTest::mouseClick(m_caption.closeButton(), Qt::LeftButton);
  // The first close is still held by its gate, so this press must add no second entry.
  QTest::mouseClick(m_caption.closeButton(), Qt::LeftButton);
  EXPECT_TRUE(m_caption.busy());
  EXPECT_EQ(m_controller->calls, std::vector<std::string>{"close"});
  m_controller->releaseAll();
  EXPECT_FALSE(m_caption.busy());

  QTest::mouseClick(m_caption.pinButton(), Qt::LeftButton);
  QTest::mouseClick(m_caption.maximizeButton(), Qt::LeftButton);  // dropped: pin pending
  m_controller->releaseAll();
  // "maximize" is missing even after the release, which shows that the press was dropped and not
  // queued for later.
  EXPECT_EQ(m_controller->calls, (std::vector<std::string>{"close", "pin"}));
  EXPECT_TRUE(m_caption.pinButton()->active());
  EXPECT_TRUE(m_caption.pinButton()->isChecked());
}

TEST_F(WindowCaptionTest, DoubleClickOrASystemNoticeFlipsTheMaximiseButton) {
  EXPECT_EQ(m_caption.maximizeButton()->accessibleName(), "最大化");
  QTest::mouseDClick(m_caption.dragArea(), Qt::LeftButton);
  m_controller->releaseAll();
  // The list holds no "drag" either: the presses of a double click without movement do not start
  // one.
  EXPECT_EQ(m_controller->calls, std::vector<std::string>{"maximize"});
  EXPECT_EQ(m_caption.maximizeButton()->accessibleName(), "还原");
  EXPECT_EQ(m_caption.maximizeButton()->toolTip(), "还原");
  EXPECT_EQ(m_caption.maximizeButton()->glyph(), CaptionGlyph::restore);
  // Comes from the controller with no click and no settle, so the button has to follow the notice
  // directly.
  m_controller->notice(false);
  EXPECT_EQ(m_caption.maximizeButton()->accessibleName(), "最大化");
  m_controller->notice(true);
  EXPECT_EQ(m_caption.maximizeButton()->glyph(), CaptionGlyph::restore);
}

TEST_F(WindowCaptionTest, AnOlderRefreshNeverOverwritesANewerNotice) {
  auto slow = m_controller->beginRefresh(true, false);
  m_controller->notice(true);
  slow();
  EXPECT_TRUE(m_controller->maximized());
  // The late refresh carried onTop true and maximised false. Both are discarded, not only the flag
  // that the notice had changed.
  EXPECT_FALSE(m_controller->alwaysOnTop());
  m_controller->dispose();
  m_controller->notice(false);
  EXPECT_TRUE(m_controller->maximized()) << "nothing changes after dispose";
}

TEST_F(WindowCaptionTest, ButtonsCarryTheirLabels) {
  EXPECT_EQ(m_caption.pinButton()->accessibleName(), "置顶");
  EXPECT_EQ(m_caption.minimizeButton()->accessibleName(), "最小化");
  EXPECT_EQ(m_caption.closeButton()->accessibleName(), "关闭");
  EXPECT_EQ(m_caption.closeButton()->size(), QSize(44, 32));
  EXPECT_EQ(m_caption.height(), 32);
  QTest::mousePress(m_caption.dragArea(), Qt::LeftButton, {}, QPoint(10, 10));
  // From (10, 10) to (30, 12) the pointer travels 20 pixels sideways after the press, enough to
  // count as a drag.
  QTest::mouseMove(m_caption.dragArea(), QPoint(30, 12));
  EXPECT_EQ(m_controller->calls, std::vector<std::string>{"drag"});
  EXPECT_FALSE(m_caption.busy()) << "dragging does not take the busy flag";
}

// Only the Window colour is set, so that role is all that tells the dark palette from the light
// one.
QPalette themed(bool dark) {
  QPalette palette;
  palette.setColor(QPalette::Window, dark ? QColor(0x222222) : QColor(0xFAFAFA));
  return palette;
}

// Plays the desktop side of the backdrop channel: it records each brightness sent and answers at
// once with m_answer, or keeps the responder so that a test can choose when the answer arrives.
class WindowBackdropTest : public ::testing::Test {
 protected:
  WindowBackdropTest() {
    m_channel = m_hub.channel(QStringLiteral("com.ostrand.norvalet/window_backdrop"));
    m_channel->setHandler(ChannelSide::Host,
                          [this](const ChannelCall& call, const ChannelResponder& responder) {
                            // Other methods are refused before anything is recorded, so m_sent
                            // holds brightness values alone.
                            if (call.method != u"setDarkMode") return responder.notImplemented();
                            m_sent.push_back(*call.arguments.asBool());
                            if (m_holdAnswers) {
                              // A copy of the responder outlives this callback and lets the test
                              // answer later.
                              m_held.push_back(responder);
                            } else {
                              responder.success(m_answer);
                            }
                          });
  }
  void notify(ChannelValue value) {
    m_channel->invoke(ChannelSide::Host, "availabilityChanged", value);
    settle();
  }

  ChannelHub m_hub;
  PlatformChannel* m_channel;
  std::vector<bool> m_sent;
  std::vector<ChannelResponder> m_held;
  bool m_answer = true;
  bool m_holdAnswers = false;
};

TEST_F(WindowBackdropTest, SendsTheBrightnessOnlyWhenItChanges) {
  WindowBackdrop backdrop(m_channel, new QWidget);
  backdrop.setPalette(themed(true));
  backdrop.show();
  settle();
  backdrop.setPalette(themed(false));
  settle();
  backdrop.setPalette(themed(true));
  settle();
  backdrop.update();
  // Dark is already the last value sent, so neither this palette nor the repaint before it may add
  // a fourth entry.
  backdrop.setPalette(themed(true));
  settle();
  EXPECT_EQ(m_sent, (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(backdrop.available());
}

TEST_F(WindowBackdropTest, ANoticeDuringACallWinsAndBadNoticesAreIgnored) {
  // Set before the backdrop is shown, because its first call goes out by the next settle and would
  // otherwise be answered at once.
  m_holdAnswers = true;
  WindowBackdrop backdrop(m_channel, new QWidget);
  backdrop.setPalette(themed(true));
  backdrop.show();
  settle();
  ASSERT_EQ(m_held.size(), 1u);
  notify(ChannelValue(true));
  EXPECT_TRUE(backdrop.available());
  m_held[0].success(ChannelValue(false));  // the older answer is discarded
  settle();
  EXPECT_TRUE(backdrop.available());
  // The integer 0 must not be read as false: availability stays true until the real false below.
  notify(ChannelValue(qint32(0)));  // not a bool
  EXPECT_TRUE(backdrop.available());
  notify(ChannelValue(false));
  EXPECT_FALSE(backdrop.available());
}

TEST_F(WindowBackdropTest, MissingDesktopHandlerKeepsTheOpaqueColour) {
  // With an empty handler on the host side, nobody answers the backdrop's call.
  m_channel->setHandler(ChannelSide::Host, {});
  WindowBackdrop backdrop(m_channel, new QWidget);
  backdrop.setPalette(themed(true));
  backdrop.resize(50, 50);
  backdrop.show();
  settle();
  EXPECT_FALSE(backdrop.available());
  const QImage image = backdrop.grab().toImage();
  // The centre of the 50 by 50 widget. The leading FF is full alpha, and the colour differs from
  // the palette's own Window colour, 0x222222.
  EXPECT_EQ(image.pixel(25, 25), 0xFF2E2E2Cu);
}

}  // namespace
}  // namespace norvalet::ui

namespace norvalet::ui {
namespace {

TEST(WindowManagerCaptionControllerTest, MirrorsTheWindowAndItsNotices) {
  testing::FakeWindowController window;
  // Set before the controller exists, so only the controller's own first read can bring the value
  // to the button.
  window.alwaysOnTop = true;
  WindowCaption caption(new WindowManagerCaptionController(&window));
  settle();
  EXPECT_TRUE(caption.pinButton()->active()) << "the first refresh reads the window";
  window.emitMaximized();  // through the system: the notice flips the button
  EXPECT_EQ(caption.maximizeButton()->accessibleName(), "还原");
  window.alwaysOnTop = false;
  window.emitFocused();  // another program changed the flag: focus brings it up to date
  settle();
  EXPECT_FALSE(caption.pinButton()->active());
  // The window is maximised at this point, so the same button now has to restore it.
  QTest::mouseClick(caption.maximizeButton(), Qt::LeftButton);
  settle();
  EXPECT_FALSE(window.maximizedState);
  EXPECT_EQ(caption.maximizeButton()->accessibleName(), "最大化");
  QTest::mouseClick(caption.pinButton(), Qt::LeftButton);
  settle();
  EXPECT_TRUE(window.alwaysOnTop);
  EXPECT_TRUE(caption.pinButton()->active());
}

}  // namespace
}  // namespace norvalet::ui
