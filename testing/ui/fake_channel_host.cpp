#include "testing/ui/fake_channel_host.h"

namespace norvalet::ui::testing {

FakeChannelHost::~FakeChannelHost() {
  for (const QString& name : m_installed) {
    m_hub.channel(name)->setHandler(ChannelSide::Host, nullptr);
  }
}

void FakeChannelHost::install(const QString& channel) {
  if (!m_installed.insert(channel).second) return;
  m_hub.channel(channel)->setHandler(
      ChannelSide::Host, [this, channel](const ChannelCall& call, const ChannelResponder& r) {
        HostCall recorded{channel, call.method, call.arguments};
        m_calls.push_back(recorded);
        const auto key = std::make_pair(channel, call.method);
        if (m_holds.contains(key)) {
          m_held.push_back(Held{recorded, r});
          return;
        }
        auto it = m_repliers.find(key);
        r.reply(it == m_repliers.end() ? ChannelReply::notImplemented()
                                       : it->second(call.arguments));
      });
}

void FakeChannelHost::answer(const QString& channel, const QString& method, ChannelReply reply) {
  answerWith(channel, method, [reply](const ChannelValue&) { return reply; });
}

void FakeChannelHost::answerWith(const QString& channel, const QString& method,
                                 Replier replier) {
  m_repliers[{channel, method}] = std::move(replier);
  install(channel);
}

void FakeChannelHost::hold(const QString& channel, const QString& method) {
  m_holds.insert({channel, method});
  install(channel);
}

void FakeChannelHost::answerHeld(int index, ChannelReply reply) {
  Held held = m_held.at(index);
  m_held.erase(m_held.begin() + index);
  held.responder.reply(reply);
}

std::vector<HostCall> FakeChannelHost::callsTo(const QString& channel,
                                               const QString& method) const {
  std::vector<HostCall> out;
  for (const HostCall& call : m_calls) {
    if (call.channel == channel && call.method == method) out.push_back(call);
  }
  return out;
}

std::shared_ptr<std::optional<ChannelReply>> FakeChannelHost::invokeInterface(
    const QString& channel, const QString& method, ChannelValue arguments) {
  auto reply = std::make_shared<std::optional<ChannelReply>>();
  m_hub.channel(channel)->invoke(ChannelSide::Host, method, std::move(arguments),
                                 [reply](const ChannelReply& r) { *reply = r; });
  return reply;
}

}  // namespace norvalet::ui::testing
