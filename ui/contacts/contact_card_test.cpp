/*
 * Runs a table of inputs through normalizeContactCard(), compares each result with the canonical
 * code or with none, and then reads the ID back from that code.
 */
#include "ui/contacts/contact_card.h"

#include <gtest/gtest.h>

namespace norvalet::ui {
namespace {

TEST(ContactCardTest, NormalisesCardsAndBareUserIds) {
  const QString id = QStringLiteral("0123456789abcdef0123456789abcdef");
  // Written out instead of taken from kContactCardPrefix, so that a change to the constant makes
  // the test fail.
  const QString card = QStringLiteral("norvalet-user:1:") + id;
  struct Case {
    const char* what;
    QString input;
    // None marks an input that must be refused; the accepted rows all lead to the same code.
    std::optional<QString> card;
  } const cases[] = {
      {"bare id", id, card},
      {"bare id, mixed case, blanks around",
       QStringLiteral("  0123456789ABCDEF0123456789abcdef \n"), card},
      {"card", card, card},
      {"card with capital digits",
       QStringLiteral("norvalet-user:1:0123456789ABCDEF0123456789ABCDEF"), card},
      {"tag in capitals", QStringLiteral("NORVALET-USER:1:") + id, std::nullopt},
      {"version 2", QStringLiteral("norvalet-user:2:") + id, std::nullopt},
      {"31 digits", QStringLiteral("norvalet-user:1:") + id.left(31), std::nullopt},
      {"33 digits", QStringLiteral("norvalet-user:1:") + id + "0", std::nullopt},
      {"bare 31 digits", id.left(31), std::nullopt},
      {"a fourth field", card + ":x", std::nullopt},
      {"blank after a colon", QStringLiteral("norvalet-user:1: ") + id, std::nullopt},
      {"not hexadecimal", QStringLiteral("norvalet-user:1:") + id.left(31) + "g", std::nullopt},
      {"empty", QString(), std::nullopt},
      {"blanks only", QStringLiteral("   "), std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since the assertion below sits on the same line for
    // every row.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(normalizeContactCard(c.input), c.card);
  }
  EXPECT_EQ(contactCardUserID(card), id);
}

}  // namespace
}  // namespace norvalet::ui
