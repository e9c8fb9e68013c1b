/*
 * Drives a real ComposerEditor bound to a RichComposerController with synthetic keys, input-method
 * events, taps and context menus, then reads the outcome from the controller, from the document or
 * from rendered pixels. Content is seeded through the controller, so a test also depends on the
 * editor laying that value back into its document. Tests that measure positions resize and show
 * the window first, because caret rectangles need a finished layout. Images whose file is not
 * loaded are expected in a 200 x 150 box, and the pixel offsets below rest on that.
 */
#include "ui/composer/composer_editor.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

#include "testing/ui/png_test_util.h"
#include "testing/ui/qt_wait.h"
#include "ui/composer/composer_test_text.h"

namespace norvalet::ui {
namespace {

using composer_test::kObj;

// Members are built in this order and destroyed in reverse: the editor keeps a raw pointer to the
// controller and the spy watches the editor, so the controller has to come first and the spy last.
struct Editor {
  RichComposerController controller;
  ComposerEditor editor{&controller};
  QSignalSpy sends{&editor, &ComposerEditor::sendRequested};

  Editor() {
    // With sending allowed throughout, a missing sendRequested in a test comes from the key or the
    // composition and not from this check.
    editor.setCanSend([] { return true; });
  }
};

// The image path of the object at `offset` of the document, empty when there is none.
QString objectPathAt(QTextDocument* document, int offset) {
  QTextCursor cursor(document);
  // QTextCursor::charFormat() describes the character before the cursor, so the object at offset 3
  // is read from position 4.
  cursor.setPosition(offset + 1);
  const QTextCharFormat format = cursor.charFormat();
  if (format.objectType() != ComposerEditor::kImageObjectType) return {};
  return format.property(ComposerEditor::kImagePathProperty).toString();
}

TEST(ComposerEditorTest, ImagesAreInlineObjectsAndFollowTyping) {
  Editor e;
  e.controller.restore(ComposerFragment("abc" + kObj, {{3, "/p.png"}}));
  EXPECT_EQ(objectPathAt(e.editor.document(), 3), QString("/p.png"));
  QTextCursor cursor = e.editor.textCursor();
  // Typing has to happen in front of the image for its binding to move: two characters at position
  // 0 shift offset 3 to 5.
  cursor.setPosition(0);
  e.editor.setTextCursor(cursor);
  QTest::keyClicks(&e.editor, "xy");
  EXPECT_EQ(e.controller.value().text, "xyabc" + kObj);
  EXPECT_EQ(e.controller.images(), (QMap<int, QString>{{5, "/p.png"}}));
  EXPECT_EQ(e.controller.fragment().draftText(), QString::fromUtf16(u"xyabc[图片]"));
}

TEST(ComposerEditorTest, APreeditChangesNothingAndBlocksEnter) {
  Editor e;
  e.controller.restore(ComposerFragment("hi", {}));
  QInputMethodEvent preedit(QStringLiteral("ni"), {});
  QCoreApplication::sendEvent(&e.editor, &preedit);
  EXPECT_EQ(e.controller.value().text, QString("hi"));
  // The composing range has the length of the preedit, 2 for "ni", although the text is still "hi"
  // and holds none of it.
  EXPECT_EQ(e.controller.value().composingEnd - e.controller.value().composingStart, 2);
  // Enter belongs to the input method while a composition is open, so the press must not send a
  // half-typed message.
  QTest::keyClick(&e.editor, Qt::Key_Return);
  EXPECT_EQ(e.sends.count(), 0);

  // An event without preedit text ends the composition, and its commit string enters the text.
  // Only then does the composing start return to -1 and Enter send again.
  QInputMethodEvent commit;
  commit.setCommitString(QString::fromUtf16(u"你"));
  QCoreApplication::sendEvent(&e.editor, &commit);
  EXPECT_EQ(e.controller.value().text, QString::fromUtf16(u"hi你"));
  EXPECT_EQ(e.controller.value().composingStart, -1);
  QTest::keyClick(&e.editor, Qt::Key_Return);
  EXPECT_EQ(e.sends.count(), 1);
}

TEST(ComposerEditorTest, SendKeyAgainstLineBreaks) {
  const struct {
    const char* what;
    MessageSendKey sendKey;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool sends;
  } cases[] = {
      {"Enter", MessageSendKey::enterKey, Qt::Key_Return, Qt::NoModifier, true},
      {"keypad Enter", MessageSendKey::enterKey, Qt::Key_Enter, Qt::KeypadModifier, true},
      {"Shift+Enter", MessageSendKey::enterKey, Qt::Key_Return, Qt::ShiftModifier, false},
      {"Enter with Ctrl+Enter as send key", MessageSendKey::modEnter, Qt::Key_Return,
       Qt::NoModifier, false},
      {"Ctrl+Enter with Ctrl+Enter as send key", MessageSendKey::modEnter, Qt::Key_Return,
       Qt::ControlModifier, true},
  };
  for (const auto& c : cases) {
    // A fresh editor for each case keeps the spy's count and the text from carrying over into the
    // next one.
    Editor e;
    e.editor.setSendKey(c.sendKey);
    e.controller.restore(ComposerFragment("hi", {}));
    QTest::keyClick(&e.editor, c.key, c.modifiers);
    EXPECT_EQ(e.sends.count(), c.sends ? 1 : 0) << c.what;
    // The text shows where the key went: a sending key leaves "hi" untouched, any other becomes a
    // line break. The break lands after "hi" because restoring leaves the caret at the end.
    EXPECT_EQ(e.controller.value().text, c.sends ? QString("hi") : QString("hi\n")) << c.what;
  }
}

TEST(ComposerEditorTest, RightClickOpensTheImageMenuOverAnImageOnly) {
  Editor e;
  e.editor.resize(600, 400);
  e.editor.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&e.editor));
  e.controller.restore(ComposerFragment("ab" + kObj, {{2, "/p.png"}}));
  QList<int> menus;
  e.editor.setOnImageMenu([&](int offset, QPoint) { menus.append(offset); });
  QTextCursor before(e.editor.document());
  // Position 2 lies just before the image, so this caret rectangle gives the image's left edge and
  // the bottom of its line.
  before.setPosition(2);
  const QRect caret = e.editor.cursorRect(before);
  // Inside the 200 x 150 box, then over the text, then outside the editor.
  const QPoint overImage(caret.left() + 100, caret.bottom() - 75);
  EXPECT_TRUE(e.editor.handleSecondaryTap(overImage, QPoint()));
  EXPECT_EQ(menus, QList<int>{2});
  EXPECT_EQ(e.controller.value().selectionStart, 2);
  EXPECT_EQ(e.controller.value().selectionEnd, 3);

  QTextCursor start(e.editor.document());
  start.setPosition(0);
  // Drops the selection 2 to 3 left by the first tap; otherwise the final selectionStart of 0
  // could not show that a tap over text selects nothing.
  e.editor.setTextCursor(start);
  const QRect first = e.editor.cursorRect(start);
  EXPECT_FALSE(e.editor.handleSecondaryTap(first.center() + QPoint(2, 0), QPoint()));
  EXPECT_FALSE(e.editor.handleSecondaryTap(QPoint(-5, -5), QPoint()));
  EXPECT_EQ(menus.size(), 1);
  EXPECT_EQ(e.controller.value().selectionStart, 0);
}

TEST(ComposerEditorTest, TheCaretBarIsTheLinesBesideTextAndTheImagesBesideAnImage) {
  Editor e;
  e.editor.resize(600, 400);
  e.editor.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&e.editor));
  e.controller.restore(ComposerFragment("ab" + kObj, {{2, "/p.png"}}));
  QTextCursor at(e.editor.document());
  at.setPosition(2);
  const QRect beforeImage = e.editor.cursorRect(at);
  const struct {
    int caret;
    double left, height;
  } cases[] = {
      {2, double(beforeImage.left()), 150},            // before the image: its left edge
      {3, double(beforeImage.left()) + 200 - 2, 150},  // after it: just inside its right edge
  };
  for (const auto& c : cases) {
    // The caret is moved through the controller, so the bar is also checked to follow a value that
    // did not come from the editor.
    e.controller.setValue(ComposerValue::collapsed("ab" + kObj, c.caret));
    const QRectF bar = e.editor.caretBar();
    EXPECT_EQ(bar.width(), 2) << c.caret;
    EXPECT_EQ(bar.left(), c.left) << c.caret;
    EXPECT_EQ(bar.height(), c.height) << c.caret;
    // QRect::bottom() is top + height - 1 while QRectF::bottom() is top + height, hence the 1
    // added to the integer rectangle.
    EXPECT_EQ(bar.bottom(), beforeImage.bottom() + 1) << c.caret;
  }
  // Offset 1 falls between "a" and "b" and touches no image, so the bar drops back to the height
  // of the line.
  e.controller.setValue(ComposerValue::collapsed("ab" + kObj, 1));
  const QRectF beside = e.editor.caretBar();
  EXPECT_EQ(beside.width(), 2);
  EXPECT_EQ(beside.height(), e.editor.cursorRect().height()) << "a line's height beside text";
  EXPECT_EQ(e.editor.font().pixelSize(), 14);
}

// The accessible objects under `node` with that name, depth first.
QList<QRect> namedRects(QAccessibleInterface* node, const QString& name) {
  QList<QRect> found;
  // Lets the recursion pass on a null child without checking it first.
  if (!node) return found;
  if (node->text(QAccessible::Name) == name) found << node->rect();
  for (int i = 0; i < node->childCount(); ++i) found << namedRects(node->child(i), name);
  return found;
}

TEST(ComposerEditorTest, ASelectedPictureIsTintedAndEachPictureIsNamedForTheScreenReader) {
  QTemporaryDir dir;
  const QString path = dir.filePath("white.png");
  ASSERT_TRUE(testing::writePng(path, {40, 40}, Qt::white));
  Editor e;
  e.editor.resize(600, 400);
  e.editor.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&e.editor));
  e.controller.restore(ComposerFragment("a" + kObj + kObj, {{1, path}, {2, path}}));
  e.controller.prepareImages(e.controller.fragment());
  // The size becomes known some time after prepareImages, so it is awaited. The 40 x 40 file is
  // shown at 200 x 200, unlike the 200 x 150 box of an image that is not loaded.
  ASSERT_TRUE(testing::waitUntil([&] { return e.controller.imageSize(path) == QSizeF(200, 200); }));
  // Lays the same content out again now that the size is known, so the points below are measured
  // against 200 x 200 boxes.
  e.controller.restore(e.controller.fragment());
  QTextCursor at(e.editor.document());
  at.setPosition(1);
  // Half a box right and half a box up from the bottom left corner is the centre of the first
  // picture. The second stands directly beside it in the 600 wide editor, one box width further
  // on.
  const QPoint first = e.editor.cursorRect(at).bottomLeft() + QPoint(100, -100);
  const QPoint second = first + QPoint(200, 0);
  const auto colourAt = [&](QPoint p) { return e.editor.viewport()->grab().toImage().pixelColor(p); };
  e.controller.setValue({"a" + kObj + kObj, 2, 3});  // the second picture selected
  ASSERT_TRUE(testing::waitUntil([&] { return colourAt(second) != QColor(Qt::white); }));
  EXPECT_EQ(colourAt(first), QColor(Qt::white));
  const QColor tinted = colourAt(second);
  // The tint 0x6600AF69 has alpha 102 of 255, or 0.4. Over white that leaves 255 x 0.6 = 153 of
  // each channel and adds 0.4 of the tint: red 153 + 0, green 153 + 70 = 223, blue 153 + 42 = 195.
  // The margin of 2 absorbs rounding.
  EXPECT_NEAR(tinted.red(), 153, 2);
  EXPECT_NEAR(tinted.green(), 223, 2);
  EXPECT_NEAR(tinted.blue(), 195, 2);

  const auto named = [&] {
    return namedRects(QAccessible::queryAccessibleInterface(&e.editor),
                      QStringLiteral("待发送图片"));
  };
  ASSERT_TRUE(testing::waitUntil([&] { return named().size() == 2; }));
  // Accessible rectangles are in screen coordinates, so the viewport points are shifted by the
  // viewport's global origin before comparing.
  const QPoint origin = e.editor.viewport()->mapToGlobal(QPoint(0, 0));
  EXPECT_TRUE(named()[0].contains(origin + first));
  EXPECT_TRUE(named()[1].contains(origin + second));
  e.controller.restore(ComposerFragment("a" + kObj, {{1, path}}));
  EXPECT_TRUE(testing::waitUntil([&] { return named().size() == 1; }));
}

// The standard edit menu of the open context menu, once it shows.
QMenu* shownEditMenu() {
  // Stays null when no menu shows before the wait ends, so callers must check the result. With
  // several menus visible the last one listed wins, which is why each menu is closed before the
  // next is opened.
  QMenu* found = nullptr;
  testing::waitUntil([&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* menu = qobject_cast<QMenu*>(top); menu && menu->isVisible()) found = menu;
    }
    return found != nullptr;
  });
  return found;
}

TEST(ComposerEditorTest, TheEditMenusCutCopyAndPasteAreTheComposersAndImagesKeepTheirOwnMenu) {
  Editor e;
  e.editor.resize(600, 400);
  e.editor.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&e.editor));
  e.controller.restore(ComposerFragment("hello" + kObj, {{5, "/p.png"}}));
  // Selects all six characters, image included, because cut and copy are enabled only with a
  // selection.
  e.controller.setValue(ComposerValue{"hello" + kObj, 0, 6});
  QList<ComposerKeyOutcome> handled;
  e.editor.setKeyHandler([&](ComposerKeyOutcome outcome) {
    handled << outcome;
    // Answering true claims the command, so the editor makes no edit of its own and the text must
    // still be whole after cut and paste.
    return true;
  });
  const struct {
    const char* action;
    ComposerKeyOutcome outcome;
  } cases[] = {{"edit-cut", ComposerKeyOutcome::cut},
               {"edit-copy", ComposerKeyOutcome::copy},
               {"edit-paste", ComposerKeyOutcome::paste}};
  // Paste is offered while the clipboard holds something to paste.
  QGuiApplication::clipboard()->setText(QStringLiteral("x"));
  QTextCursor start(e.editor.document());
  start.setPosition(1);
  const QPoint overText = e.editor.cursorRect(start).center();
  for (const auto& c : cases) {
    handled.clear();
    QContextMenuEvent open(QContextMenuEvent::Mouse, overText,
                           e.editor.viewport()->mapToGlobal(overText));
    QCoreApplication::sendEvent(e.editor.viewport(), &open);
    QMenu* menu = shownEditMenu();
    ASSERT_NE(menu, nullptr) << c.action;
    // These are the object names Qt gives the actions of its standard text edit menu, so the
    // lookup does not depend on translated labels.
    QAction* action = menu->findChild<QAction*>(QString::fromLatin1(c.action));
    ASSERT_NE(action, nullptr) << c.action;
    ASSERT_TRUE(action->isEnabled()) << c.action;
    action->trigger();
    menu->close();
    EXPECT_EQ(handled, QList<ComposerKeyOutcome>{c.outcome}) << c.action;
    EXPECT_EQ(e.controller.value().text, "hello" + kObj) << "nothing but the composer's command";
  }
  // Over the image the image's own menu comes with the button's release, not this one.
  QTextCursor before(e.editor.document());
  before.setPosition(5);
  const QRect caret = e.editor.cursorRect(before);
  const QPoint overImage(caret.left() + 100, caret.bottom() - 75);
  QContextMenuEvent onImage(QContextMenuEvent::Mouse, overImage,
                            e.editor.viewport()->mapToGlobal(overImage));
  QCoreApplication::sendEvent(e.editor.viewport(), &onImage);
  // A menu might show only after the event has returned, so its absence is checked after settling.
  testing::settle();
  for (QWidget* top : QApplication::topLevelWidgets())
    EXPECT_FALSE(qobject_cast<QMenu*>(top) && top->isVisible());
}

}  // namespace
}  // namespace norvalet::ui
