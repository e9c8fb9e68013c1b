// Whether the what's-new card may show now: the client version gate places one over the whole
// content (true once its first check has ended and while it does not block); a view under no
// gate reads true.
#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace norvalet::ui {

class WhatsNewAvailability : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  bool value() const { return m_value; }
  // Notifies only on a change.
  void setValue(bool value);

  // Places the value over `scope` and everything under it.
  static void install(QWidget* scope, WhatsNewAvailability* availability);
  // The nearest value above `asking`, or none.
  static WhatsNewAvailability* of(const QWidget* asking);

 Q_SIGNALS:
  void changed(bool value);

 private:
  bool m_value = false;
};

}  // namespace norvalet::ui
