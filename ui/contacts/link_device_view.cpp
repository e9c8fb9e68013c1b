/*
 * Carries a device link from offer to adoption as coroutines over asynchronous actions that may
 * each be absent. runStart fetches the offer, shows it and goes on in the same coroutine to wait
 * for the code; runConfirm and runCancel are set off by the user. Each step changes the member
 * state first and then calls rebuild(), which draws the whole body anew from those members. The
 * coroutines share m_generation, and an answer that comes back under an older value is dropped.
 */
#include "ui/contacts/link_device_view.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/contacts/contact_controls.h"
#include "ui/contacts/qr_code.h"
#include "ui/design/painting.h"
#include "ui/icons/app_icon.h"

namespace norvalet::ui {
namespace {

constexpr QRgb kErrorColor = 0xFFD03A3A;

// Goes with the copy button, which the failed stage keeps while m_link is set; the text tells the
// user to press it.
const QString kTooLong = QStringLiteral(
    "这条链接太长，生成不了二维码。请点“复制链接”，在已登录设备的「手动粘贴链接」里粘贴。");

// Turns a thrown std::exception into an empty result plus its text, so that callers handle thrown
// and answered errors side by side. `failure` must outlive the await; the callers keep it in their
// own coroutine frame. If T is itself an optional, the result is nested: the outer level says
// whether the call threw, the inner one is its answer.
template <typename T>
QCoro::Task<std::optional<T>> guarded(QCoro::Task<T> task, QString& failure) {
  try {
    co_return co_await std::move(task);
  } catch (const std::exception& error) {
    failure = QString::fromUtf8(error.what());
    co_return std::nullopt;
  }
}

QLabel* coloured(QLabel* label, QColor color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

}  // namespace

QString spacedLinkCode(const QString& code) {
  if (code.size() != 6) return code;
  // Only at six characters do the two halves meet exactly. Five would repeat one: "12345" would
  // become "123 345".
  return code.left(3) + QLatin1Char(' ') + code.right(3);
}

LinkDeviceView::LinkDeviceView(DeviceLinkActions actions, QString title, QString explanation,
                               std::function<void()> onLeave, QWidget* parent)
    : QWidget(parent),
      m_actions(std::move(actions)),
      m_title(std::move(title)),
      m_explanation(std::move(explanation)),
      m_onLeave(std::move(onLeave)),
      m_layout(new QVBoxLayout(this)) {
  m_layout->setContentsMargins(0, 0, 0, 0);
  rebuild();
  // The first run begins from the event loop, after the constructor has returned, so the owner can
  // finish setting up. With `this` as context, the timer lapses if the view is deleted before
  // then.
  QTimer::singleShot(0, this, [this] { start(); });
}

// Ends the current run before the base destructors clear the QPointers that the coroutines hold.
LinkDeviceView::~LinkDeviceView() { ++m_generation; }

QAbstractButton* LinkDeviceView::button(const QString& label) const {
  if (!m_body) return nullptr;
  for (auto* candidate : m_body->findChildren<QAbstractButton*>()) {
    // isHidden() rather than isVisible(), so a button is also found while the window itself is not
    // on screen.
    if (candidate->accessibleName() == label && !candidate->isHidden()) return candidate;
  }
  return nullptr;
}

// The returned tasks are dropped here and below. A QCoro task starts at once and runs on without
// its handle, so each coroutine may outlive the view and has to check for that after an await.
void LinkDeviceView::start() { runStart(); }
void LinkDeviceView::confirm() { runConfirm(); }
void LinkDeviceView::cancel() { runCancel(); }

// Leaves the generation and m_link as they are: a run may go on after a failure it has shown, and
// the failed stage can still offer the link for copying.
void LinkDeviceView::fail(quint64 generation, const QString& text) {
  if (generation != m_generation) return;
  m_stage = LinkStage::failed;
  m_error = text;
  rebuild();
}

QCoro::Task<> LinkDeviceView::runStart() {
  QPointer<LinkDeviceView> self(this);
  // A new number outdates each earlier run, so a retry cannot be disturbed by answers still
  // pending from before.
  const quint64 g = ++m_generation;
  if (!m_actions.beginDeviceLink) {
    fail(g, kCoreNotUp);
    co_return;
  }
  m_stage = LinkStage::preparing;
  m_error.clear();
  m_copied = false;
  m_link.clear();
  m_code.clear();
  rebuild();
  QString failure;
  const std::optional<LinkStart> offer = co_await guarded(m_actions.beginDeviceLink(), failure);
  // `self` is tested first, because m_generation may not be read once the view is gone.
  if (!self || m_generation != g) co_return;
  // Two kinds of failure meet here: no offer at all, when the call threw and left its text in
  // `failure`, and an offer that carries its own error.
  if (!offer || offer->error) {
    fail(g, offer ? *offer->error : failure);
    co_return;
  }
  m_link = offer->qr.value_or(QString());
  m_stage = LinkStage::waiting;
  // An offer that no QR code holds can still be copied; the wait goes on behind the failure.
  if (!m_link.isEmpty() && !encodeQr(m_link)) {
    fail(g, kTooLong);
  } else {
    rebuild();
  }
  if (!m_actions.awaitDeviceLink) {
    fail(g, kCoreNotUp);
    co_return;
  }
  // Also reached after the too-long failure above. A code that arrives then moves the view from
  // failed straight to confirming.
  const std::optional<LinkStart> answer = co_await guarded(m_actions.awaitDeviceLink(), failure);
  if (!self || m_generation != g) co_return;
  if (!answer || answer->error) {
    fail(g, answer ? *answer->error : failure);
    co_return;
  }
  m_code = answer->code.value_or(QString());
  m_stage = LinkStage::confirming;
  rebuild();
}

// Works under the current generation without moving it, so a cancel during the adoption outdates
// this answer too. Outside confirming it does nothing; a second click finds the stage at adopting
// and makes no second call.
QCoro::Task<> LinkDeviceView::runConfirm() {
  const quint64 g = m_generation;
  if (!m_actions.adoptDeviceLink || m_stage != LinkStage::confirming) co_return;
  QPointer<LinkDeviceView> self(this);
  m_stage = LinkStage::adopting;
  rebuild();
  QString failure;
  // The outer optional is empty if the call threw, and the inner one holds a refusal. Success has
  // neither and changes nothing here: the view stays at adopting.
  const std::optional<std::optional<QString>> answer =
      co_await guarded(m_actions.adoptDeviceLink(), failure);
  if (!self || m_generation != g) co_return;
  if (!answer) {
    fail(g, failure);
  } else if (*answer) {
    fail(g, **answer);
  }
}

QCoro::Task<> LinkDeviceView::runCancel() {
  QPointer<LinkDeviceView> self(this);
  // Moved on before the await, so an offer or a code that arrives while the cancellation is under
  // way is not shown.
  ++m_generation;
  if (m_actions.cancelDeviceLink) {
    try {
      co_await m_actions.cancelDeviceLink();
    } catch (const std::exception&) {
      // The controller reports a failed cancellation itself; leaving goes on.
    }
  }
  // The view may have been closed during the await, and m_onLeave is its member.
  if (self && m_onLeave) m_onLeave();
}

// Does not touch the generation, so the wait for the other device goes on while the body is
// redrawn with the changed label.
void LinkDeviceView::copyLink() {
  QGuiApplication::clipboard()->setText(m_link);
  m_copied = true;
  rebuild();
}

// Replaces the whole body. The old one is hidden now but deleted later, because a rebuild is often
// set off by a click on one of its own buttons, which must survive until its handler returns.
void LinkDeviceView::rebuild() {
  if (m_body) {
    m_layout->removeWidget(m_body);
    m_body->hide();
    m_body->deleteLater();
  }
  // The image went with the old body. Only the waiting stage sets it again, so in the other stages
  // it is null.
  m_qr = nullptr;
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  m_body = scroll;
  auto* page = new QWidget(scroll);
  auto* outer = new QVBoxLayout(page);
  auto* column = new QWidget(page);
  column->setFixedWidth(kColumnWidth);
  outer->addStretch();
  outer->addWidget(column, 0, Qt::AlignHCenter);
  outer->addStretch();
  auto* items = new QVBoxLayout(column);
  items->setSpacing(12);
  const QColor secondary = withOpacity(palette().color(QPalette::WindowText), 0.6);
  const auto text = [&](const QString& value, int size, bool bold = false) {
    QLabel* label = contactLabel(value, size, column, 1, bold);
    label->setAlignment(Qt::AlignCenter);
    items->addWidget(label);
    return label;
  };
  const auto dim = [&](const QString& value) { return coloured(text(value, 12), secondary); };
  const auto busyLine = [&](const QString& value) {
    auto* line = new QWidget(column);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    row->addWidget(new ProgressRing(14, 2, line));
    row->addWidget(coloured(contactLabel(value, 12, line), secondary));
    row->addStretch();
    items->addWidget(line);
  };
  const auto codeText = [&] {
    // One line in the large face, which is set before the text: a label made in another font
    // kept that font's height and cut the digits off at the bottom.
    auto* label = new QLabel(column);
    label->setTextFormat(Qt::PlainText);
    label->setFont(monospaceFont(36));
    label->setAlignment(Qt::AlignCenter);
    label->setText(spacedLinkCode(m_code));
    label->setMinimumHeight(QFontMetrics(label->font()).height() + 8);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    items->addWidget(label);
  };
  const auto primary = [&](const QString& label, std::function<void()> action) {
    items->addWidget(new PrimaryButton(label, std::move(action), column));
  };
  const auto textButton = [&](const QString& label, std::function<void()> action) {
    items->addWidget(new DialogTextButton(label, std::move(action), column), 0, Qt::AlignHCenter);
  };
  const auto copyButton = [&] {
    textButton(m_copied ? QStringLiteral("重新复制链接") : QStringLiteral("复制链接"),
               [this] { copyLink(); });
  };
  const auto cancelButton = [&](const QString& label) { textButton(label, [this] { cancel(); }); };

  switch (m_stage) {
    case LinkStage::preparing:
      items->addWidget(new ProgressRing(28, 3, column), 0, Qt::AlignHCenter);
      dim(QStringLiteral("正在生成二维码…"));
      cancelButton(QStringLiteral("取消"));
      break;
    case LinkStage::waiting:
      text(m_title, 18, true);
      dim(m_explanation);
      m_qr = new QrCodeImage(m_link, kQrSide, column);
      items->addWidget(m_qr, 0, Qt::AlignHCenter);
      busyLine(QStringLiteral("等待对方扫码…"));
      dim(m_copied ? QStringLiteral("已复制，粘贴到已登录设备的「手动粘贴链接」里")
                   : QStringLiteral("扫不了？也可以复制链接手动粘贴"));
      copyButton();
      cancelButton(QStringLiteral("取消"));
      break;
    case LinkStage::confirming:
      text(QStringLiteral("核对两端的确认码"), 18, true);
      dim(QStringLiteral(
          "请与已登录设备屏幕上的 6 位数字逐位核对，完全一致后请在两台设备上分别点击确认；"
          "只要有一位不一样，请立即取消，不要继续。"));
      codeText();
      coloured(
          text(QStringLiteral("两个码不一样，说明中间有人在冒充。这时必须取消，不要继续。"), 12),
          QColor::fromRgba(kErrorColor));
      primary(QStringLiteral("两端一致，继续"), [this] { confirm(); });
      cancelButton(QStringLiteral("不一致，取消"));
      break;
    case LinkStage::adopting:
      text(QStringLiteral("核对两端的确认码"), 18, true);
      dim(QStringLiteral("已确认，等待已登录设备确认…"));
      codeText();
      busyLine(QStringLiteral("最长等待十分钟，超时可重新生成二维码"));
      cancelButton(QStringLiteral("取消"));
      break;
    case LinkStage::failed:
      items->addWidget(new AppIconView(AppIcon::alertTriangle, AppIconVariant::outline, 36,
                                       QColor::fromRgba(kErrorColor), column),
                       0, Qt::AlignHCenter);
      text(QStringLiteral("链接失败"), 18, true);
      dim(m_error);
      primary(QStringLiteral("重新生成二维码"), [this] { start(); });
      if (!m_link.isEmpty()) copyButton();
      cancelButton(QStringLiteral("返回"));
      break;
  }
  // The page is handed over once its layout is filled, as QScrollArea expects.
  scroll->setWidget(page);
  m_layout->addWidget(scroll);
  scroll->show();
}

}  // namespace norvalet::ui
