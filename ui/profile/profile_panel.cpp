/*
 * Shows the user's own card as a pop-up inside the window: a layer covers the window, takes the
 * clicks beside the card and fades in and out, while the card builds its content from the
 * application state. Each state notification replaces the card's whole body, so the busy flag and
 * the error text live in the view and not in the widgets. Longer actions run as coroutines that
 * hold a guarded pointer to the view, since the panel may go while an answer is awaited. Closing
 * runs through one callback: the layer marks itself closed, fades out and then deletes itself.
 */
#include "ui/profile/profile_panel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "ui/app/app_state.h"
#include "ui/async/shared_future.h"
#include "ui/contacts/account_devices.h"
#include "ui/contacts/contacts_screens.h"
#include "ui/crop/crop_source_pick.h"
#include "ui/design/accessible_role.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/painting.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/avatar.h"
#include "ui/kit/elided_text.h"
#include "ui/kit/plain_label.h"
#include "ui/kit/popup_menu.h"
#include "ui/kit/progress_ring.h"
#include "ui/media/profile_asset_image.h"

namespace norvalet::ui {
namespace {

// Used as the gap between anchor and card, as the least distance of the card from the layer's
// edges, and as the inset of the "more" button.
constexpr int kMargin = 8;
constexpr int kThumbSide = 33;
constexpr int kMaxThumbs = 4;
constexpr QRgb kErrorColor = 0xFFD03A3A;
// Where the card goes without a usable anchor, and the layer size assumed while the real one is
// still empty.
const QPoint kFallbackPlace(68, 52);
const QSize kFallbackLayer(312, 312);

// A tappable area that holds a layout of its own; what it shows lets the pointer through.
class PanelButton : public QAbstractButton {
 public:
  PanelButton(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
  }
  // Covers the children that exist at the time of the call, at any depth, so it has to come after
  // the content is complete. A child added later would still receive the pointer itself.
  void letThrough() {
    for (QWidget* child : findChildren<QWidget*>()) {
      child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // A disabled button gets no highlight; an enabled one shows the same highlight for hover and
    // keyboard focus.
    if (!isEnabled() || !(underMouse() || hasFocus())) return;
    QPainter painter(this);
    fillRoundedBox(painter, QRectF(rect()), 6, textInk(this, 0.05));
  }
  // underMouse() changes without a repaint, so entering and leaving each request one for the
  // highlight.
  void enterEvent(QEnterEvent* event) override {
    update();
    QAbstractButton::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    update();
    QAbstractButton::leaveEvent(event);
  }
};

// One own moment picture: the local file cut to cover its square, decoded at the drawn size; an
// empty box when the file cannot be read.
class MomentThumb : public QWidget {
 public:
  MomentThumb(const QString& path, QWidget* parent)
      : QWidget(parent), m_image(ProfileAssetImage::fromPath(path, nullptr)) {
    setFixedSize(kThumbSide, kThumbSide);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!m_image) return;
    qreal ratio = devicePixelRatioF();
    // A ratio of zero, below zero or not finite would give no usable picture size, so it counts as
    // 1.
    if (!std::isfinite(ratio) || ratio <= 0) ratio = 1;
    const QImage picture = m_image->coverImage(kThumbSide, ratio);
    if (picture.isNull()) return;
    QPainter painter(this);
    paintAvatarPicture(painter, QRectF(rect()), picture, 3);
  }

 private:
  std::optional<ProfileAssetImage> m_image;
};

// A plain widget paints its palette's Window colour only with autoFillBackground set. The colour
// is read once here and carries no ink mark, so a new one comes with the next rebuild.
QWidget* divider(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window,
                   QColor::fromRgba(DSColors::of(parent->palette()).rowSeparator()));
  line->setPalette(palette);
  return line;
}

// Marks a text or icon drawn in the theme's text colour at this opacity: a theme change, which
// blends the colours over a few frames, re-inks it on each step.
constexpr char kInkOpacity[] = "norvaletInkOpacity";
// Returns the widget with its own type so that the call can sit inside addWidget(). The opacity
// should be the one its colour was made with, or the next palette step would change its look.
template <typename Widget>
Widget* inked(Widget* widget, qreal opacity) {
  widget->setProperty(kInkOpacity, opacity);
  return widget;
}

// The colour is fixed in the label's own palette and no longer follows the theme; callers that
// want it to follow wrap the result in inked().
ElidedText* elided(const QString& text, int pixelSize, int lines, const QColor& color,
                   QWidget* parent, bool semibold = false) {
  auto* label = new ElidedText(text, lines, Qt::AlignLeft | Qt::AlignVCenter, parent);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  if (semibold) font.setWeight(QFont::DemiBold);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

QCoro::Task<std::optional<QString>> nativePicturePick(QWidget* parent) {
  return pickCropSource(parent, QStringLiteral("选择头像"));
}

void realAccountDevices(QWidget* layer, AppState& state) {
  showAccountDevicesDialog(layer, accountDevicesPort(state));
}

}  // namespace

// Cuts to the first 12 characters without an ellipsis; an id of 12 or fewer comes back whole.
QString shortUserID(const QString& id) { return id.size() > 12 ? id.left(12) : id; }

// Puts the card to the right of the anchor, with their tops level, then pushes it back inside the
// layer. An anchor at (10, 20) that is 40 wide gives x = 10 + 40 + 8 = 58 and y = 20, if the layer
// has room. An empty layer makes the anchor count for nothing, since its coordinates would have no
// real area to be measured against.
QPoint profilePanelPosition(QSize layer, std::optional<QRect> anchor) {
  QPoint place = kFallbackPlace;
  if (layer.isEmpty()) {
    layer = kFallbackLayer;
  } else if (anchor && !anchor->isEmpty()) {
    place = QPoint(anchor->x() + anchor->width() + kMargin, anchor->y());
  }
  const int reach = ProfileView::kSide + kMargin;
  // The lower bound is applied last, so it wins when the layer is too small for the card: the top
  // left corner then stays 8 inside and the card runs over the far edge. std::clamp would not do,
  // as it requires the lower bound not to exceed the upper.
  return QPoint(std::max(kMargin, std::min(place.x(), layer.width() - reach)),
                std::max(kMargin, std::min(place.y(), layer.height() - reach)));
}

// Collects up to four local pictures from the user's own posts, newest post first and in each
// post's own order. If the newest post has three and the next has two, the result holds three and
// one. Images without a local file are skipped and do not use up a place.
QStringList recentOwnImages(const std::vector<std::shared_ptr<const MomentPost>>& moments,
                            const QString& ownUserId) {
  QStringList paths;
  // Without an own id, posts whose author is empty would otherwise match.
  if (ownUserId.isEmpty()) return paths;
  std::vector<std::shared_ptr<const MomentPost>> own;
  for (const auto& post : moments) {
    if (post && post->authorUserId == ownUserId) own.push_back(post);
  }
  // The sort works on a separate list of pointers, so the feed keeps its order; being stable, it
  // leaves posts of the same time as the feed had them.
  std::stable_sort(own.begin(), own.end(),
                   [](const auto& a, const auto& b) { return a->createdAt > b->createdAt; });
  for (const auto& post : own) {
    for (const MomentImage& image : post->images) {
      if (!image.localPath || image.localPath->isEmpty()) continue;
      paths << *image.localPath;
      if (paths.size() == kMaxThumbs) return paths;
    }
  }
  return paths;
}

ProfileView::ProfileView(AppState& state, QWidget* anchor, ProfilePanelHooks hooks,
                         std::function<void()> close, QWidget* parent)
    : QWidget(parent),
      m_state(&state),
      m_anchor(anchor),
      m_hooks(std::move(hooks)),
      m_close(std::move(close)) {
  // These two hooks have a default. cropAvatar and openOwnMoments have none, and while they are
  // empty the avatar cannot be changed and the moments row is not a button.
  if (!m_hooks.pickPicture) m_hooks.pickPicture = nativePicturePick;
  if (!m_hooks.openAccountDevices) m_hooks.openAccountDevices = realAccountDevices;
  setFixedSize(kSide, kSide);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QStringLiteral("个人信息"));
  setAccessibleRole(this, QAccessible::Dialog);
  // With the view as context the connection ends when the view is destroyed. Whatever aspect
  // changed, the whole body is made again.
  connect(&state, &AppState::notified, this, [this](AppAspects) { rebuild(); });
  rebuild();
}

void ProfileView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Half a pixel inwards, so that the one-pixel outline lies on whole pixels and is not cut at the
  // widget's edge.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  fillRoundedBox(painter, box, 8, QColor::fromRgba(DSColors::of(palette()).chatBackground()));
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(textInk(this, 0.12));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(box, 8, 8);
}

// Lists what Tab can reach, in the order of the widget tree. Searching m_body and not the view
// leaves out a replaced body that still awaits its deletion.
QList<QWidget*> ProfileView::controls() const {
  QList<QWidget*> found;
  for (QAbstractButton* button : m_body->findChildren<QAbstractButton*>()) {
    if (button->isEnabled() && (button->focusPolicy() & Qt::TabFocus)) found << button;
  }
  return found;
}

void ProfileView::focusFirstControl() {
  const QList<QWidget*> found = controls();
  if (!found.isEmpty()) {
    found.first()->setFocus(Qt::PopupFocusReason);
  } else {
    // With no control to take it, the view holds the focus itself, so Escape still travels up to
    // the layer.
    setFocus(Qt::PopupFocusReason);
  }
}

// Steps through the controls and wraps at both ends: with three of them, going back from index 0
// gives (0 + 2) % 3 = 2. Focus outside the list starts at the first control. The result is true
// even for an empty list, so that Qt does not look for a target outside the card.
bool ProfileView::moveFocus(bool next) {
  const QList<QWidget*> found = controls();
  if (found.isEmpty()) return true;
  const qsizetype at = found.indexOf(QApplication::focusWidget());
  const qsizetype count = found.size();
  const qsizetype to = at < 0 ? 0 : (at + (next ? 1 : count - 1)) % count;
  found[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void ProfileView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  const bool themeChanged =
      event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange;
  // The palette can change before the first body exists, and there is nothing to colour then.
  if (!themeChanged || !m_body) return;
  // The theme's named colours are taken when the card is made.
  if (brightnessOf(palette()) != m_builtBrightness) {
    rebuild();
    return;
  }
  for (QWidget* child : findChildren<QWidget*>()) {
    const QVariant opacity = child->property(kInkOpacity);
    // Widgets without the mark, such as the red error text, keep the colour they were given.
    if (!opacity.isValid()) continue;
    const QColor ink = textInk(this, opacity.toReal());
    if (auto* icon = dynamic_cast<AppIconView*>(child)) {
      icon->setColor(ink);
      continue;
    }
    // Setting a child's palette notifies the child and not this view, so the loop does not call
    // itself again.
    QPalette inkPalette = child->palette();
    inkPalette.setColor(QPalette::WindowText, ink);
    child->setPalette(inkPalette);
  }
}

// Replaces the body with one that fits the current state and keeps the keyboard focus in the card.
// It serves state notifications, changes of m_busy and m_error, and switches between light and
// dark.
void ProfileView::rebuild() {
  m_builtBrightness = brightnessOf(palette());
  QWidget* focused = QApplication::focusWidget();
  // Read before the old body is hidden, because hiding a focused widget moves the focus away.
  const bool hadFocus = focused && (focused == this || isAncestorOf(focused));
  if (m_body) {
    // A rebuild may come from inside one of the body's own controls: it goes once that is over.
    m_body->hide();
    m_body->deleteLater();
  }
  // It pointed into the old body, and the signed-out body sets no new one; runMoreMenu() relies on
  // null meaning that there is no button.
  m_more = nullptr;
  const bool signedIn = m_state && m_state->identity();
  m_body = signedIn ? card() : signedOut();
  m_body->setGeometry(rect());
  // Widgets added to a parent that is already visible stay hidden until they are shown.
  m_body->show();
  if (m_more) m_more->raise();
  // The keyboard stays inside the card when its content is replaced under it.
  if (hadFocus) focusFirstControl();
}

QWidget* ProfileView::signedOut() {
  auto* body = new QWidget(this);
  auto* column = new QVBoxLayout(body);
  column->addStretch();
  column->addWidget(inked(new AppIconView(AppIcon::personCircle, AppIconVariant::outline, 44,
                                          textInk(this, 0.6), body),
                          0.6),
                    0, Qt::AlignHCenter);
  column->addSpacing(12);
  column->addWidget(plainLabel(QStringLiteral("尚未登录"), 14, 1, body));
  column->addStretch();
  return body;
}

// Needs an identity: rebuild() checks for one before it comes here, and the helpers called below
// read it without a check too.
QWidget* ProfileView::card() {
  const Identity& identity = *m_state->identity();
  auto* body = new QWidget(this);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(24, 0, 24, 0);
  column->setSpacing(0);
  column->addSpacing(24);

  auto* headRow = new QWidget(body);
  headRow->setFixedHeight(60);
  auto* head = new QHBoxLayout(headRow);
  head->setContentsMargins(0, 0, 0, 0);
  head->setSpacing(16);
  head->addWidget(avatarControl(body), 0, Qt::AlignTop);
  auto* names = new QVBoxLayout;
  names->setSpacing(0);
  names->addSpacing(4);
  names->addWidget(
      inked(elided(identity.username, 18, 1, textInk(this, 1), body, /*semibold=*/true), 1.0));
  names->addSpacing(8);
  names->addWidget(subtitle(body));
  names->addStretch();
  head->addLayout(names, 1);
  column->addWidget(headRow);
  column->addWidget(divider(body));
  column->addWidget(momentsRow(body));
  column->addWidget(divider(body));
  // The stretch gives this button the height that the rows above leave over.
  column->addWidget(fileTransferButton(body), 1);

  auto* more = new PanelButton(QStringLiteral("个人资料更多操作"), body);
  auto* moreLayout = new QHBoxLayout(more);
  moreLayout->setContentsMargins(0, 0, 0, 0);
  moreLayout->addWidget(inked(new AppIconView(AppIcon::ellipsis, AppIconVariant::outline, 13,
                                              textInk(this, 0.6), more),
                              0.6),
                        0, Qt::AlignCenter);
  more->letThrough();
  // Placed by hand over the column, outside its layout; the view's fixed size means that the place
  // never has to be computed again.
  more->setGeometry(kSide - kMargin - 22, kMargin, 22, 22);
  connect(more, &QAbstractButton::clicked, this, [this] { openMoreMenu(); });
  m_more = more;
  return body;
}

// A button when the picture can be changed, otherwise the bare avatar. Inside the button the
// avatar gets no label of its own, since the button already carries the accessible name.
QWidget* ProfileView::avatarControl(QWidget* parent) {
  const Identity& identity = *m_state->identity();
  const bool changeable =
      m_state->actions().publishAvatar && m_hooks.cropAvatar && m_hooks.pickPicture;
  QWidget* holder;
  Avatar* avatar;
  if (changeable) {
    auto* button = new PanelButton(QStringLiteral("更换我的头像"), parent);
    setPlainToolTip(button, QStringLiteral("更换头像"));
    connect(button, &QAbstractButton::clicked, this, [this] { pickAvatar(); });
    avatar = new Avatar(identity.username, identity.userId, 60, false, 6, std::nullopt, button);
    holder = button;
  } else {
    avatar = new Avatar(identity.username, identity.userId, 60, false, 6,
                        QStringLiteral("我的头像"), parent);
    holder = avatar;
  }
  holder->setFixedSize(60, 60);
  if (m_busy) {
    auto* ring = new ProgressRing(20, 2, holder);
    // Centred: a ring of 20 in a holder of 60 leaves (60 - 20) / 2 = 20 on each side.
    ring->setGeometry(20, 20, 20, 20);
  }
  // Comes after the ring is added, so that the ring lets clicks through as well.
  if (auto* button = dynamic_cast<PanelButton*>(holder)) button->letThrough();
  return holder;
}

QWidget* ProfileView::subtitle(QWidget* parent) {
  // An error takes the place of the account line until the next action clears it; it may use two
  // lines and keeps its red because it is not marked for inking.
  if (m_error) return elided(*m_error, 12, 2, QColor::fromRgba(kErrorColor), parent);
  const Identity& identity = *m_state->identity();
  const QString account =
      identity.username.isEmpty() ? shortUserID(identity.userId) : identity.username;
  return inked(elided(QStringLiteral("账号：") + account, 12, 1, textInk(this, 0.6), parent), 0.6);
}

QWidget* ProfileView::momentsRow(QWidget* parent) {
  const bool opens = static_cast<bool>(m_hooks.openOwnMoments);
  QWidget* row =
      opens ? static_cast<QWidget*>(new PanelButton(QStringLiteral("查看我的朋友圈"), parent))
            : new QWidget(parent);
  // The thumbnail side plus the margins of 16 above and below: 33 + 32 = 65.
  row->setFixedHeight(kThumbSide + 32);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 16, 0, 16);
  line->setSpacing(0);
  QLabel* label = plainLabel(QStringLiteral("朋友圈"), 14, 1, row);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->setFixedWidth(66);
  // The row's own name says what it is.
  if (opens) label->setAccessibleName(QString());
  line->addWidget(label);
  line->addStretch();
  const QStringList pictures =
      recentOwnImages(*m_state->moments().moments(), m_state->identity()->userId);
  for (const QString& path : pictures) {
    line->addWidget(new MomentThumb(path, row));
    line->addSpacing(6);
  }
  if (opens) {
    line->addWidget(inked(new AppIconView(AppIcon::chevronRight, AppIconVariant::outline, 11,
                                          textInk(this, 0.6), row),
                          0.6));
    // The cast holds because the same flag made the row a PanelButton above.
    auto* button = static_cast<PanelButton*>(row);
    connect(button, &QAbstractButton::clicked, this, [this] { openOwnMoments(); });
    button->letThrough();
  }
  return row;
}

QWidget* ProfileView::fileTransferButton(QWidget* parent) {
  const bool available = static_cast<bool>(m_state->actions().openFileTransferAssistant);
  auto* button = new PanelButton(QStringLiteral("打开文件传输助手"), parent);
  const QColor color =
      available ? QColor::fromRgba(DSColors::of(palette()).personName()) : textInk(this, 0.3);
  auto* column = new QVBoxLayout(button);
  column->addStretch();
  column->addWidget(new AppIconView(AppIcon::chat, AppIconVariant::outline, 26, color, button), 0,
                    Qt::AlignHCenter);
  column->addSpacing(9);
  QLabel* text = plainLabel(QStringLiteral("文件传输助手"), 13, 1, button);
  QPalette palette = text->palette();
  palette.setColor(QPalette::WindowText, color);
  text->setPalette(palette);
  column->addWidget(text);
  column->addStretch();
  button->letThrough();
  // Disabling also takes the button out of controls(), so Tab passes over it.
  button->setEnabled(available);
  if (!available) button->setCursor(Qt::ArrowCursor);
  connect(button, &QAbstractButton::clicked, this, [this] { openFileTransfer(); });
  return button;
}

// The returned task is dropped on purpose: the coroutine starts at once and runs on without it.
void ProfileView::pickAvatar() { runPickAvatar(); }

// Picks, crops and publishes, with the view checked again after each wait. A cancelled pick or
// crop ends the run before m_busy is set, so nothing has to be undone.
QCoro::Task<> ProfileView::runPickAvatar() {
  if (!m_state || !m_state->actions().publishAvatar || !m_hooks.cropAvatar || m_busy) co_return;
  QPointer<ProfileView> self(this);
  // The hooks are read before the first await: the answers are acted on only while the panel
  // stands, but the publication runs to its end.
  const auto pick = m_hooks.pickPicture;
  const auto crop = m_hooks.cropAvatar;
  const auto published = m_hooks.croppedPublished;
  const std::optional<QString> picked = co_await pick(this);
  if (!self || !picked) co_return;
  // The anchor may have been destroyed during the pick; the crop then opens over the view itself.
  const std::optional<QString> cropped = co_await crop(m_anchor ? m_anchor.data() : this, *picked);
  if (!self || !cropped || !m_state) co_return;
  // Copied into the coroutine, so the action outlives a view that goes away during the
  // publication.
  const auto publish = m_state->actions().publishAvatar;
  m_busy = true;
  m_error.reset();
  rebuild();
  const std::optional<QString> failure = co_await publish(*cropped);
  // Called before the check on the view, and for a refusal as well as a success. It uses nothing
  // but the coroutine's own copies, so it also works after the panel is gone.
  if (published) published(*cropped);
  if (!self) co_return;
  m_busy = false;
  // An empty answer means success and leaves the subtitle showing the account.
  m_error = failure;
  rebuild();
}

void ProfileView::openFileTransfer() { runOpenFileTransfer(); }

QCoro::Task<> ProfileView::runOpenFileTransfer() {
  if (!m_state || !m_state->actions().openFileTransferAssistant || m_busy) co_return;
  QPointer<ProfileView> self(this);
  const auto open = m_state->actions().openFileTransferAssistant;
  // The flag is shared with the avatar change, so neither can start while the other runs, and the
  // ring on the avatar shows for both.
  m_busy = true;
  m_error.reset();
  rebuild();
  const std::optional<QString> failure = co_await open();
  if (!self) co_return;
  if (!failure) {
    // m_busy stays set on this path, so the closing card starts no second action while it fades.
    if (m_close) m_close();
    co_return;
  }
  m_busy = false;
  m_error = failure;
  rebuild();
}

// Copies the hook and the anchor before closing, so that nothing is read from the view after the
// callback. The anchor is checked again because closing may have side effects on it.
void ProfileView::openOwnMoments() {
  if (!m_hooks.openOwnMoments) return;
  const auto open = m_hooks.openOwnMoments;
  QPointer<QWidget> anchor = m_anchor;
  if (m_close) m_close();
  if (anchor) open(anchor);
}

void ProfileView::openMoreMenu() { runMoreMenu(); }

QCoro::Task<> ProfileView::runMoreMenu() {
  if (!m_state || !m_state->identity() || !m_more) co_return;
  QPointer<ProfileView> self(this);
  enum class Choice { copyUserId, accountDevices };
  std::vector<std::vector<AppPopupMenuItem<Choice>>> groups{
      {{Choice::copyUserId, QStringLiteral("复制我的用户 ID"), AppIcon::copy},
       {Choice::accountDevices, QStringLiteral("账号与设备"), AppIcon::personCircle}}};
  const QPoint anchor = m_more->mapToGlobal(m_more->rect().bottomLeft());
  const std::optional<Choice> chosen =
      co_await showAppPopupMenu<Choice>(window(), std::move(groups), anchor);
  // The user may have signed out or the panel may have closed while the menu was open, so
  // everything is checked again before the identity is read.
  if (!self || !chosen || !m_state || !m_state->identity()) co_return;
  if (*chosen == Choice::copyUserId) {
    QGuiApplication::clipboard()->setText(m_state->identity()->userId);
    co_return;
  }
  // The dialog opens on the layer that held the panel, once the panel has gone.
  QPointer<QWidget> layer = window();
  QPointer<AppState> state = m_state;
  const auto open = m_hooks.openAccountDevices;
  if (m_close) m_close();
  // Waits for the next turn of the event loop. With the layer as context the call is dropped if
  // the window goes first, and the state is checked separately.
  QTimer::singleShot(0, layer, [layer, state, open] {
    if (layer && state) open(layer, *state);
  });
}

ProfilePanelLayer::ProfilePanelLayer(QWidget* anchor, AppState& state, ProfilePanelHooks hooks)
    : QWidget(anchor->window()), m_anchor(anchor), m_fade(new QVariantAnimation(this)) {
  setObjectName(QStringLiteral("profile-panel-layer"));
  setFocusPolicy(Qt::StrongFocus);
  auto* barrier = new PanelButton(QStringLiteral("关闭个人信息"), this);
  barrier->setCursor(Qt::ArrowCursor);
  barrier->setFocusPolicy(Qt::NoFocus);
  m_barrier = barrier;
  connect(m_barrier, &QAbstractButton::clicked, this, [this] { dismiss(); });
  m_view = new ProfileView(
      state, anchor, std::move(hooks), [this] { dismiss(); }, this);
  // A child does not follow its parent's size by itself, so the layer watches the window for
  // resizes.
  parentWidget()->installEventFilter(this);

  auto* effect = new QGraphicsOpacityEffect(this);
  // Set before show(), so the card does not flash at full opacity ahead of the first animation
  // step.
  effect->setOpacity(0);
  setGraphicsEffect(effect);
  m_fade->setDuration(kFadeMs);
  m_fade->setStartValue(0.0);
  m_fade->setEndValue(1.0);
  m_fade->setEasingCurve(QEasingCurve::OutCubic);
  connect(m_fade, &QVariantAnimation::valueChanged, this,
          [effect](const QVariant& value) { effect->setOpacity(value.toReal()); });
  // Serves both directions: m_closed tells whether the fade that ended was the opening or the
  // closing one.
  connect(m_fade, &QVariantAnimation::finished, this, [this] {
    if (!m_closed.isDone()) {
      // Fully shown: the effect would only cost painting time from here on.
      setGraphicsEffect(nullptr);
      return;
    }
    hide();
    deleteLater();
  });
  place();
  show();
  raise();
  // Comes after show(), since a hidden widget cannot take the focus at once.
  m_view->focusFirstControl();
  m_fade->start();
}

// Covers a layer destroyed along with its window without dismiss(), so that whoever waits for the
// end still gets it.
ProfilePanelLayer::~ProfilePanelLayer() { m_closed.complete(); }

// Works once; later calls return at the first check. m_closed has to be completed before the fade
// ends, because the finished handler reads it to decide on deletion.
void ProfilePanelLayer::dismiss() {
  if (m_closed.isDone()) return;
  m_closed.complete();
  // The card takes no more clicks while it fades out.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // stop() does not emit finished, so interrupting the opening fade does not run its handler.
  m_fade->stop();
  auto* effect = new QGraphicsOpacityEffect(this);
  setGraphicsEffect(effect);
  // The old handler holds a pointer to the first effect, which is deleted when another effect or
  // null is set. It has to be cut before the animation runs again; the finished connection stays.
  disconnect(m_fade, &QVariantAnimation::valueChanged, nullptr, nullptr);
  connect(m_fade, &QVariantAnimation::valueChanged, this,
          [effect](const QVariant& value) { effect->setOpacity(value.toReal()); });
  m_fade->setStartValue(1.0);
  m_fade->setEndValue(0.0);
  m_fade->start();
}

// Runs at creation and at each resize of the window. The layer covers its parent exactly, so a
// point mapped to the parent is also a point in the layer. A hidden or destroyed anchor leads to
// the fallback place.
void ProfilePanelLayer::place() {
  setGeometry(parentWidget()->rect());
  m_barrier->setGeometry(rect());
  std::optional<QRect> anchor;
  if (m_anchor && m_anchor->isVisible()) {
    anchor = QRect(m_anchor->mapTo(parentWidget(), QPoint(0, 0)), m_anchor->size());
  }
  m_view->move(profilePanelPosition(size(), anchor));
  m_view->raise();
}

void ProfilePanelLayer::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    dismiss();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Qt passes a Tab request from the focused widget up through its parents; answering it here keeps
// the focus from reaching the window behind the card.
bool ProfilePanelLayer::focusNextPrevChild(bool next) { return m_view->moveFocus(next); }

bool ProfilePanelLayer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  // The event is only observed, so the window goes on to handle its own resize.
  return false;
}

// Without an anchor there is no window to cover and the result is null. Otherwise the layer
// belongs to the window and deletes itself after closing, so a caller that keeps the pointer needs
// a guarded one.
ProfilePanelLayer* showProfilePanel(QWidget* anchor, AppState& state, ProfilePanelHooks hooks) {
  if (!anchor || !anchor->window()) return nullptr;
  return new ProfilePanelLayer(anchor, state, std::move(hooks));
}

}  // namespace norvalet::ui
