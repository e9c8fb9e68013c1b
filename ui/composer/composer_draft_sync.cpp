/*
 * Carries a draft into the composer's controller and the controller's content back out to the
 * store and the text draft. restore() applies a plain text at once and sends one with images
 * through a coroutine that reads their sizes first; save() answers the controller's changes. Both
 * directions update the saved signature and the last text, which is how each recognises the
 * other's work.
 */
#include "ui/composer/composer_draft_sync.h"

#include "ui/composer/rich_composer_controller.h"
#include "ui/composer/rich_composer_drafts.h"

namespace norvalet::ui {

QString composerDraftSignature(const ComposerFragment& fragment) {
  QString out = fragment.text();
  // The NUL keeps the parts apart: text "a" with path "b" differs from the text "ab".
  for (const QString& path : fragment.paths()) out += QChar(0) + path;
  return out;
}

ComposerDraftSync::ComposerDraftSync(QString conversationId, Links links, QObject* parent)
    : QObject(parent), m_conversationId(std::move(conversationId)), m_links(std::move(links)) {
  if (!m_links.prepare && m_links.controller) {
    QPointer<RichComposerController> controller(m_links.controller);
    m_links.prepare = [controller](ComposerFragment fragment) -> QCoro::Task<> {
      if (controller) co_await controller->prepareImages(std::move(fragment));
    };
  }
}

void ComposerDraftSync::restore(const QString& draft) {
  if (!m_links.controller) return;
  // The preview starts unset, so the first restore is applied even when the draft is empty.
  if (m_preview == draft) return;
  m_preview = draft;
  const ComposerFragment fragment = m_links.drafts ? m_links.drafts->restore(m_conversationId, draft)
                                                   : ComposerFragment(draft, {});
  // Moved on for plain text too, so that it also cancels an image draft still waiting.
  const quint64 generation = ++m_generation;
  if (fragment.images().isEmpty()) {
    apply(fragment);
    return;
  }
  restoreImages(fragment, generation);
}

QCoro::Task<> ComposerDraftSync::restoreImages(ComposerFragment fragment, quint64 generation) {
  QPointer<ComposerDraftSync> self(this);
  const ComposerValue before = m_links.controller->value();
  const QMap<int, QString> imagesBefore = m_links.controller->images();
  // Named first: g++ 12 destroys a temporary of a co_await operand twice.
  QCoro::Task<> reading = m_links.prepare(fragment);
  co_await reading;
  // `self` is tested first: the other two conditions read members of an object that may be gone.
  if (!self || !m_links.controller || generation != m_generation) co_return;
  // Typing while the sizes were read wins over the draft.
  if (m_links.controller->value() != before || m_links.controller->images() != imagesBefore)
    co_return;
  apply(fragment);
}

void ComposerDraftSync::apply(const ComposerFragment& fragment) {
  m_applying = true;
  m_links.controller->restore(fragment);
  // Taken from the controller, not from `fragment`, so that later comparisons use the form the
  // controller holds.
  m_savedSignature = composerDraftSignature(m_links.controller->fragment());
  m_applying = false;
}

void ComposerDraftSync::save() {
  if (m_applying || !m_links.controller) return;
  const ComposerFragment fragment = m_links.controller->fragment();
  const QString signature = composerDraftSignature(fragment);
  if (signature == m_savedSignature) return;
  // Recorded before the calls below, so a save() or restore() they set off with the same content
  // returns at once.
  m_savedSignature = signature;
  m_preview = fragment.draftText();
  if (m_links.drafts) {
    try {
      m_links.drafts->save(m_conversationId, fragment);
    } catch (const DraftsWriteError& error) {
      if (m_links.report) m_links.report(QStringLiteral("图片草稿保存失败：") + error.message());
    }
  }
  if (m_links.saveText) m_links.saveText(m_conversationId, fragment.draftText());
  if (m_links.changed) m_links.changed();
}

}  // namespace norvalet::ui
