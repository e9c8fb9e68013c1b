/*
 * Lays the application's banners over a child widget that fills the host. Success banners become a
 * centred toast on one layer, and the other kinds become a bar at the top of a second layer.
 * AppState is the source: its notifications lead to sync(), which compares banner keys, fades the
 * old content out, builds and fades in the new one, and calls layoutLayers(). No Qt layout manages
 * the child and the two layers, so every change of size, offset or content has to pass through
 * layoutLayers().
 */
#include "ui/shell/banner_host.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include "ui/design/accessible_role.h"
#include "ui/design/painting.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/elided_text.h"

namespace norvalet::ui {
namespace {

// Wide enough for the surface's shadow, which reaches its blur radius of 10 plus its offset of 2
// downwards.
constexpr int kMargin = 12;

QRgb surfaceColor(AppBannerKind kind) {
  switch (kind) {
    case AppBannerKind::notice:
      return 0xFFFF9500;
    case AppBannerKind::danger:
      return 0xFFFF3B30;
    case AppBannerKind::success:
      return 0xFF4C4C4C;
  }
  // Reached only by a value outside the three kinds, which then gets the notice colour.
  return 0xFFFF9500;
}

QFont bannerFont(const QWidget* widget) {
  QFont font = widget->font();
  font.setPixelSize(13);
  return font;
}

// The opacity animation of one content, owned by it.
QPropertyAnimation* fade(QWidget* content, double from, double to) {
  // A widget holds one graphics effect, and installing another deletes the first. The opacity
  // therefore sits on the holder and the shadow on the surface inside it. A fade-out begun during
  // a fade-in removes the effect which that fade-in was driving.
  auto* effect = new QGraphicsOpacityEffect(content);
  content->setGraphicsEffect(effect);
  auto* animation = new QPropertyAnimation(effect, "opacity", content);
  animation->setDuration(BannerHost::kTransitionMs);
  animation->setStartValue(from);
  animation->setEndValue(to);
  return animation;
}

// Changes only the WindowText role and the font size; the rest of the widget's palette and font
// stays as it was.
void whiteText(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  widget->setPalette(palette);
  widget->setFont(bannerFont(widget));
}

// A rounded box in the kind's colour with its soft shadow.
class Surface : public QWidget {
 public:
  Surface(QRgb color, QWidget* parent) : QWidget(parent), m_color(color) {
    auto* shadow = new QGraphicsDropShadowEffect(this);
    // The top byte is the alpha: 0x33 is 51 of 255, a black at 20 percent.
    shadow->setColor(QColor::fromRgba(0x33000000));
    shadow->setOffset(0, 2);
    shadow->setBlurRadius(10);
    setGraphicsEffect(shadow);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    fillRoundedBox(painter, QRectF(rect()), 8, QColor::fromRgba(m_color));
  }

 private:
  QRgb m_color;
};

class DismissButton : public QAbstractButton {
 public:
  explicit DismissButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(22, 22);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("关闭"));
    // The button has no text, so a screen reader depends on this name.
    setAccessibleName(QStringLiteral("关闭提示"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const IconGlyph* glyph = AppIconGlyphs::glyph(AppIcon::close, AppIconVariant::outline);
    // Without a glyph nothing is drawn, but the button still takes clicks.
    if (!glyph) return;
    QPainter painter(this);
    // Centres the 13-pixel icon in the 22-pixel button: (22 − 13) / 2 = 4.5.
    paintAppIcon(painter, QRectF(4.5, 4.5, 13, 13), *glyph, Qt::white);
  }
};

}  // namespace

// Tells sync() whether the banner changed. Two banners of the same kind and text share a key, so a
// repeat starts no new fade. The key for no banner has no separator and so cannot equal that of a
// banner, even one with empty text.
QString bannerKey(const std::optional<AppBanner>& banner) {
  if (!banner) return QStringLiteral("banner-none");
  if (banner->kind == AppBannerKind::success) return QStringLiteral("success|") + banner->text;
  return toString(banner->kind) + u'|' + banner->text;
}

BannerHost::BannerHost(AppState& state, QWidget* child, QWidget* parent)
    : QWidget(parent), m_state(&state), m_child(child) {
  // Reparenting gives the host ownership of the child.
  m_child->setParent(this);
  m_toastLayer = new QWidget(this);
  // This layer covers the whole area below the banner offset, so it must let the mouse through to
  // the child. The bar layer keeps its mouse events because its dismiss button needs them.
  m_toastLayer->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_barLayer = new QWidget(this);
  m_barLayer->hide();
  connect(&state, &AppState::notified, this, [this](AppAspects aspects) {
    if (aspects.contains(AppAspect::banner) || aspects.contains(AppAspect::all)) sync();
  });
  // Picks up a banner that was set before this host was connected.
  sync();
}

// Reports the fade-in only; old content may still be fading out when this is false.
bool BannerHost::transitionRunning() const {
  return m_fadeIn && m_fadeIn->state() == QAbstractAnimation::Running;
}

// Builds the holder as a direct child of its layer, because layoutLayers() finds contents that
// way. It comes back hidden and without an opacity effect; sync() adds both the fade and the
// show().
QWidget* BannerHost::buildContent(const AppBanner& banner) {
  const bool toast = banner.kind == AppBannerKind::success;
  QWidget* holder = new QWidget(toast ? m_toastLayer : m_barLayer);
  auto* outer = new QVBoxLayout(holder);
  // Room for the shadow around the surface; for the bar it is also its margin to the edges.
  outer->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  auto* surface = new Surface(surfaceColor(banner.kind), holder);
  surface->setObjectName(toast ? QStringLiteral("success-toast-surface")
                               : QStringLiteral("banner-surface"));
  outer->addWidget(surface);
  whiteText(surface);
  if (toast) {
    surface->setMinimumSize(120, 120);
    surface->setMaximumWidth(280);
    // A notice a screen reader announces as such.
    setAccessibleRole(surface, QAccessible::AlertMessage);
    surface->setAccessibleName(banner.text);
    auto* column = new QVBoxLayout(surface);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    // With the matching stretch at the end, this keeps icon and text in the middle when the
    // surface is taller than they need.
    column->addStretch(1);
    column->addWidget(
        new AppIconView(AppIcon::check, AppIconVariant::outline, 36, QColor(Qt::white), surface), 0,
        Qt::AlignHCenter);
    auto* text = new ElidedText(banner.text, 5, Qt::AlignHCenter, surface);
    whiteText(text);
    column->addWidget(text);
    column->addStretch(1);
  } else {
    auto* row = new QHBoxLayout(surface);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(0);
    const AppIcon icon =
        banner.kind == AppBannerKind::danger ? AppIcon::alertTriangle : AppIcon::infoCircle;
    row->addWidget(new AppIconView(icon, AppIconVariant::outline, 15, QColor(Qt::white), surface),
                   0, Qt::AlignTop);
    row->addSpacing(10);
    auto* text = new ElidedText(banner.text, 3, Qt::AlignLeft, surface);
    whiteText(text);
    // The stretch gives the text all spare width, which holds the dismiss button at the right
    // edge.
    row->addWidget(text, 1);
    row->addSpacing(8);
    auto* dismiss = new DismissButton(surface);
    row->addWidget(dismiss, 0, Qt::AlignTop);
    // The click does not touch the content itself; the bar goes once the state notifies and sync()
    // finds another key.
    connect(dismiss, &QAbstractButton::clicked, this, [this] {
      if (m_state) m_state->dismissBanner();
    });
    // A notice a screen reader announces as such.
    setAccessibleRole(surface, QAccessible::AlertMessage);
    surface->setAccessibleName(banner.text);
  }
  return holder;
}

void BannerHost::sync() {
  if (!m_state) return;
  const std::optional<AppBanner> banner = m_state->banner();
  const QString key = bannerKey(banner);
  if (key == m_key) return;
  m_key = key;

  // The old content fades out and goes; the new one fades in.
  if (QWidget* old = m_content) {
    QPropertyAnimation* fadeOut = fade(old, 1.0, 0.0);
    connect(fadeOut, &QAbstractAnimation::finished, old, &QObject::deleteLater);
    // The bar keeps the old content's height until it has gone, then follows the new one.
    connect(old, &QObject::destroyed, this, [this] {
      // At the time of destroyed() the old holder can still be among the layer's children. The
      // queued call runs after it has left, so its height no longer counts.
      QMetaObject::invokeMethod(
          this, [this] { layoutLayers(); }, Qt::QueuedConnection);
    });
    fadeOut->start();
  }
  // Content that is fading out is no longer the current one, so a further change does not fade it
  // a second time.
  m_content = nullptr;
  if (banner) {
    QWidget* content = buildContent(*banner);
    m_content = content;
    m_fadeIn = fade(content, 0.0, 1.0);
    // Started before show(), since starting writes the opacity of 0; the content would otherwise
    // first appear at the effect's default opacity.
    m_fadeIn->start();
    content->show();
    // A live region: assistive technology announces the new banner.
    QAccessibleEvent alert(content, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
  }
  layoutLayers();
}

void BannerHost::resizeEvent(QResizeEvent*) { layoutLayers(); }

void BannerHost::setBannerTop(int top) {
  // A negative offset counts as 0. The offset moves both layers, while the child keeps the full
  // area.
  m_bannerTop = std::max(0, top);
  layoutLayers();
}

void BannerHost::layoutLayers() {
  m_child->setGeometry(rect());
  const QRect area = rect().adjusted(0, m_bannerTop, 0, 0);
  m_toastLayer->setGeometry(area);
  int barHeight = 0;
  // Contents on their way out are included: with holders of 60 and 80 pixels the bar stays 80 high
  // until the taller one is deleted.
  for (QWidget* holder :
       m_barLayer->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // A holder whose layout has no height for width returns −1, and its size hint is used instead.
    const int h = holder->heightForWidth(width()) > 0 ? holder->heightForWidth(width())
                                                      : holder->sizeHint().height();
    holder->setGeometry(0, 0, width(), h);
    barHeight = std::max(barHeight, h);
  }
  for (QWidget* holder :
       m_toastLayer->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // The toast's own constraints hold for its surface, inside the shadow room.
    QSize size = holder->sizeHint().expandedTo(QSize(120 + 2 * kMargin, 120 + 2 * kMargin));
    size.setWidth(std::min(size.width(), 280 + 2 * kMargin));
    // The height is worked out after the width is capped, because a narrower text can need more
    // lines. The holder is at least 144 square (120 + 2 × 12) and at most 304 wide.
    const int h = std::max(120 + 2 * kMargin, holder->heightForWidth(size.width()));
    holder->setGeometry((area.width() - size.width()) / 2, (area.height() - h) / 2, size.width(),
                        h);
  }
  // The layer is only as high as its contents, so clicks below the bar reach the child.
  m_barLayer->setGeometry(0, m_bannerTop, width(), barHeight);
  m_barLayer->setVisible(barHeight > 0);
  // The last one raised is on top, so a toast still fading out cannot cover the bar.
  m_toastLayer->raise();
  m_barLayer->raise();
}

}  // namespace norvalet::ui
