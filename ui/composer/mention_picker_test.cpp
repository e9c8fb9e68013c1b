/*
 * Checks the mention text rules on fixed strings, then drives the candidate panel in a shown
 * window. The text tests follow a mention from the query at the caret, through matching members
 * and inserting one, to dropping it once its name no longer stands whole in the text. The panel
 * test puts eight rows in a list that shows seven, so moving the highlight must scroll, and ends
 * with a click that reaches the pick callback.
 */
#include "ui/composer/mention_picker.h"

#include <gtest/gtest.h>

#include <QTest>

#include "testing/ui/accessibility_walk.h"
#include "testing/ui/qt_wait.h"

namespace norvalet::ui {
namespace {

GroupMember member(QString id, QString name, std::optional<qint64> left = std::nullopt) {
  GroupMember m;
  m.userId = std::move(id);
  m.displayName = std::move(name);
  m.leftEpoch = left;
  return m;
}

TEST(MentionQueryTest, TheQueryRunsFromTheLastAtToTheCaretWithoutWhiteSpace) {
  // The caret sits before the character at its offset: in "hi @Li" the "@" is at 3 and caret 6 is
  // the end. In "@Li", caret 0 is still in front of the "@" and caret 4 lies past the three
  // characters, so neither gives a query.
  const struct {
    QString text;
    int caret;
    std::optional<MentionQuery> query;
  } cases[] = {
      {"hi @Li", 6, MentionQuery{3, "Li"}},
      {"hi @Li Wei", 10, std::nullopt},
      {"a@", 2, MentionQuery{1, ""}},
      {"mail@x", 6, MentionQuery{4, "x"}},
      {"@Li", 0, std::nullopt},
      {"@Li", 4, std::nullopt},
      {"no at", 5, std::nullopt},
      {"@a @b", 3, std::nullopt},
      {"@a\n@b", 5, MentionQuery{3, "b"}},
      {"x @Li", 4, MentionQuery{2, "L"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(activeMentionQuery(c.text, c.caret), c.query) << c.text.toStdString() << " " << c.caret;
}

TEST(MentionQueryTest, CandidatesLeaveOutTheLeftAndTheUserAndMatchIgnoringCase) {
  const QVector<GroupMember> members = {member("u1", "Li Wei"), member("me", "Lina"),
                                        member("u2", "Old Li", 17), member("u3", "Bob"),
                                        member("u4", "ALICE")};
  auto names = [](const QVector<GroupMember>& list) {
    QStringList out;
    for (const auto& m : list) out << m.displayName;
    return out;
  };
  EXPECT_EQ(names(filterMentionCandidates(members, "", "me")), (QStringList{"Li Wei", "Bob", "ALICE"}));
  // "li" is found inside "ALICE" too: a match may start anywhere in the name.
  EXPECT_EQ(names(filterMentionCandidates(members, "li", "me")), (QStringList{"Li Wei", "ALICE"}));
  EXPECT_EQ(names(filterMentionCandidates(members, "li", "")), (QStringList{"Li Wei", "Lina", "ALICE"}));
}

TEST(MentionQueryTest, APickReplacesTheQueryAndOnlyIntactMentionsAreKept) {
  const auto inserted = insertMention("hi @li", MentionQuery{3, "li"}, member("u1", "Li Wei"));
  EXPECT_EQ(inserted.newText, "hi @Li Wei ");
  EXPECT_EQ(inserted.caret, 11);
  // The space added after the name meets the one already in the text, hence two before "c". The
  // caret, 2 + 4 = 6, falls between them.
  const auto middle = insertMention("a @b c", MentionQuery{2, "b"}, member("u1", "Bo"));
  EXPECT_EQ(middle.newText, "a @Bo  c");
  EXPECT_EQ(middle.caret, 6);

  const QHash<QString, QString> names = {{"u1", "Li Wei"}, {"u2", "Bob"}};
  EXPECT_EQ(retainMentions({"u1", "u2"}, names, "hi @Li Wei and @Bob "), (QSet<QString>{"u1", "u2"}));
  EXPECT_EQ(retainMentions({"u1", "u2"}, names, "hi @Li We and @Bob "), QSet<QString>{"u2"});
  // u3 has no name in the map, so its id goes although "@Carol " is in the text.
  EXPECT_EQ(retainMentions({"u3"}, names, "@Carol "), QSet<QString>{});
  EXPECT_EQ(retainMentions({}, names, "@Bob "), QSet<QString>{}) << "typing by hand adds nobody";
}

TEST(MentionPanelTest, EightCandidatesScrollTheHighlightIntoViewAndAClickPicks) {
  QVector<GroupMember> members;
  for (int i = 0; i < 8; ++i) members << member(QStringLiteral("u%1").arg(i), QStringLiteral("Member %1").arg(i));
  // Declared before the window, which owns the panel, so that it outlives the callback that writes
  // to it.
  std::optional<QString> picked;
  QWidget window;
  auto* panel = new MentionPickerPanel(members, 0, [&](const GroupMember& m) { picked = m.userId; },
                                       &window);
  window.resize(300, 400);
  window.show();
  testing::settle();
  EXPECT_EQ(MentionPickerPanel::heightFor(3), 3 * 32 + 8 + 6);
  EXPECT_EQ(MentionPickerPanel::heightFor(8), 7 * 32 + 8 + 6);
  EXPECT_EQ(panel->height(), MentionPickerPanel::heightFor(8));
  EXPECT_EQ(panel->width(), 170);
  EXPECT_EQ(panel->scrollOffset(), 0);
  // Eight rows take 256 pixels and seven show 224, so the last one needs a scroll of 32.
  panel->setHighlighted(7);
  EXPECT_EQ(panel->scrollOffset(), 32) << "the eighth row's bottom at the visible bottom";
  panel->setHighlighted(0);
  EXPECT_EQ(panel->scrollOffset(), 0);
  EXPECT_TRUE(testing::accessibilityFaults(&window).isEmpty())
      << testing::accessibilityFaults(&window).join("\n").toStdString();
  EXPECT_TRUE(testing::accessibleNames(&window).contains("Member 3"));
  // The list is back at offset 0, and y 16 is the middle of a 32 pixel row, so the click lands
  // well inside the third row.
  QTest::mouseClick(panel->rows()[2], Qt::LeftButton, {}, QPoint(60, 16));
  EXPECT_EQ(picked, "u2");
}

}  // namespace
}  // namespace norvalet::ui
