#include "ui/shell/resizable_pane.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include "testing/ui/qt_wait.h"
#include "ui/app/preferences.h"
#include "ui/async/shared_future.h"
#include "ui/shell/pane_window.h"

namespace norvalet::ui {
namespace {

// Answers each request only when the test says so, and counts how many are open at once.
class HeldController : public WindowManagerPaneController {
 public:
  QCoro::Task<double> ensureContentWidth(double required) override {
    requests.push_back(required);
    ++open;
    maxOpen = std::max(maxOpen, open);
    SharedPromise<double> answer;
    answers.push_back(answer);
    const double width = co_await answer.future();
    --open;
    if (width < 0) throw PaneWindowUnavailable("无法读取当前屏幕工作区");
    co_return width;
  }
  std::vector<double> requests;
  std::vector<SharedPromise<double>> answers;
  int open = 0;
  int maxOpen = 0;
};

class ResizablePaneTest : public ::testing::Test {
 protected:
  ResizablePaneTest() : m_pane(new QWidget, new QWidget, &m_root) {
    m_controller = std::make_shared<HeldController>();
    PaneWindowScope::install(&m_root, m_controller);
    m_root.resize(1000, 600);
    m_pane.resize(700, 600);
    m_root.show();
  }
  void drag(double from, double to) {
    m_pane.beginDrag(from);
    m_pane.dragTo(to);
  }

  QWidget m_root;
  ResizablePane m_pane;
  std::shared_ptr<HeldController> m_controller;
};

TEST_F(ResizablePaneTest, SplitThresholdAndStoredWidthClamp) {
  struct Case {
    int width;
    double stored;
    std::optional<int> list;
  } const cases[] = {
      {556, 295, std::nullopt}, {557, 295, 160}, {700, 1000, 303}, {700, 10, 160}, {900, 295, 295}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    ResizablePane pane(new QWidget, new QWidget, &m_root);
    pane.resize(c.width, 400);
    pane.beginDrag(0);
    pane.show();
    AppPreferences preferences(QStringLiteral("/nonexistent/preferences.json"), false);
    preferences.update([&](PreferenceValues& v) { v.listWidth = c.stored; });
    pane.setPreferences(&preferences);
    EXPECT_EQ(pane.listWidth(), c.list);
    EXPECT_EQ(pane.handle()->isVisible(), c.list.has_value());
    if (c.list) {
      EXPECT_EQ(pane.handle()->geometry().center().x() + 1, *c.list);
    }
    pane.setPreferences(nullptr);
  }
}

TEST_F(ResizablePaneTest, DragWithinTheRoomNeedsNoWindowRequest) {
  drag(300, 250);
  testing::settle();
  EXPECT_EQ(m_pane.listWidth(), 245);
  drag(245, 0);  // never narrower than 160
  testing::settle();
  EXPECT_EQ(m_pane.listWidth(), 160);
  EXPECT_TRUE(m_controller->requests.empty());
}

TEST_F(ResizablePaneTest, FastDragKeepsOneWindowRequestAndAppliesTheLatestWish) {
  m_pane.beginDrag(295);
  m_pane.dragTo(395);  // 395 + 397 > 700: the window is asked to grow
  m_pane.dragTo(415);
  m_pane.dragTo(435);
  testing::settle();
  ASSERT_EQ(m_controller->requests.size(), 1u);
  EXPECT_EQ(m_controller->requests[0], 395 + 61 + 397);
  // The window grew; the pane now has the room.
  m_pane.resize(900, 600);
  m_controller->answers[0].complete(900 + 61);
  testing::settle();
  // The newer wish (435) won over 395; the grown pane has room for it without asking again.
  EXPECT_EQ(m_controller->requests.size(), 1u);
  EXPECT_EQ(m_controller->maxOpen, 1);
  EXPECT_EQ(m_pane.listWidth(), 435);
}

TEST_F(ResizablePaneTest, WithoutTheWindowTheDividerStopsAtTheRoomItHas) {
  drag(295, 800);
  testing::settle();
  ASSERT_EQ(m_controller->answers.size(), 1u);
  m_controller->answers[0].complete(-1);  // unavailable
  testing::settle();
  EXPECT_EQ(m_pane.listWidth(), 700 - 397);
  EXPECT_EQ(m_controller->open, 0);
}

TEST_F(ResizablePaneTest, PaneGoneDuringTheRequestDropsTheAnswer) {
  auto* pane = new ResizablePane(new QWidget, new QWidget, &m_root);
  pane->resize(700, 600);
  pane->show();
  pane->beginDrag(295);
  pane->dragTo(800);
  testing::settle();
  ASSERT_EQ(m_controller->answers.size(), 1u);
  delete pane;
  m_controller->answers[0].complete(1500);
  testing::settle();  // nothing to apply, and no crash
  SUCCEED();
}

}  // namespace
}  // namespace norvalet::ui
