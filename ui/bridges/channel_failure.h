// A native channel's refusal as the bridges pass it on: the desktop program's error code and
// message unchanged, or the mark that no native side serves the method.
#pragma once

#include <QString>
#include <stdexcept>

#include "ui/engine/platform_channel.h"

namespace norvalet::ui {

class ChannelFailure : public std::runtime_error {
 public:
  ChannelFailure(QString code, QString message, bool notImplemented = false)
      : std::runtime_error((code + QStringLiteral(": ") + message).toStdString()),
        m_code(std::move(code)),
        m_message(std::move(message)),
        m_notImplemented(notImplemented) {}
  const QString& code() const { return m_code; }
  const QString& message() const { return m_message; }
  bool notImplemented() const { return m_notImplemented; }

 private:
  QString m_code;
  QString m_message;
  bool m_notImplemented;
};

// The answer's value; throws ChannelFailure for an error or a method nobody serves.
inline ChannelValue channelValueOrThrow(const ChannelReply& reply) {
  switch (reply.kind()) {
    case ChannelReply::Kind::Success:
      return reply.value();
    case ChannelReply::Kind::Error:
      throw ChannelFailure(reply.errorCode(), reply.errorMessage());
    case ChannelReply::Kind::NotImplemented:
      break;
  }
  throw ChannelFailure(QStringLiteral("not_implemented"), QStringLiteral("没有原生实现"), true);
}

}  // namespace norvalet::ui
