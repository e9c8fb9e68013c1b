/*
 * Pins down which rows the contacts list holds, in what order, and which contacts a query keeps.
 * The list cases run through one table: each gives contacts, a query and the assistant flag, and
 * keys() turns the resulting rows into strings, so one comparison checks order, counts and
 * identity together. The assistant's visibility rule and the match rule have tests of their own,
 * because contactEntries takes the assistant decision as a ready-made flag.
 */
#include "ui/contacts/contact_entries.h"

#include <gtest/gtest.h>

#include "ui/contacts/contacts_test_util.h"

namespace norvalet::ui {
namespace {

using testing::testContact;

// A header row becomes its title and count, such as "星标朋友 2", so a wrong count fails the same
// comparison as a wrong order; other rows give their key().
QStringList keys(const std::vector<ContactListEntry>& entries) {
  QStringList out;
  for (const ContactListEntry& entry : entries) {
    out << (entry.kind == ContactListEntry::Kind::header
                ? QStringLiteral("%1 %2").arg(entry.title).arg(entry.count)
                : entry.key());
  }
  return out;
}

TEST(ContactEntriesTest, GroupsStarredContactsAndPlacesTheAssistant) {
  const std::vector<ContactSummary> plain{testContact("a", "Ann"), testContact("b", "Bob")};
  const std::vector<ContactSummary> twoStarred{testContact("a", "Ann", true),
                                               testContact("b", "Bob", true)};
  // Cy carries the only tag here, so the query "同" reaches c alone, through the tag 同事.
  const std::vector<ContactSummary> mixed{testContact("a", "Ann", true), testContact("b", "Bob"),
                                          testContact("c", "Cy", false, {"同事"})};
  struct Case {
    const char* what;
    std::vector<ContactSummary> contacts;
    QString query;
    bool assistant;
    QStringList expected;
  } const cases[] = {
      {"no stars: assistant first, no headers",
       plain,
       QString(),
       true,
       {"file-transfer-assistant", "contact-a", "contact-b"}},
      {"two starred, no others",
       twoStarred,
       QString(),
       true,
       {"星标朋友 2", "contact-a", "contact-b", "file-transfer-assistant"}},
      {"mixed",
       mixed,
       QString(),
       false,
       {"星标朋友 1", "contact-a", "联系人 2", "contact-b", "contact-c"}},
      {"a blank query lists everyone",
       mixed,
       QStringLiteral("  "),
       false,
       {"星标朋友 1", "contact-a", "联系人 2", "contact-b", "contact-c"}},
      {"capitals match the lower-case user name",
       plain,
       QStringLiteral("BOB"),
       false,
       {"contact-b"}},
      {"part of a tag", mixed, QStringLiteral("同"), false, {"contact-c"}},
      {"one starred match only", mixed, QStringLiteral("ann"), false, {"星标朋友 1", "contact-a"}},
      {"the assistant kept for a matching query",
       plain,
       QStringLiteral("文件"),
       true,
       {"file-transfer-assistant"}},
      {"no contacts", {}, QString(), false, {}},
  };
  for (const Case& c : cases) {
    // The trace names the failing case, since EXPECT_EQ lets the loop run on to the rest.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(keys(contactEntries(c.contacts, c.query, c.assistant)), c.expected);
  }
}

TEST(ContactEntriesTest, TheAssistantRowFollowsTheRawQuery) {
  EXPECT_TRUE(showsFileTransferAssistant(true, true, QString()));
  EXPECT_TRUE(showsFileTransferAssistant(true, true, QStringLiteral("文件")));
  EXPECT_FALSE(showsFileTransferAssistant(true, true, QStringLiteral("  ")));
  EXPECT_FALSE(showsFileTransferAssistant(true, true, QStringLiteral("bob")));
  // With an empty query, either missing condition hides the row by itself.
  EXPECT_FALSE(showsFileTransferAssistant(false, true, QString()));
  EXPECT_FALSE(showsFileTransferAssistant(true, false, QString()));
}

TEST(ContactEntriesTest, MatchesEveryTextOfAContact) {
  ContactSummary c = testContact("0123abcd", "Ann");
  c.note = QStringLiteral("大学同学");
  // The query is lower-cased to "abcd" and found at the end of the user ID; in the next line the
  // blanks around 同学 are trimmed before the note is searched.
  EXPECT_TRUE(contactMatchesQuery(c, QStringLiteral("ABCD")));
  EXPECT_TRUE(contactMatchesQuery(c, QStringLiteral(" 同学 ")));
  EXPECT_TRUE(contactMatchesQuery(c, QString()));
  EXPECT_FALSE(contactMatchesQuery(c, QStringLiteral("zz")));
}

}  // namespace
}  // namespace norvalet::ui
