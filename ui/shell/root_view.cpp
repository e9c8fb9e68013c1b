#include "ui/shell/root_view.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/app/app_state_scope.h"
#include "ui/app/preferences.h"
#include "ui/contacts/account_devices.h"
#include "ui/contacts/contact_profile_card.h"
#include "ui/contacts/contacts_screens.h"
#include "ui/crop/image_crop_dialog.h"
#include "ui/design/painting.h"
#include "ui/design/win_metrics.h"
#include "ui/diagnostics/ui_performance.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/avatar.h"
#include "ui/kit/pane_kit.h"
#include "ui/kit/plain_label.h"
#include "ui/moments/moments_view.h"
#include "ui/onboarding/onboarding.h"
#include "ui/profile/profile_panel.h"
#include "ui/shell/banner_host.h"
#include "ui/shell/navigation_rail.h"
#include "ui/shell/phase_screens.h"
#include "ui/shell/section_table.h"
#include "ui/shell/settings_window.h"
#include "ui/shell/window_caption.h"

namespace norvalet::ui {
namespace {

// The screen of a phase other than `ready`: inset from the rail and caption, on the chat
// background, with a rounded top-left corner.
class WindowContent : public QWidget {
 public:
  explicit WindowContent(QWidget* child, QWidget* parent) : QWidget(parent), m_child(child) {
    setObjectName(QStringLiteral("window-content"));
    child->setParent(this);
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    m_child->setGeometry(kContentLeft, kCaptionHeight, width() - kContentLeft,
                         height() - kCaptionHeight);
    QPainterPath clip;
    const QRectF area(kContentLeft, kCaptionHeight, width() - kContentLeft,
                      height() - kCaptionHeight);
    clip.addRoundedRect(area.adjusted(0, 0, 6, 6), 6, 6);
    clip.addRect(area.adjusted(6, 0, 0, 0));
    clip.addRect(area.adjusted(0, 6, 0, 0));
    setMask(QRegion(clip.simplified().toFillPolygon().toPolygon()));
  }
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), QColor::fromRgba(WinColors::chat(palette())));
  }

 private:
  QWidget* m_child;
};

// The first widget after `within` in its window's Tab chain that lies inside it and takes Tab.
QWidget* firstTabStop(QWidget* within) {
  for (QWidget* next = within->nextInFocusChain(); next && next != within;
       next = next->nextInFocusChain()) {
    if (!within->isAncestorOf(next)) continue;
    if ((next->focusPolicy() & Qt::TabFocus) && next->isVisible() && next->isEnabled())
      return next;
  }
  return nullptr;
}

QWidget* centredMessage(QWidget* content) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(32, 32, 32, 32);
  column->addStretch(1);
  column->addWidget(content, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return box;
}

QWidget* phasePlaceholder(AppIcon icon, const PhaseScreenText& text) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setSpacing(0);
  const QColor ink = withOpacity(content->palette().color(QPalette::WindowText), 0.35);
  column->addWidget(new AppIconView(icon, AppIconVariant::outline, 44, ink, content), 0,
                    Qt::AlignHCenter);
  column->addSpacing(14);
  column->addWidget(plainLabel(text.title, 17, 1.0, content, QFont::DemiBold));
  column->addSpacing(8);
  column->addWidget(plainLabel(text.message, 12, 0.6, content, QFont::Normal));
  return centredMessage(content);
}

}  // namespace

PhaseScreenText phaseScreenText(AppPhase phase, const std::optional<QString>& failure) {
  switch (phase) {
    case AppPhase::loading:
      return {QStringLiteral("正在载入…"), QString()};
    case AppPhase::locked:
      return {QStringLiteral("账号已锁定"), QString()};
    case AppPhase::failed:
      return {QStringLiteral("无法启动"),
              failure && !failure->isEmpty() ? *failure : QStringLiteral("未知原因")};
    case AppPhase::signedOut:
      return {QStringLiteral("已退出登录"), QString()};
    case AppPhase::revoked:
      return {QStringLiteral("本机已被移除"), QString()};
    case AppPhase::onboarding:
    case AppPhase::ready:
      return {};
  }
  return {};
}

RootView::RootView(AppState& state, AppPreferences* preferences, WindowCaptionController* caption,
                   QWidget* parent)
    : QWidget(parent), m_state(&state), m_preferences(preferences), m_phase(state.phase()) {
  // The screens below find the state and the preferences through their parents.
  AppStateScope::attach(this, &state);
  if (preferences) AppPreferencesScope::attach(this, preferences);
  // Every person's avatar below shows the user's picture once the core has one.
  provideAvatarPictures(this, &state.avatars());
  // The screens are the banner host's child: the host hands every click outside its banners on
  // to them.
  m_stack = new QWidget;
  m_banners = new BannerHost(state, m_stack, this);
  m_banners->setBannerTop(kCaptionHeight);
  m_caption = new WindowCaption(caption, this);
  connect(&state, &AppState::notified, this, [this](AppAspects aspects) {
    if (aspects.contains(AppAspect::lifecycle) || aspects.contains(AppAspect::all)) syncPhase();
  });
  syncPhase();
}

QWidget* RootView::buildScreen(AppPhase phase) {
  if (phase == AppPhase::ready) return new MainInterface(*m_state, m_preferences);
  const PhaseScreenText text = phaseScreenText(phase, m_state->failure());
  QWidget* screen = nullptr;
  switch (phase) {
    case AppPhase::loading:
      screen = loadingScreen();
      break;
    case AppPhase::signedOut:
      screen = signedOutScreen(*m_state);
      break;
    case AppPhase::revoked:
      screen = revokedScreen(*m_state);
      break;
    case AppPhase::locked:
      screen = phasePlaceholder(AppIcon::lockShield, text);
      break;
    case AppPhase::failed:
      screen = phasePlaceholder(AppIcon::alertTriangle, text);
      break;
    case AppPhase::onboarding:
      return new WindowContent(new OnboardingView, nullptr);
    case AppPhase::ready:
      break;
  }
  return new WindowContent(screen, nullptr);
}

void RootView::syncPhase() {
  if (!m_state) return;
  const AppPhase phase = m_state->phase();
  if (m_hasScreen && phase == m_phase) return;
  m_phase = phase;
  m_hasScreen = true;
  delete m_screen;
  m_screen = new PerformanceSurface(buildScreen(phase), m_stack);
  m_screen->show();
  layoutLayers();
  // After the screen's own first layout, which shows or hides its controls.
  QMetaObject::invokeMethod(
      this, [self = QPointer<RootView>(this)] { if (self) self->focusStart(); },
      Qt::QueuedConnection);
}

void RootView::focusStart() {
  if (!m_screen) return;
  QWidget* focused = window()->focusWidget();
  if (focused && m_screen->isAncestorOf(focused)) return;
  QWidget* start = nullptr;
  // MainInterface has no meta-object of its own: a findChild would answer any widget.
  for (QWidget* child : m_screen->findChildren<QWidget*>()) {
    if (auto* main = dynamic_cast<MainInterface*>(child)) {
      start = main->firstControl();
      break;
    }
  }
  if (!start) start = firstTabStop(m_screen);
  if (start) start->setFocus(Qt::OtherFocusReason);
}

void RootView::resizeEvent(QResizeEvent*) { layoutLayers(); }

void RootView::layoutLayers() {
  m_banners->setGeometry(rect());
  m_stack->setGeometry(m_banners->rect());
  if (m_screen) m_screen->setGeometry(m_stack->rect());
  m_caption->setGeometry(0, 0, width(), kCaptionHeight);
  m_banners->raise();
  m_caption->raise();
}

MainInterface::MainInterface(AppState& state, AppPreferences* preferences, QWidget* parent)
    : QWidget(parent), m_state(&state), m_preferences(preferences) {
  NavigationRailActions actions;
  actions.onSelect = [this](AppSection section) {
    if (!m_state) return;
    m_state->selectSection(section);
    m_listRequested = false;
    sync();
  };
  actions.onReselect = [this] {
    if (narrow()) setListRequested(true);
  };
  actions.onSettings = [this] { openSettings(this); };
  actions.onDevices = [this] {
    if (m_state) showDevicesDialog(this, accountDevicesPort(*m_state));
  };
  // The own profile panel, from the rail's avatar and from the own user's tiles in the chat.
  const auto openOwnProfile = [](QWidget* control, AppState& state) {
    ProfilePanelHooks hooks;
    hooks.cropAvatar = &showAvatarCropDialog;
    hooks.croppedPublished = &releaseCroppedFile;
    QPointer<AppState> watched = &state;
    hooks.openOwnMoments = [watched](QWidget* context) {
      if (watched) showOwnMoments(context, *watched);
    };
    showProfilePanel(control, state, std::move(hooks));
  };
  setOwnProfileOpener(openOwnProfile);
  actions.onAvatar = [this, openOwnProfile](QWidget* control) {
    if (m_state) openOwnProfile(control, *m_state);
  };
  m_rail = new NavigationRail(std::move(actions), this);
  m_frame = new QWidget(this);
  m_frame->setObjectName(QStringLiteral("window-content"));
  m_sections = new CachedSections<AppSection, Deps>(
      state.section(), Deps{narrow(), m_listRequested},
      [this](AppSection section) { return buildSection(section); }, m_frame);
  connect(&state, &AppState::notified, this, [this](AppAspects) { sync(); });
  sync();
}

QWidget* MainInterface::buildSection(AppSection section) {
  const SectionEntry& entry = sectionEntry(section);
  if (entry.build && m_state) return entry.build(*this);
  return new EmptyPanePlaceholder(entry.label);
}

QWidget* MainInterface::firstControl() const {
  if (QWidget* inSection = firstTabStop(m_frame)) return inSection;
  return firstTabStop(m_rail);
}

void MainInterface::setListRequested(bool requested) {
  if (m_listRequested == requested) return;
  m_listRequested = requested;
  // The change rebuilds the kept sections, among them the list or chat whose control asked for
  // it: the rebuild waits until that control's event is over.
  QMetaObject::invokeMethod(
      this, [this] { sync(); }, Qt::QueuedConnection);
}

void MainInterface::resizeEvent(QResizeEvent*) {
  m_rail->setGeometry(0, 0, NavigationRail::kWidth, height());
  m_frame->setGeometry(kContentLeft, kCaptionHeight, width() - kContentLeft,
                       height() - kCaptionHeight);
  m_sections->setGeometry(m_frame->rect());
  sync();
}

void MainInterface::sync() {
  if (!m_state) return;
  NavigationRailInputs inputs;
  inputs.current = m_state->section();
  const auto& identity = m_state->identity();
  inputs.displayName =
      identity && !identity->username.isEmpty() ? identity->username : QStringLiteral("Norvalet");
  if (identity) inputs.userId = identity->userId;
  inputs.unreadTotal = static_cast<int>(m_state->chat().totalUnread());
  inputs.momentsReminderActor = m_state->moments().momentReminderActor();
  inputs.connection = m_state->connection();
  inputs.connectionCertificateFails = m_state->connectionCertificateFails();
  inputs.devicesAvailable = static_cast<bool>(m_state->actions().loadDevices);
  m_rail->setInputs(inputs);
  m_sections->update(m_state->section(), Deps{narrow(), m_listRequested});
}

}  // namespace norvalet::ui
