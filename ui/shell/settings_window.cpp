/*
 * Opens the settings from a view and, when the platform channel cannot do it, draws them as a
 * layer inside the same window. A request runs from openSettings through runOpenSettings, which
 * picks up the context stored on an ancestor widget, to showSettingsWindow, which tries the
 * channel and then builds a SettingsDialog. That coroutine stays suspended on the dialog's
 * promise, so closing or destroying the dialog is what ends the request. The context has to be
 * installed above the asking view beforehand; without it the lookup gives null pointers and the
 * dialog shows its bare frame.
 */
#include "ui/shell/settings_window.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/app/app_state_scope.h"
#include "ui/design/accessible_role.h"
#include "ui/design/painting.h"
#include "ui/design/win_metrics.h"
#include "ui/engine/platform_channel.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/pane_kit.h"
#include "ui/settings/settings_view.h"
#include "ui/shell/settings_bridge.h"

namespace norvalet::ui {
namespace {

const char kScopeProperty[] = "norvalet.settingsWindowContext";
const QString kTitle = QStringLiteral("设置");

// Heap box for the context, so that the widget property needs to carry just one untyped pointer.
struct ScopeHolder {
  SettingsWindowContext context;
};

// The dialog's close control: the x glyph in a 28 by 28 box.
class CloseButton : public QAbstractButton {
 public:
  explicit CloseButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(28, 28);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("关闭"));
    setAccessibleName(QStringLiteral("关闭设置"));
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = withOpacity(palette().color(QPalette::WindowText), 0.6);
    if (const IconGlyph* glyph = AppIconGlyphs::glyph(AppIcon::close, AppIconVariant::outline))
      paintAppIcon(painter, QRectF(6, 6, 16, 16), *glyph, ink);
  }
};

// The bar over the settings: the title at the left, the close control at the right and a line
// under both.
class TitleBar : public QWidget {
 public:
  TitleBar(QAbstractButton* close, QWidget* parent) : QWidget(parent) {
    setFixedHeight(SettingsDialog::kTitleBarHeight);
    auto* row = new QHBoxLayout(this);
    // The bottom margin of 1 keeps the row off the pixel line that paintEvent draws at height() -
    // 1.
    row->setContentsMargins(16, 0, 8, 1);
    auto* title = new QLabel(this);
    title->setTextFormat(Qt::PlainText);
    title->setText(kTitle);
    QFont font = title->font();
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    row->addWidget(title);
    row->addStretch();
    close->setParent(this);
    row->addWidget(close);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(QRect(0, height() - 1, width(), 1),
                            QColor::fromRgba(WinColors::divider(palette())));
  }
};

// The panel of the dialog, on the window's surface, clipped to its rounded shape.
class Panel : public QWidget {
 public:
  explicit Panel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("settings-dialog"));
    setAccessibleRole(this, QAccessible::Dialog);
    setAccessibleName(kTitle);
  }

 protected:
  // The mask is a fixed region, so it has to be rebuilt at each new size. It also takes the cut
  // corners out of the panel's mouse area.
  void resizeEvent(QResizeEvent*) override {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
  }
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), palette().color(QPalette::Window));
  }
};

}  // namespace

// `window` must not be null. The focused widget is recorded in the initializer list, before the
// dialog moves the focus to its own close control.
SettingsDialog::SettingsDialog(QWidget* window, std::function<QWidget*(SettingsDialog*)> body)
    : QWidget(window), m_previousFocus(QApplication::focusWidget()) {
  setObjectName(QStringLiteral("settings-layer"));
  m_close = new CloseButton(nullptr);
  m_panel = new Panel(this);
  auto* column = new QVBoxLayout(m_panel);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new TitleBar(m_close, m_panel));
  // `body` runs while the dialog is still being built: the panel and the close control exist, but
  // nothing is shown or placed yet. It must return a widget, since the result is used without a
  // check.
  QWidget* content = body ? body(this) : new EmptyPanePlaceholder(kTitle);
  content->setParent(m_panel);
  column->addWidget(content, 1);
  connect(m_close, &QAbstractButton::clicked, this, [this] { closeDialog(); });
  // No layout manages the layer, so it follows the window's size by watching its resize events.
  window->installEventFilter(this);
  place();
  show();
  raise();
  m_close->setFocus(Qt::OtherFocusReason);
}

// Releases whoever awaits finished() when the dialog is destroyed without closeDialog, for example
// together with its window.
SettingsDialog::~SettingsDialog() { m_finished.complete(); }

// Centres the panel in the layer. In a layer of 800 by 600 it is 752 by 552 at (24, 24); in one of
// 1200 by 900 the caps apply and it is 760 by 640 at (220, 130). A layer narrower than 48 gives
// width 0, not a negative one.
QRect SettingsDialog::panelRect() const {
  const int w = std::max(0, std::min(kMaxWidth, width() - 2 * kMargin));
  const int h = std::max(0, std::min(kMaxHeight, height() - 2 * kMargin));
  return QRect((width() - w) / 2, (height() - h) / 2, w, h);
}

void SettingsDialog::place() {
  if (QWidget* window = parentWidget()) setGeometry(window->rect());
  m_panel->setGeometry(panelRect());
}

void SettingsDialog::closeDialog() {
  if (m_finished.isDone()) return;
  m_finished.complete();
  // The focus goes back to where it was before the dialog took it, not to the next control.
  if (m_previousFocus && m_previousFocus->isVisible() && m_previousFocus->isEnabled())
    m_previousFocus->setFocus(Qt::OtherFocusReason);
  hide();
  // The close control whose click led here is still inside its event.
  deleteLater();
}

bool SettingsDialog::eventFilter(QObject* watched, QEvent* event) {
  // Qt has already updated the window's rect() when it delivers the resize, so place() reads the
  // new size. The event is not consumed and still reaches the window.
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  return QWidget::eventFilter(watched, event);
}

// Presses that the panel's widgets ignore also travel up to here, so the position has to be tested
// before closing.
void SettingsDialog::mousePressEvent(QMouseEvent* event) {
  // The layer takes every press outside the panel: the window behind is modal-blocked.
  if (!m_panel->geometry().contains(event->position().toPoint())) closeDialog();
  event->accept();
}

void SettingsDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    closeDialog();
    return;
  }
  QWidget::keyPressEvent(event);
}

void SettingsDialog::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), QColor(0, 0, 0, 31));
}

// The holder lives as long as root. Installing again on the same root replaces the property, and
// both holders are freed when root is destroyed.
void SettingsWindowScope::install(QWidget* root, SettingsWindowContext context) {
  auto* holder = new ScopeHolder{std::move(context)};
  root->setProperty(kScopeProperty, QVariant::fromValue(static_cast<void*>(holder)));
  QObject::connect(root, &QObject::destroyed, [holder] { delete holder; });
}

SettingsWindowContext SettingsWindowScope::of(const QWidget* view) {
  // The walk starts at the view itself and the nearest context wins. A null view skips the loop
  // and gets an empty context.
  for (const QWidget* w = view; w; w = w->parentWidget()) {
    const QVariant value = w->property(kScopeProperty);
    if (value.isValid()) return static_cast<ScopeHolder*>(value.value<void*>())->context;
  }
  return {};
}

QCoro::Task<> showSettingsWindow(QWidget* context, SignOutAction signOut,
                                 AppPreferences* preferences, UpdateController* updateController) {
  // The view may be destroyed while the channel call waits, so it is tracked here and checked
  // again before the fallback.
  QPointer<QWidget> view(context);
  AppState* state = context ? AppStateScope::maybeRead(context) : nullptr;
  if (QPointer<PlatformChannel> channel = SettingsWindowScope::of(context).channel) {
    const ChannelReply reply = co_await channel->call(ChannelSide::Interface, QStringLiteral("open"));
    if (reply.isSuccess()) co_return;
    const bool cannotAsk =
        reply.kind() == ChannelReply::Kind::NotImplemented ||
        reply.errorCode() == QLatin1String("channel-error") ||
        reply.errorCode() == QLatin1String("unimplemented");
    if (!cannotAsk) throw SettingsWindowError(reply.errorCode(), reply.errorMessage());
  }
  if (!view || !view->isVisible()) co_return;
  // A second request while the dialog is up waits for that one instead of stacking another.
  for (QObject* child : view->window()->children()) {
    auto* shown = dynamic_cast<SettingsDialog*>(child);
    // A closed dialog remains a child until its deferred deletion runs, but it is hidden. Skipping
    // it lets a new request open a new dialog.
    if (shown && shown->isVisible()) {
      co_await shown->finished();
      co_return;
    }
  }
  // The lambda below captures this coroutine's variables by reference. That holds because the
  // dialog's constructor calls it at once and does not keep it.
  std::function<QWidget*(SettingsDialog*)> body;
  // Without preferences and an update controller there is nothing to show but the frame.
  if (preferences && updateController) body = [&](SettingsDialog* frame) -> QWidget* {
    SettingsViewOptions options;
    options.preferences = preferences;
    options.update = updateController;
    options.state = state;
    options.onSignOut = signOut;
    options.onClose = [frame = QPointer<SettingsDialog>(frame)] {
      if (frame) frame->closeDialog();
    };
    return new SettingsView(std::move(options));
  };
  auto* dialog = new SettingsDialog(view->window(), std::move(body));
  // The layer sits beside the main view, not below it: it is given the state to read.
  if (state) AppStateScope::attach(dialog, state);
  co_await dialog->finished();
}

namespace {

QCoro::Task<> runOpenSettings(QPointer<QWidget> context) {
  const SettingsWindowContext settings = SettingsWindowScope::of(context);
  SignOutAction signOut;
  if (AppState* state = AppStateScope::maybeRead(context)) signOut = state->actions().signOut;
  // Nobody awaits this task, so a refusal has to be caught here or it would vanish with the
  // discarded result.
  try {
    co_await showSettingsWindow(context, std::move(signOut), settings.preferences,
                                settings.updateController);
  } catch (const SettingsWindowError& error) {
    qWarning("norvalet: settings window: %s %s", qPrintable(error.code()), error.what());
  }
}

}  // namespace

void openSettings(QWidget* context) {
  if (!context || !context->isVisible()) return;
  // The task is dropped on purpose: a QCoro task starts immediately and runs on without its
  // handle.
  runOpenSettings(QPointer<QWidget>(context));
}

void installOpenSettingsShortcut(QWidget* root) {
  auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), root);
  shortcut->setContext(Qt::ApplicationShortcut);
  shortcut->setAutoRepeat(true);
  QObject::connect(shortcut, &QShortcut::activated, root, [root] { openSettings(root); });
}

}  // namespace norvalet::ui
