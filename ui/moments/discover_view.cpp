/*
 * Lays out the entry column and the moments feed, side by side or stacked when narrow, and keeps
 * both in step with the app state. A notice from the state leads to sync(), which compares the
 * section with the one last seen, updates the entry row and hands the feed fresh inputs. A click
 * on the row runs refreshAndAcknowledge(), which awaits the refresh and then sends the feed to its
 * top. The state is held weakly, as it may go before the view does.
 */
#include "ui/moments/discover_view.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/app/app_state.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/painting.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/avatar.h"
#include "ui/kit/pane_kit.h"
#include "ui/moments/moment_colours.h"
#include "ui/moments/moments_view.h"

namespace norvalet::ui {
namespace {

constexpr int kEntriesWidth = 280;

// The "朋友圈" row: the glyph, the label, and the reminder actor's avatar with a red dot.
class EntryRow : public QAbstractButton {
 public:
  explicit EntryRow(QWidget* parent) : QAbstractButton(parent) {
    setAccessibleName(QStringLiteral("朋友圈"));
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(44);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->addStretch(1);
    m_avatarSlot = new QHBoxLayout;
    row->addLayout(m_avatarSlot);
  }
  // sync() calls this again and again, so an unchanged actor returns early and keeps its avatar. A
  // changed actor gets a new one, and none leaves the slot empty.
  void setReminder(AppState& state, const std::optional<QString>& actor) {
    if (actor == m_actor) return;
    m_actor = actor;
    if (m_avatar) m_avatar->deleteLater();
    m_avatar = nullptr;
    if (!actor) return;
    auto* avatar = new Avatar(state.displayNameOfUser(*actor), *actor, 30, false, 4,
                              QStringLiteral("朋友圈有新提醒"), this);
    avatar->usePictures(&state.avatars());
    // Clicks on the picture must fall through to the row, or that part of the entry would not
    // react.
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* dot = new QWidget(avatar);
    dot->setObjectName(QStringLiteral("momentReminderDot"));
    dot->setGeometry(24, -2, 8, 8);
    dot->setStyleSheet(QStringLiteral("background:#FA5151;border-radius:4px;"));
    m_avatarSlot->addWidget(avatar);
    m_avatar = avatar;
  }
  void setUsable(bool usable) {
    setEnabled(usable);
    setCursor(usable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QColor ink = withOpacity(palette().color(QPalette::WindowText), isEnabled() ? 1 : 0.35);
    if (const IconGlyph* glyph = AppIconGlyphs::glyph(AppIcon::moments, AppIconVariant::outline)) {
      // In the fixed height of 44 the glyph starts at y = (44 - 20) / 2 = 12; it ends at x = 36,
      // ten pixels before the label.
      paintAppIcon(painter, QRectF(16, (height() - 20) / 2.0, 20, 20), *glyph, ink);
    }
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(14);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QRect(46, 0, width() - 46, height()), Qt::AlignVCenter, text());
  }

 private:
  std::optional<QString> m_actor;
  QWidget* m_avatar = nullptr;
  QHBoxLayout* m_avatarSlot;
};

}  // namespace

DiscoverView::DiscoverView(AppState& state, bool narrow, MomentComposerHooks composer,
                           Scheduler& scheduler, QWidget* parent)
    : QWidget(parent), m_state(&state), m_narrow(narrow) {
  m_entries = new QWidget(this);
  fillWithToken(m_entries, &DSColors::listBackground);
  auto* column = new QVBoxLayout(m_entries);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new PaneHeader(new PaneTitle(QStringLiteral("发现")), 16, std::nullopt));
  auto* entry = new EntryRow(m_entries);
  entry->setText(QStringLiteral("朋友圈"));
  m_entry = entry;
  connect(m_entry, &QAbstractButton::clicked, this, [this] { refreshAndAcknowledge(); });
  column->addWidget(m_entry);
  column->addStretch(1);

  MomentsViewInputs inputs;
  inputs.active = active();
  if (narrow) {
    inputs.onBack = [this] {
      m_showEntries = true;
      sync();
    };
  }
  m_feed = new MomentsView(state, std::move(inputs), std::move(composer), scheduler, this);
  if (narrow) {
    m_stack = new QStackedLayout(this);
    m_stack->addWidget(m_entries);
    m_stack->addWidget(m_feed);
  } else {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_entries->setFixedWidth(kEntriesWidth);
    row->addWidget(m_entries);
    row->addWidget(m_feed, 1);
  }
  m_wasActive = active();
  connect(&state, &AppState::notified, this, [this](AppAspects) { sync(); });
  sync();
}

void DiscoverView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (isThemeChange(event) && m_entries) fillWithToken(m_entries, &DSColors::listBackground);
}

DiscoverView::~DiscoverView() {
  // m_wasActive is what the last sync() saw, so a section already left is not acknowledged a
  // second time here.
  if (m_wasActive) acknowledgeSoon();
}

bool DiscoverView::active() const {
  return m_state && m_state->section() == AppSection::discover;
}

void DiscoverView::acknowledgeSoon() {
  if (!m_state || !m_state->actions().acknowledgeMomentReminder) return;
  // Scheduled after the current update, not awaited: leaving must not wait for the core.
  QTimer::singleShot(0, m_state, [acknowledge = m_state->actions().acknowledgeMomentReminder] {
    acknowledge();
  });
}

void DiscoverView::sync() {
  if (!m_state) return;
  const bool isActive = active();
  // Acts on the change from shown to not shown; with m_wasActive updated right after, later
  // notices from another section do nothing here.
  if (m_wasActive && !isActive) acknowledgeSoon();
  m_wasActive = isActive;
  static_cast<EntryRow*>(m_entry)->setReminder(*m_state,
                                               m_state->moments().momentReminderActor());
  // A narrow window needs the row even without a refresh function, because the click is also the
  // way to the feed.
  static_cast<EntryRow*>(m_entry)->setUsable(m_narrow ||
                                             static_cast<bool>(m_state->actions().refreshMoments));
  MomentsViewInputs inputs;
  inputs.active = isActive;
  inputs.scrollToTop = m_scrollToTop;
  if (m_narrow) {
    inputs.onBack = [this] {
      m_showEntries = true;
      sync();
    };
  }
  m_feed->setInputs(std::move(inputs));
  if (m_stack) m_stack->setCurrentWidget(m_showEntries ? m_entries : m_feed);
}

QCoro::Task<> DiscoverView::refreshAndAcknowledge() {
  if (m_refreshing || !m_state) co_return;
  if (!m_narrow && !m_state->actions().refreshMoments) co_return;
  QPointer<DiscoverView> self(this);
  m_refreshing = true;
  if (m_narrow) {
    m_showEntries = false;
    sync();
  }
  // The local copy keeps the function alive while it is awaited. The view may be deleted
  // meanwhile, so self is checked before a member is touched.
  if (const auto refresh = m_state->actions().refreshMoments) co_await refresh();
  if (!self) co_return;
  if (!active()) {
    m_refreshing = false;
    co_return;
  }
  // A count rather than a flag: finished refreshes give the feed 1, 2, 3, while other calls of
  // sync() repeat the last number.
  ++m_scrollToTop;
  sync();
  // The acknowledgement waits until the feed has been drawn at its top.
  QPointer<DiscoverView> later(this);
  QTimer::singleShot(0, this, [later] {
    if (!later || !later->active() || !later->m_state) return;
    if (const auto acknowledge = later->m_state->actions().acknowledgeMomentReminder) {
      acknowledge();
    }
  });
  m_refreshing = false;
}

}  // namespace norvalet::ui
