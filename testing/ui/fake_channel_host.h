// The desktop program's side of the platform channels, scripted: per-method replies, calls held
// back and answered later, every call from the user interface recorded, and calls from the host
// to the interface with their replies kept.
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "ui/engine/platform_channel.h"

namespace norvalet::ui::testing {

struct HostCall {
  QString channel;
  QString method;
  ChannelValue arguments;
};

class FakeChannelHost {
 public:
  using Replier = std::function<ChannelReply(const ChannelValue& arguments)>;

  explicit FakeChannelHost(ChannelHub& hub) : m_hub(hub) {}
  ~FakeChannelHost();

  // The host end of channel answers method with reply; every other method of a channel that has
  // any script answers "not implemented".
  void answer(const QString& channel, const QString& method, ChannelReply reply);
  void answerWith(const QString& channel, const QString& method, Replier replier);
  // Calls of this method wait until answered with answerHeld.
  void hold(const QString& channel, const QString& method);
  int heldCount() const { return static_cast<int>(m_held.size()); }
  void answerHeld(int index, ChannelReply reply);

  const std::vector<HostCall>& calls() const { return m_calls; }
  std::vector<HostCall> callsTo(const QString& channel, const QString& method) const;

  // A call from the host to the user interface; the reply arrives on a later turn.
  std::shared_ptr<std::optional<ChannelReply>> invokeInterface(const QString& channel,
                                                               const QString& method,
                                                               ChannelValue arguments = {});

 private:
  struct Held {
    HostCall call;
    ChannelResponder responder;
  };

  void install(const QString& channel);

  ChannelHub& m_hub;
  std::map<std::pair<QString, QString>, Replier> m_repliers;
  std::set<std::pair<QString, QString>> m_holds;
  std::set<QString> m_installed;
  std::vector<HostCall> m_calls;
  std::vector<Held> m_held;
};

}  // namespace norvalet::ui::testing
