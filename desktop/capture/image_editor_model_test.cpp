/*
 * Drives an ImageEditorModel with no window at all, through the same calls a window would make.
 * Each test but the last starts from one fixed edit, sends presses, moves, keys and command ids,
 * then reads back the marks, the selection and the EditorRequest answers. Coordinates are window
 * positions, not image positions, so the image's corner is (100, 50). The last test checks only
 * the mapping from menu ids to command ids.
 */
#include "desktop/capture/image_editor_model.h"

#include <gtest/gtest.h>

#include <Qt>

namespace norvalet::desktop {
namespace {

// An image shown at (100, 50), 400 by 300, in an 800 by 500 window.
ImageEditorModel editing() {
  ImageEditorModel model;
  // Half the font size per character and one font size high, so note bounds can be worked out
  // without real fonts: "hi" at 24 pixels measures 24 by 24.
  model.measureText = [](const QString& text, qreal pixels) {
    return QSizeF(text.size() * pixels / 2, pixels);
  };
  model.startEdit(QRectF(100, 50, 400, 300), QSizeF(800, 500));
  return model;
}

// Shift goes with the move alone, so any snapping has to be settled before the release.
void drag(ImageEditorModel& model, QPointF from, QPointF to, bool shift = false) {
  model.pointerDown(from);
  model.pointerMove(to, shift);
  model.pointerUp();
}

TEST(ImageEditorModel, DrawsWithTheToolAndDropsAClick) {
  ImageEditorModel model = editing();
  EXPECT_EQ(model.tool(), kToolSelect);
  model.key(Qt::Key_R, false, false);
  // The drag is 10 wide but only 0.5 high; the long side is enough to keep the mark.
  drag(model, {150, 100}, {160, 100.5});  // shorter than 2 nowhere: kept
  model.pointerDown({200, 200});
  model.pointerUp();  // a click: dropped, no step
  ASSERT_EQ(model.annotations().size(), 1u);
  EXPECT_EQ(model.annotations()[0].kind, AnnotationKind::Rectangle);
  model.key(Qt::Key_P, false, false);
  model.pointerDown({300, 300});
  model.pointerUp();  // a pen dot stays
  ASSERT_EQ(model.annotations().size(), 2u);
  // The flags after the key are ctrl, then shift. The count goes 2, 1 by undo, 2 by Ctrl+Shift+Z,
  // 1 again, and 2 by Ctrl+Y.
  model.key(Qt::Key_Z, true, false);
  EXPECT_EQ(model.annotations().size(), 1u);
  model.key(Qt::Key_Z, true, true);
  EXPECT_EQ(model.annotations().size(), 2u);
  model.key(Qt::Key_Z, true, false);
  model.key(Qt::Key_Y, true, false);
  EXPECT_EQ(model.annotations().size(), 2u);
}

TEST(ImageEditorModel, PressesOutsideTheImageAreIgnored) {
  ImageEditorModel model = editing();
  model.setTool(2);
  // The image covers x from 100 up to 500 and y from 50 up to 350. The far edges are outside,
  // while the corner (100, 50) pressed below is inside.
  for (QPointF p : {QPointF(99, 100), QPointF(500, 100), QPointF(200, 350), QPointF(200, 49)}) {
    model.pointerDown(p);
    EXPECT_FALSE(model.dragging()) << p.x() << "," << p.y();
  }
  model.pointerDown({100, 50});
  EXPECT_TRUE(model.dragging());
}

TEST(ImageEditorModel, ShiftSnapsAnArrowAndSquaresAMosaic) {
  ImageEditorModel model = editing();
  model.setTool(5);
  drag(model, {200, 200}, {200 + 100 * std::cos(0.3491), 200 + 100 * std::sin(0.3491)}, true);
  EXPECT_NEAR(model.annotations().back().end.y(), 200, 1e-9) << "20 degrees snaps to 0";
  model.setTool(9);
  // The drag is 40 by 10; the longer side is used for both, which gives (240, 240).
  drag(model, {200, 200}, {240, 210}, true);
  EXPECT_EQ(model.annotations().back().end, QPointF(240, 240));
}

TEST(ImageEditorModel, SelectPicksColourAndWidthThenRecolours) {
  ImageEditorModel model = editing();
  model.command(editor_command::kFirstColor + 3);  // blue
  model.command(editor_command::kFirstWidth + 2);  // 8
  model.setTool(4);
  drag(model, {150, 100}, {250, 100});
  // With no mark picked these change only what the next mark gets, so the drawn line stays blue
  // and 8 wide.
  model.command(editor_command::kFirstColor);  // red, no mark picked
  model.command(editor_command::kFirstWidth);  // 2
  model.setTool(kToolSelect);
  // The line runs along y 100 and is 8 wide, so a press 2 below its centre still lands on the
  // stroke.
  model.pointerDown({200, 102});
  model.pointerUp();
  EXPECT_EQ(model.picked(), 0);
  EXPECT_EQ(model.color(), 0xFF1E78F5u);
  EXPECT_EQ(model.width(), 8);
  model.command(editor_command::kFirstColor + 1);  // yellow: one step
  EXPECT_EQ(model.annotations()[0].color, 0xFFFFD21Eu);
  model.undo();
  EXPECT_EQ(model.annotations()[0].color, 0xFF1E78F5u);
}

TEST(ImageEditorModel, BracketsClampTheWidth) {
  ImageEditorModel model = editing();
  for (int i = 0; i < 40; ++i) model.key(Qt::Key_BracketRight, false, false);
  EXPECT_EQ(model.width(), 32);
  for (int i = 0; i < 40; ++i) model.key(Qt::Key_BracketLeft, false, false);
  EXPECT_EQ(model.width(), 1);
}

TEST(ImageEditorModel, NotesCommitAndDiscard) {
  ImageEditorModel model = editing();
  model.setTool(kToolNote);
  model.pointerDown({200, 100});
  ASSERT_TRUE(model.noteOpen());
  // From x 200 to the image's right edge at 500.
  EXPECT_EQ(model.noteFieldWidth(), 300);
  model.setNoteText("hi");
  // Return is used up by the open note: it commits the text and does not finish the edit.
  EXPECT_EQ(model.key(Qt::Key_Return, false, false), EditorRequest::None) << "not done";
  ASSERT_EQ(model.annotations().size(), 1u);
  EXPECT_EQ(model.annotations()[0].end, QPointF(200 + 24 + 8, 100 + 24 + 8));
  model.pointerDown({300, 100});
  model.setNoteText("dropped");
  EXPECT_EQ(model.key(Qt::Key_Escape, false, false), EditorRequest::None);
  EXPECT_FALSE(model.noteOpen());
  EXPECT_EQ(model.annotations().size(), 1u);
  EXPECT_EQ(model.key(Qt::Key_Escape, false, false), EditorRequest::Cancel);
  // A press elsewhere commits an open note first.
  model.pointerDown({300, 200});
  model.setNoteText("kept");
  // Changing the tool commits the open note as well, which makes the second mark.
  model.setTool(2);
  EXPECT_EQ(model.annotations().size(), 2u);
}

TEST(ImageEditorModel, CropClickTakesTheImageAndRightPressesClearThenCancel) {
  ImageEditorModel model = editing();
  EXPECT_FALSE(model.regionExists());
  model.setTool(kToolRegion);
  model.pointerDown({200, 200});
  model.pointerUp();
  EXPECT_EQ(model.selection(), QRectF(100, 50, 400, 300));
  // The region is already as large as the image, so a move by (100, 80) has no room and leaves it
  // in place.
  drag(model, {150, 100}, {250, 180});  // inside the region: moves it
  EXPECT_EQ(model.selection(), QRectF(100, 50, 400, 300)) << "clamped to the image";
  // With shift an arrow key moves by 10, from 100 to 90.
  model.key(Qt::Key_Left, false, true);
  EXPECT_EQ(model.selection().x(), 90) << "arrow keys may move it off the image";
  EXPECT_EQ(model.rightPress(), EditorRequest::None);
  EXPECT_FALSE(model.regionExists());
  EXPECT_EQ(model.rightPress(), EditorRequest::Cancel);
}

TEST(ImageEditorModel, EscapeDuringADragRestores) {
  ImageEditorModel model = editing();
  model.setTool(2);
  model.pointerDown({150, 100});
  model.pointerMove({250, 200}, false);
  EXPECT_EQ(model.key(Qt::Key_Escape, false, false), EditorRequest::None);
  EXPECT_FALSE(model.dragging());
  EXPECT_TRUE(model.annotations().empty());
  EXPECT_FALSE(model.canUndo());
}

TEST(ImageEditorModel, ARefitMovesMarksSelectionAndHistory) {
  ImageEditorModel model = editing();
  model.setTool(4);
  drag(model, {100, 50}, {300, 150});
  // The new rectangle is half the old one at the origin, so a point maps to ((x - 100) / 2, (y -
  // 50) / 2): (300, 150) becomes (100, 50).
  model.refit(QRectF(0, 0, 200, 150), QSizeF(400, 300));
  const Annotation& line = model.annotations()[0];
  EXPECT_EQ(line.start, QPointF(0, 0));
  EXPECT_EQ(line.end, QPointF(100, 50));
  EXPECT_EQ(line.width, 2);
  EXPECT_EQ(model.selection(), QRectF(0, 0, 200, 150));
  model.undo();
  EXPECT_TRUE(model.annotations().empty());
  EXPECT_EQ(model.selection(), QRectF(0, 0, 200, 150)) << "the kept steps were mapped too";
}

TEST(ImageEditorModel, MoreToolsMapping) {
  // Items in the 300s become commands in the 100s; an id that is not in the menu gives 0, meaning
  // no command.
  const std::vector<std::pair<int, int>> cases = {{300, 101}, {304, 104}, {307, 107}, {308, 108},
                                                  {310, 110}, {313, 113}, {314, 114}, {318, 118},
                                                  {323, 123}, {326, 126}, {301, 0},   {327, 0}};
  for (const auto& [item, command] : cases) EXPECT_EQ(moreToolsCommand(item), command) << item;
}

}  // namespace
}  // namespace norvalet::desktop
