/*
 * Keeps the mention picker's state in step with the composer's text. update derives the query,
 * candidates and highlight from the text and caret and drops picked ids whose inserted name is
 * gone; pick goes the other way and writes a name into the text through the controller.
 */
#include "ui/composer/composer_mentions.h"

#include "ui/composer/rich_composer_controller.h"

namespace norvalet::ui {

ComposerMentions::ComposerMentions(RichComposerController& controller, QObject* parent)
    : QObject(parent), m_controller(controller) {}

void ComposerMentions::update(bool isGroup, const QVector<GroupMember>& members,
                              const QString& ownUserId) {
  const ComposerValue& value = m_controller.value();
  // Outside a group just the open query is dropped; picked ids and names stay until clear().
  if (!isGroup) {
    if (m_query) {
      m_query.reset();
      m_candidates.clear();
      m_index = -1;
      Q_EMIT changed();
    }
    return;
  }
  // Without a valid selection the caret is -1, for which activeMentionQuery finds no query.
  const int caret = value.selectionValid() ? value.selectionStart : -1;
  const std::optional<MentionQuery> query = activeMentionQuery(value.text, caret);
  QVector<GroupMember> candidates;
  if (query) candidates = filterMentionCandidates(members, query->typed, ownUserId);
  QSet<QString> picked(m_ids.begin(), m_ids.end());
  const QSet<QString> retained = retainMentions(picked, m_names, value.text);
  // Removing in place keeps m_ids in picking order, which the unordered set has lost.
  m_ids.removeIf([&](const QString& id) { return !retained.contains(id); });
  m_query = candidates.isEmpty() ? std::nullopt : query;
  m_candidates = candidates;
  m_index = candidates.isEmpty() ? -1 : 0;
  Q_EMIT changed();
}

void ComposerMentions::pick(const GroupMember& picked) {
  if (!m_query) return;
  // A copy: the member may be one of the candidates cleared below.
  const GroupMember member = picked;
  const MentionQuery query = *m_query;
  m_query.reset();
  m_candidates.clear();
  m_index = -1;
  // The id and name are recorded before the text changes, since an update follows a text change.
  // Picking a member again keeps its first place in the order and just renews the name.
  if (!m_ids.contains(member.userId)) m_ids.push_back(member.userId);
  m_names.insert(member.userId, member.displayName);
  const MentionInsertResult inserted = insertMention(m_controller.value().text, query, member);
  // Through the value setter, so that image offsets after the mention move with it.
  m_controller.setValue(ComposerValue::collapsed(inserted.newText, inserted.caret));
  Q_EMIT changed();
}

void ComposerMentions::pickHighlighted() {
  if (!open()) return;
  pick(m_candidates[m_index >= 0 && m_index < m_candidates.size() ? m_index : 0]);
}

void ComposerMentions::moveHighlight(int delta) {
  if (!open()) return;
  const int count = int(m_candidates.size());
  // In C++ the remainder keeps the sign of the left side, hence the second + count: with three
  // candidates, 0 moved by -1 gives (-1 + 3) % 3 = 2. open() guarantees that count is not zero.
  m_index = ((m_index + delta) % count + count) % count;
  Q_EMIT changed();
}

void ComposerMentions::close() {
  if (!m_query) return;
  m_query.reset();
  m_candidates.clear();
  m_index = -1;
  Q_EMIT changed();
}

void ComposerMentions::clear() {
  m_ids.clear();
  m_names.clear();
  close();
}

}  // namespace norvalet::ui
