// The composer of a new moments post (text, up to nine pictures, a link, the audience), the
// audience dialog, the link dialog and the keep prompt.
//
// The composer's flags: publishing and picking lock every control; cancelling runs once at a
// time. It ends by cancelling (keeping the edit as the state's draft, or dropping it) or by a
// successful publish (dropping it); a failed publish keeps everything and shows the error line.
// Without a kept draft the flow starts with the picture picker and opens only for a valid choice.
#pragma once

#include <qcoro/qcorotask.h>

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "ui/app/models.h"

class QAbstractButton;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QGridLayout;

namespace norvalet::ui {

class AppState;


struct MomentAudienceSelection {
  MomentAudienceMode mode = MomentAudienceMode::public_;
  QStringList userIds;

  // What the post's audience carries for these contacts (in contact order): none for public,
  // an empty list for private, the chosen contacts for include, every other one for exclude.
  std::optional<QStringList> resolve(const QStringList& contactIds) const;
  static QString title(MomentAudienceMode mode);
  static QString subtitle(MomentAudienceMode mode);
};

struct MomentComposerDraft {
  QString text;
  QStringList images;
  QString link;
  MomentAudienceSelection audience;
};

// An error text for a choice of files with `existingCount` pictures already present, or none.
std::optional<QString> validateMomentSelection(const QStringList& paths, int existingCount = 0);

// The trimmed address when it is empty or http(s) with a host; none when it is refused.
std::optional<QString> acceptedMomentLink(const QString& text);

struct MomentComposerHooks {
  // Picks picture files; the open dialog by default. None when the picker could not open.
  std::function<QCoro::Task<std::optional<QStringList>>(QWidget* parent)> pickImages;
};

class MomentComposeDialog : public QDialog {
 public:
  MomentComposeDialog(AppState& state, MomentComposerDraft draft, MomentComposerHooks hooks,
                      QWidget* parent = nullptr);

  bool hasContent() const;
  MomentComposerDraft draft() const;
  QPlainTextEdit* textField() const { return m_text; }
  QPushButton* publishButton() const { return m_publish; }
  QAbstractButton* emojiButton() const { return m_emoji; }
  const std::optional<QString>& errorText() const { return m_error; }
  bool publishing() const { return m_publishing; }

  QCoro::Task<> publish();
  QCoro::Task<> cancel();
  QCoro::Task<> addImages();
  QCoro::Task<> addEmoji();
  QCoro::Task<> chooseAudience();
  QCoro::Task<> editLink();
  void setLink(const QString& link);

  // The keep prompt, replaceable in tests: true keep, false drop, none left unanswered.
  std::function<QCoro::Task<std::optional<bool>>(QWidget* parent)> askKeep;

 protected:
  void reject() override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void sync();
  void rebuildImages();
  void setError(std::optional<QString> text);

  QPointer<AppState> m_state;
  MomentComposerHooks m_hooks;
  QStringList m_images;
  QString m_link;
  MomentAudienceSelection m_audience;
  bool m_publishing = false;
  bool m_picking = false;
  bool m_cancelling = false;
  bool m_closing = false;
  std::optional<QString> m_error;
  QPlainTextEdit* m_text;
  QAbstractButton* m_emoji;
  QWidget* m_grid;
  QGridLayout* m_gridLayout;
  QPushButton* m_audienceRow;
  QPushButton* m_linkRow;
  QLabel* m_errorLine;
  QWidget* m_progress;
  QPushButton* m_cancel;
  QPushButton* m_publish;
};

// The whole flow from the feed's "发朋友圈": the kept draft, or the picker first; ends when the
// composer has closed (or at once when it does not open).
QCoro::Task<> showMomentComposer(QWidget* context, AppState& state,
                                 MomentComposerHooks hooks = {});

// The audience choice; none when closed without "确定".
QCoro::Task<std::optional<MomentAudienceSelection>> showMomentAudienceDialog(
    QWidget* context, AppState& state, MomentAudienceSelection current);

}  // namespace norvalet::ui
