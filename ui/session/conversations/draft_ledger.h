// What the conversation list needs to know of the drafts that the sending feature keeps: a text
// typed and not yet written wins over the core's, and so does one written while a list load ran.
// The sending controller implements it; the session controller hands it to the conversations
// controller once both are built.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <map>

namespace norvalet::ui {

class DraftLedger {
 public:
  // The text typed for the conversation and not yet written, null when none waits.
  virtual const QString* pendingDraftOf(const QString& convId) const = 0;
  // Per conversation, how often its draft was typed or written; only ever rises.
  virtual const std::map<QString, quint64>& draftRevisions() const = 0;
  // True when every pending draft was written.
  virtual QCoro::Task<bool> flushDrafts() = 0;
  // Drops the pending drafts, once the core has cleared every conversation.
  virtual void forgetPendingDrafts() = 0;

 protected:
  ~DraftLedger() = default;
};

}  // namespace norvalet::ui
