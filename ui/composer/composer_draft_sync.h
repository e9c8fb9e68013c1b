// Keeps one conversation's composer and its draft in step: the conversation's text draft (kept
// by the core, "[图片]" at each image) and the rich draft of the drafts store (the image files).
//
// Design note. `m_savedSignature` is the signature (text, NUL, image paths) of what was last
// applied or saved: a change of the controller that leaves it equal (a caret move, a selection)
// writes nothing, and a restored draft is never saved back (`m_applying`). `m_preview` is the text
// draft last applied or saved, so a restore of that same text (our own typing coming back through
// the state) changes nothing, while a text draft changed elsewhere replaces the content. Every
// restore moves `m_generation` on; an image draft is applied once its sizes were read, and only
// if no newer restore began and nobody changed the content meanwhile.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "ui/composer/composer_fragment.h"

namespace norvalet::ui {

class RichComposerController;
class RichComposerDrafts;

QString composerDraftSignature(const ComposerFragment& fragment);

class ComposerDraftSync : public QObject {
 public:
  struct Links {
    RichComposerController* controller = nullptr;
    RichComposerDrafts* drafts = nullptr;
    // Records the text draft (the state action; the core gets it later).
    std::function<void(const QString& conversationId, const QString& draftText)> saveText;
    // A notice banner.
    std::function<void(const QString& text)> report;
    // After every saved change: the typing report and the mentions.
    std::function<void()> changed;
    // Reads the image sizes of a fragment; the controller's own by default.
    std::function<QCoro::Task<>(ComposerFragment)> prepare;
  };

  ComposerDraftSync(QString conversationId, Links links, QObject* parent = nullptr);

  // Puts the conversation's text draft into the composer unless it is the one applied last.
  void restore(const QString& draft);
  // Saves the composer's content when its signature changed; the controller's change listener.
  void save();

  bool applying() const { return m_applying; }
  quint64 generation() const { return m_generation; }
  const std::optional<QString>& preview() const { return m_preview; }

 private:
  void apply(const ComposerFragment& fragment);
  QCoro::Task<> restoreImages(ComposerFragment fragment, quint64 generation);

  QString m_conversationId;
  Links m_links;
  bool m_applying = false;
  QString m_savedSignature;
  std::optional<QString> m_preview;
  quint64 m_generation = 0;
};

}  // namespace norvalet::ui
