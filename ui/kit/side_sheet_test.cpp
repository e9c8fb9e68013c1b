/*
 * Opens a 260 pixel panel in an 800 x 600 window and checks its geometry, its input and how it
 * ends. The layer owns the panel once open() returns, so the tests hold both through QPointer and
 * read a null pointer as proof of deletion. Geometry is compared only after sliding() turns false,
 * because the panel moves until then.
 */
#include "ui/kit/side_sheet.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "testing/ui/qt_wait.h"

namespace norvalet::ui {
namespace {

using testing::settle;
using testing::waitUntil;

// Delivers pending deleteLater() requests directly, since processing events by hand does not
// reliably run them outside the event loop that posted them.
void runDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

class SideSheetTest : public ::testing::Test {
 protected:
  SideSheetTest() {
    m_window.resize(800, 600);
    m_window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&m_window));
  }
  SideSheetLayer* open() {
    m_panel = new QWidget;
    m_panel->setFixedWidth(260);
    m_button = new QPushButton(QStringLiteral("inside"), m_panel);
    return new SideSheetLayer(&m_window, m_panel, QStringLiteral("关闭聊天信息"));
  }

  QWidget m_window;
  QPointer<QWidget> m_panel;
  QPushButton* m_button = nullptr;
};

TEST_F(SideSheetTest, ThePanelSlidesInFromTheRightEdgeAndTheRestIsTheBarrier) {
  QPointer<SideSheetLayer> layer = open();
  EXPECT_EQ(layer->geometry(), m_window.rect());
  EXPECT_TRUE(layer->sliding());
  // The slide has only just begun, so the panel is still right of its resting place at 800 - 260 =
  // 540.
  EXPECT_GT(m_panel->x(), 800 - 260);
  ASSERT_TRUE(waitUntil([&] { return !layer->sliding(); }, 2000));
  EXPECT_EQ(m_panel->geometry(), QRect(540, 0, 260, 600));
  EXPECT_EQ(layer->barrier()->geometry(), QRect(0, 0, 540, 600));
  EXPECT_EQ(layer->barrier()->accessibleName(), QStringLiteral("关闭聊天信息"));

  m_window.resize(1000, 500);
  settle();
  // The right edge stays attached: 1000 - 260 = 740.
  EXPECT_EQ(m_panel->geometry(), QRect(740, 0, 260, 500));
}

// The window's caption keeps its buttons within reach: the layer begins under the band the
// window reserves for it, and a click there reaches the caption's own button.
TEST_F(SideSheetTest, TheLayerLeavesTheWindowsCaptionUncovered) {
  auto* close = new QPushButton(QStringLiteral("关闭"), &m_window);
  close->setGeometry(760, 0, 40, 32);
  close->show();
  reserveWindowCaption(&m_window, 32);
  EXPECT_EQ(windowCaptionHeight(&m_window), 32);
  QPointer<SideSheetLayer> layer = open();
  ASSERT_TRUE(waitUntil([&] { return !layer->sliding(); }, 2000));
  EXPECT_EQ(layer->geometry(), QRect(0, 32, 800, 568));
  EXPECT_EQ(m_panel->geometry(), QRect(540, 0, 260, 568));
  // The point lies inside the button (x 760 to 799, y 0 to 31) and above the layer, which starts
  // at y = 32.
  EXPECT_EQ(m_window.childAt(QPoint(780, 16)), close);
  bool pressed = false;
  QObject::connect(close, &QPushButton::clicked, [&] { pressed = true; });
  // Clicking the window handle lets Qt find the widget under the point. A click sent straight to
  // the button would succeed even with the layer on top of it.
  QTest::mouseClick(m_window.windowHandle(), Qt::LeftButton, {}, QPoint(780, 16));
  EXPECT_TRUE(pressed);
  EXPECT_FALSE(layer->closed().isDone()) << "the caption's click is not the barrier's";
  m_window.resize(900, 500);
  settle();
  // The band survives a resize: 500 - 32 = 468.
  EXPECT_EQ(layer->geometry(), QRect(0, 32, 900, 468));
}

TEST_F(SideSheetTest, AClickInsideThePanelKeepsItAndAClickOnTheDimmedAreaClosesIt) {
  QPointer<SideSheetLayer> layer = open();
  ASSERT_TRUE(waitUntil([&] { return !layer->sliding(); }, 2000));
  bool pressed = false;
  QObject::connect(m_button, &QPushButton::clicked, [&] { pressed = true; });
  QTest::mouseClick(m_button, Qt::LeftButton);
  EXPECT_TRUE(pressed);
  EXPECT_FALSE(layer->closed().isDone());

  QTest::mouseClick(layer->barrier(), Qt::LeftButton, {}, QPoint(100, 300));
  EXPECT_TRUE(layer->closed().isDone());
  runDeferredDeletes();
  EXPECT_TRUE(layer.isNull());
  EXPECT_TRUE(m_panel.isNull());
}

TEST_F(SideSheetTest, EscapeFromInsideThePanelClosesTheLayerOnce) {
  QPointer<SideSheetLayer> layer = open();
  int completions = 0;
  layer->closed().onDone([&] { ++completions; });
  m_button->setFocus();
  // The button does not handle Escape, so the key travels up through the panel to the layer.
  QTest::keyClick(m_button, Qt::Key_Escape);
  EXPECT_TRUE(layer->closed().isDone());
  // The layer still exists here because its deletion is only scheduled; the second call must not
  // complete the future again.
  layer->dismiss();
  runDeferredDeletes();
  EXPECT_TRUE(layer.isNull());
  settle();
  EXPECT_EQ(completions, 1);
}

TEST_F(SideSheetTest, DestroyingTheWindowCompletesTheWait) {
  auto* window = new QWidget;
  window->resize(400, 300);
  auto* panel = new QWidget;
  panel->setFixedWidth(100);
  auto* layer = new SideSheetLayer(window, panel, QStringLiteral("x"));
  // The future is taken before the deletion and shares the promise's state, so it can be asked
  // after the layer is gone. The window is never shown, so this also covers a layer that never
  // became visible.
  const SharedFuture<> closed = layer->closed();
  delete window;
  EXPECT_TRUE(closed.isDone());
}

}  // namespace
}  // namespace norvalet::ui
