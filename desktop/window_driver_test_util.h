// A person's hands on a window of this process: pointer and keys go through the X server
// (xdotool's XTest events at window coordinates), so the window's own hit testing decides which
// control a click reaches, exactly as for a person. Tests read what happened from the widgets.
#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QWidget>
#include <QWindow>

namespace norvalet::desktop::e2e {

// Taken before a test moves the process environment to an account's folders (which drops
// DISPLAY, so that the core never reaches the display).
inline const QByteArray kDisplayAtStart = qgetenv("DISPLAY");

class WindowDriver {
 public:
  explicit WindowDriver(QWidget* window) : m_window(window) {}

  // Runs xdotool with the display this process started on; true when it succeeded.
  bool xdotool(const QStringList& arguments) const {
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", QString::fromLocal8Bit(kDisplayAtStart));
    tool.setProcessEnvironment(environment);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(30000) || tool.exitCode() != 0) {
      ADD_FAILURE() << "xdotool " << arguments.join(' ').toStdString() << ": "
                    << tool.readAll().toStdString();
      return false;
    }
    return true;
  }

  // The point of `target` (its centre by default) in the window's device pixels, as the X server
  // counts them.
  QPoint windowPoint(QWidget* target, std::optional<QPoint> local = std::nullopt) const {
    const QPoint logical = target->mapTo(m_window, local.value_or(target->rect().center()));
    const qreal scale = m_window->devicePixelRatioF();
    return QPoint(qRound(logical.x() * scale), qRound(logical.y() * scale));
  }

  bool moveTo(QWidget* target, std::optional<QPoint> local = std::nullopt) const {
    const QPoint at = windowPoint(target, local);
    return xdotool({"mousemove", "--sync", "--window", windowId(), QString::number(at.x()),
                    QString::number(at.y())});
  }
  bool click(QWidget* target, std::optional<QPoint> local = std::nullopt) const {
    return moveTo(target, local) && xdotool({"click", "1"});
  }
  // Wheel notches over target: up reads back in time.
  bool wheel(QWidget* target, int notches, bool up) const {
    return moveTo(target) && xdotool({"click", "--repeat", QString::number(notches), "--delay",
                                      "10", up ? "4" : "5"});
  }
  // Keys go to the window that has the keyboard; the click before a typing step gives it.
  bool type(const QString& text) const { return xdotool({"type", "--delay", "5", text}); }
  bool key(const QString& keys) const { return xdotool({"key", keys}); }

  QString windowId() const { return QString::number(m_window->winId()); }

 private:
  QWidget* m_window;
};

}  // namespace norvalet::desktop::e2e
