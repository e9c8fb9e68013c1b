/*
 * Checks that CachedSections builds a section once, keeps its widget and text while another
 * section covers it, moves focus out of it and rebuilds visited sections when the dependencies
 * change. The fixture's builder counts builds per section and returns a line edit, whose text and
 * focus stand for the kept state. A separate test covers StableContent, which swaps its content
 * only when the describing value changes.
 */
#include "ui/shell/view_caching.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <map>

namespace norvalet::ui {
namespace {

enum class Section { chats, contacts, favorites };
using Deps = std::pair<bool, bool>;  // narrow, list requested

class CachedSectionsTest : public ::testing::Test {
 protected:
  CachedSectionsTest()
      : m_sections(Section::chats, Deps{false, false}, [this](Section key) {
          // This already runs during construction of m_sections, because the constructor shows the
          // first section.
          ++m_builds[key];
          return new QLineEdit;
        }) {
    m_sections.resize(400, 300);
    m_sections.show();
  }
  // The cast holds because the builder makes nothing but line edits. A section not yet visited
  // gives null.
  QLineEdit* edit(Section key) { return static_cast<QLineEdit*>(m_sections.viewOf(key)); }

  // Must stay declared before m_sections, whose constructor calls the builder and so writes to
  // this map.
  std::map<Section, int> m_builds;
  CachedSections<Section, Deps> m_sections;
};

TEST_F(CachedSectionsTest, RevisitingASectionKeepsItsViewAndState) {
  edit(Section::chats)->setText("draft");
  m_sections.update(Section::contacts, {false, false});
  QLineEdit* contacts = edit(Section::contacts);
  m_sections.update(Section::chats, {false, false});
  // Repeats the current section with equal dependencies, which takes the early return in update.
  m_sections.update(Section::chats, {false, false});
  EXPECT_EQ(m_builds[Section::chats], 1);
  EXPECT_EQ(m_builds[Section::contacts], 1);
  EXPECT_EQ(edit(Section::chats)->text(), "draft");
  EXPECT_EQ(edit(Section::contacts), contacts) << "the covered section stays alive";
  EXPECT_TRUE(edit(Section::chats)->isVisible());
  EXPECT_FALSE(contacts->isVisible());
  EXPECT_EQ(m_sections.keptKeys(), (std::vector<Section>{Section::chats, Section::contacts}));
}

TEST_F(CachedSectionsTest, FocusLeavesTheCoveredSection) {
  m_sections.activateWindow();
  // hasFocus is true only in an active window, so the checks below would mean nothing without this
  // wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&m_sections));
  edit(Section::chats)->setFocus();
  ASSERT_TRUE(edit(Section::chats)->hasFocus());
  m_sections.update(Section::contacts, {false, false});
  EXPECT_FALSE(edit(Section::chats)->hasFocus());
  EXPECT_NE(QApplication::focusWidget(), edit(Section::chats));
  // Typing now reaches whatever has focus, never the covered field.
  QTest::keyClicks(QApplication::focusWidget() ? QApplication::focusWidget() : &m_sections, "x");
  EXPECT_EQ(edit(Section::chats)->text(), "");
  // The covered section's container is disabled, so even a direct request for focus is refused.
  edit(Section::chats)->setFocus();
  EXPECT_FALSE(edit(Section::chats)->hasFocus());
}

TEST_F(CachedSectionsTest, ChangedDependenciesRebuildEveryVisitedSection) {
  m_sections.update(Section::contacts, {false, false});
  m_sections.update(Section::contacts, {true, false});
  // One build on the first visit plus one for the new dependencies makes 2, for the covered
  // section as well as the current one.
  EXPECT_EQ(m_builds[Section::chats], 2);
  EXPECT_EQ(m_builds[Section::contacts], 2);
  EXPECT_EQ(m_builds[Section::favorites], 0);
  EXPECT_TRUE(edit(Section::contacts)->isVisible());
  m_sections.update(Section::favorites, {true, false});
  m_sections.update(Section::chats, {true, false});
  // Chats was already rebuilt for {true, false} while covered, so returning to it builds nothing.
  EXPECT_EQ(m_builds[Section::chats], 2);
}

TEST(StableContentTest, EqualValueKeepsTheFirstContent) {
  StableContent<int, std::string> stable;
  EXPECT_EQ(stable.build(1, "first"), "first");
  EXPECT_EQ(stable.build(1, "second"), "first");
  EXPECT_EQ(stable.build(2, "third"), "third");
  int made = 0;
  // 2 is still the remembered value, so the lambda does not run and made stays 0. The call with 3
  // runs it once and yields "1".
  EXPECT_EQ(stable.buildWith(2, [&] { return std::string(std::to_string(++made)); }), "third");
  EXPECT_EQ(stable.buildWith(3, [&] { return std::string(std::to_string(++made)); }), "1");
  EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace norvalet::ui
