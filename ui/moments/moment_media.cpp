/*
 * Lays out and shows the pictures, video poster and link card of a post. Pure functions first turn
 * a picture count or stored dimensions and the available width into sizes, and the grid and the
 * poster then create tiles of those sizes. A tile finds its file locally or fetches it by blob ID,
 * with timed retries, and starts decoding when it is painted. Answers that arrive late are matched
 * against the blob ID or path last asked for, so they never land on a tile that has moved on.
 * Opening a link or video reports failure as a text and success as an empty optional.
 */
#include "ui/moments/moment_media.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "ui/app/app_state.h"
#include "ui/bridges/preview_category.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/painting.h"
#include "ui/icons/app_icon.h"
#include "ui/media/bounded_image.h"
#include "ui/media/decode_width.h"

namespace norvalet::ui {
namespace {

constexpr double kSingleSide = 244;
constexpr int kGap = 3;
constexpr int kMaxImages = 9;
constexpr int kMaxRetries = 3;
// Indexed by the number of retries already made, so the table and kMaxRetries have to change
// together.
constexpr Millis kRetryDelays[kMaxRetries] = {Millis(2000), Millis(5000), Millis(15000)};

// These two states count as failed from the start, so the tile does not fetch by itself and waits
// for a click.
bool storedFailure(const MomentImage& image) { return image.state == 3 || image.state == 4; }

void paintGlyph(QPainter& painter, const QRectF& area, AppIcon icon, AppIconVariant variant,
                const QColor& color) {
  if (const IconGlyph* glyph = AppIconGlyphs::glyph(icon, variant)) {
    paintAppIcon(painter, area, *glyph, color);
  }
}

// The play mark and the duration badge over a poster.
class PosterMarks : public QWidget {
 public:
  PosterMarks(std::optional<QString> duration, QWidget* parent)
      : QWidget(parent), m_duration(std::move(duration)) {
    // Without this the overlay would take the clicks meant for the tile beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintGlyph(painter, QRectF(width() / 2.0 - 20, height() / 2.0 - 20, 40, 40),
               AppIcon::playCircle, AppIconVariant::outline, QColor(255, 255, 255, 230));
    if (!m_duration) return;
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    const int textWidth = painter.fontMetrics().horizontalAdvance(*m_duration);
    // The badge sits 5 px from the right and bottom edges with 5 px of padding on either side of
    // the text. On a poster 200 wide, a 30 px label gives a badge from 155 to 195.
    const QRectF badge(width() - 5 - textWidth - 10, height() - 5 - 18, textWidth + 10, 18);
    fillRoundedBox(painter, badge, 4, QColor(0, 0, 0, 190));
    painter.setPen(Qt::white);
    painter.drawText(badge, Qt::AlignCenter, *m_duration);
  }

 private:
  std::optional<QString> m_duration;
};

}  // namespace

int MomentMediaLayout::columnsFor(int count) {
  // Four pictures form a 2 x 2 block instead of a row of three with one left over. A single
  // picture is sized separately by the callers here.
  if (count == 2 || count == 4) return 2;
  return 3;
}

// Gives the width of the whole block. With 400 available, one picture gets 168; otherwise a cell
// is (264 - 6) / 3 = 86, so three columns take 264 and two take 175. Infinite, NaN, zero or
// negative widths and an empty list give 0.
double MomentMediaLayout::widthFor(int count, double available) {
  if (!std::isfinite(available) || !(available > 0) || count < 1) return 0;
  if (count == 1) return std::min(available * 0.42, kSingleSide);
  const int columns = columnsFor(std::min(count, kMaxImages));
  const double cell = std::clamp((0.66 * available - 6) / 3, 0.0, 140.0);
  // On tiny widths the cells shrink to 0 but the gaps remain, so the sum is capped: with 5
  // available, three columns would otherwise take 6.
  return std::min(columns * cell + (columns - 1) * kGap, available);
}

QSizeF singleImageSize(std::optional<qint64> width, std::optional<qint64> height,
                       double available) {
  const double square = MomentMediaLayout::widthFor(1, available);
  if (!(square > 0)) return {};
  if (width && height && *width > 0 && *height > 0) {
    const double w = double(*width), h = double(*height);
    // The longer side becomes 244 unless the width would then exceed what is available. A 1600 x
    // 1200 picture becomes 244 x 183 with 400 available and 200 x 150 with 200. Small pictures are
    // enlarged: 100 x 50 becomes 244 x 122.
    const double scale = std::min(kSingleSide / std::max(w, h), available / w);
    return {w * scale, h * scale};
  }
  return {square, square};
}

QSizeF videoPosterSize(std::optional<qint64> width, std::optional<qint64> height,
                       double available) {
  const double a = MomentMediaLayout::widthFor(1, available);
  if (!(a > 0)) return {};
  if (width && height && *width >= 1 && *height >= 1) {
    // The width is fixed and only the height follows the video, within limits. With 400 available
    // the width is 168: a 1920 x 1080 video gets a height of 94.5, while 1080 x 1920 would need
    // 298.7 and is cut to 268.8. Unknown dimensions give 4:3 upright, 168 x 224.
    return {a, std::clamp(a * double(*height) / double(*width), 0.5 * a, 1.6 * a)};
  }
  return {a, 4 * a / 3};
}

// Accepts only absolute http and https addresses with a host. Other schemes, such as file, answer
// none, so a link in a post cannot open a local file or another program's handler.
std::optional<QUrl> momentLinkAddress(const QString& text) {
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
  if (url.host().isEmpty()) return std::nullopt;
  return url;
}

std::optional<QString> openMomentLink(const QString& text, const MomentLinkOpener& opener) {
  const std::optional<QUrl> url = momentLinkAddress(text);
  if (!url) return QStringLiteral("链接地址无效");
  // A given opener replaces the system browser, and its result is reported in the same way.
  const bool started = opener ? opener(*url) : QDesktopServices::openUrl(*url);
  if (!started) return QStringLiteral("系统浏览器未能打开链接");
  return std::nullopt;
}

// The video and the opener are taken by value because the coroutine outlives the call that started
// it. The state is a reference and is read only before the first co_await.
QCoro::Task<std::optional<QString>> openMomentVideo(AppState& state, MomentImage video,
                                                    MomentLinkOpener opener) {
  const auto fetch = state.actions().fetchMomentImage;
  // Without a fetch action nothing is opened, and the caller gets the same empty answer as on
  // success.
  if (!fetch) co_return std::nullopt;
  std::optional<QString> path = video.localPath;
  // A stored path is used only while a file is really there; if it was deleted or moved, the video
  // is downloaded again.
  if (!path || path->isEmpty() || !QFileInfo(*path).isFile()) path = co_await fetch(video.blobId);
  if (!path || path->isEmpty()) co_return QStringLiteral("视频下载失败，请重试");
  // A peer's file goes only to the program that plays videos, not to whatever its type opens.
  if (previewCategoryOf(*path) != PreviewCategory::video) {
    co_return QStringLiteral("打开视频失败：这不是视频文件");
  }
  const QUrl url = QUrl::fromLocalFile(*path);
  const bool started = opener ? opener(url) : QDesktopServices::openUrl(url);
  if (!started) co_return QStringLiteral("打开视频失败：系统没有能播放它的程序");
  co_return std::nullopt;
}

// ---- MomentTile

MomentTile::MomentTile(AppState& state, MomentImage image, int index, double extent,
                       Scheduler& scheduler, QWidget* parent)
    : QAbstractButton(parent),
      m_state(&state),
      m_image(std::move(image)),
      m_index(index),
      m_extent(extent),
      m_scheduler(scheduler) {
  setFocusPolicy(Qt::TabFocus);
  connect(this, &QAbstractButton::clicked, this, [this] { activate(); });
  syncAccessible();
}

// Stops a pending retry from firing for a tile that no longer exists.
MomentTile::~MomentTile() { m_retryTimer.cancel(); }

// The image's own local file takes precedence over one this tile fetched.
std::optional<QString> MomentTile::path() const {
  if (m_image.localPath && !m_image.localPath->isEmpty()) return m_image.localPath;
  return m_fetchedPath;
}

// A stored failure stays true even while a new fetch runs, which is why callers also look at
// m_loading.
bool MomentTile::failed() const { return m_failed || storedFailure(m_image); }

QSize MomentTile::sizeHint() const {
  const int side = int(std::ceil(m_extent));
  return {side, side};
}

void MomentTile::setImage(MomentImage image) {
  // A refresh of the same blob keeps its fetched file, retry count and running fetch. Another blob
  // starts over, and clearing m_fetchingBlobId makes fetch drop an answer still on its way.
  const bool otherBlob = image.blobId != m_image.blobId;
  m_image = std::move(image);
  if (otherBlob) {
    m_retryTimer.cancel();
    m_retries = 0;
    m_fetchingBlobId.reset();
    m_fetchedPath.reset();
    m_failed = false;
    m_loading = false;
  }
  // Makes the next paint ask for the picture again, since new dimensions can change the width it
  // is decoded at.
  m_decodedPath.clear();
  maybeFetch(false);
  syncAccessible();
  update();
}

void MomentTile::setFetchAllowed(bool allowed) {
  if (m_fetchAllowed == allowed) return;
  m_fetchAllowed = allowed;
  if (allowed) {
    maybeFetch(false);
    return;
  }
  // Far from the viewport the decoded picture goes, so a long feed holds only the pictures near
  // what is shown; it is decoded again when the tile comes back.
  m_picture = QImage();
  m_decodedPath.clear();
  // Forgetting the request makes a decode that finishes later be discarded instead of filling the
  // tile again.
  m_decoding.clear();
}

void MomentTile::activate() {
  // A click on a failed tile is a manual retry, and works even after the automatic ones are used
  // up.
  if (failed() && !m_loading) {
    maybeFetch(true);
    return;
  }
  if (path() && m_onOpen) m_onOpen();
}

void MomentTile::maybeFetch(bool force) {
  if (path() || !m_state || !m_state->actions().fetchMomentImage) return;
  if (m_image.blobId.isEmpty()) return;
  // m_fetchingBlobId stays set after the answer, so ordinary calls ask once per blob. Force skips
  // this test, the failure test and the viewport test, but not the checks above for a known path
  // or a missing blob ID.
  if (!force && (failed() || !m_fetchAllowed || m_fetchingBlobId == m_image.blobId)) return;
  m_fetchingBlobId = m_image.blobId;
  fetch(m_image.blobId);
}

QCoro::Task<> MomentTile::fetch(QString blobId) {
  QPointer<MomentTile> self(this);
  m_loading = true;
  m_failed = false;
  syncAccessible();
  update();
  // The copy lives in the coroutine, so the function being awaited does not depend on the tile or
  // the state staying alive.
  const auto action = m_state->actions().fetchMomentImage;
  const std::optional<QString> answer = co_await action(blobId);
  // The tile may have been destroyed during the wait, so self is tested before a member is read. A
  // differing ID means that the tile shows another image by now.
  if (!self || m_fetchingBlobId != blobId) co_return;
  m_loading = false;
  m_fetchedPath = answer;
  m_failed = !answer || answer->isEmpty();
  if (m_failed) m_fetchedPath.reset();
  syncAccessible();
  update();
  // Failed attempts are followed by waits of 2, 5 and 15 seconds; after the fourth failure in a
  // row no timer is set. Stored failures are not retried automatically.
  if (m_failed && !storedFailure(m_image) && m_retries < kMaxRetries) {
    m_retryTimer.cancel();
    m_retryTimer = m_scheduler.schedule(kRetryDelays[m_retries], [self] {
      if (!self || self->path()) return;
      ++self->m_retries;
      // Force is needed because m_failed is set and the blob ID still matches, either of which
      // would stop an ordinary call.
      self->maybeFetch(true);
    });
  }
}

// Has to run after each change of the path, loading or failure state, as nothing else updates the
// name and the cursor. The spoken number starts at 1, so index 0 is read as picture 1.
void MomentTile::syncAccessible() {
  if (failed() && !m_loading) {
    setAccessibleName(QStringLiteral("重新下载这张图片"));
    setEnabled(true);
  } else if (path() && m_onOpen) {
    setAccessibleName(m_labels ? m_labels->first
                               : QStringLiteral("查看第 %1 张图片").arg(m_index + 1));
    setEnabled(true);
  } else {
    setAccessibleName(m_labels ? m_labels->second
                               : QStringLiteral("第 %1 张图片").arg(m_index + 1));
  }
  setCursor(failed() || path() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void MomentTile::decode(const QString& path) {
  // The picture decodes on a worker and arrives after the frame that first showed the tile, so a
  // frame never waits for a photograph; the tile shows its placeholder meanwhile.
  const int width =
      coverCacheWidth(m_extent, devicePixelRatioF(),
                      m_image.width ? std::optional<int>(int(*m_image.width)) : std::nullopt,
                      m_image.height ? std::optional<int>(int(*m_image.height)) : std::nullopt);
  const QStringList candidates{path};
  // A picture still kept from before is used within the same paint, so a tile scrolled back into
  // view shows no placeholder first.
  if (const std::optional<DecodedPicture> kept = PictureDecodes::kept(candidates, width)) {
    m_decodedPath = path;
    m_picture = kept->image;
    return;
  }
  // A tile let go meanwhile (far from the viewport) forgets the decode it asked for.
  if (m_decoding == path) return;
  // Marks the path as requested, so repaints during the decode do not queue it again.
  m_decoding = path;
  QPointer<MomentTile> self(this);
  PictureDecodes::request(candidates, width, this, [self, path](const DecodedPicture& decoded) {
    if (!self || self->m_decoding != path) return;
    self->m_decoding.clear();
    if (self->path() != path) return;
    // Recorded even if the decoded image is null; otherwise each repaint would request the same
    // file again.
    self->m_decodedPath = path;
    self->m_picture = decoded.image;
    self->update();
  });
}

void MomentTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const DSColors colors = DSColors::of(palette());
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), 2, 2);
  painter.setClipPath(clip);
  const std::optional<QString> shown = path();
  // Decoding starts from painting, so tiles that are never painted cost no decode. A kept picture
  // is already in m_picture when the next test runs.
  if (shown && m_decodedPath != *shown) decode(*shown);
  if (shown && !m_picture.isNull()) {
    painter.drawImage(QRectF(rect()), m_picture,
                      coverSourceRect(QSizeF(m_picture.size()), QSizeF(size())));
    return;
  }
  painter.fillRect(rect(), QColor::fromRgba(colors.listBackground()));
  const QColor ink = withOpacity(QColor::fromRgba(colors.incomingText()), 0.35);
  const QRectF mark(QPointF(width() / 2.0 - 9, height() / 2.0 - 9), QSizeF(18, 18));
  if (m_loading && !shown) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ink, 2));
    // Qt counts angles in sixteenths of a degree, and negative spans run clockwise: a
    // three-quarter ring starting at the top. The 1 px inset keeps the 2 px pen inside the mark.
    painter.drawArc(mark.adjusted(1, 1, -1, -1), 90 * 16, -270 * 16);
    return;
  }
  paintGlyph(painter, mark, failed() || shown ? AppIcon::refresh : AppIcon::photo,
             AppIconVariant::outline, ink);
}

// ---- MomentImageGrid

MomentImageGrid::MomentImageGrid(AppState& state, const std::vector<MomentImage>& images,
                                 double available, std::function<void(int)> onOpen,
                                 Scheduler& scheduler, QWidget* parent)
    : QWidget(parent) {
  // Pictures after the ninth get no tile.
  const int count = std::min(int(images.size()), kMaxImages);
  const double block = MomentMediaLayout::widthFor(count, available);
  if (!(block > 0)) {
    setFixedSize(0, 0);
    return;
  }
  if (count == 1) {
    // A picture without stored dimensions takes its proportions from its file's header.
    std::optional<qint64> width = images[0].width, height = images[0].height;
    if ((!width || !height) && images[0].localPath && !images[0].localPath->isEmpty()) {
      // Reads only the size from the file, without decoding the picture. Below, a stored side is
      // kept and just the missing one is filled in.
      const QSize header = QImageReader(*images[0].localPath).size();
      if (header.isValid()) {
        width = width.value_or(header.width());
        height = height.value_or(header.height());
      }
    }
    const QSizeF box = singleImageSize(width, height, available);
    auto* tile = new MomentTile(state, images[0], 0, std::max(box.width(), box.height()),
                                scheduler, this);
    tile->setGeometry(0, 0, int(std::round(box.width())), int(std::round(box.height())));
    if (onOpen) tile->setOnOpen([onOpen] { onOpen(0); });
    m_tiles.push_back(tile);
    setFixedSize(tile->size());
    return;
  }
  const int columns = MomentMediaLayout::columnsFor(count);
  // Recovers the cell side from the block width: (264 - 6) / 3 = 86. The row count rounds up, so
  // seven pictures in three columns give (7 + 2) / 3 = 3 rows.
  const double side = (block - (columns - 1) * kGap) / columns;
  const int rows = (count + columns - 1) / columns;
  for (int i = 0; i < count; ++i) {
    auto* tile = new MomentTile(state, images[i], i, side, scheduler, this);
    const int column = i % columns, row = i / columns;
    // Each position is computed from its index and then rounded, so rounding errors do not add up
    // across the grid.
    tile->setGeometry(int(std::round(column * (side + kGap))), int(std::round(row * (side + kGap))),
                      int(std::round(side)), int(std::round(side)));
    // Without a callback the tile gets none either, so it is not announced as something to open.
    if (onOpen) tile->setOnOpen([onOpen, i] { onOpen(i); });
    m_tiles.push_back(tile);
  }
  setFixedSize(int(std::round(block)), int(std::round(rows * side + (rows - 1) * kGap)));
}

// ---- MomentVideoPoster

MomentVideoPoster::MomentVideoPoster(AppState& state, const MomentImage& poster,
                                     std::optional<QString> durationLabel, double available,
                                     std::function<void()> onOpen, Scheduler& scheduler,
                                     QWidget* parent)
    : QWidget(parent), m_duration(std::move(durationLabel)) {
  const QSizeF box = videoPosterSize(poster.width, poster.height, available);
  setFixedSize(box.toSize());
  m_tile = new MomentTile(state, poster, 0, box.width(), scheduler, this);
  m_tile->setGeometry(rect());
  // Replaces the numbered picture names: the first is used while the poster can be opened, the
  // second otherwise.
  m_tile->setLabels(QStringLiteral("播放视频"), QStringLiteral("视频封面"));
  if (onOpen) m_tile->setOnOpen(std::move(onOpen));
  // The play mark and the badge are painted above the tile and let clicks through.
  auto* marks = new PosterMarks(m_duration, this);
  marks->setGeometry(rect());
}

// Nothing is painted here because the tile covers the whole poster.
void MomentVideoPoster::paintEvent(QPaintEvent*) {}

// ---- MomentLinkCard

MomentLinkCard::MomentLinkCard(AppState& state, MomentLink link, MomentLinkOpener opener,
                               QWidget* parent)
    : QAbstractButton(parent), m_state(&state), m_link(std::move(link)),
      m_opener(std::move(opener)) {
  setCursor(Qt::PointingHandCursor);
  setToolTip(QStringLiteral("在系统浏览器打开链接"));
  setAccessibleName(m_link.displayTitle());
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setMaximumWidth(420);
  connect(this, &QAbstractButton::clicked, this, [this] {
    // An answer from openMomentLink means failure. The banner shows one general text in place of
    // the specific reason.
    if (openMomentLink(m_link.url, m_opener) && m_state) {
      m_state->showBanner(QStringLiteral("链接打开失败，请检查链接地址或系统浏览器"));
    }
  });
}

QSize MomentLinkCard::sizeHint() const { return {420, 62}; }

void MomentLinkCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const DSColors colors = DSColors::of(palette());
  fillRoundedBox(painter, QRectF(rect()), 6, QColor::fromRgba(colors.listBackground()));
  const QColor name = QColor::fromRgba(colors.personName());
  // The 46 px square with 8 px above and below makes up the 62 px of the size hint.
  const QRectF square(8, 8, 46, 46);
  fillRoundedBox(painter, square, 0, withOpacity(name, 0.08));
  paintGlyph(painter, square.adjusted(11, 11, -11, -11), AppIcon::link, AppIconVariant::outline,
             name);
  const QColor ink = QColor::fromRgba(colors.incomingText());
  QFont font = painter.font();
  font.setPixelSize(12);
  painter.setFont(font);
  painter.setPen(ink);
  // The text starts 10 px right of the square and ends 8 px before the edge, 348 px at the full
  // width of 420. The lower limit of 0 covers a card narrower than its icon part.
  const int left = 64, textWidth = std::max(0, width() - left - 8);
  const bool withSummary = m_link.summary && !m_link.summary->isEmpty();
  // With a summary the title takes the strip from 10 to 26 and the summary the one from 30 to 58;
  // alone, the title is centred beside the square.
  const QRect titleBox(left, withSummary ? 10 : 8, textWidth, withSummary ? 16 : 46);
  painter.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter,
                   painter.fontMetrics().elidedText(m_link.displayTitle(), Qt::ElideRight,
                                                    textWidth));
  if (withSummary) {
    font.setPixelSize(11);
    painter.setFont(font);
    painter.setPen(withOpacity(ink, 0.6));
    // The summary wraps over two lines, so it is shortened to twice the text width, 696 px on a
    // full card.
    painter.drawText(QRect(left, 30, textWidth, 28), Qt::AlignLeft | Qt::TextWordWrap,
                     painter.fontMetrics().elidedText(*m_link.summary, Qt::ElideRight,
                                                      textWidth * 2));
  }
}

}  // namespace norvalet::ui
