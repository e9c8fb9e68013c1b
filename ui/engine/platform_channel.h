// The in-process platform channels between the desktop program (the host) and the user interface.
//
// Design note.
// - A `ChannelHub` holds the channels of one user-interface root by name. A `PlatformChannel` has
//   two ends, `ChannelSide::Host` and `ChannelSide::Interface`; each end installs at most one
//   handler, and either end may call the other.
// - Delivery: `invoke` never runs the other end's handler inside the caller. The call is queued on
//   the Qt event loop and delivered on a later turn, and so is its answer; a caller may therefore
//   rely on finishing its own synchronous work first, and a test can hold a call open and check
//   that a late answer is dropped by the caller's own guards.
// - Answers: every delivered call is answered exactly once, with a `ChannelReply` (a value, an
//   error with a code and a Chinese message and no details, or "not implemented"). An end without
//   a handler answers "not implemented". A second answer is dropped and logged; a responder that
//   goes away unanswered answers "not implemented" and logs it, so a caller never waits forever.
// - Lifetime: channels live as long as their hub. A host that is torn down removes its handler;
//   calls already queued to it are answered "not implemented". Answers for a caller whose
//   callback owner (a QObject context) is gone are dropped.
// - Threads: the Qt main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <coroutine>
#include <functional>
#include <map>
#include <memory>

#include "ui/engine/channel_value.h"
#include "ui/engine/engine_export.h"

namespace norvalet::ui {

enum class ChannelSide { Host, Interface };

class NORVALET_ENGINE_EXPORT ChannelReply {
 public:
  enum class Kind { Success, Error, NotImplemented };

  static ChannelReply success(ChannelValue value = {});
  static ChannelReply error(QString code, QString message);
  static ChannelReply notImplemented();

  Kind kind() const { return m_kind; }
  bool isSuccess() const { return m_kind == Kind::Success; }
  const ChannelValue& value() const { return m_value; }
  const QString& errorCode() const { return m_code; }
  const QString& errorMessage() const { return m_message; }

  bool operator==(const ChannelReply& other) const = default;

 private:
  Kind m_kind = Kind::NotImplemented;
  ChannelValue m_value;
  QString m_code;
  QString m_message;
};

// The answering end of one call. Copies share the call: the first `reply` wins.
class NORVALET_ENGINE_EXPORT ChannelResponder {
 public:
  using Callback = std::function<void(const ChannelReply&)>;

  ChannelResponder(QString channel, QString method, Callback deliver);

  void reply(const ChannelReply& reply) const;
  void success(ChannelValue value = {}) const { reply(ChannelReply::success(std::move(value))); }
  void error(QString code, QString message) const {
    reply(ChannelReply::error(std::move(code), std::move(message)));
  }
  void notImplemented() const { reply(ChannelReply::notImplemented()); }
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

struct ChannelCall {
  QString method;
  ChannelValue arguments;
};

class PlatformChannel;

// Awaits the answer of one call (see `PlatformChannel::call`).
class NORVALET_ENGINE_EXPORT ChannelReplyAwaitable {
 public:
  struct State {
    std::optional<ChannelReply> reply;
    std::coroutine_handle<> waiter;
  };
  explicit ChannelReplyAwaitable(std::shared_ptr<State> state) : m_state(std::move(state)) {}
  bool await_ready() const noexcept { return m_state->reply.has_value(); }
  void await_suspend(std::coroutine_handle<> waiter) noexcept { m_state->waiter = waiter; }
  ChannelReply await_resume() const { return *m_state->reply; }

 private:
  std::shared_ptr<State> m_state;
};

class NORVALET_ENGINE_EXPORT PlatformChannel : public QObject {
  Q_OBJECT

 public:
  using Handler = std::function<void(const ChannelCall&, const ChannelResponder&)>;
  using ReplyCallback = std::function<void(const ChannelReply&)>;

  PlatformChannel(QString name, QObject* parent = nullptr);

  const QString& name() const { return m_name; }

  // Installs (or, with an empty handler, removes) the handler of one end.
  void setHandler(ChannelSide side, Handler handler);
  bool hasHandler(ChannelSide side) const;

  // A call from one end to the other; `onReply` runs on a later turn unless `context` is gone by
  // then. A call that expects no answer passes no callback.
  void invoke(ChannelSide from, const QString& method, ChannelValue arguments = {},
              ReplyCallback onReply = {}, QObject* context = nullptr);
  // The same as an awaitable for coroutines.
  ChannelReplyAwaitable call(ChannelSide from, const QString& method,
                             ChannelValue arguments = {});

 private:
  void deliver(ChannelSide to, const ChannelCall& call, ReplyCallback onReply,
               QPointer<QObject> context, bool hasContext);

  QString m_name;
  std::map<ChannelSide, Handler> m_handlers;
};

class NORVALET_ENGINE_EXPORT ChannelHub : public QObject {
  Q_OBJECT

 public:
  explicit ChannelHub(QObject* parent = nullptr);

  // The channel of that name, made on first use; owned by the hub.
  PlatformChannel* channel(const QString& name);
  QStringList names() const;

 private:
  std::map<QString, PlatformChannel*> m_channels;
};

}  // namespace norvalet::ui
