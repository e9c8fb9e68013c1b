/*
 * Paints avatars from either a cached profile picture or a coloured square with an initial, and
 * computes where the tiles of a group picture go. The cache reaches an avatar directly through
 * usePictures() or as a property on some ancestor, looked up while painting. Each paint of an
 * Avatar asks the cache for the user's state, requests an unknown user, and is repeated when the
 * cache signals a change. The result is kept in m_picture, which has to be cleared whenever
 * something it was drawn from changes.
 */
#include "ui/kit/avatar.h"

#include "ui/design/accessible_role.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <algorithm>

#include "ui/design/avatar_color.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/painting.h"
#include "ui/icons/app_icon.h"
#include "ui/media/profile_avatar_cache.h"

namespace norvalet::ui {
namespace {

// The inset on both sides and the inner width add up to kGroupTileSide: 2 * 1.2492 + 33.5016 = 36.
// Change them together.
constexpr qreal kTileInset = 1.2492;
constexpr qreal kTileInner = 33.5016;
constexpr qreal kTileGap = 1.0008;

void paintGlyph(QPainter& painter, const QRectF& box, AppIcon icon, AppIconVariant variant,
                qreal side, const QColor& color) {
  const IconGlyph* glyph = AppIconGlyphs::glyph(icon, variant);
  if (!glyph) return;
  const QRectF area(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
  paintAppIcon(painter, area, *glyph, color);
}

constexpr char kAvatarCacheProperty[] = "norvalet.avatarCache";

// Starts at the widget itself, and the nearest one with the property wins. A null cache set there
// is still a valid value, so it ends the search and hides a cache further up.
ProfileAvatarCache* providedAvatarCache(const QWidget* widget) {
  for (const QWidget* at = widget; at; at = at->parentWidget()) {
    const QVariant provided = at->property(kAvatarCacheProperty);
    if (provided.isValid()) return qobject_cast<ProfileAvatarCache*>(provided.value<QObject*>());
  }
  return nullptr;
}

}  // namespace

// The property holds a bare pointer, so the cache must outlive the lookups under `root`. Call this
// before the avatars first paint: each one looks only once.
void provideAvatarPictures(QWidget* root, ProfileAvatarCache* cache) {
  root->setProperty(kAvatarCacheProperty, QVariant::fromValue<QObject*>(cache));
}

QString avatarInitial(const QString& name) {
  if (name.isEmpty()) return {};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
  const qsizetype end = finder.toNextBoundary();
  return name.left(end > 0 ? end : name.size()).toUpper();
}

std::vector<QRectF> groupTileRects(int count) {
  std::vector<QRectF> rects;
  if (count < 1) return rects;
  count = std::min(count, 9);
  const int columns = count > 4 ? 3 : 2;
  // Rounds up: 5 members in 3 columns give (5 + 2) / 3 = 2 rows.
  const int rows = (count + columns - 1) / columns;
  // Three columns give (33.5016 - 2 * 1.0008) / 3 = 10.5. A single member still gets a tile of the
  // two-column size.
  const qreal side = (kTileInner - (columns - 1) * kTileGap) / columns;
  const qreal blockHeight = rows * side + (rows - 1) * kTileGap;
  qreal y = kTileInset + (kTileInner - blockHeight) / 2;
  // The lower rows are full, so the top row takes what is left: 5 - 3 * 1 = 2.
  const int firstRow = count - columns * (rows - 1);
  for (int row = 0; row < rows; ++row) {
    const int inRow = row == 0 ? firstRow : columns;
    const qreal rowWidth = inRow * side + (inRow - 1) * kTileGap;
    qreal x = kTileInset + (kTileInner - rowWidth) / 2;
    for (int i = 0; i < inRow; ++i) {
      rects.emplace_back(x, y, side, side);
      x += side + kTileGap;
    }
    y += side + kTileGap;
  }
  return rects;
}

void paintAvatarPlaceholder(QPainter& painter, const QRectF& box, const QString& name, bool group,
                            qreal radius) {
  fillRoundedBox(painter, box, radius, QColor::fromRgba(avatarColorValue(name)));
  const qreal glyphSize = 0.42 * box.width();
  if (group) {
    paintGlyph(painter, box, AppIcon::group, AppIconVariant::filled, glyphSize, Qt::white);
    return;
  }
  const QString initial = avatarInitial(name);
  if (initial.isEmpty()) return;
  painter.save();
  QFont font = painter.font();
  // Qt needs a pixel size above zero, which a tiny box would round down to.
  font.setPixelSize(std::max(1, qRound(glyphSize)));
  font.setWeight(QFont::DemiBold);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(box, Qt::AlignCenter, initial);
  painter.restore();
}

void paintAvatarPicture(QPainter& painter, const QRectF& box, const QImage& picture,
                        qreal radius) {
  // Also keeps the divisions below from meeting a source of zero size.
  if (picture.isNull() || box.isEmpty()) return;
  const QSizeF source = picture.deviceIndependentSize();
  // The larger ratio covers the box and the excess is clipped: a 300x200 picture in a 40x40 box
  // scales by 0.2 to 60x40 and loses 10 on the left and right.
  const qreal scale = std::max(box.width() / source.width(), box.height() / source.height());
  const QSizeF covered = source * scale;
  const QRectF target(box.center().x() - covered.width() / 2,
                      box.center().y() - covered.height() / 2, covered.width(), covered.height());
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(box, radius, radius);
  painter.setClipPath(clip);
  painter.drawImage(target, picture);
  painter.restore();
}

void paintFileTransferEmblem(QPainter& painter, const QRectF& box, qreal radius) {
  const QColor accent = QColor::fromRgba(kAccentColor);
  fillRoundedBox(painter, box, radius, accent);
  paintGlyph(painter, box, AppIcon::folder, AppIconVariant::outline, 0.56 * box.width(),
             Qt::white);
  paintGlyph(painter, box.translated(0, 0.03 * box.height()), AppIcon::arrowRight,
             AppIconVariant::outline, 0.28 * box.width(), accent);
}

Avatar::Avatar(QString name, std::optional<QString> userId, int size, bool group, qreal radius,
               std::optional<QString> accessibleLabel, QWidget* parent)
    : QWidget(parent),
      m_name(std::move(name)),
      m_userId(std::move(userId)),
      m_group(group),
      m_radius(radius) {
  setFixedSize(size, size);
  if (accessibleLabel) {
    // A picture of the person: a screen reader says "image" and the label.
    setAccessibleRole(this, QAccessible::Graphic);
    setAccessibleName(*accessibleLabel);
  } else {
    // Decoration only: the row beside it names the person.
    setAccessibleName(QString());
    setFocusPolicy(Qt::NoFocus);
  }
}

void Avatar::usePictures(ProfileAvatarCache* cache) {
  // Groups and avatars without a user never take a cache. Returning early for the same cache also
  // avoids a second connection to its signal.
  if (m_cache == cache || m_group || !m_userId) return;
  if (m_cache) disconnect(m_cache, nullptr, this, nullptr);
  m_cache = cache;
  if (cache) connect(cache, &ProfileAvatarCache::changed, this, [this] { update(); });
  update();
}

void Avatar::paintEvent(QPaintEvent*) {
  // Looked up at the first paint, when the parents are in place, and not repeated if none was
  // found.
  if (!m_cache && !m_lookedForCache && !m_group && m_userId) {
    m_lookedForCache = true;
    if (ProfileAvatarCache* provided = providedAvatarCache(this)) usePictures(provided);
  }
  QImage picture;
  if (m_cache && m_userId) {
    switch (m_cache->lookup(*m_userId)) {
      case AvatarLookup::unknown:
        // The answer comes later through changed(), which triggers the next paint; until then the
        // placeholder shows. A missing picture is not requested again.
        m_cache->request(*m_userId);
        break;
      case AvatarLookup::ready:
        if (const auto image = m_cache->imageOf(*m_userId))
          picture = image->coverImage(width(), devicePixelRatioF());
        break;
      case AvatarLookup::missing:
        break;
    }
  }
  // The key identifies image data without comparing pixels. Two null images share the same key, so
  // a placeholder is kept between paints as well.
  if (picture.cacheKey() != m_shown.cacheKey()) {
    m_shown = picture;
    m_picture.clear();
  }
  QPainter painter(this);
  // The callback has to draw on the `target` it is handed, not on the widget's own painter.
  m_picture.paint(painter, size(), [this](QPainter& target) {
    if (!m_shown.isNull()) {
      paintAvatarPicture(target, QRectF(rect()), m_shown, m_radius);
    } else {
      paintAvatarPlaceholder(target, QRectF(rect()), m_name, m_group, m_radius);
    }
  });
}

void Avatar::changeEvent(QEvent* event) {
  // The kept placeholder holds an initial drawn in the old font.
  if (event->type() == QEvent::FontChange) m_picture.clear();
  QWidget::changeEvent(event);
}

FileTransferAssistantAvatar::FileTransferAssistantAvatar(int size, qreal radius, QWidget* parent)
    : QWidget(parent), m_radius(radius) {
  setFixedSize(size, size);
  setAccessibleRole(this, QAccessible::Graphic);
  setAccessibleName(QStringLiteral("文件传输助手"));
}

void FileTransferAssistantAvatar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintFileTransferEmblem(painter, QRectF(rect()), m_radius);
}

}  // namespace norvalet::ui
