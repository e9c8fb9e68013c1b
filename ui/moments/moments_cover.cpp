/*
 * Draws a profile cover, loads its picture and lets the owner replace it. A load runs from
 * reload() through the coroutine fetch(), which stores the result and calls sync(). sync() turns
 * the current state into labels, hint, avatar and visibility and ends in place(), which sets the
 * geometry by hand because there is no layout. A click goes through tapped() either to
 * setExpanded() or to chooseCover(). An expansion animates the fixed height, and each resize runs
 * place() again, so the overlays follow the moving edge.
 */
#include "ui/moments/moments_cover.h"

#include <QEasingCurve>
#include <QGraphicsDropShadowEffect>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "ui/app/app_state.h"
#include "ui/crop/crop_source_pick.h"
#include "ui/crop/image_crop_dialog.h"
#include "ui/design/accessible_role.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/avatar.h"
#include "ui/kit/plain_label.h"
#include "ui/media/bounded_image.h"
#include "ui/media/decode_width.h"

namespace norvalet::ui {
namespace {

constexpr int kAvatarSide = 60;
constexpr int kEdge = 16;
const QColor kPictureGround(0x3A, 0x3A, 0x3C);
const QColor kHintInk(0xD8, 0xD8, 0xD8);

QCoro::Task<std::optional<QString>> nativeCoverPick(QWidget* parent) {
  return pickCropSource(parent, QStringLiteral("选择封面"));
}

}  // namespace

// ---- the picture area

MomentsCoverArea::MomentsCoverArea(QWidget* parent) : QWidget(parent) {
  setAccessibleName(QStringLiteral("朋友圈封面"));
  setAccessibleRole(this, QAccessible::Graphic);
}

void MomentsCoverArea::setShown(std::optional<ProfileAssetImage> picture, QString hint) {
  // sync() runs on every state notification, so an unchanged picture and hint must not cause a
  // repaint.
  if (picture == m_picture && hint == m_hint) return;
  m_picture = std::move(picture);
  m_hint = std::move(hint);
  update();
}

void MomentsCoverArea::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kPictureGround);
  if (m_picture) {
    const qreal ratio = devicePixelRatioF();
    QImageReader reader(m_picture->path());
    reader.setAutoTransform(true);
    const QSize source = reader.size();
    if (source.isValid() && !source.isEmpty()) {
      // The header decides the decode width; Qt's allocation limit still guards the read.
      const int width = std::min(
          source.width(), boxCacheWidth(this->width(), height(), ratio, source.width(),
                                        source.height()));
      // The decoded image is kept until the picture or the decode width changes, so ordinary
      // repaints do not decode again. The key is stored even when the read fails, so a broken file
      // is not decoded on every paint.
      if (!(m_decodedFor == m_picture) || m_decodedWidth != width) {
        // Keeps the proportions: a 3000 by 2000 source at width 1200 is read as 1200 by 800. The
        // floor of 1 matters for very flat pictures: 4000 by 1 at width 800 would otherwise round
        // to height 0.
        reader.setScaledSize(QSize(
            width, std::max(1, int(std::lround(double(source.height()) * width / source.width())))));
        m_decoded = reader.read();
        m_decodedFor = m_picture;
        m_decodedWidth = width;
      }
      if (!m_decoded.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(rect()), m_decoded,
                          coverSourceRect(QSizeF(m_decoded.size()), QSizeF(size())));
      }
    }
    // A picture that cannot be read leaves the plain ground; the hint is drawn only when no
    // picture is set.
    return;
  }
  if (m_hint.isEmpty()) return;
  QFont font = painter.font();
  font.setPixelSize(14);
  painter.setFont(font);
  painter.setPen(kHintInk);
  painter.drawText(rect(), Qt::AlignCenter, m_hint);
}

// ---- the cover

MomentsCover::MomentsCover(AppState& state, MomentsCoverHooks hooks, QWidget* parent)
    : QWidget(parent), m_state(&state), m_hooks(std::move(hooks)) {
  // Empty hooks are filled here, so chooseCover() can call the picker and the crop step without
  // testing them.
  if (!m_hooks.pickPicture) m_hooks.pickPicture = nativeCoverPick;
  if (!m_hooks.crop) m_hooks.crop = &showCoverCropDialog;
  if (!m_hooks.croppedPublished) m_hooks.croppedPublished = &releaseCroppedFile;
  setFixedHeight(kPictureHeight + kOverhang);
  m_area = new MomentsCoverArea(this);

  auto* change = new QPushButton(this);
  change->setFlat(true);
  change->setCursor(Qt::PointingHandCursor);
  change->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;}"));
  // A push button sizes itself by its own text, which this one does not use.
  change->setFixedSize(72, 50);
  auto* changeColumn = new QVBoxLayout(change);
  changeColumn->setContentsMargins(6, 4, 6, 4);
  changeColumn->setSpacing(2);
  auto* glyph = new AppIconView(AppIcon::photo, AppIconVariant::outline, 20, Qt::white, change);
  // The glyph and the text lie on top of the button, so they let the mouse through for the click
  // to reach it.
  glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
  changeColumn->addWidget(glyph, 0, Qt::AlignHCenter);
  m_changeText = lineLabel(QString(), 12, 1.0, change);
  m_changeText->setStyleSheet(QStringLiteral("color:white;"));
  m_changeText->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The button's own name says what it does.
  m_changeText->setAccessibleName(QString());
  changeColumn->addWidget(m_changeText, 0, Qt::AlignHCenter);
  connect(change, &QAbstractButton::clicked, this, [this] { chooseCover(); });
  m_change = change;

  m_name = plainLabel(QString(), 16, 1.0, this, QFont::Bold);
  m_name->setStyleSheet(QStringLiteral("color:white;"));
  auto* shadow = new QGraphicsDropShadowEffect(m_name);
  shadow->setBlurRadius(6);
  shadow->setOffset(0, 1);
  shadow->setColor(QColor(0, 0, 0, 150));
  m_name->setGraphicsEffect(shadow);

  m_animation = new QVariantAnimation(this);
  m_animation->setDuration(kAnimationMs);
  m_animation->setEasingCurve(QEasingCurve::InOutCubic);
  connect(m_animation, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { setFixedHeight(value.toInt()); });

  connect(&state, &AppState::notified, this, [this](AppAspects) { sync(); });
  // Forced, because the user is already recorded as loaded and a plain reload() would return at
  // once.
  connect(&state, &AppState::profileAssetChanged, this, [this](const QString& userId) {
    if (userId.isEmpty() || userId == m_userId) reload(true);
  });
  sync();
}

MomentsCover::~MomentsCover() { m_token.reset(); }

bool MomentsCover::changeable() const {
  if (!m_state || m_userId.isEmpty()) return false;
  const auto& identity = m_state->identity();
  return identity && identity->userId == m_userId &&
         static_cast<bool>(m_state->actions().publishCover);
}

// Collapsed this is 315 + 13 = 328. Expanded it is 82% of the available height but never below the
// collapsed height: 800 gives 656, while 300 would give 246 and so stays at 328.
int MomentsCover::targetHeight() const {
  if (!m_expanded) return kPictureHeight + kOverhang;
  return std::max(kPictureHeight + kOverhang,
                  int(std::lround(kExpandedShare * m_availableHeight)));
}

// The order matters: forget() drops the old user's picture and token, sync() takes that picture
// off the screen, and only then does the new load start.
void MomentsCover::setUserId(const QString& userId) {
  if (userId == m_userId) return;
  m_userId = userId;
  forget();
  sync();
  reload();
}

void MomentsCover::setAvailableHeight(int height) {
  if (height == m_availableHeight) return;
  m_availableHeight = height;
  // The collapsed height does not depend on the available height, so nothing moves then.
  if (m_expanded) animateHeight();
}

void MomentsCover::forget() {
  m_loadedUserId.reset();
  // With no current token, the answer of a fetch still under way no longer matches and is dropped.
  m_token.reset();
  m_picture.reset();
}

void MomentsCover::reload(bool force) {
  // Returns before the user is recorded as loaded, so a later call can still load once the action
  // exists.
  if (!m_state || m_userId.isEmpty() || !m_state->actions().profileAssetPath) return;
  if (!force && m_loadedUserId == m_userId) return;
  m_loadedUserId = m_userId;
  // The new token has to be in place before fetch() starts, as fetch() compares its own copy with
  // it.
  m_token = std::make_shared<const ProfileFetchToken>();
  fetch(m_userId, m_token);
}

QCoro::Task<> MomentsCover::fetch(QString userId, ProfileFetchTokenPtr token) {
  QPointer<MomentsCover> self(this);
  // Copied before the wait, since the cover may be gone when the answer comes; the arguments are
  // taken by value for the same reason.
  const auto pathOf = m_state->actions().profileAssetPath;
  std::optional<ProfileAssetImage> picture;
  try {
    const std::optional<QString> path = co_await pathOf(userId, QStringLiteral("cover"));
    if (path && !path->isEmpty()) picture = ProfileAssetImage::fromPath(*path, token);
  } catch (...) {
    // A failed lookup counts as having no picture, like an empty path, and replaces the one shown
    // if the token is still current.
    picture.reset();
  }
  // The pointer is tested first because the token is a member. If a second reload starts before
  // the first answers, the first finds another token here and stores nothing.
  if (!self || self->m_token != token) co_return;
  m_picture = std::move(picture);
  sync();
}

void MomentsCover::sync() {
  if (!m_state) return;
  const bool canChange = changeable();
  const bool interactive = m_picture.has_value() || canChange;
  // Comes before the labels, since it may create or remove the button they are set on. A picture
  // makes the area clickable for everyone, an empty cover only for a user who can change it.
  setTappable(interactive);
  QString label;
  if (m_picture) {
    label = m_expanded ? QStringLiteral("收起朋友圈封面") : QStringLiteral("展开朋友圈封面");
  } else {
    label = canChange ? QStringLiteral("更换朋友圈封面") : QStringLiteral("朋友圈封面");
  }
  if (m_tap) {
    m_tap->setAccessibleName(label);
    m_tap->setToolTip(label);
  }
  QString hint;
  if (!m_picture && canChange) {
    hint = m_changing ? QStringLiteral("正在更换封面…") : QStringLiteral("轻触更换封面");
  }
  m_area->setShown(m_picture, hint);

  const QString changeLabel = m_changing ? QStringLiteral("正在更换…") : QStringLiteral("换封面");
  m_changeText->setText(changeLabel);
  m_change->setAccessibleName(changeLabel);
  m_change->setEnabled(!m_changing);
  m_change->setVisible(m_expanded && canChange);

  const auto& identity = m_state->identity();
  const bool own = identity && identity->userId == m_userId;
  const QString name = own ? identity->username : m_state->displayNameOfUser(m_userId);
  m_nameText = name;
  // The avatar is rebuilt only when the name or the user changes. The key always holds a line
  // break and the initial value has none, so the first sync() always creates the avatar that the
  // lines below use.
  const QString avatarKey = name + QLatin1Char('\n') + m_userId;
  if (avatarKey != m_avatarFor) {
    m_avatarFor = avatarKey;
    if (m_avatar) {
      // deleteLater() waits for the event loop, so the old avatar is hidden now or it would show
      // along with the new one.
      m_avatar->hide();
      m_avatar->deleteLater();
    }
    auto* avatar = new Avatar(name, m_userId.isEmpty() ? std::nullopt : std::optional(m_userId),
                              kAvatarSide, false, 6, std::nullopt, this);
    avatar->usePictures(&m_state->avatars());
    avatar->show();
    m_avatar = avatar;
  }
  m_name->setVisible(!m_expanded);
  m_avatar->setVisible(!m_expanded);
  place();
}

void MomentsCover::setTappable(bool tappable) {
  if (tappable == (m_tap != nullptr)) return;
  if (!tappable) {
    // Asked before hide(), which takes the focus away from the button.
    const bool hadFocus = m_tap->hasFocus();
    m_tap->hide();
    m_tap->deleteLater();
    m_tap = nullptr;
    if (hadFocus) setFocus();
    return;
  }
  auto* tap = new QPushButton(m_area);
  tap->setFlat(true);
  tap->setCursor(Qt::PointingHandCursor);
  tap->setFocusPolicy(Qt::StrongFocus);
  tap->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;}"));
  tap->setGeometry(m_area->rect());
  // Lets eventFilter() see Escape while this button has the focus.
  tap->installEventFilter(this);
  connect(tap, &QAbstractButton::clicked, this, [this] { tapped(); });
  tap->show();
  m_tap = tap;
}

void MomentsCover::place() {
  // Expanded, the picture fills the whole height; collapsed, the lowest 13 pixels stay free. At
  // height 328 the picture ends at 315 and the avatar spans 268 to 328.
  m_area->setGeometry(0, 0, width(), m_expanded ? height() : std::max(0, height() - kOverhang));
  if (m_tap) m_tap->setGeometry(m_area->rect());
  m_change->move(width() - kEdge - m_change->width(), height() - kEdge - m_change->height());
  m_change->raise();
  if (m_avatar) {
    m_avatar->setGeometry(width() - kEdge - kAvatarSide, height() - kAvatarSide, kAvatarSide,
                          kAvatarSide);
    m_avatar->raise();
  }
  const int nameRight = width() - kEdge - kAvatarSide - 12;
  const QFontMetrics metrics = m_name->fontMetrics();
  // The name ends 12 pixels left of the avatar and grows leftwards up to the edge margin. At width
  // 400 its right end is 312 and its width at most 296.
  const int nameWidth =
      std::min(metrics.horizontalAdvance(m_nameText) + 2, std::max(0, nameRight - kEdge));
  // Shortened from the full name in m_nameText, not from the label's own text, so a wider cover
  // shows the cut part again.
  m_name->setText(metrics.elidedText(m_nameText, Qt::ElideRight, nameWidth));
  const int nameHeight = metrics.height() + 2;
  m_name->setGeometry(nameRight - nameWidth, height() - kOverhang - 10 - nameHeight, nameWidth,
                      nameHeight);
  m_name->raise();
}

void MomentsCover::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The name is placed by hand: a new text size gives it another height.
  if (event->type() == QEvent::FontChange) place();
}

void MomentsCover::resizeEvent(QResizeEvent*) { place(); }

void MomentsCover::animateHeight() {
  m_animation->stop();
  // Starts from the present height, so a toggle in mid-animation turns round without a jump.
  m_animation->setStartValue(height());
  m_animation->setEndValue(targetHeight());
  m_animation->start();
}

void MomentsCover::setExpanded(bool expanded) {
  if (expanded == m_expanded) return;
  // Set before sync() and animateHeight(), which both read it.
  m_expanded = expanded;
  sync();
  animateHeight();
  // Escape is caught only on this button, so it takes the focus for the key to collapse the cover.
  if (expanded && m_tap) m_tap->setFocus(Qt::OtherFocusReason);
  if (m_onExpandedChanged) m_onExpandedChanged(expanded);
}

void MomentsCover::tapped() {
  if (m_picture) {
    // An existing picture only toggles here; replacing it goes through the change button.
    setExpanded(!m_expanded);
  } else if (changeable() && !m_changing) {
    chooseCover();
  }
}

bool MomentsCover::eventFilter(QObject* watched, QEvent* event) {
  // While collapsed, Escape is passed on for others to handle.
  if (watched == m_tap && m_tap && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && m_expanded) {
    setExpanded(false);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

QCoro::Task<> MomentsCover::chooseCover() {
  if (!m_state || !m_state->actions().publishCover || m_changing) co_return;
  QPointer<MomentsCover> self(this);
  // The hooks and the action are read before the first wait; the publication runs to its end
  // even when the cover goes away meanwhile.
  const auto pick = m_hooks.pickPicture;
  const auto crop = m_hooks.crop;
  const auto published = m_hooks.croppedPublished;
  const auto publish = m_state->actions().publishCover;
  // Ends the flow on every path where the cover still exists; the change button stays disabled
  // until m_changing is cleared.
  const auto settle = [&self] {
    if (!self) return;
    self->m_changing = false;
    self->sync();
  };
  m_changing = true;
  sync();
  std::optional<QString> failure;
  try {
    const std::optional<QString> picked = co_await pick(this);
    if (!self || !picked) {
      settle();
      co_return;
    }
    const std::optional<QString> cropped = co_await crop(this, *picked);
    if (!self || !cropped) {
      settle();
      co_return;
    }
    failure = co_await publish(*cropped);
    // Runs whether the publication succeeded or returned an error text, and also when the cover
    // has gone meanwhile.
    if (published) published(*cropped);
  } catch (...) {
    // Cleared before the exception travels on, otherwise m_changing would block every later
    // attempt.
    settle();
    throw;
  }
  if (!self) co_return;
  settle();
  if (failure) {
    if (m_state) m_state->showBanner(*failure);
  } else {
    // The user has not changed, so only a forced reload fetches the new picture.
    reload(true);
  }
}

}  // namespace norvalet::ui
