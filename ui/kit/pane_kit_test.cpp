/*
 * Checks the pane widgets through their public interface, with simulated key and mouse events for
 * the search field. There the test plays the owner: it collects the reported changes and calls
 * setQuery itself. The other cases check fixed sizes, accessible names, the disabled state and
 * that markup stays literal.
 */
#include "ui/kit/pane_kit.h"

#include <gtest/gtest.h>

#include <QTest>

#include "ui/design/plain_text.h"

namespace norvalet::ui {
namespace {

TEST(PaneSearchFieldTest, EditsReportAndTheOwnersQueryWins) {
  ASSERT_TRUE(AppIconGlyphs::load());
  std::vector<QString> changes;
  PaneSearchField field(
      QStringLiteral("ab"), [&](const QString& t) { changes.push_back(t); },
      QStringLiteral("搜索"));
  // isVisible on a child is true only once its window is shown.
  field.show();
  EXPECT_EQ(field.input()->text(), "ab");
  EXPECT_TRUE(field.clearButton()->isVisible());
  // The cursor stands at the end of the preset text, so typing c gives abc.
  QTest::keyClicks(field.input(), "c");
  EXPECT_EQ(changes, std::vector<QString>{"abc"});
  field.setQuery(QStringLiteral("abc"));
  QTest::mouseClick(field.clearButton(), Qt::LeftButton);
  EXPECT_EQ(changes.back(), "");
  EXPECT_EQ(field.input()->text(), "");
  // The owner clears the query elsewhere: empty input, no clear button.
  field.setQuery(QStringLiteral("x"));
  // The clear button follows setQuery, not the input: the click above emptied the input but left
  // the button to the owner.
  field.setQuery(QString());
  EXPECT_EQ(field.input()->text(), "");
  EXPECT_FALSE(field.clearButton()->isVisible());
  EXPECT_EQ(field.clearButton()->accessibleName(), "清除");
  EXPECT_EQ(field.height(), 26);
}

TEST(PaneKitTest, PendingActionIsADisabledButtonWithItsLabel) {
  PendingAction action(AppIcon::phone, QStringLiteral("语音通话"), 20);
  EXPECT_FALSE(action.isEnabled());
  EXPECT_EQ(action.accessibleName(), "语音通话");
  EXPECT_EQ(action.size(), QSize(20, 20));
  EXPECT_TRUE(action.toolTip().contains(QStringLiteral("语音通话（等 IPC 通道接上后开放）")));
}

TEST(PaneKitTest, TitlesAndTooltipsShowMarkupLiterally) {
  const QString hostile = QStringLiteral("<b>x</b><img src=\"/tmp/never.png\">");
  PaneTitle title(hostile);
  title.resize(40, 20);
  EXPECT_EQ(title.textFormat(), Qt::PlainText);
  EXPECT_EQ(title.title(), hostile);
  // The escaped tooltip holds no tag of its own text.
  const QString tip = plainTooltip(hostile);
  EXPECT_FALSE(tip.contains(QStringLiteral("<b>")));
  EXPECT_FALSE(tip.contains(QStringLiteral("<img")));
  EXPECT_TRUE(tip.contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt;")));
  EXPECT_TRUE(Qt::mightBeRichText(tip)) << "shown as a paragraph of escaped text";
  // The header takes over the bare widget through its layout and deletes it with itself.
  EXPECT_EQ(PaneHeader(new QWidget, 16, std::nullopt).height(), 48);
  EXPECT_EQ(EmptyPanePlaceholder(QStringLiteral("未选择会话")).accessibleName(), "未选择会话");
}

}  // namespace
}  // namespace norvalet::ui
