/*
 * Carries calls and answers between the two ends of a channel through the Qt event loop. An invoke
 * posts the call to the channel object; a later turn runs the other end's handler with a
 * responder, whose answer is posted once more before it reaches the caller. The coroutine form is
 * a layer over the same path. The handler is looked up at delivery, so one installed or removed
 * while a call is queued decides how that call is answered.
 */
#include "ui/engine/platform_channel.h"

#include <QLoggingCategory>
#include <QMetaObject>

namespace norvalet::ui {

Q_LOGGING_CATEGORY(lcChannel, "norvalet.channel")

ChannelReply ChannelReply::success(ChannelValue value) {
  ChannelReply reply;
  reply.m_kind = Kind::Success;
  reply.m_value = std::move(value);
  return reply;
}

ChannelReply ChannelReply::error(QString code, QString message) {
  ChannelReply reply;
  reply.m_kind = Kind::Error;
  reply.m_code = std::move(code);
  reply.m_message = std::move(message);
  return reply;
}

ChannelReply ChannelReply::notImplemented() { return ChannelReply(); }

// Shared by the copies of a responder. The destructor runs when the last copy goes, so a handler
// that wants to answer later must keep a copy.
struct ChannelResponder::State {
  QString channel;
  QString method;
  Callback deliver;
  bool answered = false;

  ~State() {
    if (!answered) {
      qCWarning(lcChannel).noquote() << "call" << method << "on" << channel
                                     << "was never answered; answering not implemented";
      deliver(ChannelReply::notImplemented());
    }
  }
};

ChannelResponder::ChannelResponder(QString channel, QString method, Callback deliver)
    : m_state(std::make_shared<State>()) {
  m_state->channel = std::move(channel);
  m_state->method = std::move(method);
  m_state->deliver = std::move(deliver);
}

void ChannelResponder::reply(const ChannelReply& reply) const {
  if (m_state->answered) {
    qCWarning(lcChannel).noquote() << "second answer to" << m_state->method << "on"
                                   << m_state->channel << "dropped";
    return;
  }
  // Marked before delivering, so an answer given from inside the callback counts as a second one
  // and is dropped.
  m_state->answered = true;
  m_state->deliver(reply);
}

bool ChannelResponder::answered() const { return m_state->answered; }

PlatformChannel::PlatformChannel(QString name, QObject* parent)
    : QObject(parent), m_name(std::move(name)) {}

void PlatformChannel::setHandler(ChannelSide side, Handler handler) {
  if (handler) {
    m_handlers[side] = std::move(handler);
  } else {
    // Erased rather than stored empty, so hasHandler() stays right and deliver() never calls an
    // empty std::function, which would throw.
    m_handlers.erase(side);
  }
}

bool PlatformChannel::hasHandler(ChannelSide side) const { return m_handlers.contains(side); }

void PlatformChannel::invoke(ChannelSide from, const QString& method, ChannelValue arguments,
                             ReplyCallback onReply, QObject* context) {
  const ChannelSide to = from == ChannelSide::Host ? ChannelSide::Interface : ChannelSide::Host;
  ChannelCall call{method, std::move(arguments)};
  QPointer<QObject> guard(context);
  // A QPointer is null both when no context was given and when the context was destroyed; this
  // flag tells the two apart, so a call without a context still gets its answer.
  const bool hasContext = context != nullptr;
  QMetaObject::invokeMethod(
      this,
      [this, to, call = std::move(call), onReply = std::move(onReply), guard, hasContext]() {
        deliver(to, call, onReply, guard, hasContext);
      },
      Qt::QueuedConnection);
}

void PlatformChannel::deliver(ChannelSide to, const ChannelCall& call, ReplyCallback onReply,
                              QPointer<QObject> context, bool hasContext) {
  // The answer travels back on a later turn too, so the handler never runs the caller's
  // continuation inside itself.
  QPointer<PlatformChannel> self(this);
  auto answer = [self, onReply = std::move(onReply), context, hasContext](const ChannelReply& r) {
    // A handler may keep its responder longer than the channel lives, hence the check on self.
    if (!onReply || !self) return;
    QMetaObject::invokeMethod(
        self.data(),
        [onReply, context, hasContext, r]() {
          if (hasContext && !context) return;
          onReply(r);
        },
        Qt::QueuedConnection);
  };
  ChannelResponder responder(m_name, call.method, std::move(answer));
  auto it = m_handlers.find(to);
  if (it == m_handlers.end()) {
    responder.notImplemented();
    return;
  }
  // A copy: the handler may replace itself while it runs.
  Handler handler = it->second;
  handler(call, responder);
}

ChannelReplyAwaitable PlatformChannel::call(ChannelSide from, const QString& method,
                                            ChannelValue arguments) {
  auto state = std::make_shared<ChannelReplyAwaitable::State>();
  invoke(from, method, std::move(arguments), [state](const ChannelReply& reply) {
    state->reply = reply;
    // The reply is stored first because resuming reads it at once. If nothing awaits yet, the
    // waiter is null and await_ready() later finds the reply.
    if (auto waiter = std::exchange(state->waiter, nullptr)) waiter.resume();
  });
  return ChannelReplyAwaitable(state);
}

ChannelHub::ChannelHub(QObject* parent) : QObject(parent) {}

PlatformChannel* ChannelHub::channel(const QString& name) {
  auto it = m_channels.find(name);
  if (it != m_channels.end()) return it->second;
  // The hub is the Qt parent and deletes the channel; the map only holds plain pointers.
  auto* created = new PlatformChannel(name, this);
  m_channels.emplace(name, created);
  return created;
}

QStringList ChannelHub::names() const {
  QStringList out;
  for (const auto& [name, channel] : m_channels) out << name;
  return out;
}

}  // namespace norvalet::ui
