/*
 * Sends a composer snapshot piece by piece and reports how far it got. sendComposerPlan walks the
 * fragment's plan, startEntry chooses the action for each entry, and whatever is thrown on the way
 * becomes the banner text in the outcome.
 */
#include "ui/composer/composer_send.h"

#include <exception>

#include "ui/app/describe.h"
#include "ui/rpc/rpc_errors.h"

namespace norvalet::ui {
namespace {

QString failureBanner(std::exception_ptr error) {
  return QStringLiteral("发送失败：") + describeChatFailure(error);
}

}  // namespace

// Rethrows the error to sort it by type, so it must not be null. Handlers are tried from the top,
// which is why the general std::exception stands below the specific types.
QString describeChatFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const RpcException& rpc) {
    return rpc.error().msg;
  } catch (const ActionRefused& refused) {
    return refused.text();
  } catch (const CoreLinkError& link) {
    return link.message();
  } catch (const std::exception& other) {
    return QString::fromUtf8(other.what());
  } catch (...) {
    return kGenericFailureText;
  }
}

// The space after the name is part of the match: for a member "Al", neither "@Alice " nor a final
// "@Al" counts. Ids without a known name are left out, the others keep their order.
QStringList mentionsInRun(const QString& run, const QList<QString>& ids,
                          const QHash<QString, QString>& names) {
  QStringList out;
  for (const QString& id : ids) {
    const auto name = names.constFind(id);
    if (name == names.constEnd()) continue;
    if (run.contains(QLatin1Char('@') + *name + QLatin1Char(' '))) out.append(id);
  }
  return out;
}

// Starts the send of one plan entry (a plain function, so that the coroutine stays small): none
// for a blank text run, which sends nothing.
std::optional<QCoro::Task<void>> startEntry(const AppActions& actions,
                                            const ComposerSendSnapshot& snapshot,
                                            const SendPlanEntry& entry,
                                            const std::optional<MessageQuote>& quote) {
  if (entry.path) {
    const auto& send = snapshot.isGroup ? actions.sendGroupImages : actions.sendImages;
    // Thrown from inside the walk's try block, so an action that is not set ends up as a banner
    // text like a failed send.
    if (!send) throw ActionRefused(kImageSendUnavailable);
    return send(snapshot.targetId, QStringList{*entry.path}, snapshot.originals);
  }
  const QString trimmed = entry.text.value_or(QString()).trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  if (snapshot.isGroup) {
    if (!actions.sendGroupText) throw ActionRefused(kTextSendUnavailable);
    // The text goes out trimmed, but mentions are looked up in the untrimmed run: a run ending in
    // "@A " would lose the space that the match needs.
    return actions.sendGroupText(
        snapshot.targetId, trimmed, quote,
        mentionsInRun(*entry.text, snapshot.mentionIds, snapshot.mentionNames));
  }
  if (!actions.sendText) throw ActionRefused(kTextSendUnavailable);
  return actions.sendText(snapshot.targetId, trimmed, quote);
}

// The snapshot is taken by value so that it lives in the coroutine across the awaits. actions is
// only referenced and must outlive the task.
QCoro::Task<ComposerSendOutcome> sendComposerPlan(const AppActions& actions,
                                                  ComposerSendSnapshot snapshot) {
  ComposerSendOutcome outcome;
  const QList<SendPlanEntry> plan = snapshot.fragment.messages();
  for (const SendPlanEntry& entry : plan) {
    std::exception_ptr failed;
    try {
      std::optional<MessageQuote> quote;
      // Images ignore the quote and blank runs leave textSent false, so the quote waits for the
      // first text that is really sent.
      if (!outcome.textSent) quote = snapshot.quote;
      std::optional<QCoro::Task<void>> step = startEntry(actions, snapshot, entry, quote);
      if (step) {
        co_await std::move(*step);
        if (entry.text) outcome.textSent = true;
      }
    } catch (...) {
      failed = std::current_exception();
    }
    if (failed) {
      outcome.failure = failureBanner(failed);
      break;
    }
    // Also moves past a blank run that sent nothing. If a space goes before an image that fails,
    // sentEnd is 1 and the tail starts at the image.
    outcome.sentEnd = entry.end;
  }
  outcome.tail = snapshot.fragment.slice(outcome.sentEnd);
  co_return outcome;
}

}  // namespace norvalet::ui
