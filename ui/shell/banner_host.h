#pragma once

// The application's one current banner over an area: a notice or danger bar pinned to the top,
// with a close button, or a success toast in the middle that the pointer passes through.
//
// Design note. Each shown content has a key ("banner-none", "success|<text>", or the kind, "|"
// and the text); a change of key cross-fades the old content out and the new one in over 180 ms
// while the bar's height follows; the same key again changes nothing. The host reads only the
// `banner` aspect of the state.

#include <QPointer>
#include <QWidget>
#include <optional>

#include "ui/app/app_state.h"

class QPropertyAnimation;

namespace norvalet::ui {

QString bannerKey(const std::optional<AppBanner>& banner);

class BannerHost : public QWidget {
 public:
  static constexpr int kTransitionMs = 180;

  BannerHost(AppState& state, QWidget* child, QWidget* parent = nullptr);

  const QString& currentKey() const { return m_key; }
  // The content now shown (none for "banner-none"); the surface carries the kind's colour.
  QWidget* currentContent() const { return m_content; }
  bool transitionRunning() const;
  // Banners stand this far below the host's top edge (under a caption that lies over the child);
  // the child keeps the whole area.
  void setBannerTop(int top);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void sync();
  void layoutLayers();
  QWidget* buildContent(const AppBanner& banner);

  QPointer<AppState> m_state;
  // The content under the banners, which takes every click outside them.
  QWidget* m_child;
  int m_bannerTop = 0;
  // The toast layer ignores the pointer; the bar layer covers only the bar.
  QWidget* m_toastLayer;
  QWidget* m_barLayer;
  QString m_key = QStringLiteral("banner-none");
  QPointer<QWidget> m_content;
  QPointer<QPropertyAnimation> m_fadeIn;
};

}  // namespace norvalet::ui
