/*
 * Builds four window-modal dialogs by hand from Qt widgets: writing a note, confirming a deletion,
 * editing tags and previewing a favorite. Each one starts in newDialog, which hands out a heap
 * dialog that deletes itself on closing, then calls open() and returns at once, so results come
 * back later through the button handlers. Whatever a handler needs is therefore captured by value
 * or through a QPointer, since the function that built the dialog has long returned. The preview
 * also owns a PreviewColours object that keeps its explicitly set colours in step with the theme.
 */
#include "ui/favorites/favorite_dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <utility>
#include <vector>

#include "ui/app/app_state.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/painting.h"
#include "ui/favorites/favorite_files.h"
#include "ui/favorites/favorite_thumbnail.h"
#include "ui/kit/plain_label.h"
#include "ui/media/file_kind.h"

namespace norvalet::ui {
namespace {

QLabel* plain(const QString& text, int pixelSize, qreal opacity, QWidget* parent,
              bool bold = false) {
  return lineLabel(text, pixelSize, opacity, parent,
                   bold ? std::optional(QFont::Bold) : std::nullopt);
}

// Buttons inside a QDialog are auto-default unless told otherwise, so Enter in a line edit would
// press one of them. Turning that off means Enter in the title or tag field saves nothing by
// accident.
QPushButton* button(const QString& text, QWidget* parent) {
  auto* out = new QPushButton(text, parent);
  out->setAccessibleName(text);
  out->setAutoDefault(false);
  return out;
}

}  // namespace

namespace {

// Window-modal and without a loop of its own: the window keeps running while it is open.
QDialog* newDialog(QWidget* parent, const QString& title) {
  auto* dialog = new QDialog(parent);
  // The dialog frees itself, its child widgets, its layouts and the connections made with it as
  // context. A reference to it must not be kept past closing; code that may run later needs a
  // QPointer.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(title);
  dialog->setAccessibleName(title);
  dialog->setWindowModality(Qt::WindowModal);
  return dialog;
}

}  // namespace

void runNoteComposer(QWidget* parent, std::function<void(FavoriteNoteDraft)> onSave) {
  QDialog& dialog = *newDialog(parent, QStringLiteral("写笔记"));
  dialog.setFixedWidth(420);
  auto* column = new QVBoxLayout(&dialog);
  column->setContentsMargins(20, 18, 20, 14);
  column->setSpacing(0);
  column->addWidget(plain(QStringLiteral("写笔记"), 15, 1, &dialog, true));
  column->addSpacing(12);
  auto* title = new QLineEdit(&dialog);
  title->setPlaceholderText(QStringLiteral("标题（可留空）"));
  title->setAccessibleName(QStringLiteral("标题（可留空）"));
  column->addWidget(title);
  column->addSpacing(12);
  auto* body = new QPlainTextEdit(&dialog);
  body->setPlaceholderText(QStringLiteral("这一刻的想法…"));
  body->setAccessibleName(QStringLiteral("这一刻的想法…"));
  // Tab moves on to the buttons instead of typing a tab character into the note.
  body->setTabChangesFocus(true);
  const int line = body->fontMetrics().lineSpacing();
  // The box is held between four and ten lines of text plus 12 pixels: with a line spacing of 16
  // that is 76 to 172 pixels, beyond which the text scrolls.
  body->setMinimumHeight(line * 4 + 12);
  body->setMaximumHeight(line * 10 + 12);
  column->addWidget(body);
  column->addSpacing(14);
  auto* row = new QHBoxLayout;
  row->addStretch();
  QPushButton* cancel = button(QStringLiteral("取消"), &dialog);
  QPushButton* save = button(QStringLiteral("保存"), &dialog);
  row->addWidget(cancel);
  row->addWidget(save);
  column->addLayout(row);
  // Asks the same rule that builds the final draft, with an empty title, so the button depends on
  // the body alone: a title without a body cannot be saved.
  const auto sync = [save, body] {
    save->setEnabled(favoriteNoteDraft({}, body->toPlainText()).has_value());
  };
  QObject::connect(body, &QPlainTextEdit::textChanged, &dialog, sync);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  // The draft is taken while the fields are certainly there, and the dialog is accepted before
  // onSave runs, so the callback finds it already hidden. The rule is checked again here, and
  // without a draft the dialog stays open.
  QObject::connect(save, &QPushButton::clicked, &dialog,
                   [d = &dialog, title, body, onSave = std::move(onSave)] {
                     const auto answer = favoriteNoteDraft(title->text(), body->toPlainText());
                     if (!answer) return;
                     d->accept();
                     if (onSave) onSave(*answer);
                   });
  // textChanged has not fired for the body that starts out empty, so the first state of the button
  // is set by hand.
  sync();
  dialog.open();
  title->setFocus();
}

void confirmFavoriteDeletion(QWidget* parent, std::function<void()> onYes) {
  QDialog& dialog = *newDialog(parent, QStringLiteral("删除这条收藏？"));
  dialog.setFixedWidth(340);
  auto* column = new QVBoxLayout(&dialog);
  column->setContentsMargins(20, 18, 20, 14);
  column->addWidget(plain(QStringLiteral("删除这条收藏？"), 15, 1, &dialog, true));
  QLabel* text = plain(QStringLiteral("删除后无法恢复，聊天中的原消息会保留。"), 13, 0.7, &dialog);
  text->setWordWrap(true);
  column->addWidget(text);
  auto* row = new QHBoxLayout;
  row->addStretch();
  QPushButton* cancel = button(QStringLiteral("取消"), &dialog);
  QPushButton* remove = button(QStringLiteral("删除收藏"), &dialog);
  row->addWidget(cancel);
  row->addWidget(remove);
  column->addLayout(row);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  // The callback is moved into the connection and runs after accept(), when the dialog is already
  // hidden. An empty callback is allowed and just closes the dialog.
  QObject::connect(remove, &QPushButton::clicked, &dialog, [d = &dialog, onYes = std::move(onYes)] {
    d->accept();
    if (onYes) onYes();
  });
  dialog.open();
  // The harmless button has the focus, so a stray press of the space bar cancels instead of
  // deleting.
  cancel->setFocus();
}

void runFavoriteTagEditor(QWidget* parent, const QStringList& tags, FavoriteTagSave save) {
  QDialog& dialog = *newDialog(parent, QStringLiteral("编辑收藏标签"));
  dialog.setFixedWidth(380);
  auto* column = new QVBoxLayout(&dialog);
  column->setContentsMargins(20, 18, 20, 14);
  column->setSpacing(8);
  column->addWidget(plain(QStringLiteral("编辑收藏标签"), 15, 1, &dialog, true));
  // Tags are shown joined by the full-width comma: "a" and "b" become "a，b".
  auto* field = new QLineEdit(tags.join(QStringLiteral("，")), &dialog);
  field->setAccessibleName(QStringLiteral("标签"));
  field->setPlaceholderText(QStringLiteral("标签"));
  column->addWidget(field);
  column->addWidget(plain(QStringLiteral("用逗号分隔，留空可清空标签"), 12, 0.6, &dialog));
  QLabel* error = plain(QString(), 12, 1, &dialog);
  QPalette red = error->palette();
  red.setColor(QPalette::WindowText, QColor(0xFA, 0x51, 0x51));
  error->setPalette(red);
  error->setWordWrap(true);
  error->hide();
  column->addWidget(error);
  auto* row = new QHBoxLayout;
  row->addStretch();
  QPushButton* cancel = button(QStringLiteral("取消"), &dialog);
  QPushButton* saveButton = button(QStringLiteral("保存"), &dialog);
  row->addWidget(cancel);
  row->addWidget(saveButton);
  column->addLayout(row);
  // Escape still closes the dialog while a save is running, although the cancel button is disabled
  // then, so the coroutine below has to notice that the dialog is gone.
  QPointer<QDialog> shown(&dialog);
  // Locks the field and both buttons while a save is running, which also prevents a second save
  // from starting. It holds plain pointers, so it may be called only while the dialog exists.
  const auto setSaving = [field, cancel, saveButton](bool saving) {
    field->setEnabled(!saving);
    cancel->setEnabled(!saving);
    saveButton->setEnabled(!saving);
    saveButton->setText(saving ? QStringLiteral("正在保存…") : QStringLiteral("保存"));
  };
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  QObject::connect(saveButton, &QPushButton::clicked, &dialog, [=] {
    setSaving(true);
    // The coroutine lambda captures nothing and takes all it needs as parameters. Parameters are
    // copied into the coroutine frame and survive suspension, while captures would live in a
    // temporary lambda object that is gone once this statement ends.
    [](QPointer<QDialog> shown, FavoriteTagSave save, QStringList pieces, QLabel* error,
       std::function<void(bool)> setSaving) -> QCoro::Task<void> {
      std::optional<QString> failure;
      // Nothing awaits this task, so an exception is turned into a failure text here, and it
      // appears under the field like one that save returned.
      try {
        failure = co_await save(pieces);
      } catch (const std::exception& thrown) {
        failure = QString::fromUtf8(thrown.what());
      }
      // This must come before any use of error or setSaving, whose plain pointers dangle once the
      // dialog has been deleted.
      if (!shown) co_return;
      if (!failure) {
        shown->accept();
        co_return;
      }
      setSaving(false);
      error->setText(*failure);
      error->show();
    }(shown, save, favoriteTagPieces(field->text()), error, setSaving);
  });
  // A click outside does not close it: only its buttons do.
  dialog.open();
  field->setFocus();
}

namespace {

// The preview's own colours, taken again from the theme in force whenever the dialog's palette
// moves: a theme change blends the application's palette over a few steps, and the backgrounds
// and texts whose colours were set keep them otherwise.
class PreviewColours : public QObject {
 public:
  // Being a child of the dialog, this object lives no longer than it does, which keeps the plain
  // m_dialog pointer valid.
  explicit PreviewColours(QDialog* dialog) : QObject(dialog), m_dialog(dialog) {
    dialog->installEventFilter(this);
  }
  // A background of this theme token.
  void fill(QWidget* widget, QRgb (DSColors::*token)() const) {
    // A plain child widget does not paint its palette's background by itself; without this the set
    // colour would not show.
    widget->setAutoFillBackground(true);
    m_fills.push_back({widget, token});
    apply();
  }
  // A text in the theme's text colour at this opacity.
  QLabel* ink(QLabel* label, qreal opacity) {
    m_texts.push_back({label, opacity});
    apply();
    return label;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const bool moved =
        event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange;
    // Setting a palette delivers the change event synchronously, so without m_applying the
    // dialog's own fill would call apply() again from inside itself.
    if (watched == m_dialog && moved && !m_applying) apply();
    // The event is observed and passed on, so the dialog still handles its own palette change.
    return false;
  }

 private:
  void apply() {
    // Setting a palette below raises the dialog's own change event again.
    m_applying = true;
    // Read from the application, not from the dialog, whose Window colour has been overridden by
    // fill and would feed the old value back.
    const QPalette theme = QApplication::palette();
    const DSColors colours = DSColors::of(theme);
    for (const auto& [widget, token] : m_fills) {
      setRole(widget, QPalette::Window, QColor::fromRgba((colours.*token)()));
    }
    for (const auto& [label, opacity] : m_texts) {
      setRole(label, QPalette::WindowText, withOpacity(theme.color(QPalette::WindowText), opacity));
    }
    m_applying = false;
  }
  static void setRole(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
    // Skips a widget deleted meanwhile, and one that already has the colour. The second case makes
    // it cheap for fill and ink to reapply the whole list after each addition.
    if (!widget || widget->palette().color(role) == colour) return;
    // Changes one role in a copy of the widget's palette, leaving its other roles as they are.
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
  }

  QDialog* m_dialog;
  // Stores which token to ask, not the colour it gave, so the colour can be worked out anew for
  // each theme.
  std::vector<std::pair<QPointer<QWidget>, QRgb (DSColors::*)() const>> m_fills;
  std::vector<std::pair<QPointer<QLabel>, qreal>> m_texts;
  bool m_applying = false;
};

void runPreviewDialog(QWidget* parent, AppState& state, const FavoriteSummary& favorite) {
  const QString title = favoriteTitleOf(favorite);
  QDialog& dialog = *newDialog(parent, title);
  dialog.setFixedSize(460, 480);
  auto* colours = new PreviewColours(&dialog);
  colours->fill(&dialog, &DSColors::chatBackground);
  // Hides the function of the same name, so each label made below is registered with colours and
  // follows the theme.
  const auto plain = [colours](const QString& text, int pixelSize, qreal opacity, QWidget* parent,
                               bool bold = false) {
    return colours->ink(::norvalet::ui::plain(text, pixelSize, opacity, parent, bold), opacity);
  };
  auto* column = new QVBoxLayout(&dialog);
  column->setContentsMargins(20, 16, 20, 16);
  column->setSpacing(6);
  auto* top = new QHBoxLayout;
  QLabel* heading = plain(title, 15, 1, &dialog, true);
  heading->setWordWrap(true);
  // Room for two wrapped lines plus two pixels, so a long title cannot push the body out of the
  // fixed-size dialog.
  heading->setMaximumHeight(heading->fontMetrics().lineSpacing() * 2 + 2);
  top->addWidget(heading, 1);
  QPushButton* close = button(QStringLiteral("关闭"), &dialog);
  top->addWidget(close, 0, Qt::AlignTop);
  column->addLayout(top);
  // The dialog does not keep the application state alive; the handlers check this pointer before
  // each use.
  QPointer<AppState> watched(&state);
  column->addWidget(plain(favoriteSourceOf(favorite,
                                           [watched](const QString& id) {
                                             return watched ? watched->displayNameOfUser(id)
                                                            : QString();
                                           }),
                          12, 0.55, &dialog));
  auto* rule = new QWidget(&dialog);
  rule->setFixedHeight(1);
  colours->fill(rule, &DSColors::rowSeparator);
  column->addWidget(rule);
  QString bodyText = favorite.body;
  if (bodyText.isEmpty()) {
    bodyText = favorite.kind == u"moment" ? QStringLiteral("这条朋友圈收藏未保存正文。")
                                          : QStringLiteral("这条收藏没有文本内容。");
  }
  QLabel* body = plain(bodyText, 14, 1, &dialog);
  body->setWordWrap(true);
  body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  body->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  auto* scroll = new QScrollArea(&dialog);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The scroll area takes over the label as its child. With setWidgetResizable the label gets the
  // viewport's width, so the text wraps and scrolls vertically.
  scroll->setWidget(body);
  column->addWidget(scroll, 1);
  QPointer<QWidget> context(&dialog);
  if (favoriteHasAttachment(favorite)) {
    auto* open = new QPushButton(&dialog);
    open->setFlat(true);
    open->setCursor(Qt::PointingHandCursor);
    open->setAccessibleName(QStringLiteral("打开附件：") + title);
    // The button has no text or icon of its own, and its size hint ignores the layout put inside
    // it, so the height for the thumbnail and the two texts is set here.
    open->setMinimumHeight(96);
    auto* row = new QHBoxLayout(open);
    row->setContentsMargins(4, 4, 4, 4);
    row->addWidget(new FavoriteThumbnail(favorite, state, open));
    auto* texts = new QVBoxLayout;
    texts->addWidget(plain(title, 14, 1, open));
    texts->addWidget(plain(
        favorite.sizeBytes ? fileSizeText(*favorite.sizeBytes) : QStringLiteral("点击预览附件"), 12,
        0.6, open));
    row->addLayout(texts, 1);
    column->addWidget(open);
    QPushButton* saveAs = button(QStringLiteral("另存为"), &dialog);
    column->addWidget(saveAs, 0, Qt::AlignLeft);
    // The favorite is copied because the caller's reference ends with this function. Passing the
    // dialog as a QPointer lets a download that outlasts it stop without opening a viewer.
    QObject::connect(open, &QPushButton::clicked, &dialog, [context, watched, favorite] {
      if (watched) openFavoriteAttachment(context, *watched, favorite);
    });
    QObject::connect(saveAs, &QPushButton::clicked, &dialog, [context, watched, favorite] {
      if (watched) saveFavoriteAs(context, *watched, favorite);
    });
  }
  QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::reject);
  dialog.open();
}

}  // namespace

QCoro::Task<void> showFavoritePreview(QPointer<QWidget> context, AppState& state,
                                      FavoriteSummary favorite) {
  // An image or file favorite with an attachment skips the dialog. A moment with one still gets
  // the dialog, whose attachment button then leads to the same viewer.
  if (favoriteHasAttachment(favorite) && favorite.kind != u"moment") {
    co_await openFavoriteAttachment(context, state, favorite);
    co_return;
  }
  // The context may have gone before this point, and then no dialog opens. Otherwise the task ends
  // as soon as the dialog is open, not when it closes.
  if (context) runPreviewDialog(context, state, favorite);
}

}  // namespace norvalet::ui
