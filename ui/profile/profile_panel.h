// The own profile card that floats beside the rail's own avatar: the own picture (replaceable by
// a cropped picture), the name and account line, the newest pictures of the own moments, the
// file-transfer assistant, and a more menu with copying the own user ID and the account-and-
// devices dialog. Without an own identity it shows a signed-out placeholder.
//
// The view's state is a busy flag (one avatar change or file-transfer opening at a time) and the
// failure text of the last such action, which replaces the account line until the next one
// starts. Its content is rebuilt on every change of the application state. Answers that arrive
// after the panel closed change nothing of it; the actions themselves run to their end.
//
// Two screens it leads to belong to later work: the crop dialog and the own-moments dialog come
// in as hooks. Without the crop hook the own picture is not a control; without the moments hook
// the moments row shows the pictures but opens nothing.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/async/shared_future.h"
#include "ui/design/ds_tokens.h"

class QAbstractButton;
class QVariantAnimation;

namespace norvalet::ui {

class AppState;
struct MomentPost;

// The first 12 characters of a longer ID; a shorter one whole.
QString shortUserID(const QString& id);

// Where the 280-pixel card goes in a dialog layer of `layer` size, beside an anchor given in that
// layer's coordinates (none, or empty, when the anchor has no laid-out size).
QPoint profilePanelPosition(QSize layer, std::optional<QRect> anchor);

// The local files of the newest own moment pictures, at most four, newest post first.
QStringList recentOwnImages(const std::vector<std::shared_ptr<const MomentPost>>& moments,
                            const QString& ownUserId);

struct ProfilePanelHooks {
  // Picks a picture file; the native dialog by default.
  std::function<QCoro::Task<std::optional<QString>>(QWidget* parent)> pickPicture;
  // Crops the picked picture to the published square; answers the cropped file, none when the
  // person cancelled.
  std::function<QCoro::Task<std::optional<QString>>(QWidget* context, QString path)> cropAvatar;
  // Told the cropped file once its publication has answered (the file is no longer needed).
  std::function<void(const QString& croppedPath)> croppedPublished;
  // Opens the own moments from the control that opened the panel.
  std::function<void(QWidget* context)> openOwnMoments;
  // Opens the account-and-devices dialog on the dialog layer; the real dialog by default.
  std::function<void(QWidget* layer, AppState& state)> openAccountDevices;
};

class ProfileView : public QWidget {
 public:
  static constexpr int kSide = 280;

  ProfileView(AppState& state, QWidget* anchor, ProfilePanelHooks hooks,
              std::function<void()> close, QWidget* parent = nullptr);

  bool busy() const { return m_busy; }
  const std::optional<QString>& errorText() const { return m_error; }
  QAbstractButton* moreButton() const { return m_more; }

  void pickAvatar();
  void openFileTransfer();
  void openOwnMoments();
  void openMoreMenu();
  // The keyboard starts at the card's first control, and Tab and Shift+Tab go round the
  // card's controls without leaving it.
  void focusFirstControl();
  bool moveFocus(bool next);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();
  QList<QWidget*> controls() const;
  QWidget* card();
  QWidget* signedOut();
  QWidget* avatarControl(QWidget* parent);
  QWidget* subtitle(QWidget* parent);
  QWidget* momentsRow(QWidget* parent);
  QWidget* fileTransferButton(QWidget* parent);
  QCoro::Task<> runPickAvatar();
  QCoro::Task<> runOpenFileTransfer();
  QCoro::Task<> runMoreMenu();

  QPointer<AppState> m_state;
  QPointer<QWidget> m_anchor;
  ProfilePanelHooks m_hooks;
  std::function<void()> m_close;
  bool m_busy = false;
  std::optional<QString> m_error;
  Brightness m_builtBrightness = Brightness::light;
  QWidget* m_body = nullptr;
  QAbstractButton* m_more = nullptr;
};

// The layer over the window that holds the card: a transparent barrier that closes it on a
// click outside (and on Escape), and a 120 ms fade in and out. `closed()` completes once, when
// the layer is dismissed or destroyed.
class ProfilePanelLayer : public QWidget {
 public:
  static constexpr int kFadeMs = 120;

  ProfilePanelLayer(QWidget* anchor, AppState& state, ProfilePanelHooks hooks);
  ~ProfilePanelLayer() override;

  SharedFuture<> closed() const { return m_closed.future(); }
  ProfileView* view() const { return m_view; }
  QAbstractButton* barrier() const { return m_barrier; }
  void dismiss();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();

  QPointer<QWidget> m_anchor;
  QAbstractButton* m_barrier;
  ProfileView* m_view;
  QVariantAnimation* m_fade;
  SharedPromise<> m_closed;
};

// Opens the panel beside `anchor` in its window; the layer answers when it closes.
ProfilePanelLayer* showProfilePanel(QWidget* anchor, AppState& state, ProfilePanelHooks hooks = {});

}  // namespace norvalet::ui
