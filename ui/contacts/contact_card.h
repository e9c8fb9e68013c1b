// The contact card code ("norvalet-user:1:" and the user ID in 32 lower-case hexadecimal digits)
// as a person pastes it: the code itself or the bare user ID, in either case.
#pragma once

#include <QString>
#include <optional>

namespace norvalet::ui {

inline const QString kContactCardPrefix = QStringLiteral("norvalet-user:1:");

// The canonical code, or none when the input is neither a card code nor a bare user ID. Only the
// ends are trimmed: a blank beside a ":" leaves the input unrecognised.
std::optional<QString> normalizeContactCard(const QString& input);

// The user ID of a canonical code (one that normalizeContactCard gave).
QString contactCardUserID(const QString& card);

}  // namespace norvalet::ui
