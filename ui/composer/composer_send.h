// One walk of a composer's send plan: text runs and inline images go out one message each, in the
// order they stand in the text, each awaited before the next so that the core stores them in
// composer order. The first failure stops the walk; sentEnd marks what already went, so a retry
// never resends it and the composer keeps only the tail.
#pragma once

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QString>
#include <exception>
#include <optional>

#include "ui/app/app_actions.h"
#include "ui/composer/composer_fragment.h"

namespace norvalet::ui {

struct ComposerSendSnapshot {
  QString targetId;
  bool isGroup = false;
  ComposerFragment fragment;
  std::optional<MessageQuote> quote;
  QList<QString> mentionIds;  // in picking order
  QHash<QString, QString> mentionNames;
  bool originals = false;
};

struct ComposerSendOutcome {
  int sentEnd = 0;
  bool textSent = false;
  // The banner text of the failure that stopped the walk.
  std::optional<QString> failure;
  // Everything not sent: the failed entry and all after it.
  ComposerFragment tail;
};

inline const QString kTextSendUnavailable = QStringLiteral("文字发送不可用");
inline const QString kImageSendUnavailable = QStringLiteral("图片发送不可用");

QCoro::Task<ComposerSendOutcome> sendComposerPlan(const AppActions& actions,
                                                  ComposerSendSnapshot snapshot);

// The text a chat banner shows for a failure: a failed core call's own message, else the
// failure's text.
QString describeChatFailure(std::exception_ptr error);

// The picked mentions whose inserted "@name " text is still in the run.
QStringList mentionsInRun(const QString& run, const QList<QString>& ids,
                          const QHash<QString, QString>& names);

}  // namespace norvalet::ui
