/*
 * Holds the application's content and an opaque update screen in the same rectangle and shows one
 * of them, depending on m_blocked. Timer ticks, application and core signals and the recheck
 * button lead to check, which asks the core for the policy; update fetches and applies the
 * required build. These change the flags and then call rebuild, which brings the widgets into line
 * with them. Because the gate can be destroyed while a coroutine waits, each one keeps a QPointer
 * and tests it before touching members again.
 */
#include "ui/update/client_version_gate.h"

#include <QApplication>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/contacts/contact_controls.h"
#include "ui/design/accessible_role.h"
#include "ui/kit/progress_ring.h"
#include "ui/rpc/core_link.h"
#include "ui/update/modal_layer.h"
#include "ui/update/whats_new_availability.h"

namespace norvalet::ui {
namespace {

const QString kDefaultMessage = QStringLiteral("请更新至最新版本后继续使用。");
const QString kUnverified = QStringLiteral("暂时无法核验版本，请检查网络后重试。");

// Raised for a malformed policy; check catches it together with failed calls, so both count as no
// answer.
class PolicyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The opaque screen in the theme's surface colour.
class BlockedScreen : public QScrollArea {
 public:
  explicit BlockedScreen(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("update-required"));
    setAccessibleRole(this, QAccessible::Grouping);
    setAccessibleName(QStringLiteral("需要更新"));
    setFrameShape(QFrame::NoFrame);
    // The keyboard goes to the buttons; the area itself scrolls by the wheel.
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(true);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    // The viewport covers the scroll area and has a background role of its own, so it needs the
    // same colour.
    viewport()->setBackgroundRole(QPalette::Window);
  }
};

}  // namespace

QJsonObject validatedReleasePolicy(const QJsonValue& answer) {
  const QJsonObject policy = answer.toObject();
  // toObject gives an empty object for other kinds of value, hence the separate isObject test. A
  // missing field, a 1 or the text "true" fails isBool and is not converted.
  if (!answer.isObject() || !policy.value(QLatin1String("blocked")).isBool() ||
      !policy.value(QLatin1String("enabled")).isBool()) {
    throw PolicyError("Invalid release policy");
  }
  return policy;
}

ClientVersionGate::ClientVersionGate(UpdateController& controller, QWidget* child,
                                     VersionGateDeps deps, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_child(child), m_deps(std::move(deps)) {
  setObjectName(QStringLiteral("client-version-gate"));
  m_availability = new WhatsNewAvailability(this);
  WhatsNewAvailability::install(this, m_availability);
  child->setParent(this);
  ModalLayer::markDialogHost(child);
  child->show();

  m_screen = new BlockedScreen(this);
  auto* content = new QWidget();
  auto* outer = new QVBoxLayout(content);
  outer->setContentsMargins(32, 32, 32, 32);
  outer->addStretch();
  auto* column = new QVBoxLayout();
  column->setSpacing(0);
  QLabel* title = contactLabel(QStringLiteral("需要更新"), 22, content, 1, true);
  title->setAlignment(Qt::AlignHCenter);
  column->addWidget(title);
  column->addSpacing(16);
  m_message = contactLabel(kDefaultMessage, 14, content);
  m_dimmed.add(m_message, 0.75);
  // changeEvent reacts only to later palette changes, so the first dimming is applied here.
  m_dimmed.apply(palette());
  m_message->setAlignment(Qt::AlignHCenter);
  column->addWidget(m_message);
  column->addSpacing(8);
  m_ring = new ProgressRing(24, 2.5, content);
  column->addSpacing(16);
  column->addWidget(m_ring, 0, Qt::AlignHCenter);
  column->addSpacing(16);
  m_updateButton = new PrimaryButton(
      QStringLiteral("立即更新"), [this] { update(); }, content, 160);
  column->addWidget(m_updateButton, 0, Qt::AlignHCenter);
  column->addSpacing(8);
  m_recheck = new DialogTextButton(
      QStringLiteral("重新检查"), [this] { check(); }, content);
  column->addWidget(m_recheck, 0, Qt::AlignHCenter);
  outer->addLayout(column);
  outer->addStretch();
  static_cast<QScrollArea*>(m_screen)->setWidget(content);
  // Without an explicit hide, Qt would show this child together with its parent.
  m_screen->hide();

  CoreLink& link = m_controller.link();
  m_connections.push_back(connect(qApp, &QGuiApplication::applicationStateChanged, this,
                                  [this](Qt::ApplicationState state) {
                                    if (state == Qt::ApplicationActive) check();
                                  }));
  m_connections.push_back(connect(&link, &CoreLink::restarted, this, [this] { check(); }));
  m_connections.push_back(connect(&link, &CoreLink::coreEvent, this, [this](const RpcEvent& event) {
    if (event.name == QLatin1String("client.upgradeRequired")) serverRejected();
  }));
  // A QCoro task starts at once and runs on after its handle is dropped, so the first check does
  // not wait for the timer.
  check();
  scheduleTick();
  rebuild();
}

ClientVersionGate::~ClientVersionGate() {
  m_timer.cancel();
  // QObject would drop these connections itself, but only after this class's members are gone.
  // Cutting them here keeps a signal during teardown from reaching a half-destroyed gate.
  for (const auto& connection : m_connections) disconnect(connection);
}

QWidget* ClientVersionGate::blockedScreen() const { return m_screen; }

void ClientVersionGate::resizeEvent(QResizeEvent* event) {
  const QRect all(QPoint(), event->size());
  // Both widgets are sized, also the hidden one, so swapping them needs no further layout.
  m_child->setGeometry(all);
  m_screen->setGeometry(all);
}

void ClientVersionGate::changeEvent(QEvent* event) {
  // The message carries a palette of its own, so its dimmed colour has to be worked out again from
  // the new theme.
  if (event->type() == QEvent::PaletteChange) m_dimmed.apply(palette());
  QWidget::changeEvent(event);
}

void ClientVersionGate::scheduleTick() {
  QPointer<ClientVersionGate> self(this);
  m_timer = m_deps.scheduler->schedule(m_deps.recheck, [self] {
    if (!self) return;
    // The next tick is arranged before the check, so the rhythm goes on even when check returns at
    // once because another is running.
    self->scheduleTick();
    self->check();
  });
}

QCoro::Task<> ClientVersionGate::check() {
  if (m_checking) co_return;
  // Set before the first wait, so a trigger that arrives while this check is suspended sees it and
  // leaves.
  m_checking = true;
  rebuild();
  QPointer<ClientVersionGate> self(this);
  CoreLink& link = m_controller.link();
  std::optional<QJsonObject> policy;
  try {
    co_await link.start();
    QJsonObject configure;
    configure.insert(QStringLiteral("build"), QString::number(UpdateController::kCurrentBuild));
    // The core is told which build is running before it is asked for the policy.
    co_await link.call(QStringLiteral("client.configure"), configure);
    const QJsonValue answer = co_await link.call(QStringLiteral("client.policy"));
    policy = validatedReleasePolicy(answer);
  } catch (...) {
    // The gate fails open: the server still refuses a build it will not serve.
  }
  // Up to here only the local policy was written, so a gate destroyed during the waits is never
  // touched.
  if (!self) co_return;
  if (policy) {
    m_policy = policy;
    // m_policy and m_blocked change together here, whereas serverRejected changes m_blocked alone;
    // rebuild relies on that difference.
    m_blocked = policy->value(QLatin1String("blocked")).toBool();
    m_error.reset();
  } else if (m_blocked) {
    m_error = kUnverified;
  }
  m_checking = false;
  // Set after a failed check too, so a gate that is not blocked makes what's new available even
  // when no policy could be read.
  m_checked = true;
  rebuild();
}

void ClientVersionGate::serverRejected() {
  if (m_blocked) return;
  m_blocked = true;
  rebuild();
  // Dropped if a check is already running; the result of that one then decides whether the block
  // stays.
  check();
}

QCoro::Task<> ClientVersionGate::update() {
  // While this is set, rebuild disables both buttons, which keeps a second press from starting
  // another update.
  m_updating = true;
  m_error.reset();
  rebuild();
  QPointer<ClientVersionGate> self(this);
  QPointer<UpdateController> controller(&m_controller);
  // The policy and the exit function are copied before the first wait, because a later check may
  // replace m_policy and the gate itself may go away.
  const std::optional<QJsonObject> policy = m_policy;
  const ProcessExit exit = m_deps.exit;
  std::optional<QString> failure;
  try {
    QJsonObject params;
    params.insert(QStringLiteral("currentBuild"), UpdateController::kCurrentBuild);
    const QJsonValue answer =
        co_await controller->link().call(QStringLiteral("update.check"), params);
    const RpcUpdateInfo info = RpcUpdateInfo::fromJson(answer.toObject());
    // A required build written as a number never matches: the policy gives it as text.
    const QJsonValue required =
        policy ? policy->value(QLatin1String("requiredBuild")) : QJsonValue(QJsonValue::Undefined);
    // The offered build must equal the required one exactly: with "120" required, build 121 is
    // refused as well. The controller is tested first because it may have gone during the call.
    if (!controller || !info.available || !info.build || !required.isString() ||
        QString::number(*info.build) != required.toString()) {
      throw UpdateStateError("更新包尚未就绪，请稍后重试。");
    }
    controller->setLatestInfo(info);
    co_await controller->download();
    if (!controller) throw UpdateStateError("下载失败，请重试。");
    // A download that ended in any other state becomes an exception here, so its message takes the
    // same path to the screen as other failures.
    if (controller->downloadStatus() != UpdateDownloadStatus::done) {
      throw UpdateStateError(controller->downloadErrorMessage()
                                 .value_or(QStringLiteral("下载失败，请重试。"))
                                 .toStdString());
    }
    co_await controller->applyAndRestart();
    co_await shutdownAndExit(controller->link(), exit);
    // Leaves m_updating set, so the buttons stay disabled while the process is on its way out.
    co_return;
  } catch (...) {
    // Kept in a local until the gate is known to exist.
    failure = failureTextForm(std::current_exception());
  }
  if (!self) co_return;
  m_error = failure;
  m_updating = false;
  rebuild();
}

void ClientVersionGate::rebuild() {
  // Stays false until the first check has ended, so what's new does not appear over content that
  // may turn out to be blocked.
  m_availability->setValue(m_checked && !m_blocked);
  m_message->setText(m_error.value_or(kDefaultMessage));
  m_ring->setVisible(m_checking || m_updating);
  // Not the same as m_blocked: after a refusal by the server the last policy may be absent or
  // still open. The update button then stays hidden, and only rechecking is offered until a policy
  // confirms the block.
  const bool policyBlocks = m_policy && m_policy->value(QLatin1String("blocked")).toBool();
  m_updateButton->setVisible(policyBlocks);
  m_updateButton->setEnabled(!m_updating);
  m_recheck->setEnabled(!m_checking && !m_updating);
  // isHidden reflects the widget's own setting, while isVisible is also false when the window
  // around it is not shown. Testing it limits the swap to real changes.
  if (m_blocked && m_screen->isHidden()) {
    m_child->hide();
    m_screen->show();
    m_screen->raise();
  } else if (!m_blocked && !m_screen->isHidden()) {
    m_screen->hide();
    m_child->show();
  }
  // A button that was disabled gave its focus away; the keyboard stays on the screen.
  QWidget* focus = QApplication::focusWidget();
  // Focus already inside the screen is left alone. This runs after the buttons were enabled or
  // disabled, so it picks one that can take the keyboard; if neither can, focus stays where it is.
  if (m_blocked && (!focus || !m_screen->isAncestorOf(focus))) {
    if (m_updateButton->isVisible() && m_updateButton->isEnabled()) {
      m_updateButton->setFocus(Qt::OtherFocusReason);
    } else if (m_recheck->isEnabled()) {
      m_recheck->setFocus(Qt::OtherFocusReason);
    }
  }
}

}  // namespace norvalet::ui
