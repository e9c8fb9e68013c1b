// GoogleTest prints a channel reply as its kind, error code and message and value, not as bytes.
#pragma once

#include <ostream>

#include "ui/engine/platform_channel.h"

namespace norvalet::ui {

inline void PrintTo(const ChannelReply& reply, std::ostream* out) {
  *out << int(reply.kind()) << " " << reply.errorCode().toStdString() << " "
       << reply.errorMessage().toStdString() << " " << reply.value().debugText().toStdString();
}

}  // namespace norvalet::ui
