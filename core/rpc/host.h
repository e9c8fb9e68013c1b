// What the request handlers of the core host share: the objects they work on, and the small
// helpers every handler file uses to read identifiers and build answers.
//
// Each family of handlers is one function
//
//   void RegisterXxxHandlers(Server& server, HostDeps& deps);
//
// in its own file handlers_xxx.cpp, which start-up calls once, in its fixed order, before the
// server reads its first request.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/codec.h"
#include "core/base/error.h"
#include "core/rpc/errors.h"
#include "core/rpc/server.h"
#include "core/rpc/translate.h"

namespace norvalet::session {
class Client;
}
namespace norvalet::store {
class Store;
}

namespace norvalet::rpc {

// Made once by start-up; every reference outlives the server's handlers.
struct HostDeps {
  session::Client& client;
  store::Store& store;
  std::filesystem::path data_dir;
  std::string server_url;
};

// Identifiers in answers: 32 lower-case hexadecimal digits.
inline std::string Hex(const ID16& id) { return HexEncode(id); }

// {"ok": true}, the answer of handlers that only act.
inline Json OkReply() { return Json{{"ok", true}}; }

// The answer for a failure of the session or the store: the client's error object (Translate),
// carried as an error the server answers unchanged.
inline std::unexpected<Error> FailTranslated(const Error& err) { return Fail(Translate(err)); }

// {"ok": true} when the session or store call succeeded, else its translated failure.
inline Result<Reply> OkOrTranslated(const Status& st) {
  if (!st) return FailTranslated(st.error());
  return OkReply();
}

}  // namespace norvalet::rpc
