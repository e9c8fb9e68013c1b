/*
 * Checks the mark geometry with hand-computed values, then the undo history that stores editor
 * snapshots. Many hit-test points sit on or just beside a tolerance limit, so a changed constant
 * or a < turned into <= shows up as a named case. The history test tells snapshots apart by a
 * number carried in their selection, and its steps build on each other in order.
 */
#include "desktop/capture/annotation.h"

#include <gtest/gtest.h>

#include <cmath>

#include "desktop/capture/annotation_test_util.h"
#include "desktop/capture/edit_history.h"

namespace norvalet::desktop {
namespace {

// Width is left to testMark's default; the hit-test limits below hold only for width 4.
Annotation mark(AnnotationKind kind, QPointF start, QPointF end) {
  return testMark(kind, start, end);
}

// The rectangle is drawn from its lower right corner up to the left in x and down in y, so its box
// must be normalised. The pen's start equals its end, which shows that its box comes from the
// points: x 5 to 9, y 2 to 11.
TEST(Annotation, BoundsAndOffset) {
  Annotation box = mark(AnnotationKind::Rectangle, {50, 40}, {10, 90});
  EXPECT_EQ(box.bounds(), QRectF(10, 40, 40, 50));
  Annotation pen = mark(AnnotationKind::Pen, {5, 5}, {5, 5});
  pen.points = {{5, 5}, {9, 2}, {7, 11}};
  EXPECT_EQ(pen.bounds(), QRectF(5, 2, 4, 9));
  pen.offset(10, -2);
  EXPECT_EQ(pen.start, QPointF(15, 3));
  EXPECT_EQ(pen.end, QPointF(15, 3));
  EXPECT_EQ(pen.points, (std::vector<QPointF>{{15, 3}, {19, 0}, {17, 9}}));
}

// Three of the cases are 3-4-5 triangles, so the expected distances are exact: past either end the
// nearest point is the end itself.
TEST(Annotation, DistanceToSegment) {
  EXPECT_DOUBLE_EQ(distanceToSegment({5, 3}, {0, 0}, {10, 0}), 3);
  EXPECT_DOUBLE_EQ(distanceToSegment({-3, 4}, {0, 0}, {10, 0}), 5) << "clamped to the end";
  EXPECT_DOUBLE_EQ(distanceToSegment({13, 4}, {0, 0}, {10, 0}), 5);
  EXPECT_DOUBLE_EQ(distanceToSegment({3, 4}, {0, 0}, {0, 0}), 5) << "a point";
}

TEST(Annotation, HitTestsFollowTheOutline) {
  // Width 4: tolerance 8.
  struct Case {
    const char* name;
    Annotation a;
    QPointF p;
    bool hit;
  };
  // Start and end coincide here, so a hit at (60, -7) can only come from the segment between the
  // points.
  Annotation pen = mark(AnnotationKind::Pen, {0, 0}, {0, 0});
  pen.points = {{0, 0}, {100, 0}};
  Annotation dot = mark(AnnotationKind::Pen, {0, 0}, {0, 0});
  Annotation empty = mark(AnnotationKind::Pen, {0, 0}, {0, 0});
  empty.points.clear();
  // The band reaches 8 to each side: the outer box spans 92 to 208 and the inner one 108 to 192.
  // So x 92 and 107 hit, while 150 and 208 miss.
  const Annotation rect = mark(AnnotationKind::Rectangle, {100, 100}, {200, 200});
  // The half-axes are 100 and 50, so the radial tolerance is 8 / 50 = 0.16. The box corner (105,
  // 105) lies at about 1.31 from the centre (200, 150) and misses.
  const Annotation ellipse = mark(AnnotationKind::Ellipse, {100, 100}, {300, 200});
  // The highlighter limit is 8 + 3 * 4 = 20, so 19 hits and 20 misses. The flat ellipse has no
  // height to divide by; its box at y 10 is grown to 2 to 18, which takes in y 15.
  const std::vector<Case> cases = {
      {"line near", mark(AnnotationKind::Line, {0, 0}, {100, 0}), {50, 7.9}, true},
      {"line far", mark(AnnotationKind::Line, {0, 0}, {100, 0}), {50, 8}, false},
      {"highlighter is wider", mark(AnnotationKind::Highlighter, {0, 0}, {100, 0}), {50, 19}, true},
      {"highlighter edge", mark(AnnotationKind::Highlighter, {0, 0}, {100, 0}), {50, 20}, false},
      {"pen segment", pen, {60, -7}, true},
      {"pen off", pen, {60, -9}, false},
      {"pen dot", dot, {5, 5}, true},
      {"pen without points", empty, {0, 0}, false},
      {"rectangle band outside", rect, {93, 150}, true},
      {"rectangle band inside", rect, {107, 150}, true},
      {"rectangle middle", rect, {150, 150}, false},
      {"rectangle right edge exclusive", rect, {208, 150}, false},
      {"rectangle left edge inclusive", rect, {92, 150}, true},
      {"ellipse outline", ellipse, {300, 150}, true},
      {"ellipse centre", ellipse, {200, 150}, false},
      {"ellipse box corner", ellipse, {105, 105}, false},
      {"black box middle",
       mark(AnnotationKind::BlackBox, {100, 100}, {200, 200}),
       {150, 150},
       true},
      {"flat ellipse as box", mark(AnnotationKind::Ellipse, {0, 10}, {50, 10}), {25, 15}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(hitTest(c.a, c.p), c.hit) << c.name;
}

TEST(Annotation, DiscNumbersFollowTheLargest) {
  std::vector<Annotation> list;
  EXPECT_EQ(nextDiscNumber(list), 1);
  for (const char* text : {"1", "2", "3"}) {
    Annotation disc = mark(AnnotationKind::NumberDisc, {}, {});
    disc.text = text;
    list.push_back(disc);
  }
  // Discs 1 and 3 remain. The next number follows the 3, so the gap is not filled and counting the
  // discs would give the wrong answer.
  list.erase(list.begin() + 1);
  EXPECT_EQ(nextDiscNumber(list), 4) << "after deleting 2";
  // One text fails to parse and the other parses to a negative number; neither beats the starting
  // 0, so numbering begins at 1 again.
  list[0].text = "x";
  list[1].text = "-5";
  EXPECT_EQ(nextDiscNumber(list), 1);
  list.clear();
  EXPECT_EQ(nextDiscNumber(list), 1);
}

TEST(Annotation, ShiftSnapsAnglesAndSquares) {
  const QPointF start(100, 100);
  const auto at = [&](qreal degrees, qreal length) {
    const qreal r = degrees * M_PI / 180;
    return start + QPointF(length * std::cos(r), length * std::sin(r));
  };
  // Snapping changes sides at 22.5 degrees: 30 goes up to 45 and 20 goes down to 0. The length of
  // 100 is kept, which puts the second end at x 200.
  const QPointF thirty = shiftConstrained(AnnotationKind::Arrow, start, at(30, 100));
  EXPECT_NEAR(thirty.x(), at(45, 100).x(), 1e-9);
  EXPECT_NEAR(thirty.y(), at(45, 100).y(), 1e-9);
  const QPointF twenty = shiftConstrained(AnnotationKind::Line, start, at(20, 100));
  EXPECT_NEAR(twenty.x(), 200, 1e-9);
  EXPECT_NEAR(twenty.y(), 100, 1e-9);
  EXPECT_EQ(shiftConstrained(AnnotationKind::Mosaic, start, {130, 80}), QPointF(130, 70));
  // The offset is (-10, 40), so the side is 40 and x keeps its leftward direction: 100 - 40 = 60.
  EXPECT_EQ(shiftConstrained(AnnotationKind::Rectangle, start, {90, 140}), QPointF(60, 140));
  EXPECT_EQ(shiftConstrained(AnnotationKind::Pen, start, {130, 80}), QPointF(130, 80));
}

// The number becomes the selection's x, so a returned snapshot can be identified by reading
// selection.x().
EditorSnapshot state(int n) {
  EditorSnapshot s;
  s.selection = QRectF(n, n, 10, 10);
  return s;
}

TEST(EditHistory, RecordsOnlyChangesAndKeepsAHundredSteps) {
  EditHistory history;
  // Without markChanged() between them, take() and record() leave no step behind.
  history.take(state(0));
  history.record();
  EXPECT_FALSE(history.canUndo()) << "nothing changed";

  // States 0 to 100 make 101 steps. With room for 100, state 0 drops out and undo can reach back
  // only to state 1.
  for (int i = 0; i < 101; ++i) {
    history.take(state(i));
    history.markChanged();
    history.record();
  }
  EXPECT_EQ(history.undoSteps(), 100u) << "the 101st step drops the oldest";
  // State 101 stands for what is on screen and was never taken. Each undo is given the present
  // state and returns the one before it, from 100 down to 1.
  EditorSnapshot present = state(101);
  for (int i = 100; i >= 1; --i) {
    std::optional<EditorSnapshot> back = history.undo(present);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->selection.x(), i);
    present = *back;
  }
  EXPECT_FALSE(history.undo(present)) << "state 0 is gone";

  // The last undo was given state 2 and returned state 1, so the first redo brings back 2. States
  // further on are still waiting, which is why canRedo() holds until a new step is recorded.
  std::optional<EditorSnapshot> forward = history.redo(present);
  ASSERT_TRUE(forward);
  EXPECT_EQ(forward->selection.x(), 2);
  present = *forward;
  EXPECT_TRUE(history.canRedo());
  history.take(present);
  history.markChanged();
  history.record();
  EXPECT_FALSE(history.canRedo()) << "a new step empties the redo side";
}

}  // namespace
}  // namespace norvalet::desktop
