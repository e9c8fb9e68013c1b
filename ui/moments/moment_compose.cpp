/*
 * Runs the flow that writes and publishes a moments post, together with its audience picker, link
 * editor and selection checks. A kept draft or a fresh picture choice fills the composer, whose
 * fields then change through small coroutines that each wait for a dialog. Since the composer may
 * be destroyed during such a wait, they look at a QPointer before touching it again. The flags for
 * publishing and picking lock the form, and sync() derives the state of the controls from them, so
 * code that changes a flag or a field has to call it afterwards. Publishing and cancelling both
 * settle the stored draft before they close the dialog.
 */
#include "ui/moments/moment_compose.h"

#include <qcoro/qcorosignal.h>

#include <QButtonGroup>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/app/app_actions.h"
#include "ui/app/app_state.h"
#include "ui/media/decode_width.h"
#include "ui/media/file_dialogs.h"
#include "ui/moments/moment_dialog.h"
#include "ui/moments/moment_emoji.h"
#include "ui/moments/moment_friends_dialog.h"
#include "ui/moments/moment_media.h"

namespace norvalet::ui {
namespace {

constexpr int kMaxImages = 9;
const QStringList kImageExtensions{"png", "jpg", "jpeg", "gif", "webp"};

// Lower-cased text after the last dot, so "A.JPG" gives "jpg". A path without a dot comes back
// whole and then fails the extension checks.
QString extensionOf(const QString& path) {
  const int dot = path.lastIndexOf(QLatin1Char('.'));
  return (dot < 0 ? path : path.mid(dot + 1)).toLower();
}

// A row of the composer: the label, the value cut at the end, a chevron.
QPushButton* composerRow(const QString& label, QWidget* parent) {
  auto* row = new QPushButton(parent);
  row->setFlat(true);
  row->setCursor(Qt::PointingHandCursor);
  row->setAccessibleName(label);
  row->setStyleSheet(QStringLiteral(
      "QPushButton{text-align:left;border:none;border-top:1px solid #EEEEEE;padding:8px 2px;}"));
  return row;
}

// The value gets the row's width less 120 pixels, but at least 40: a row 336 wide leaves 216, and
// one still 100 wide before layout would give -20 and so uses 40. The uncut value stays available
// as the accessible description.
void setRowValue(QPushButton* row, const QString& label, const QString& value) {
  const QString shown =
      row->fontMetrics().elidedText(value, Qt::ElideRight, std::max(40, row->width() - 120));
  row->setText(label + QStringLiteral("    ") + shown + QStringLiteral("  ›"));
  row->setAccessibleDescription(value);
}

// True keeps the edit, false drops it, and nullopt means the prompt was dismissed without an
// answer, which cancel() takes as a return to editing.
QCoro::Task<std::optional<bool>> nativeKeepPrompt(QWidget* parent) {
  auto* prompt = new QDialog(parent);
  prompt->setAttribute(Qt::WA_DeleteOnClose);
  prompt->setWindowTitle(QStringLiteral("发朋友圈"));
  useMomentDialogLook(prompt, 300);
  auto* column = new QVBoxLayout(prompt);
  column->addWidget(new QLabel(QStringLiteral("将此次编辑保留?"), prompt), 0, Qt::AlignHCenter);
  auto* row = new QHBoxLayout;
  QPushButton* drop = momentDialogButton(QStringLiteral("不保留"), false, prompt);
  QPushButton* keep = momentDialogButton(QStringLiteral("保留"), true, prompt);
  row->addStretch(1);
  row->addWidget(drop);
  row->addWidget(keep);
  row->addStretch(1);
  column->addLayout(row);
  // Codes 2 and 3 stay clear of QDialog's Rejected (0) and Accepted (1), so Escape or closing the
  // prompt cannot be mistaken for either button.
  QObject::connect(drop, &QPushButton::clicked, prompt, [prompt] { prompt->done(2); });
  QObject::connect(keep, &QPushButton::clicked, prompt, [prompt] { prompt->done(3); });
  const int code = co_await runMomentDialog(prompt);
  if (code == 3) co_return true;
  if (code == 2) co_return false;
  co_return std::nullopt;
}

// The open dialog for several pictures, run without a nested event loop.
QCoro::Task<std::optional<QStringList>> nativeImagePick(QWidget* parent) {
  auto* dialog = new QFileDialog(parent ? parent->window() : nullptr, QStringLiteral("添加图片"));
  prepareFileDialog(dialog, DialogFolder::pictures);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setNameFilter(QStringLiteral("图片 (*.png *.jpg *.jpeg *.gif *.webp)"));
  QPointer<QFileDialog> watched(dialog);
  const int code = co_await runMomentDialog(dialog);
  // A cancelled or destroyed dialog yields an empty list, not nullopt. Callers treat nullopt as a
  // picker that could not open and show an error for it, while an empty list passes silently.
  if (!watched) co_return QStringList();
  const QStringList chosen = code == QDialog::Accepted ? watched->selectedFiles() : QStringList();
  watched->deleteLater();
  co_return chosen;
}

}  // namespace

// ---- the audience

std::optional<QStringList> MomentAudienceSelection::resolve(const QStringList& contactIds) const {
  // The result has three meanings: nullopt sets no restriction, an empty list leaves nobody but
  // the author, and a filled list names the permitted readers. With contacts a, b, c and b chosen,
  // include gives [b] and exclude gives [a, c].
  const QSet<QString> chosen(userIds.begin(), userIds.end());
  QStringList out;
  QSet<QString> seen;
  switch (mode) {
    case MomentAudienceMode::public_:
      return std::nullopt;
    case MomentAudienceMode::private_:
      return QStringList();
    case MomentAudienceMode::include:
    case MomentAudienceMode::exclude:
      for (const QString& id : contactIds) {
        const bool inList = chosen.contains(id);
        // Walking the contacts and not the chosen ids drops a chosen id that is no longer a
        // contact, keeps the contacts' order and lets a repeated contact through once.
        if (inList == (mode == MomentAudienceMode::include) && !seen.contains(id)) {
          seen.insert(id);
          out << id;
        }
      }
      return out;
  }
  return std::nullopt;
}

QString MomentAudienceSelection::title(MomentAudienceMode mode) {
  switch (mode) {
    case MomentAudienceMode::public_: return QStringLiteral("公开");
    case MomentAudienceMode::private_: return QStringLiteral("私密");
    case MomentAudienceMode::include: return QStringLiteral("谁可以看");
    case MomentAudienceMode::exclude: return QStringLiteral("不给谁看");
  }
  return {};
}

QString MomentAudienceSelection::subtitle(MomentAudienceMode mode) {
  switch (mode) {
    case MomentAudienceMode::public_: return QStringLiteral("所有朋友可见");
    case MomentAudienceMode::private_: return QStringLiteral("仅自己可见");
    case MomentAudienceMode::include: return QStringLiteral("选中的朋友可见");
    case MomentAudienceMode::exclude: return QStringLiteral("选中的朋友不可见");
  }
  return {};
}

QCoro::Task<std::optional<MomentAudienceSelection>> showMomentAudienceDialog(
    QWidget* context, AppState& state, MomentAudienceSelection current) {
  QPointer<AppState> watched(&state);
  auto* dialog = new QDialog(context);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("谁可以看"));
  dialog->setAccessibleName(QStringLiteral("谁可以看"));
  useMomentDialogLook(dialog, 360);
  auto* column = new QVBoxLayout(dialog);
  column->addWidget(new QLabel(QStringLiteral("谁可以看"), dialog));
  // Shared ownership lets the click handler and a running friend pick write the choice, and lets
  // this coroutine read it after the dialog has deleted itself.
  auto selection = std::make_shared<MomentAudienceSelection>(current);
  auto* group = new QButtonGroup(dialog);
  QPointer<QDialog> self(dialog);
  for (MomentAudienceMode mode : {MomentAudienceMode::public_, MomentAudienceMode::private_,
                                  MomentAudienceMode::include, MomentAudienceMode::exclude}) {
    auto* option = new QRadioButton(MomentAudienceSelection::title(mode) + QStringLiteral("\n") +
                                        MomentAudienceSelection::subtitle(mode),
                                    dialog);
    option->setAccessibleName(MomentAudienceSelection::title(mode));
    option->setChecked(mode == current.mode);
    // The mode doubles as the button id, which is what idClicked reports and what button() looks
    // up below.
    group->addButton(option, int(mode));
    column->addWidget(option);
  }
  QObject::connect(group, &QButtonGroup::idClicked, dialog,
                   [self, group, selection, watched](int id) -> void {
                     const auto mode = MomentAudienceMode(id);
                     if (mode == MomentAudienceMode::public_ ||
                         mode == MomentAudienceMode::private_) {
                       *selection = {mode, {}};
                       return;
                     }
                     // The two modes that need a list take effect once friends are picked, so the
                     // mark goes back to the stored mode until then; cancelling the pick leaves it
                     // there. setChecked does not emit idClicked, so this does not re-enter the
                     // handler.
                     group->button(int(selection->mode))->setChecked(true);
                     if (!watched) return;
                     // Everything is passed as a parameter and nothing captured: parameters are
                     // kept in the coroutine frame, while captures would die with this temporary
                     // lambda at the first suspension.
                     [](QPointer<QDialog> self, QButtonGroup* group,
                        std::shared_ptr<MomentAudienceSelection> selection, AppState& state,
                        MomentAudienceMode mode) -> QCoro::Task<> {
                       // The earlier picks are preselected only when the same mode is opened
                       // again; going from include to exclude starts with an empty list, as the
                       // ids would mean the opposite there.
                       const std::optional<QStringList> picked = co_await pickMomentFriends(
                           self, state, MomentAudienceSelection::title(mode),
                           selection->mode == mode ? selection->userIds : QStringList());
                       if (!self || !picked) co_return;
                       *selection = {mode, *picked};
                       group->button(int(mode))->setChecked(true);
                     }(self, group, selection, *watched, mode);
                   });
  const auto [cancel, confirm] =
      addMomentDialogButtons(column, dialog, QStringLiteral("取消"), QStringLiteral("确定"));
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
  const int code = co_await runMomentDialog(dialog);
  if (code != QDialog::Accepted) co_return std::nullopt;
  co_return *selection;
}

// ---- checks

std::optional<QString> validateMomentSelection(const QStringList& paths, int existingCount) {
  // Pictures already in the post count as images, so adding an mp4 to a post with one picture is
  // refused as a mix, and not as an unsupported video.
  bool video = false, image = existingCount >= 1, other = false;
  for (const QString& path : paths) {
    const QString extension = extensionOf(path);
    if (extension == QLatin1String("mp4") || extension == QLatin1String("mov")) video = true;
    if (kImageExtensions.contains(extension)) {
      image = true;
    } else {
      other = true;
    }
  }
  if (video && image) return QStringLiteral("不能同时选择图片或视频");
  // Has to come before the check on `other`, because a video extension is not an image extension
  // and sets both flags.
  if (video) return QStringLiteral("暂不支持发表视频");
  if (other) return QStringLiteral("请选择 PNG、JPEG、GIF 或 WebP 图片");
  // The total may reach nine: 3 existing and 6 new pass, 3 and 7 make 10 and are refused. The
  // whole selection is refused, none of it is cut to fit.
  if (existingCount + paths.size() >= 10) return QStringLiteral("一条朋友圈最多 9 张图片");
  return std::nullopt;
}

// An empty string is a valid answer meaning no link, whereas nullopt means the text was refused.
// Callers must keep the two apart, or clearing a link would look like an error.
std::optional<QString> acceptedMomentLink(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return QString();
  if (!momentLinkAddress(trimmed)) return std::nullopt;
  return trimmed;
}

// ---- the composer

MomentComposeDialog::MomentComposeDialog(AppState& state, MomentComposerDraft draft,
                                         MomentComposerHooks hooks, QWidget* parent)
    : QDialog(parent),
      m_state(&state),
      m_hooks(std::move(hooks)),
      m_images(draft.images),
      m_link(draft.link),
      m_audience(draft.audience) {
  // Without a picker from the caller the native dialog is used, so addImages() can call the hook
  // unchecked.
  if (!m_hooks.pickImages) m_hooks.pickImages = nativeImagePick;
  // cancel() asks through this member, so assigning another function replaces the prompt.
  askKeep = nativeKeepPrompt;
  setWindowTitle(QStringLiteral("发朋友圈"));
  setAccessibleName(QStringLiteral("发朋友圈"));
  useMomentDialogLook(this, 360);
  auto* column = new QVBoxLayout(this);
  m_text = new QPlainTextEdit(this);
  m_text->setPlaceholderText(QStringLiteral("这一刻的想法..."));
  m_text->setAccessibleName(QStringLiteral("这一刻的想法..."));
  m_text->setTabChangesFocus(true);
  m_text->setFrameShape(QFrame::NoFrame);
  // The draft's text goes in before textChanged is connected; sync() touches widgets that are
  // created further down and must not run until they exist.
  m_text->setPlainText(draft.text);
  m_text->setFixedHeight(m_text->fontMetrics().lineSpacing() * 4 + 12);
  connect(m_text, &QPlainTextEdit::textChanged, this, [this] { sync(); });
  column->addWidget(m_text);
  m_emoji = momentEmojiButton(this);
  connect(m_emoji, &QAbstractButton::clicked, this, [this] { addEmoji(); });
  column->addWidget(m_emoji, 0, Qt::AlignLeft);
  m_grid = new QWidget(this);
  m_gridLayout = new QGridLayout(m_grid);
  m_gridLayout->setContentsMargins(0, 0, 0, 0);
  m_gridLayout->setSpacing(4);
  m_gridLayout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  column->addWidget(m_grid);
  m_audienceRow = composerRow(QStringLiteral("谁可以看"), this);
  connect(m_audienceRow, &QPushButton::clicked, this, [this] { chooseAudience(); });
  column->addWidget(m_audienceRow);
  m_linkRow = composerRow(QStringLiteral("链接"), this);
  connect(m_linkRow, &QPushButton::clicked, this, [this] { editLink(); });
  column->addWidget(m_linkRow);
  m_errorLine = new QLabel(this);
  m_errorLine->setTextFormat(Qt::PlainText);
  m_errorLine->setWordWrap(true);
  m_errorLine->setStyleSheet(QStringLiteral("color:#FA5151;"));
  column->addWidget(m_errorLine);
  auto* progress = new QProgressBar(this);
  // An empty range makes the bar a busy indicator, as no progress figure is reported.
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  progress->setFixedHeight(3);
  progress->setAccessibleName(QStringLiteral("正在发表"));
  m_progress = progress;
  column->addWidget(progress);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  m_cancel = momentDialogButton(QStringLiteral("取消"), false, this);
  m_publish = momentDialogButton(QStringLiteral("发表"), true, this);
  // A push button in a dialog is an auto-default by default, and Enter could then publish the post
  // by accident.
  m_publish->setAutoDefault(false);
  m_publish->setDefault(false);
  connect(m_cancel, &QPushButton::clicked, this, [this] { cancel(); });
  connect(m_publish, &QPushButton::clicked, this, [this] { publish(); });
  row->addWidget(m_cancel);
  row->addWidget(m_publish);
  row->addStretch(1);
  column->addLayout(row);
  rebuildImages();
  sync();
  m_text->setFocus();
}

// Text of nothing but whitespace does not count, while a picture or a link alone is enough. The
// audience is left out, so changing it alone neither enables publishing nor brings up the keep
// prompt.
bool MomentComposeDialog::hasContent() const {
  return !m_text->toPlainText().trimmed().isEmpty() || !m_images.isEmpty() || !m_link.isEmpty();
}

MomentComposerDraft MomentComposeDialog::draft() const {
  return {m_text->toPlainText(), m_images, m_link, m_audience};
}

// Passing nullopt clears and hides the error line. It runs sync() itself, so flags such as
// m_publishing must be updated before the call or the form is drawn in its old state.
void MomentComposeDialog::setError(std::optional<QString> text) {
  m_error = std::move(text);
  sync();
}

void MomentComposeDialog::sync() {
  // While locked, neither the fields nor the pictures can be changed by hand, so what is being
  // published stays what the form shows.
  const bool locked = m_publishing || m_picking;
  m_text->setReadOnly(locked);
  m_emoji->setEnabled(!locked);
  m_audienceRow->setEnabled(!locked);
  m_linkRow->setEnabled(!locked);
  m_cancel->setEnabled(!locked);
  // The picture tiles are recreated by rebuildImages() and start out enabled, so they are looked
  // up afresh here.
  for (QAbstractButton* button : m_grid->findChildren<QAbstractButton*>()) {
    button->setEnabled(!locked);
  }
  setRowValue(m_audienceRow, QStringLiteral("谁可以看"),
              MomentAudienceSelection::title(m_audience.mode));
  setRowValue(m_linkRow, QStringLiteral("链接"), m_link);
  m_errorLine->setText(m_error.value_or(QString()));
  m_errorLine->setVisible(m_error.has_value());
  m_progress->setVisible(m_publishing);
  m_publish->setText(m_publishing ? QStringLiteral("发表中...") : QStringLiteral("发表"));
  m_publish->setAccessibleName(m_publish->text());
  // Also needs a living app state with a publish action set; publish() repeats these conditions,
  // since the state may go away after the last sync().
  m_publish->setEnabled(hasContent() && !locked && m_state &&
                        m_state->actions().publishMomentWithOptions);
}

QCoro::Task<> MomentComposeDialog::addEmoji() {
  QPointer<MomentComposeDialog> self(this);
  const std::optional<QString> emoji = co_await pickMomentEmoji(m_emoji);
  // The form may have become locked while the emoji picker was open, and inserting through the
  // cursor would change even a read-only field.
  if (!self || !emoji || m_publishing || m_picking) co_return;
  insertMomentEmoji(m_text, *emoji);
}

void MomentComposeDialog::rebuildImages() {
  while (QLayoutItem* item = m_gridLayout->takeAt(0)) {
    // Deletion is deferred because this can run inside the clicked signal of one of these very
    // tiles.
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  // The 8 is the two 4-pixel gaps between three columns: 328 / 3 gives tiles of 109 pixels.
  const int side = (360 - 24 - 8) / 3;
  int index = 0;
  for (const QString& path : m_images) {
    auto* tile = new QToolButton(m_grid);
    tile->setFixedSize(side, side);
    tile->setIconSize(QSize(side, side));
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const int decodeWidth = coverCacheWidth(side, devicePixelRatioF());
    const QSize source = reader.size();
    // Large pictures are scaled while decoding to save memory, and smaller ones are never
    // enlarged. With a decode width of 200, a 4000 by 3000 picture is read as 200 by 150; the
    // floor of 1 keeps a very flat one from getting height 0.
    if (source.isValid() && source.width() > decodeWidth) {
      reader.setScaledSize(
          QSize(decodeWidth, std::max(1, source.height() * decodeWidth / source.width())));
    }
    const QImage picture = reader.read();
    // An unreadable file still gets its tile, without an icon, so the user can remove it.
    if (!picture.isNull()) tile->setIcon(QIcon(QPixmap::fromImage(picture)));
    tile->setToolTip(QStringLiteral("移除图片"));
    tile->setAccessibleName(QStringLiteral("移除图片"));
    // The path is captured by value, and not the index, which would shift once an earlier picture
    // is removed. If a path occurs twice, one click removes one occurrence.
    connect(tile, &QToolButton::clicked, this, [this, path] {
      m_images.removeOne(path);
      rebuildImages();
      sync();
    });
    m_gridLayout->addWidget(tile, index / 3, index % 3);
    ++index;
  }
  // The add tile takes the next free cell, so after four pictures index 4 puts it in row 1, column
  // 1. With nine pictures it is left out.
  if (m_images.size() < kMaxImages) {
    auto* add = new QToolButton(m_grid);
    add->setFixedSize(side, side);
    add->setText(QStringLiteral("+"));
    add->setAccessibleName(QStringLiteral("添加图片"));
    add->setToolTip(QStringLiteral("添加图片"));
    connect(add, &QToolButton::clicked, this, [this] { addImages(); });
    m_gridLayout->addWidget(add, index / 3, index % 3);
  }
}

void MomentComposeDialog::setLink(const QString& link) {
  m_link = link;
  sync();
}

QCoro::Task<> MomentComposeDialog::addImages() {
  if (m_picking || m_publishing) co_return;
  QPointer<MomentComposeDialog> self(this);
  m_picking = true;
  sync();
  // The local copy keeps the callable alive while it is awaited, even if the dialog and its hooks
  // are destroyed meanwhile.
  const auto pick = m_hooks.pickImages;
  const std::optional<QStringList> picked = co_await pick(this);
  if (!self) co_return;
  // Cleared ahead of the outcomes below, as setError() redraws the form from this flag.
  m_picking = false;
  if (!picked) {
    setError(QStringLiteral("无法打开图片选择器"));
  } else if (!picked->isEmpty()) {
    if (const auto refused = validateMomentSelection(*picked, int(m_images.size()))) {
      if (m_state) m_state->showBanner(*refused);
      setError(*refused);
    } else {
      m_images << *picked;
      rebuildImages();
      setError(std::nullopt);
    }
  }
  // An empty choice reaches none of the setError() calls, so this is the call that unlocks the
  // form after a cancelled pick.
  sync();
}

QCoro::Task<> MomentComposeDialog::chooseAudience() {
  if (!m_state || m_publishing || m_picking) co_return;
  QPointer<MomentComposeDialog> self(this);
  const std::optional<MomentAudienceSelection> chosen =
      co_await showMomentAudienceDialog(this, *m_state, m_audience);
  if (!self || !chosen) co_return;
  m_audience = *chosen;
  sync();
}

QCoro::Task<> MomentComposeDialog::editLink() {
  if (m_publishing || m_picking) co_return;
  QPointer<MomentComposeDialog> self(this);
  auto* dialog = new QDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("链接"));
  useMomentDialogLook(dialog, 360);
  auto* column = new QVBoxLayout(dialog);
  column->addWidget(new QLabel(QStringLiteral("链接"), dialog));
  auto* field = new QLineEdit(m_link, dialog);
  field->setPlaceholderText(QStringLiteral("https://"));
  field->setAccessibleName(QStringLiteral("链接"));
  column->addWidget(field);
  auto* error = new QLabel(dialog);
  error->setStyleSheet(QStringLiteral("color:#FA5151;"));
  error->hide();
  column->addWidget(error);
  const auto [cancel, confirm] =
      addMomentDialogButtons(column, dialog, QStringLiteral("取消"), QStringLiteral("确定"));
  QString answer;
  // `answer` is captured by reference; it lives in the coroutine frame, which stays in place while
  // the dialog is awaited. A refused link shows the error and leaves the dialog open for
  // correction.
  const auto save = [dialog, field, error, &answer] {
    const std::optional<QString> accepted = acceptedMomentLink(field->text());
    if (!accepted) {
      error->setText(QStringLiteral("请输入有效的 HTTP 或 HTTPS 链接"));
      error->show();
      return;
    }
    answer = *accepted;
    dialog->accept();
  };
  connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  connect(confirm, &QPushButton::clicked, dialog, save);
  connect(field, &QLineEdit::returnPressed, dialog, save);
  field->setFocus();
  const int code = co_await runMomentDialog(dialog);
  if (!self || code != QDialog::Accepted) co_return;
  // An empty answer is stored too, which is how an existing link gets removed.
  setLink(answer);
}

QCoro::Task<> MomentComposeDialog::publish() {
  if (!m_state || !m_state->actions().publishMomentWithOptions || !hasContent() ||
      m_publishing || m_picking) {
    co_return;
  }
  QPointer<MomentComposeDialog> self(this);
  // Set before the first suspension, so a second click finds the guard above closed and cannot
  // publish the post twice.
  m_publishing = true;
  m_error.reset();
  sync();
  QStringList contactIds;
  for (const auto& contact : *m_state->contacts().withoutSelf()) contactIds << contact->userId;
  std::shared_ptr<const MomentAudience> audience;
  // The choice is turned into ids at publishing time, against the contacts of that moment. For a
  // public post the pointer stays null; a private one gets an audience with an empty list, so the
  // two must not be merged.
  if (const std::optional<QStringList> ids = m_audience.resolve(contactIds)) {
    audience = std::make_shared<MomentAudience>(MomentAudience{*ids});
  }
  // Copied so that the callable outlives the app state should that go away during the call.
  const auto action = m_state->actions().publishMomentWithOptions;
  // The arguments are named locals: a conditional temporary inside the awaited call is
  // destroyed twice by this compiler's coroutines.
  const QString text = m_text->toPlainText();
  const QStringList images = m_images;
  std::optional<QString> link;
  if (!m_link.isEmpty()) link = m_link;
  std::optional<QString> failure;
  try {
    // The action returns nullopt on success and otherwise the message to show. An exception is
    // turned into a message as well, since escaping here would leave m_publishing set and the form
    // locked.
    failure = co_await action(text, images, audience, link);
  } catch (...) {
    failure = QStringLiteral("发布失败，请重试");
  }
  if (!self) co_return;
  m_publishing = false;
  // After a failure the dialog stays open with its content and is unlocked for another try.
  if (failure) {
    setError(failure);
    co_return;
  }
  // The post is out, so the stored draft is dropped; otherwise the next composer would open with
  // the same content.
  if (m_state) m_state->moments().setMomentDraft(nullptr);
  m_closing = true;
  done(QDialog::Accepted);
}

QCoro::Task<> MomentComposeDialog::cancel() {
  // m_cancelling keeps a second Escape from opening another prompt over the first. While a post is
  // being published or pictures are picked, cancelling does nothing.
  if (m_publishing || m_picking || m_cancelling) co_return;
  QPointer<MomentComposeDialog> self(this);
  m_cancelling = true;
  std::shared_ptr<const MomentComposerDraft> kept;
  if (hasContent()) {
    const auto ask = askKeep;
    const std::optional<bool> keep = co_await ask(this);
    if (!self) co_return;
    if (!keep) {
      m_cancelling = false;
      co_return;
    }
    if (*keep) kept = std::make_shared<MomentComposerDraft>(draft());
  }
  // `kept` is still null when the form was empty or the user chose to drop the edit, and storing
  // null clears an older draft too.
  if (m_state) m_state->moments().setMomentDraft(kept);
  // Lets a reject() that arrives during closing go straight to QDialog and not start the cancel
  // flow again.
  m_closing = true;
  done(QDialog::Rejected);
}

void MomentComposeDialog::reject() {
  // Escape and the window's close run the cancel flow, which may ask whether to keep the edit.
  if (m_closing) {
    QDialog::reject();
    return;
  }
  cancel();
}

// Accepting the event keeps Escape from travelling on to the parent window, even when cancel()
// declines to close.
void MomentComposeDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    reject();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Completes when the composer has closed. A kept draft skips the picture picker; without one the
// pictures are chosen first, and cancelling that choice opens no composer.
QCoro::Task<> showMomentComposer(QWidget* context, AppState& state, MomentComposerHooks hooks) {
  QPointer<QWidget> caller(context);
  QPointer<AppState> watched(&state);
  MomentComposerDraft draft;
  if (const auto& kept = state.moments().momentDraft()) {
    // Copied, because the composer replaces the stored draft when it ends.
    draft = *kept;
  } else {
    const auto pick = hooks.pickImages ? hooks.pickImages : nativeImagePick;
    const std::optional<QStringList> picked = co_await pick(context);
    // The state is tested before the result, as the banner needs it; a vanished caller matters
    // later, when the composer needs a parent window.
    if (!watched) co_return;
    if (!picked) {
      watched->showBanner(QStringLiteral("无法打开图片选择器"));
      co_return;
    }
    if (!caller || picked->isEmpty()) co_return;
    if (const auto refused = validateMomentSelection(*picked)) {
      watched->showBanner(*refused);
      co_return;
    }
    draft.images = *picked;
  }
  if (!caller || !watched) co_return;
  auto* dialog = new MomentComposeDialog(*watched, draft, hooks, caller->window());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  co_await runMomentDialog(dialog);
}

}  // namespace norvalet::ui
