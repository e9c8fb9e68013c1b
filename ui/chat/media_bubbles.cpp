/*
 * Draws the picture, file and voice attachments of a chat and arranges several of them as a stack
 * or a grid. MediaTile handles press, key and focus, and leaves the drawing to the paintTile of
 * each bubble. That drawing takes a painter from outside, so ImageGroup and the grid's squares can
 * draw hidden tiles turned or scaled inside their own paint events. Free functions at the top work
 * out sizes, texts and waveform bars from the attachment alone. ImageBubble remembers the pixel
 * ratio it was last decoded for, and its painting asks for a decode in the background where the
 * const getters decode on the spot.
 */
#include "ui/chat/media_bubbles.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "ui/design/accessible_role.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/font_scale.h"
#include "ui/design/painting.h"
#include "ui/design/theme_follow.h"
#include "ui/design/win_metrics.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/elided_text.h"
#include "ui/kit/progress_ring.h"
#include "ui/media/bounded_image.h"
#include "ui/media/decode_width.h"
#include "ui/media/file_kind.h"
#include "ui/media/file_type_icon.h"

namespace norvalet::ui {
namespace {

// Longest side of a picture's box. imageBoxSize also has 220 as its upper clamp, so the two have
// to change together.
constexpr int kImageSide = 220;
constexpr int kVoiceHeight = 36;
constexpr int kFilePadding = 12;

QColor foreground(const QWidget* widget, qreal opacity) { return textInk(widget, opacity); }

QFont sized(QFont font, int pixels, QFont::Weight weight = QFont::Normal) {
  font.setPixelSize(textPixels(pixels));
  font.setWeight(weight);
  return font;
}

// A size that is missing, zero or negative counts as unknown. Larger values are capped at 1 << 20
// (1048576) before the cast, so a huge 64-bit number cannot wrap when it becomes an int.
std::optional<int> optionalInt(std::optional<qint64> value) {
  if (!value || *value <= 0) return std::nullopt;
  return static_cast<int>(std::min<qint64>(*value, 1 << 20));
}

}  // namespace

// Scales the longer side to 220 and keeps the shape until a side meets its lower limit. With both
// sides unknown the 4 to 3 default gives 220 by 165. A picture of 1000 by 100 would come to 220 by
// 22, and the limit makes it 220 by 60, so the painter has to crop it.
QSize imageBoxSize(std::optional<qint64> width, std::optional<qint64> height) {
  const double w = width && *width > 0 ? static_cast<double>(*width) : 4;
  const double h = height && *height > 0 ? static_cast<double>(*height) : 3;
  const double longest = std::max(w, h);
  return QSize(static_cast<int>(std::clamp(std::round(w * kImageSide / longest), 80.0, 220.0)),
               static_cast<int>(std::clamp(std::round(h * kImageSide / longest), 60.0, 220.0)));
}

// A file on disk outweighs the state: with a local path the picture does not count as failed even
// in state 3 or 4.
bool countsAsFailedImage(const MessageAttachment& attachment) {
  return !attachment.localPath && (attachment.state == 3 || attachment.state == 4);
}

// The order of the tests decides the text. A failed decode wins over a running download, and a
// running download wins over an earlier failure, so a retry reads as downloading at once.
QString imagePlaceholderText(const MessageAttachment& attachment, bool opening, bool decodeFailed) {
  if (decodeFailed) return QStringLiteral("这张图打不开");
  if (opening) return QStringLiteral("正在下载…");
  if (countsAsFailedImage(attachment)) return QStringLiteral("图片下载失败，点击重试");
  if (attachment.hasThumb) return QStringLiteral("正在下载…");
  return QStringLiteral("点击下载图片");
}

QString fileDisplayName(const MessageAttachment& attachment) {
  return attachment.name && !attachment.name->isEmpty() ? *attachment.name
                                                        : QStringLiteral("未命名文件");
}

// An expired file shows no size; the other states start with it. The return after the switch
// covers a value outside the listed states.
QString fileSubtitle(const MessageAttachment& attachment) {
  const QString size = fileSizeText(attachment.size);
  switch (attachment.status()) {
    case AttachmentStatus::notDownloaded:
      return size + QStringLiteral(" 未下载");
    case AttachmentStatus::downloading:
      return size + QStringLiteral(" 下载中…");
    case AttachmentStatus::ready:
      return size;
    case AttachmentStatus::failed:
      return size + QStringLiteral(" 下载失败，点击重试");
    case AttachmentStatus::expired:
      return QStringLiteral("已过期");
  }
  return size;
}

// Downloading and expired files are left out. FileBubble uses this to drop its tap action, which
// also takes away the hand cursor and the keyboard focus.
bool fileCardReacts(const MessageAttachment& attachment) {
  const AttachmentStatus status = attachment.status();
  return status == AttachmentStatus::ready || status == AttachmentStatus::notDownloaded ||
         status == AttachmentStatus::failed;
}

// Rounds up, so a short recording does not read as zero: 1 ms and 1000 ms give 1, 1001 ms gives 2.
// A missing or negative length gives 0.
qint64 voiceSeconds(std::optional<qint64> durationMs) {
  const qint64 ms = std::max<qint64>(durationMs.value_or(0), 0);
  return (ms + 999) / 1000;
}

// Grows in a straight line from 72 pixels at one second to 198 at sixty, and stays flat outside
// that range. It works on the exact length and not on the rounded-up label: 30000 ms gives 72 + 29
// / 59 * 126, which rounds to 134.
int voiceBubbleWidth(std::optional<qint64> durationMs) {
  const double seconds =
      std::clamp(std::max<qint64>(durationMs.value_or(0), 0) / 1000.0, 1.0, 60.0);
  return static_cast<int>(std::lround(72 + (seconds - 1) / 59 * 126));
}

// Picks samples at even steps, without averaging, for one bar per 4 pixels and no more bars than
// samples. With 50 samples and a width of 100 there are 25 bars, taken from the indexes 0, 2, 4
// and so on up to 48. VoiceBubble's painting relies on the same step of 4.
std::vector<WaveformBar> waveformBars(const QByteArray& samples, double width) {
  std::vector<WaveformBar> bars;
  const int count = static_cast<int>(samples.size());
  // This return has to come before the clamp below, whose upper bound is the count and must not be
  // less than 1.
  if (count == 0) return bars;
  const int wanted = std::clamp(static_cast<int>(std::floor(width / 4)), 1, count);
  bars.reserve(static_cast<size_t>(wanted));
  for (int i = 0; i < wanted; ++i) {
    // The product is taken in 64 bits because i * count can pass the range of an int for a long
    // sample array.
    const int index = static_cast<int>(static_cast<qint64>(i) * count / wanted);
    // The cast to unsigned keeps bytes above 127 from turning negative where char is signed. The
    // floor of 0.08 leaves a short visible bar for silence.
    const double amplitude =
        std::clamp(static_cast<unsigned char>(samples[index]) / 255.0, 0.08, 1.0);
    bars.push_back({index, amplitude});
  }
  return bars;
}

// Tries the trimmed name, then the last part of the local path, then the blob id. A name of spaces
// alone counts as missing.
QString attachmentDragName(const MessageAttachment& attachment) {
  const QString trimmed = attachment.name.value_or(QString()).trimmed();
  if (!trimmed.isEmpty()) return trimmed;
  if (attachment.localPath) {
    const QString path = *attachment.localPath;
    // Both separators are looked for, so C:\a\b.png and /a/b.png each give b.png. With neither,
    // the cut is -1 and mid(0) keeps the whole path; a path that ends in a separator leaves
    // nothing and falls through to the blob id.
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    const QString last = path.mid(cut + 1);
    if (!last.isEmpty()) return last;
  }
  return attachment.blobId;
}

// Without an action the tile is a plain graphic to accessibility: no hand cursor, no focus.
MediaTile::MediaTile(Tap onTap, QWidget* parent) : QWidget(parent), m_onTap(std::move(onTap)) {
  if (m_onTap) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleRole(this, QAccessible::Button);
  } else {
    setAccessibleRole(this, QAccessible::Graphic);
  }
}

void MediaTile::mousePressEvent(QMouseEvent* event) {
  // Remembers that the press began here with the left button, which the release checks. Any other
  // press is ignored, so that Qt can pass it on to the parent widget.
  m_pressed = event->button() == Qt::LeftButton && reacts();
  if (m_pressed) {
    event->accept();
    return;
  }
  event->ignore();
}

void MediaTile::mouseReleaseEvent(QMouseEvent* event) {
  // The flag is cleared whatever happens next, so a press that is dragged off the tile and
  // released outside is cancelled and cannot complete later.
  const bool pressed = std::exchange(m_pressed, false);
  if (pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    tap();
}

void MediaTile::keyPressEvent(QKeyEvent* event) {
  if (reacts() && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
                   event->key() == Qt::Key_Enter)) {
    tap();
    return;
  }
  // Keys the tile does not use go to the base class, which lets them travel on to the parent.
  QWidget::keyPressEvent(event);
}

// The focus frame comes after the content so that it lies on top. Groups and grid squares call
// paintTile directly and so draw a tile without this frame.
void MediaTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintTile(painter);
  paintFocus(painter, 6);
}

void MediaTile::paintFocus(QPainter& painter, qreal radius) {
  if (!hasFocus()) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor::fromRgba(kAccentColor), 2));
  painter.setBrush(Qt::NoBrush);
  // The inset of 1 keeps the 2 pixel line inside the widget, where half of it would otherwise be
  // cut off.
  painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
  painter.restore();
}

ImageBubble::ImageBubble(Shared<MessageAttachment> attachment, Tap onTap, bool opening,
                         QWidget* parent)
    : MediaTile(std::move(onTap), parent),
      m_attachment(std::move(attachment)),
      m_opening(opening),
      m_box(imageBoxSize(m_attachment->width, m_attachment->height)) {
  setObjectName(QStringLiteral("image-bubble"));
  setFixedSize(m_box);
  setAccessibleName(QStringLiteral("图片"));
  // The ring is a child widget, placed once in the centre: in a box of 220 by 165 it sits at 99,
  // 71.
  if (m_opening) {
    auto* ring = new ProgressRing(22, 2, this);
    ring->setGeometry((m_box.width() - 22) / 2, (m_box.height() - 22) / 2, 22, 22);
  }
}

int ImageBubble::decodes() { return PictureDecodes::decodes(); }

// Lists the files to try, best first: the downloaded picture, then the thumbnail. An empty list
// means nothing is on disk yet, which the callers keep apart from a failed decode.
QStringList ImageBubble::candidates() const {
  QStringList files;
  if (m_attachment->localPath && !m_attachment->localPath->isEmpty())
    files << *m_attachment->localPath;
  // The thumbnail stands in only when it is another file.
  if (m_attachment->thumbPath && !m_attachment->thumbPath->isEmpty() &&
      (files.isEmpty() || *m_attachment->thumbPath != files.front()))
    files << *m_attachment->thumbPath;
  return files;
}

int ImageBubble::decodeWidth(qreal pixelRatio) const {
  return boxCacheWidth(m_box.width(), m_box.height(), pixelRatio, optionalInt(m_attachment->width),
                       optionalInt(m_attachment->height));
}

// Stores the outcome of a decode, good or bad, as settled for this ratio. Later calls with the
// same ratio return early and do not try the files again.
void ImageBubble::take(const DecodedPicture& picture, qreal pixelRatio) {
  m_decodedRatio = pixelRatio;
  m_image = picture.image;
  m_shown = picture.path.isEmpty() ? std::nullopt : std::optional<QString>(picture.path);
  // An empty path is a failure only if there was a file to try. Without candidates the picture is
  // simply not downloaded, and the placeholder offers the download.
  m_failed = picture.path.isEmpty() && !candidates().isEmpty();
}

// Makes sure a result exists before it returns, decoding on the calling thread if none is kept.
// The const getters need an answer at once; painting goes through pictureReady instead. The cast
// away from const fills what is in effect a cache.
void ImageBubble::ensureDecoded(qreal pixelRatio) const {
  if (m_decodedRatio == pixelRatio) return;
  const QStringList files = candidates();
  auto* self = const_cast<ImageBubble*>(this);
  if (files.isEmpty()) {
    self->take({}, pixelRatio);
    return;
  }
  const int width = decodeWidth(pixelRatio);
  if (const std::optional<DecodedPicture> kept = PictureDecodes::kept(files, width)) {
    self->take(*kept, pixelRatio);
    return;
  }
  self->take(decodeFirstAtWidth(files, width), pixelRatio);
}

// Returns true once the outcome for this ratio is settled, which includes a failed decode and an
// empty file list; the caller still has to look at m_image. It returns false while a request is
// running, and update() then brings a new paint.
bool ImageBubble::pictureReady(qreal pixelRatio) {
  if (m_decodedRatio == pixelRatio) return true;
  const QStringList files = candidates();
  if (files.isEmpty()) {
    take({}, pixelRatio);
    return true;
  }
  const int width = decodeWidth(pixelRatio);
  if (const std::optional<DecodedPicture> kept = PictureDecodes::kept(files, width)) {
    take(*kept, pixelRatio);
    return true;
  }
  // Painting may ask many times before the result arrives. The pending ratio lets the first call
  // through and stops repeated requests for the same ratio.
  if (m_pendingRatio != pixelRatio) {
    m_pendingRatio = pixelRatio;
    PictureDecodes::request(files, width, this, [this, pixelRatio](const DecodedPicture& picture) {
      // After a move to a screen with another ratio, the late answer for the old one is dropped so
      // that it cannot replace the newer picture.
      if (m_pendingRatio != pixelRatio) return;
      take(picture, pixelRatio);
      update();
      // A tile under the top one of a picture group is drawn by the group.
      if (isHidden() && parentWidget()) parentWidget()->update();
    });
  }
  return false;
}

std::optional<QString> ImageBubble::shownFile() const {
  // A ratio of 0 stands for not decoded yet, and the widget's own ratio is used. Otherwise the
  // ratio already decoded is kept, so asking for the file does not cause a second decode.
  ensureDecoded(m_decodedRatio == 0 ? devicePixelRatioF() : m_decodedRatio);
  return m_shown;
}

bool ImageBubble::decodeFailed() const {
  ensureDecoded(m_decodedRatio == 0 ? devicePixelRatioF() : m_decodedRatio);
  return m_failed;
}

QString ImageBubble::placeholderText() const {
  return imagePlaceholderText(*m_attachment, m_opening, decodeFailed());
}

// Has three outcomes: an empty box while the decode runs, the picture, or a glyph with a text. It
// calls imagePlaceholderText with m_failed directly, because placeholderText() could decode on the
// spot during a paint.
void ImageBubble::paintTile(QPainter& painter) {
  const bool ready = pictureReady(devicePixelRatioF());
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), 6, 6);
  painter.setClipPath(clip);
  if (!ready) {
    // The picture is on its way: its box only, so nothing flickers between two texts.
    painter.fillRect(rect(), QColor::fromRgba(WinColors::list(palette())));
  } else if (!m_image.isNull()) {
    // The box has the picture's own shape unless the picture is flatter or narrower than a box
    // may be: such a picture (a line of text, a long page) keeps its start, where a centred
    // crop cut the first words off.
    painter.drawImage(
        QRectF(rect()), m_image,
        coverSourceRect(QSizeF(m_image.size()), QSizeF(size()), Qt::AlignLeft | Qt::AlignTop));
    // Darkens the picture a little so that the progress ring above it stands out.
    if (m_opening) painter.fillRect(rect(), QColor(0, 0, 0, 71));
  } else {
    painter.fillRect(rect(), QColor::fromRgba(WinColors::list(palette())));
    const bool ringShown = m_opening && !m_failed;
    const QColor glyphColor = foreground(this, 0.35);
    // Centres a column of a 44 pixel glyph, a gap of 6 and a text line counted as 15. In a box 165
    // high the glyph starts at 50 and the text at 100.
    const int top = (height() - 44 - 6 - 15) / 2;
    // The ring stands in for the glyph while the picture is being opened, unless the decode has
    // failed.
    if (!ringShown) {
      paintAppIcon(
          painter, QRectF((width() - 44) / 2.0, top, 44, 44),
          m_failed || countsAsFailedImage(*m_attachment) ? AppIcon::photoAlert : AppIcon::photo,
          AppIconVariant::outline, glyphColor);
    }
    painter.setFont(sized(font(), 11));
    painter.setPen(foreground(this, 0.45));
    painter.drawText(QRect(4, top + 44 + 6, width() - 8, 16), Qt::AlignHCenter | Qt::AlignTop,
                     imagePlaceholderText(*m_attachment, m_opening, m_failed));
  }
  painter.restore();
}

// The base class is initialised before m_attachment, so fileCardReacts still reads the attachment
// before it is moved from. The choice of action is made once, here.
FileBubble::FileBubble(Shared<MessageAttachment> attachment, Tap onTap, bool opening,
                       QWidget* parent)
    : MediaTile(fileCardReacts(*attachment) ? std::move(onTap) : Tap{}, parent),
      m_attachment(std::move(attachment)),
      m_opening(opening) {
  setObjectName(QStringLiteral("file-bubble"));
  followTextSize(this, 14);
  setAccessibleName(QStringLiteral("文件 ") + name() + QStringLiteral("，") + subtitle());
  // The name is the peer's: a tooltip shows it as plain text.
  setPlainToolTip(this, name());
  if (m_opening || m_attachment->status() == AttachmentStatus::downloading) {
    // Only created here; paintTile places it over the icon, whose position depends on the card's
    // current size.
    m_ring = new ProgressRing(16, 2, this);
  }
}

// sizeHint and paintTile both take the name's font from here. With different fonts the name could
// wrap into more lines than the height allows for.
QFont FileBubble::nameFont() const {
  QFont font = this->font();
  font.setFamilies({QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Microsoft YaHei"),
                    QStringLiteral("Segoe UI"), QStringLiteral("PingFang SC"),
                    QStringLiteral("Helvetica Neue"), this->font().family()});
  return font;
}

// The three paddings are left of the text, between text and icon, and right of the icon. paintTile
// arrives at the same width as long as the card is kWidth wide.
int FileBubble::nameWidth() const {
  return std::max(1, kWidth - FileTypeIcon::kWidth - 3 * kFilePadding);
}

QSize FileBubble::sizeHint() const {
  // Two lines of a larger text may need more than the icon does.
  const int lines = static_cast<int>(elidedLines(name(), nameFont(), nameWidth(), 2).size());
  const int text =
      lines * QFontMetrics(nameFont()).height() + 2 + QFontMetrics(sized(font(), 12)).height();
  return QSize(kWidth, std::max(FileTypeIcon::kHeight, text) + 2 * kFilePadding);
}

void FileBubble::paintTile(QPainter& painter) {
  painter.setRenderHint(QPainter::Antialiasing);
  const bool dark = (brightnessOf(palette()) == Brightness::dark);
  fillRoundedBox(painter, QRectF(rect()), 6,
                 dark ? QColor::fromRgba(WinColors::list(palette())) : QColor(Qt::white));
  const QColor nameColor = QColor::fromRgba(dark ? 0xD8FFFFFF : 0xD8000000);
  const int iconLeft = width() - kFilePadding - FileTypeIcon::kWidth;
  const int textWidth = std::max(1, iconLeft - kFilePadding - kFilePadding);
  const QFont nameFont = this->nameFont();
  const QStringList lines = elidedLines(name(), nameFont, textWidth, 2);
  const QFontMetrics nameMetrics(nameFont);
  const QFont subFont = sized(font(), 12);
  const QFontMetrics subMetrics(subFont);
  // Counts the same parts as sizeHint: the name's lines, a gap of 2 and the subtitle. Half of what
  // is left over goes above, so a single-line name stays centred beside the icon.
  const int textHeight =
      static_cast<int>(lines.size()) * nameMetrics.height() + 2 + subMetrics.height();
  int y = (height() - textHeight) / 2;
  painter.setFont(nameFont);
  painter.setPen(nameColor);
  for (const QString& line : lines) {
    painter.drawText(QRect(kFilePadding, y, textWidth, nameMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, line);
    y += nameMetrics.height();
  }
  y += 2;
  painter.setFont(subFont);
  const bool failed = m_attachment->status() == AttachmentStatus::failed;
  painter.setPen(failed ? QColor::fromRgba(0xFFFA5151) : withOpacity(nameColor, 0.6));
  painter.drawText(QRect(kFilePadding, y, textWidth, subMetrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   subMetrics.elidedText(subtitle(), Qt::ElideRight, textWidth));
  const QRectF icon(iconLeft, (height() - FileTypeIcon::kHeight) / 2.0, FileTypeIcon::kWidth,
                    FileTypeIcon::kHeight);
  paintFileTypeIcon(painter, icon, fileKindFromFileName(name()),
                    m_attachment->status() == AttachmentStatus::ready);
  // Moved with each paint so that the 16 pixel ring stays centred on the icon when a change of
  // text size alters the card's height.
  if (m_ring) {
    m_ring->setGeometry(static_cast<int>(icon.center().x()) - 8,
                        static_cast<int>(icon.center().y()) - 8, 16, 16);
  }
}

VoiceBubble::VoiceBubble(Shared<MessageAttachment> attachment, bool outgoing, Tap onTap, bool busy,
                         bool playing, QWidget* parent)
    : MediaTile(std::move(onTap), parent),
      m_attachment(std::move(attachment)),
      m_outgoing(outgoing),
      m_busy(busy),
      m_playing(playing) {
  setObjectName(QStringLiteral("voice-bubble"));
  // The width depends on the length of the recording and the height is constant, so the size is
  // fixed once.
  setFixedSize(sizeHint());
  setAccessibleName(QStringLiteral("语音 %1 秒").arg(voiceSeconds(m_attachment->durationMs)));
  if (m_busy) {
    // Takes the place of the play glyph, which paintTile leaves out while busy: both are 14 pixels
    // wide and start at 10.
    m_ring = new ProgressRing(14, 2, this);
    m_ring->setGeometry(10, (kVoiceHeight - 14) / 2, 14, 14);
  }
}

QString VoiceBubble::label() const {
  return QString::number(voiceSeconds(m_attachment->durationMs)) + QLatin1Char('"');
}

QSize VoiceBubble::sizeHint() const {
  return QSize(voiceBubbleWidth(m_attachment->durationMs), kVoiceHeight);
}

void VoiceBubble::paintTile(QPainter& painter) {
  painter.setRenderHint(QPainter::Antialiasing);
  const DSColors colors = DSColors::of(palette());
  fillRoundedBox(
      painter, QRectF(rect()), 6,
      QColor::fromRgba(m_outgoing ? WinColors::outgoing(palette()) : WinColors::list(palette())));
  const QColor ink = QColor::fromRgba(m_outgoing ? 0xE0000000 : colors.incomingText());
  if (!m_busy) {
    paintAppIcon(painter, QRectF(10, (kVoiceHeight - 14) / 2.0, 14, 14),
                 m_playing ? AppIcon::stopCircle : AppIcon::play, AppIconVariant::outline, ink);
  }
  QFont labelFont = sized(font(), 11);
  const QFontMetrics metrics(labelFont);
  const QString text = label();
  const int labelWidth = metrics.horizontalAdvance(text);
  const int waveLeft = 10 + 14 + 6;
  // The waveform gets what remains between the glyph and the label. At 198 pixels with a label of
  // 20 that is 198 - 30 - 6 - 20 - 10 = 132, enough for 33 bars; a very narrow rest is held at 0.
  const int waveWidth = std::max(0, width() - waveLeft - 6 - labelWidth - 10);
  const double half = 9;
  const double middle = kVoiceHeight / 2.0;
  QPen pen(withOpacity(ink, 0.75), 2);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  for (size_t i = 0; const WaveformBar& bar : waveformBars(m_attachment->waveform, waveWidth)) {
    // Each bar has a slot of 4 pixels, matching waveformBars. The extra 1 centres the 2 pixel pen
    // so that its left edge starts on the slot.
    const double x = waveLeft + 4.0 * static_cast<double>(i++) + 1;
    painter.drawLine(QPointF(x, middle - bar.amplitude * half),
                     QPointF(x, middle + bar.amplitude * half));
  }
  painter.setFont(labelFont);
  painter.setPen(ink);
  painter.drawText(QRect(width() - 10 - labelWidth, 0, labelWidth + 1, height()),
                   Qt::AlignVCenter | Qt::AlignLeft, text);
}

namespace {

constexpr int kStackShift = 7;
// Space added to the top tile's size for the two tiles under it. The further one is shifted by 14,
// so a larger shift needs more room here.
constexpr int kStackRoom = 18;
constexpr int kExpandedGap = 16;
constexpr int kToggleGap = 10;

// A pill-shaped button whose size follows its text. ImageGroup must therefore set the text before
// it measures the button.
class GroupToggle : public QAbstractButton {
 public:
  explicit GroupToggle(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    followTextSize(this, 12, QFont::Medium);
    setFocusPolicy(Qt::StrongFocus);
  }
  QSize sizeHint() const override {
    return QSize(fontMetrics().horizontalAdvance(text()) + 20, fontMetrics().height() + 8);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillRoundedBox(painter, QRectF(rect()), height() / 2.0,
                   QColor::fromRgba(WinColors::list(palette())));
    if (hasFocus()) {
      painter.setPen(QPen(QColor::fromRgba(kAccentColor), 1.5));
      painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), height() / 2.0 - 1,
                              height() / 2.0 - 1);
    }
    painter.setPen(textInk(this, 0.6));
    painter.drawText(rect(), Qt::AlignCenter, text());
  }
};

}  // namespace

ImageGroup::ImageGroup(std::vector<ImageBubble*> tiles, bool outgoing, bool expanded,
                       std::function<void(bool)> onExpanded, QWidget* parent)
    : QWidget(parent),
      m_tiles(std::move(tiles)),
      m_outgoing(outgoing),
      m_expanded(expanded),
      m_onExpanded(std::move(onExpanded)) {
  setObjectName(QStringLiteral("image-group"));
  // The tiles become children of the group, and Qt deletes them with it.
  for (ImageBubble* tile : m_tiles) tile->setParent(this);
  m_toggle = new GroupToggle(this);
  // The new state is laid out first and then reported. Only a click reports; a direct call of
  // setExpanded does not reach m_onExpanded.
  connect(m_toggle, &QAbstractButton::clicked, this, [this] {
    setExpanded(!m_expanded);
    if (m_onExpanded) m_onExpanded(m_expanded);
  });
  setExpanded(m_expanded);
}

// Applies a state even if it is already set, which the constructor uses for the first layout. The
// label comes first because the button's width, and with it the group's fixed size, depends on it.
void ImageGroup::setExpanded(bool expanded) {
  m_expanded = expanded;
  const int count = static_cast<int>(m_tiles.size());
  m_toggle->setText(expanded ? QStringLiteral("收起") : QStringLiteral("展开 %1").arg(count));
  m_toggle->setAccessibleName(expanded ? QStringLiteral("收起图片组")
                                       : QStringLiteral("展开 %1 张图片").arg(count));
  for (int i = 0; i < count; ++i) {
    ImageBubble* tile = m_tiles[static_cast<size_t>(i)];
    // Collapsed, only the top tile takes the pointer and reads to accessibility; the two under it
    // are drawn by the group itself.
    tile->setVisible(expanded || i == 0);
  }
  setFixedSize(sizeHint());
  // Called directly because a resize event comes only if the size really changes, while the tiles
  // have to move in either case.
  place();
  update();
  updateGeometry();
}

// Size of the pictures without the button. For two tiles of 220 by 165 it is 238 by 183 collapsed,
// and 220 by 346 expanded, with one gap of 16. The early return for no tiles protects front() and
// keeps the gap count from becoming -1.
QSize ImageGroup::groupSize() const {
  if (m_tiles.empty()) return QSize(0, 0);
  if (!m_expanded) {
    const QSize first = m_tiles.front()->sizeHint();
    return QSize(first.width() + kStackRoom, first.height() + kStackRoom);
  }
  int width = 0;
  int height = 0;
  for (const ImageBubble* tile : m_tiles) {
    width = std::max(width, tile->sizeHint().width());
    height += tile->sizeHint().height();
  }
  height += kExpandedGap * (static_cast<int>(m_tiles.size()) - 1);
  return QSize(width, height);
}

QSize ImageGroup::sizeHint() const {
  const QSize group = groupSize();
  const QSize toggle = m_toggle->sizeHint();
  return QSize(group.width() + kToggleGap + toggle.width(),
               std::max(group.height(), toggle.height()));
}

void ImageGroup::resizeEvent(QResizeEvent*) { place(); }

// Outgoing groups have the button on the left and the pictures against the right edge; incoming
// ones are mirrored. The button is centred beside a stack but stays at the top of an expanded
// column.
void ImageGroup::place() {
  const QSize group = groupSize();
  const QSize toggle = m_toggle->sizeHint();
  const int groupLeft = m_outgoing ? toggle.width() + kToggleGap : 0;
  const int toggleLeft = m_outgoing ? 0 : group.width() + kToggleGap;
  const int toggleTop = m_expanded ? 0 : (height() - toggle.height()) / 2;
  m_toggle->setGeometry(toggleLeft, toggleTop, toggle.width(), toggle.height());
  int y = 0;
  for (ImageBubble* tile : m_tiles) {
    const QSize size = tile->sizeHint();
    if (m_expanded) {
      const int x = m_outgoing ? groupLeft + group.width() - size.width() : groupLeft;
      tile->setGeometry(x, y, size.width(), size.height());
      y += size.height() + kExpandedGap;
    } else {
      tile->setGeometry(groupLeft, 0, size.width(), size.height());
    }
  }
  // Later children lie above earlier ones by default, so the first tile is raised to be the top of
  // the stack.
  if (!m_expanded && !m_tiles.empty()) m_tiles.front()->raise();
}

void ImageGroup::paintEvent(QPaintEvent*) {
  if (m_expanded) return;
  // The tiles under the top one are drawn here, shifted and turned; only the top one is a
  // widget that takes the pointer and reads to accessibility.
  const int groupLeft = m_outgoing ? m_toggle->sizeHint().width() + kToggleGap : 0;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // At most two tiles show under the top one: five tiles give 2, one gives 0 and none gives -1,
  // and the loop then does not run.
  const int under = std::min<int>(3, static_cast<int>(m_tiles.size())) - 1;
  // Runs from the back to the front, so the tile nearest the top one covers the further one.
  for (int i = under; i >= 1; --i) {
    ImageBubble* tile = m_tiles[static_cast<size_t>(i)];
    const QSize size = tile->sizeHint();
    painter.save();
    // Moves the origin to the tile's centre, turns, and moves back, so that the tile turns about
    // its middle and not its corner. The first tile under the top is shifted by 7 and turned by 3
    // degrees, the second by 14 and 6.
    painter.translate(groupLeft + kStackShift * i + size.width() / 2.0,
                      kStackShift * i + size.height() / 2.0);
    painter.rotate(3.0 * i);
    painter.translate(-size.width() / 2.0, -size.height() / 2.0);
    // The tile is hidden and gets no paint event of its own. If its picture is still being
    // decoded, its callback updates this group, which then draws it again.
    tile->paintTile(painter);
    painter.restore();
  }
}

namespace {

// A tile shown scaled to cover a square; clicks and keys reach the tile's own action.
class SquareTile : public QWidget {
 public:
  SquareTile(QWidget* tile, QWidget* parent) : QWidget(parent), m_tile(tile) {
    // The role is set before the tile moves in: taking a child makes the accessible interface.
    auto* media = dynamic_cast<MediaTile*>(tile);
    setAccessibleRole(this, media && media->reacts() ? QAccessible::Button : QAccessible::Graphic);
    tile->setParent(this);
    // A hidden tile gets no layout, yet its painting reads its own width and height, so it is
    // given its natural size here.
    tile->resize(tile->sizeHint());
    tile->hide();
    setFixedSize(MediaGrid::kSquare, MediaGrid::kSquare);
    setAccessibleName(tile->accessibleName());
    if (media && media->reacts()) {
      setCursor(Qt::PointingHandCursor);
      setFocusPolicy(Qt::StrongFocus);
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 6, 6);
    painter.setClipPath(clip);
    const QSize size = m_tile->size();
    // The larger of the two ratios fills the square and lets the longer side run over. For a
    // square of 100, a tile of 200 by 100 gets a scale of 1 and loses 50 pixels on the left and
    // right. The floor of 1 avoids a division by zero.
    const double scale = std::max(double(width()) / std::max(1, size.width()),
                                  double(height()) / std::max(1, size.height()));
    painter.translate((width() - size.width() * scale) / 2, (height() - size.height() * scale) / 2);
    painter.scale(scale, scale);
    // Painted here, not rendered: a widget rendered from inside another one's paint would
    // paint the window's backing store with a second painter.
    if (auto* media = dynamic_cast<MediaTile*>(m_tile)) media->paintTile(painter);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
      activate();
  }
  // Accepting the press is what makes Qt send the matching release to this widget. Other buttons
  // are passed on.
  void mousePressEvent(QMouseEvent* event) override {
    event->setAccepted(event->button() == Qt::LeftButton);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
        event->key() == Qt::Key_Enter) {
      activate();
      return;
    }
    QWidget::keyPressEvent(event);
  }

 private:
  // The inner tile is hidden and receives no input itself, so its action is started from here.
  void activate() {
    if (auto* media = dynamic_cast<MediaTile*>(m_tile)) media->tap();
  }
  QWidget* m_tile;
};

}  // namespace

MediaGrid::MediaGrid(std::vector<QWidget*> tiles, bool outgoing, QWidget* parent)
    : QWidget(parent), m_outgoing(outgoing) {
  setObjectName(QStringLiteral("media-grid"));
  // Each tile is wrapped in a square that becomes its parent, so the grid owns the tiles through
  // the squares.
  for (QWidget* tile : tiles) m_tiles.push_back(new SquareTile(tile, this));
  setFixedSize(sizeHint());
}

QSize MediaGrid::sizeHint() const {
  // A row of n squares has n - 1 gaps. Adding one gap to the available width lets each square
  // count with a gap of its own.
  const int perRow = std::max(1, (kMaxWidth + kGap) / (kSquare + kGap));
  const int count = static_cast<int>(m_tiles.size());
  const int columns = std::min(count, perRow);
  // Rounds up: five tiles at three per row give (5 + 2) / 3 = 2 rows. With no tiles both sides
  // would come to -kGap, which the limits below turn into 0.
  const int rows = (count + perRow - 1) / perRow;
  return QSize(std::max(0, columns * (kSquare + kGap) - kGap),
               std::max(0, rows * (kSquare + kGap) - kGap));
}

// The squares get their positions here. The count per row has to be worked out as in sizeHint, or
// rows would fall outside the fixed size.
void MediaGrid::resizeEvent(QResizeEvent*) {
  const int perRow = std::max(1, (kMaxWidth + kGap) / (kSquare + kGap));
  const int count = static_cast<int>(m_tiles.size());
  for (int i = 0; i < count; ++i) {
    const int row = i / perRow;
    const int column = i % perRow;
    // The last row may be short: with five tiles at three per row, row 1 holds min(3, 5 - 3) = 2.
    // An outgoing grid starts such a row further right so that it ends at the right edge.
    const int inRow = std::min(perRow, count - row * perRow);
    const int rowWidth = inRow * (kSquare + kGap) - kGap;
    const int start = m_outgoing ? width() - rowWidth : 0;
    m_tiles[static_cast<size_t>(i)]->setGeometry(start + column * (kSquare + kGap),
                                                 row * (kSquare + kGap), kSquare, kSquare);
  }
}

}  // namespace norvalet::ui
