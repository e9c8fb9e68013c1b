// The parameter records of the methods that take nothing but one id.
#pragma once

#include <string>

#include "core/rpc/decode.h"

namespace norvalet::rpc {

struct UserIDParams {
  std::string user_id;
};
inline void DecodeFields(FieldReader& r, UserIDParams& p) { r("userId", p.user_id); }

struct MsgIDParams {
  std::string msg_id;
};
inline void DecodeFields(FieldReader& r, MsgIDParams& p) { r("msgId", p.msg_id); }

}  // namespace norvalet::rpc
