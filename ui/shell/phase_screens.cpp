/*
 * Builds the loading, signed-out and revoked screens as widget trees centred by the same box, and
 * implements the action button that the last two share. `run` moves that button between idle and
 * busy, and `sync` carries the state over to the painted face. The screens read the app state
 * once, while they are built, so a later change of identity does not reach a screen that already
 * exists. The returned widget has no parent, so the caller takes over its ownership.
 */
#include "ui/shell/phase_screens.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "ui/app/app_state.h"
#include "ui/design/painting.h"
#include "ui/kit/avatar.h"
#include "ui/kit/plain_label.h"

namespace norvalet::ui {
namespace {

constexpr QRgb kEnabledFill = 0xFF12AA78;
constexpr QRgb kErrorInk = 0xFFD03050;

// Judges by the palette's window colour: a lightness below 128, the middle of Qt's 0 to 255 range,
// counts as dark.
bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

// 160 by 34, radius 6; a ring while busy, else the label.
class PhaseButtonFace : public QAbstractButton {
 public:
  PhaseButtonFace(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    setText(label);
    setAccessibleName(label);
    setFixedSize(160, 34);
    setFocusPolicy(Qt::StrongFocus);
  }
  // A plain field that triggers no repaint; whoever sets it must also call update, as `sync` does.
  bool busy = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    const QColor fill = enabled ? QColor::fromRgba(kEnabledFill)
                                : QColor::fromRgba(isDark(palette()) ? 0xFF454545 : 0xFFF1F1F1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
    if (busy) {
      QPen ring(Qt::white, 2);
      ring.setCapStyle(Qt::RoundCap);
      painter.setPen(ring);
      // Qt measures arcs in sixteenths of a degree from three o'clock, counter-clockwise when
      // positive. This one starts at twelve and runs 270 degrees clockwise to nine, leaving the
      // upper left quarter open. In the 160 by 34 face its box of 16 sits at (72, 9).
      painter.drawArc(QRectF(width() / 2.0 - 8, height() / 2.0 - 8, 16, 16), 90 * 16, -270 * 16);
      return;
    }
    QFont face = font();
    face.setPixelSize(13);
    painter.setFont(face);
    painter.setPen(enabled ? QColor(Qt::white)
                           : withOpacity(palette().color(QPalette::WindowText), 0.35));
    painter.drawText(rect(), Qt::AlignCenter, text());
    if (hasFocus()) {
      painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
      painter.setBrush(Qt::NoBrush);
      // Moving in by half a pixel keeps the one-pixel stroke inside the widget; on the bare
      // rectangle its outer half would be cut off.
      painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
  }
};

Avatar* ownAvatar(const AppState& state, QWidget* parent) {
  const auto& identity = state.identity();
  const QString name =
      identity && !identity->username.isEmpty() ? identity->username : QStringLiteral("Norvalet");
  // The id does not depend on the name: an identity with an empty username is shown as Norvalet
  // but still passes its userId.
  std::optional<QString> userId;
  if (identity) userId = identity->userId;
  return new Avatar(name, userId, 64, false, 8, name, parent);
}

QString ownName(const AppState& state) {
  const auto& identity = state.identity();
  return identity && !identity->username.isEmpty() ? identity->username
                                                   : QStringLiteral("Norvalet");
}

// The surface-coloured box that centres its column with a padding of 32.
QWidget* centred(QWidget* column) {
  // The box has no parent yet. The layout makes the column its child, so deleting the box deletes
  // the whole screen.
  auto* box = new QWidget;
  box->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(32, 32, 32, 32);
  layout->addStretch(1);
  layout->addWidget(column, 0, Qt::AlignHCenter);
  layout->addStretch(1);
  return box;
}

}  // namespace

PhaseActionButton::PhaseActionButton(QString label, Action action, QWidget* parent)
    : QWidget(parent), m_label(std::move(label)), m_action(std::move(action)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  m_button = new PhaseButtonFace(m_label, this);
  column->addWidget(m_button, 0, Qt::AlignHCenter);
  m_error = plainLabel(QString(), 12, 1.0, this);
  QPalette palette = m_error->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgba(kErrorInk));
  m_error->setPalette(palette);
  m_error->hide();
  column->addWidget(m_error);
  // The returned task is dropped here: a QCoro task starts at once and runs on without its handle.
  connect(m_button, &QAbstractButton::clicked, this, [this] { run(); });
  // Runs once the button exists, so that a missing action shows as disabled from the start.
  sync();
}

// Has to run after every change of m_busy, or the face keeps its old look and enabled state. The
// static_cast relies on the constructor putting a PhaseButtonFace into m_button.
void PhaseActionButton::sync() {
  auto* face = static_cast<PhaseButtonFace*>(m_button);
  face->busy = m_busy;
  m_button->setEnabled(actionable());
  m_button->setCursor(actionable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
  m_button->update();
}

QCoro::Task<> PhaseActionButton::run() {
  if (!actionable()) co_return;
  // Set before the first suspension, so a second press during the wait ends at the check above.
  m_busy = true;
  m_error->clear();
  m_error->hide();
  sync();
  // The button can be deleted while the action runs, for instance when the phase changes. After
  // the co_await only locals are touched until `self` has been checked.
  QPointer<PhaseActionButton> self(this);
  std::optional<QString> answer;
  try {
    answer = co_await m_action();
  } catch (const std::exception& error) {
    // An exception takes the same way to the user as an error answer: its text ends up in the
    // label.
    answer = QString::fromUtf8(error.what());
  }
  if (!self) co_return;
  m_busy = false;
  // An empty text counts as success, just like no answer.
  if (answer && !answer->isEmpty()) {
    m_error->setText(*answer);
    m_error->show();
  }
  sync();
}

QWidget* loadingScreen() {
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  auto* ring = new ProgressRing(22, 2, column);
  ring->setAccessibleName(QStringLiteral("正在载入"));
  layout->addWidget(ring, 0, Qt::AlignHCenter);
  layout->addWidget(plainLabel(QStringLiteral("正在载入…"), 13, 1.0, column));
  return centred(column);
}

QWidget* signedOutScreen(AppState& state) {
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(18);
  layout->addWidget(ownAvatar(state, column), 0, Qt::AlignHCenter);
  layout->addWidget(plainLabel(ownName(state), 17, 1.0, column));
  layout->addWidget(plainLabel(QStringLiteral("已退出登录"), 13, 0.6, column));
  // A state without a login action gives a disabled button.
  layout->addWidget(new PhaseActionButton(QStringLiteral("登录"), state.actions().login, column));
  return centred(column);
}

QWidget* revokedScreen(AppState& state) {
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  // The spacing is 0 because the gaps differ: 18, 12 and 18 pixels are added by hand, where
  // `signedOutScreen` uses 18 throughout.
  layout->setSpacing(0);
  layout->addWidget(ownAvatar(state, column), 0, Qt::AlignHCenter);
  layout->addSpacing(18);
  layout->addWidget(plainLabel(QStringLiteral("本机已被移除"), 17, 1.0, column));
  layout->addSpacing(12);
  QLabel* explanation = plainLabel(
      QStringLiteral("本机已在你的其他设备上被移除，无法继续收发消息。扫码重新登入同一账号后，本机保留的聊天记录会接回。"),
      13, 0.6, column);
  explanation->setMaximumWidth(320);
  layout->addWidget(explanation, 0, Qt::AlignHCenter);
  layout->addSpacing(18);
  layout->addWidget(new PhaseActionButton(QStringLiteral("扫码重新登入"),
                                          state.actions().relinkRevokedDevice, column));
  return centred(column);
}

}  // namespace norvalet::ui
