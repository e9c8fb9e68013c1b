/*
 * Builds the shared contact controls and the coroutine that turns a task's outcome into a text.
 * The callbacks given to the controls may be empty and are checked before each call.
 * PrimaryButton::applyState() ties the enabled state, cursor and tooltip to whether an action is
 * set, and paintEvent() takes its colours from the enabled state. An error line starts hidden and
 * changes through showErrorLine(), which sets text and visibility together.
 */
#include "ui/contacts/contact_controls.h"

#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/design/accessible_role.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/painting.h"
#include "ui/design/plain_text.h"

namespace norvalet::ui {
namespace {

// QRgb values in AARRGGBB order; fromRgba() reads the leading alpha byte too, so the FF is needed
// for an opaque colour.
constexpr QRgb kPrimaryFill = 0xFF12AA78;
constexpr QRgb kLinkColor = 0xFF295CBF;
constexpr QRgb kErrorColor = 0xFFD03A3A;

QFont pixelFont(const QFont& base, int pixelSize) {
  QFont font = base;
  font.setPixelSize(pixelSize);
  return font;
}

}  // namespace

// The task is taken by value, so it lives in this coroutine's frame until it ends. An exception
// derived from std::exception becomes its what() text; one of another type goes on to the awaiting
// coroutine.
QCoro::Task<std::optional<QString>> answerOf(QCoro::Task<std::optional<QString>> task) {
  try {
    co_return co_await std::move(task);
  } catch (const std::exception& error) {
    co_return QString::fromUtf8(error.what());
  }
}

QFont monospaceFont(int pixelSize) {
  QFont font;
  // Families are tried in this order; the style hint below guides Qt when none of them is
  // installed.
  font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("Cascadia Mono"),
                    QStringLiteral("Menlo"), QStringLiteral("monospace")});
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(pixelSize);
  return font;
}

QLabel* contactLabel(const QString& text, int pixelSize, QWidget* parent, qreal opacity,
                     bool bold) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  QFont font = pixelFont(label->font(), pixelSize);
  if (bold) font.setWeight(QFont::DemiBold);
  label->setFont(font);
  // At full opacity no palette is set, so the label goes on inheriting its parent's text colour.
  if (opacity < 1) dimText(label, opacity);
  return label;
}

void dimText(QWidget* widget, qreal opacity) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, withOpacity(palette.color(QPalette::WindowText), opacity));
  widget->setPalette(palette);
}

QLabel* errorLine(QWidget* parent) {
  QLabel* label = contactLabel(QString(), 12, parent);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgba(kErrorColor));
  label->setPalette(palette);
  label->hide();
  return label;
}

// An empty string hides the line just as none does, so no blank row is left in the layout.
void showErrorLine(QLabel* line, const std::optional<QString>& text) {
  line->setText(text.value_or(QString()));
  line->setVisible(text.has_value() && !text->isEmpty());
}

PrimaryButton::PrimaryButton(const QString& label, std::function<void()> action, QWidget* parent,
                             std::optional<int> width)
    : QPushButton(label, parent), m_label(label), m_action(std::move(action)) {
  setFixedHeight(32);
  if (width) setFixedWidth(*width);
  setFont(pixelFont(font(), 13));
  // Reads m_action at the click, so an action given later through setAction() works without a new
  // connection.
  connect(this, &QPushButton::clicked, this, [this] {
    if (m_action) m_action();
  });
  applyState();
}

void PrimaryButton::setAction(std::function<void()> action) {
  m_action = std::move(action);
  applyState();
}

// Leaves m_label alone: applyState() goes on giving the tooltip the constructor's label, not a
// passing text such as 正在添加….
void PrimaryButton::setLabel(const QString& label) {
  setText(label);
  setAccessibleName(label);
}

void PrimaryButton::applyState() {
  const bool enabled = static_cast<bool>(m_action);
  setEnabled(enabled);
  setAccessibleName(text());
  setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  setPendingToolTip(this, m_label, !enabled);
  update();
}

void PrimaryButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const bool dark = brightnessOf(palette()) == Brightness::dark;
  const QColor fill = isEnabled() ? QColor::fromRgba(kPrimaryFill)
                                  : QColor::fromRgba(dark ? 0xFF454545 : 0xFFF1F1F1);
  fillRoundedBox(painter, rect(), 6, fill);
  painter.setPen(isEnabled() ? QColor(Qt::white)
                             : withOpacity(palette().color(QPalette::WindowText), 0.35));
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter, text());
  if (hasFocus()) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    // The 2 px pen is centred on the path, so moving the path in by 1 keeps the whole ring inside
    // the widget, where it is not clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
  }
}

DialogTextButton::DialogTextButton(const QString& label, std::function<void()> action,
                                   QWidget* parent, std::optional<QColor> color)
    : QPushButton(label, parent), m_color(color.value_or(QColor::fromRgba(kLinkColor))) {
  setFixedHeight(28);
  setFlat(true);
  setFont(pixelFont(font(), 13));
  // Set only here: whoever changes the text later must set the accessible name too, as
  // AddFriendDialog::rebuild() does for its close button.
  setAccessibleName(label);
  setCursor(Qt::PointingHandCursor);
  connect(this, &QPushButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
}

// Follows the current text, with 8 px to spare: a text 52 px wide asks for 60 by 28.
QSize DialogTextButton::sizeHint() const {
  return QSize(fontMetrics().horizontalAdvance(text()) + 8, 28);
}

void DialogTextButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(isEnabled() ? m_color : withOpacity(m_color, 0.35));
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter, text());
  if (hasFocus()) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
    // Half a pixel inwards puts the 1 px line on pixel centres, within the widget's edge.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }
}

TextBox::TextBox(const QString& hint, std::function<void()> onSubmit, QWidget* parent)
    : QLineEdit(parent) {
  setFixedHeight(32);
  setFrame(false);
  setPlaceholderText(hint);
  setAccessibleName(hint);
  setFont(pixelFont(font(), 13));
  setTextMargins(8, 0, 8, 0);
  // The fill is a faint tint of the text colour, so it suits light and dark palettes alike.
  // HexArgb keeps the alpha in the colour's name, which the plain form would drop.
  setStyleSheet(
      QStringLiteral("QLineEdit { border: none; border-radius: 6px; background: %1; }")
          .arg(withOpacity(palette().color(QPalette::WindowText), 0.06).name(QColor::HexArgb)));
  connect(this, &QLineEdit::returnPressed, this, [onSubmit = std::move(onSubmit)] {
    if (onSubmit) onSubmit();
  });
}

ContactDialog::ContactDialog(const QString& title, int width, QWidget* content, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(title);
  // On its own this means application-modal; open(), which showDialog() calls, makes the dialog
  // window-modal instead.
  setModal(true);
  setFixedWidth(width);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // From here the dialog owns the content and deletes it along with itself.
  content->setParent(this);
  layout->addWidget(content);
}

}  // namespace norvalet::ui
