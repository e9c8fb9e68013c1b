// The small controls that the contacts pane and its dialogs share: the filled primary button, the
// link-coloured dialog text button, the borderless text box, the error line, and the modal dialog
// frame they sit in. Texts given to them are plain text, never markup.
#pragma once

#include <qcoro/qcorotask.h>

#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <functional>
#include <optional>

#include "ui/kit/progress_ring.h"

namespace norvalet::ui {

inline const QString kCoreNotUp = QStringLiteral("核心进程还没起来，请稍后再试。");

// An action's answer: none on success, else the text to show; a failure it throws is shown the
// same way.
QCoro::Task<std::optional<QString>> answerOf(QCoro::Task<std::optional<QString>> task);

// User IDs, card codes, confirmation codes and safety-number digits.
QFont monospaceFont(int pixelSize);

// A plain-text label, wrapping unless told otherwise; `opacity` dims the text colour.
QLabel* contactLabel(const QString& text, int pixelSize, QWidget* parent, qreal opacity = 1,
                     bool bold = false);

// The red line of a form's failure; hidden while there is none.
// The widget's text colour at this opacity, for secondary texts.
void dimText(QWidget* widget, qreal opacity);
QLabel* errorLine(QWidget* parent);
void showErrorLine(QLabel* line, const std::optional<QString>& text);

// 32 px high, filled green while it has an action; without one it is grey with the tooltip of a
// control that waits for the core.
class PrimaryButton : public QPushButton {
 public:
  PrimaryButton(const QString& label, std::function<void()> action, QWidget* parent = nullptr,
                std::optional<int> width = std::nullopt);

  void setAction(std::function<void()> action);
  // The label shown (a busy text while its step runs); the accessible name follows it.
  void setLabel(const QString& label);
  bool hasAction() const { return static_cast<bool>(m_action); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void applyState();

  QString m_label;
  std::function<void()> m_action;
};

// A 28 px centred text button in the link colour.
class DialogTextButton : public QPushButton {
 public:
  DialogTextButton(const QString& label, std::function<void()> action, QWidget* parent = nullptr,
                   std::optional<QColor> color = std::nullopt);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor m_color;
};

// A 32 px single-line field without border; Enter runs onSubmit.
class TextBox : public QLineEdit {
 public:
  TextBox(const QString& hint, std::function<void()> onSubmit, QWidget* parent = nullptr);
};

// A modal dialog of the given width around one content widget. Escape and a click on the close
// control reject it.
class ContactDialog : public QDialog {
 public:
  ContactDialog(const QString& title, int width, QWidget* content, QWidget* parent);
};

}  // namespace norvalet::ui
