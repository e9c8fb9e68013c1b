// The "@" mentions of one group composer: the open query with its candidates and highlight, and
// the members picked so far with the names inserted for them.
//
// States: closed (no query) and open (an "@" before the caret with at least one candidate; the
// highlight is then 0 .. candidates − 1). `update` runs after every change of the text; a pick,
// Escape, white space after the "@", no matching member or a conversation that is no group close
// it. `ids` keeps only the picked members whose "@name " is still in the text.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVector>
#include <optional>

#include "ui/app/models.h"
#include "ui/composer/mention_picker.h"

namespace norvalet::ui {

class RichComposerController;

class ComposerMentions : public QObject {
  Q_OBJECT

 public:
  explicit ComposerMentions(RichComposerController& controller, QObject* parent = nullptr);

  // After a change of the text: members are those of the open group, none outside a group.
  void update(bool isGroup, const QVector<GroupMember>& members, const QString& ownUserId);
  // Puts "@name " in place of the query and records the member; nothing while closed.
  void pick(const GroupMember& member);
  // Enter's pick: the highlighted candidate.
  void pickHighlighted();
  // Arrow keys: the highlight moves and wraps around.
  void moveHighlight(int delta);
  // Escape.
  void close();
  // Everything forgotten, as after a send that emptied the composer.
  void clear();

  bool open() const { return m_query.has_value() && !m_candidates.isEmpty(); }
  const std::optional<MentionQuery>& query() const { return m_query; }
  const QVector<GroupMember>& candidates() const { return m_candidates; }
  int highlighted() const { return m_index; }
  // The picked ids in picking order, and the name inserted for each.
  QList<QString> ids() const { return m_ids; }
  const QHash<QString, QString>& names() const { return m_names; }

 Q_SIGNALS:
  void changed();

 private:
  RichComposerController& m_controller;
  std::optional<MentionQuery> m_query;
  QVector<GroupMember> m_candidates;
  int m_index = -1;
  QList<QString> m_ids;
  QHash<QString, QString> m_names;
};

}  // namespace norvalet::ui
