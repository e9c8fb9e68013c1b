/*
 * Builds and paints the widgets that settings tabs are made of. A section stacks rows in a rounded
 * box, and each row lays out its texts and takes over the control handed to it. Switch, picker and
 * button report user actions through a callback, and are disabled when that callback is empty.
 * Colours are looked up while painting, from the palette or fixed values chosen by brightness, so
 * a repaint is enough to follow a theme change. Text sizes pass through one scaling helper, while
 * margins and the switch's size stay fixed.
 */
#include "ui/settings/settings_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>
#include <cmath>

#include "ui/design/ds_tokens.h"
#include "ui/design/painting.h"
#include "ui/design/theme_follow.h"
#include "ui/design/win_metrics.h"

namespace norvalet::ui {
namespace {

int px(int pixels, double scale) { return static_cast<int>(std::lround(pixels * scale)); }

bool dark(const QWidget* widget) { return brightnessOf(widget->palette()) == Brightness::dark; }

// The box of a section: a lighter panel in the light theme, a darker one in the dark theme.
class SectionBox : public QWidget {
 public:
  explicit SectionBox(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset centres the one-pixel outline on whole pixels and keeps it inside the
    // widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(shape, dark(this) ? QColor(0x2B, 0x2B, 0x2B) : QColor(0xFF, 0xFF, 0xFF));
    painter.setPen(QColor::fromRgba(dark(this) ? 0xFF3A3A3A : 0xFFE3E3E3));
    painter.drawPath(shape);
  }
  // The mask clips the rows too, which are children painted over the box; without it their square
  // corners and dividers could show outside the rounded shape. It depends on the size, so each
  // resize builds it again.
  void resizeEvent(QResizeEvent*) override {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
  }
};

}  // namespace

// Starts from the context's font to keep its family, or from the application's default when
// context is null. The floor of 1 matters for tiny scales, since Qt rejects a pixel size of zero.
QFont settingsFont(const QWidget* context, int pixels, double scale, bool semiBold) {
  QFont font = context ? context->font() : QFont();
  font.setPixelSize(std::max(1, px(pixels, scale)));
  font.setWeight(semiBold ? QFont::DemiBold : QFont::Normal);
  return font;
}

QLabel* settingsText(const QString& text, int pixels, double scale, qreal opacity,
                     QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setText(text);
  label->setFont(settingsFont(parent, pixels, scale));
  // At full opacity the label keeps the ordinary palette colour; only fainter text needs its ink
  // set and kept in step with the palette.
  if (opacity < 1) followInk(label, QPalette::WindowText, inheritedText(opacity));
  return label;
}

SettingsSection::SettingsSection(const QString& title, double scale, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* heading = new QLabel(title, this);
  heading->setTextFormat(Qt::PlainText);
  heading->setFont(settingsFont(this, 16, scale, true));
  heading->setContentsMargins(2, 0, 0, 0);
  column->addWidget(heading);
  m_box = new SectionBox(this);
  m_rows = new QVBoxLayout(m_box);
  m_rows->setContentsMargins(0, 0, 0, 0);
  m_rows->setSpacing(0);
  column->addWidget(m_box);
}

// Rows appear in the order they are added, and the box becomes their owner.
void SettingsSection::addRow(QWidget* row) {
  row->setParent(m_box);
  m_rows->addWidget(row);
}

// An absent detail creates no label, so a later setDetail has nothing to fill. A row whose detail
// arrives later must be given some detail, even an empty one, here.
SettingsRow::SettingsRow(const QString& title, std::optional<QString> detail, QWidget* control,
                         double scale, QWidget* parent, bool below)
    : QWidget(parent) {
  QBoxLayout* line = below ? static_cast<QBoxLayout*>(new QVBoxLayout(this)) : new QHBoxLayout(this);
  // The bottom margin is one pixel larger than the top because the divider is painted in the row's
  // last pixel line.
  line->setContentsMargins(16, 12, 16, 13);
  line->setSpacing(below ? 10 : 20);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(6);
  m_title = settingsText(title, 15, scale, 1, this);
  texts->addWidget(m_title);
  if (detail) {
    m_detail = settingsText(*detail, 12, scale, 0.6, this);
    texts->addWidget(m_detail);
  }
  line->addLayout(texts, 1);
  if (control) {
    control->setParent(this);
    line->addWidget(control, 0, below ? Qt::AlignLeft : Qt::AlignVCenter);
  }
}

// Skips an unchanged text, so frequent refreshes cause no needless layout work.
void SettingsRow::setDetail(const QString& detail) {
  if (m_detail && m_detail->text() != detail) m_detail->setText(detail);
}

void SettingsRow::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(QRect(0, height() - 1, width(), 1),
                          QColor::fromRgba(WinColors::divider(palette())));
}

SettingsSwitch::SettingsSwitch(const QString& title, bool value,
                               std::function<void(bool)> onChange, QWidget* parent)
    : QCheckBox(parent) {
  setAccessibleName(title);
  setFixedSize(44, 32);
  setCursor(Qt::PointingHandCursor);
  setChecked(value);
  setOnChange(std::move(onChange));
  // Listens to clicked rather than toggled: setChecked does not emit clicked, so showing a stored
  // value never reports it back as a change.
  connect(this, &QCheckBox::clicked, this, [this](bool on) {
    if (m_onChange) m_onChange(on);
  });
}

void SettingsSwitch::setOnChange(std::function<void(bool)> onChange) {
  m_onChange = std::move(onChange);
  setEnabled(static_cast<bool>(m_onChange));
}

// Replaces the style's drawing entirely, so the title is never drawn and serves only as the
// accessible name.
void SettingsSwitch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The switch's natural 51 by 31 drawn at 0.62 of it, centred.
  const QSizeF track(51 * 0.62, 31 * 0.62);
  const QRectF box(QPointF((width() - track.width()) / 2, (height() - track.height()) / 2), track);
  QColor fill = isChecked() ? QColor::fromRgba(kAccentColor)
                            : (dark(this) ? QColor(0x55, 0x55, 0x55) : QColor(0xCC, 0xCC, 0xCC));
  if (!isEnabled()) fill.setAlphaF(0.45);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  // The track is 31.62 by 19.22, so the thumb is 16.22 wide with a 1.5 gap around it. In the 44 by
  // 32 widget its left edge is at 7.69 when off and 20.09 when on.
  const qreal d = box.height() - 3;
  const qreal x = isChecked() ? box.right() - 1.5 - d : box.left() + 1.5;
  painter.setBrush(Qt::white);
  painter.drawEllipse(QRectF(x, box.top() + 1.5, d, d));
  if (hasFocus()) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor::fromRgba(kAccentColor), 1.5));
    painter.drawRoundedRect(box.adjusted(-2, -2, 2, 2), box.height() / 2 + 2, box.height() / 2 + 2);
  }
}

SettingsPicker::SettingsPicker(const QString& title,
                               std::vector<std::pair<QString, QString>> choices,
                               const QString& current, std::function<void(const QString&)> onChange,
                               int width, QWidget* parent)
    : QComboBox(parent), m_onChange(std::move(onChange)) {
  setAccessibleName(title);
  setFixedSize(width, 28);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  // The label is what the user sees; the key travels as item data, and is what lookups and the
  // callback use.
  for (const auto& [key, label] : choices) addItem(label, key);
  setCurrentKey(current);
  setEnabled(static_cast<bool>(m_onChange));
  connect(this, &QComboBox::activated, this, [this](int index) {
    if (m_setting || index < 0 || !m_onChange) return;
    m_onChange(itemData(index).toString());
  });
}

// A key that is not among the choices leaves the selection as it was; during construction that is
// the first choice. The flag keeps the activated handler silent while the index is set from code.
void SettingsPicker::setCurrentKey(const QString& key) {
  m_setting = true;
  const int index = findData(key);
  if (index >= 0 && index != currentIndex()) setCurrentIndex(index);
  m_setting = false;
}

QString SettingsPicker::currentKey() const { return currentData().toString(); }

SettingsButton::SettingsButton(const QString& label, std::function<void()> onPress,
                               bool destructive, double scale, QWidget* parent)
    : QPushButton(label, parent), m_destructive(destructive) {
  setFont(settingsFont(this, 13, scale));
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(label);
  setOnPress(std::move(onPress));
  connect(this, &QPushButton::clicked, this, [this] {
    if (m_onPress) m_onPress();
  });
}

// The callback also decides whether the button is enabled, so passing an empty one is the way to
// disable it, and a later non-empty one enables it again.
void SettingsButton::setOnPress(std::function<void()> onPress) {
  m_onPress = std::move(onPress);
  setEnabled(static_cast<bool>(m_onPress));
}

// Changes the accessible name along with the text, so that screen readers announce what is shown.
void SettingsButton::setLabel(const QString& label) {
  if (text() == label) return;
  setText(label);
  setAccessibleName(label);
}

void SettingsButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QColor border = textInk(this, isEnabled() ? 0.25 : 0.12);
  // Focus overrides the border chosen above, and the fill below is set only while the button is
  // held down; otherwise the inside stays unpainted.
  if (hasFocus()) border = QColor::fromRgba(kAccentColor);
  if (isDown()) painter.setBrush(textInk(this, 0.08));
  painter.setPen(QPen(border, 1));
  painter.drawRoundedRect(box, 6, 6);
  QColor ink = textInk(this, isEnabled() ? 1 : 0.4);
  if (m_destructive && isEnabled()) ink = QColor(0xE5, 0x48, 0x4D);
  painter.setPen(ink);
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter, text());
}

StepSlider::StepSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setCursor(Qt::PointingHandCursor);
}

void StepSlider::mousePressEvent(QMouseEvent* event) {
  // Other buttons, and a slider whose range holds a single value, fall through to the base class.
  if (event->button() == Qt::LeftButton && maximum() > minimum()) {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    // The handle's centre can travel only the width less one handle, so the pointer is shifted by
    // half a handle. With width 216, a 16-pixel handle and steps 0 to 4, the span is 200: a press
    // at x 108 gives position 100 and step 2, and one at 208 or beyond gives step 4. Positions
    // left of the span give the minimum.
    const int span = width() - handle.width();
    const int at = static_cast<int>(event->position().x()) - handle.width() / 2;
    setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), at, std::max(1, span)));
    setSliderDown(true);
    event->accept();
    return;
  }
  QSlider::mousePressEvent(event);
}

void StepSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal r = 8;
  const qreal y = height() / 2.0;
  // The groove is inset by r at both ends so that the thumb stays inside the widget at the
  // extremes.
  const qreal left = r;
  const qreal right = width() - r;
  // An empty range puts the thumb at the left end instead of dividing by zero. With width 216 and
  // value 1 of 0 to 4, t is 0.25 and x is 58.
  const qreal t = maximum() > minimum()
                      ? static_cast<qreal>(value() - minimum()) / (maximum() - minimum())
                      : 0;
  const qreal x = left + (right - left) * t;
  painter.setPen(Qt::NoPen);
  painter.setBrush(textInk(this, 0.15));
  painter.drawRoundedRect(QRectF(left, y - 2, right - left, 4), 2, 2);
  painter.setBrush(QColor::fromRgba(kAccentColor));
  // Painted over the full groove and before the thumb, which covers the point where the two
  // colours meet.
  painter.drawRoundedRect(QRectF(left, y - 2, x - left, 4), 2, 2);
  painter.setBrush(Qt::white);
  painter.setPen(QPen(hasFocus() ? QColor::fromRgba(kAccentColor) : textInk(this, 0.25), 1));
  painter.drawEllipse(QPointF(x, y), r - 1, r - 1);
}

}  // namespace norvalet::ui
