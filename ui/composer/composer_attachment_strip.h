// The row of staged files above the composer's input: one card per file, a click selects it,
// the corner button removes it.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QScrollArea>
#include <functional>

#include "ui/composer/composer_attachment_draft.h"

namespace norvalet::ui {

class GlyphButton;

class ComposerAttachmentCard : public QAbstractButton {
  Q_OBJECT

 public:
  ComposerAttachmentCard(ComposerAttachmentItem item, bool selected, QWidget* parent = nullptr);

  const ComposerAttachmentItem& item() const { return m_item; }
  bool selected() const { return m_selected; }
  QAbstractButton* removeButton() const;
  QSize sizeHint() const override;

 Q_SIGNALS:
  void removeRequested(qint64 id);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void syncRemove();

  ComposerAttachmentItem m_item;
  bool m_selected;
  bool m_hovered = false;
  QImage m_picture;
  GlyphButton* m_remove;
};

class ComposerAttachmentStrip : public QScrollArea {
  Q_OBJECT

 public:
  static constexpr int kHeight = 68;

  ComposerAttachmentStrip(ComposerAttachmentDraft& draft, std::function<void()> onChanged,
                          QWidget* parent = nullptr);

  // Rebuilds the cards from the draft.
  void sync();
  QList<ComposerAttachmentCard*> cards() const;

 private:
  void applyChange();

  ComposerAttachmentDraft& m_draft;
  std::function<void()> m_onChanged;
  QWidget* m_row;
};

}  // namespace norvalet::ui
