/*
 * Turns pasted text into the canonical card code, or refuses it, and reads the user ID back out of
 * such a code.
 */
#include "ui/contacts/contact_card.h"

#include <QRegularExpression>
#include <QStringList>

namespace norvalet::ui {
namespace {

// The $ would also match before a final line feed; normalizeContactCard() trims its input first,
// so none gets this far.
bool isUserId(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral("^[0-9a-fA-F]{32}$"));
  return pattern.match(text).hasMatch();
}

}  // namespace

std::optional<QString> normalizeContactCard(const QString& input) {
  const QString text = input.trimmed();
  if (text.isEmpty()) return std::nullopt;
  if (isUserId(text)) return kContactCardPrefix + text.toLower();
  const QStringList parts = text.split(QLatin1Char(':'));
  if (parts.size() == 3 && parts[0] == QLatin1String("norvalet-user") &&
      parts[1] == QLatin1String("1") && isUserId(parts[2])) {
    return kContactCardPrefix + parts[2].toLower();
  }
  return std::nullopt;
}

// Fields count from 0: in norvalet-user:1:0123… field 2 is 0123….
QString contactCardUserID(const QString& card) { return card.section(QLatin1Char(':'), 2, 2); }

}  // namespace norvalet::ui
