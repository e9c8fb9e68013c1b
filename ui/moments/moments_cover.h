// The top of the moments feed: the signed-in user's cover picture with the name and avatar
// hanging over its lower right edge. A shown picture expands to most of the pane on a click and
// collapses on a second click or Escape; the owner replaces it through the open dialog, the cover
// crop dialog and the core's publication.
//
// Design note. State: the picture (none until a fetch stores one), the loaded user ID, the
// current fetch token, changing (one replacement flow at a time) and expanded. Only the fetch
// that holds the current token stores its answer, and every fetch makes a new token, so
// publishing the same path again still shows a new image. A notice that a profile picture changed
// reloads only for no user (everyone) or for the cover's own user. The picture is decoded at the
// quantised width of the area it covers, its header read first.
#pragma once

#include <qcoro/qcorotask.h>

#include <QAbstractButton>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/media/profile_asset_image.h"

class QLabel;
class QVariantAnimation;

namespace norvalet::ui {

class AppState;

struct MomentsCoverHooks {
  // Picks the picture file; the native open dialog by default.
  std::function<QCoro::Task<std::optional<QString>>(QWidget* parent)> pickPicture;
  // Frames it as a cover; the cover crop dialog by default. None when the person cancelled.
  std::function<QCoro::Task<std::optional<QString>>(QWidget* context, QString path)> crop;
  // Told the cropped file once its publication has answered; its folder is removed by default.
  std::function<void(const QString& croppedPath)> croppedPublished;
};

// The picture, or the hint for the owner, over the dark ground. Announced as the picture; the
// click that expands or replaces is a button laid over it while there is something to do.
class MomentsCoverArea : public QWidget {
 public:
  explicit MomentsCoverArea(QWidget* parent = nullptr);
  void setShown(std::optional<ProfileAssetImage> picture, QString hint);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<ProfileAssetImage> m_picture;
  QString m_hint;
  // The last decode: for which picture, at which width.
  std::optional<ProfileAssetImage> m_decodedFor;
  int m_decodedWidth = 0;
  QImage m_decoded;
};

class MomentsCover : public QWidget {
 public:
  static constexpr int kPictureHeight = 315;
  // The name row hangs this far below the collapsed picture.
  static constexpr int kOverhang = 13;
  static constexpr double kExpandedShare = 0.82;
  static constexpr int kAnimationMs = 240;

  MomentsCover(AppState& state, MomentsCoverHooks hooks = {}, QWidget* parent = nullptr);
  ~MomentsCover() override;

  // The feed's inputs.
  void setUserId(const QString& userId);
  void setAvailableHeight(int height);
  void setOnExpandedChanged(std::function<void(bool)> onChanged) {
    m_onExpandedChanged = std::move(onChanged);
  }

  const QString& userId() const { return m_userId; }
  bool expanded() const { return m_expanded; }
  bool changing() const { return m_changing; }
  bool changeable() const;
  const std::optional<ProfileAssetImage>& picture() const { return m_picture; }
  // The height the cover is at or animating towards.
  int targetHeight() const;
  MomentsCoverArea* area() const { return m_area; }
  // The click over the picture; none while the cover offers nothing to do.
  QAbstractButton* tapTarget() const { return m_tap; }
  // "换封面", shown only while expanded and changeable.
  QAbstractButton* changeButton() const { return m_change; }

  void reload(bool force = false);
  void setExpanded(bool expanded);
  QCoro::Task<> chooseCover();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QCoro::Task<> fetch(QString userId, ProfileFetchTokenPtr token);
  void forget();
  void sync();
  void place();
  void setTappable(bool tappable);
  void animateHeight();
  void tapped();

  QPointer<AppState> m_state;
  MomentsCoverHooks m_hooks;
  QString m_userId;
  int m_availableHeight = 0;
  std::function<void(bool)> m_onExpandedChanged;
  std::optional<ProfileAssetImage> m_picture;
  std::optional<QString> m_loadedUserId;
  ProfileFetchTokenPtr m_token;
  bool m_changing = false;
  bool m_expanded = false;
  MomentsCoverArea* m_area;
  QAbstractButton* m_tap = nullptr;
  QAbstractButton* m_change;
  QLabel* m_changeText;
  QLabel* m_name;
  QString m_nameText;
  QWidget* m_avatar = nullptr;
  QString m_avatarFor = QStringLiteral("\x01");
  QVariantAnimation* m_animation;
};

}  // namespace norvalet::ui
