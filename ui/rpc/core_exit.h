#pragma once

// What a person is told when the core ends by itself: its exit code and the reason it gave in
// its own log, read from the tail of its standard error.

#include <QByteArray>
#include <QString>

namespace norvalet::ui {

// The reason of the last error record ("level=ERROR") in a tail of the core's log: its err
// value when it has one, else its msg value; empty when there is none.
QString coreExitReason(const QByteArray& stderrTail);

// "核心意外退出（退出码 n）：reason", with the core's words about a data folder held by another
// core put as a person needs them: another window has this account open.
QString coreExitText(int exitCode, const QString& reason);

// How much of the core's standard error is kept to find that reason.
inline constexpr qsizetype kCoreLogTailBytes = 16 * 1024;

}  // namespace norvalet::ui
