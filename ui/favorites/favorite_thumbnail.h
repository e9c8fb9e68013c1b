// The picture of a favorite in its card and in the preview: its image cover-fitted in 88 by 88,
// else a file icon or the kind's glyph. Lookups never report failures; the placeholder stays.
#pragma once

#include <qcoro/qcorotask.h>

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "ui/app/models.h"

namespace norvalet::ui {

class AppState;

class FavoriteThumbnail : public QWidget {
 public:
  static constexpr int kSide = 88;
  FavoriteThumbnail(FavoriteSummary favorite, AppState& state, QWidget* parent = nullptr);
  QSize sizeHint() const override { return QSize(kSide, kSide); }
  bool hasPicture() const { return !m_picture.isNull(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QCoro::Task<void> lookUp();

  FavoriteSummary m_favorite;
  QPointer<AppState> m_state;
  QImage m_picture;
};

// The path of the favorite's picture, or none; only images and moment favorites have one.
QCoro::Task<std::optional<QString>> favoriteThumbnailPath(AppState& state,
                                                          FavoriteSummary favorite);

}  // namespace norvalet::ui
