// How the session's own failures reach the client.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/rpc/translate.h"
#include "core/session/account_sync.h"
#include "core/session/errors.h"
#include "core/session/recall.h"
#include "core/session/send.h"
#include "core/session/staged.h"
#include "core/store/database.h"
#include "core/store/messages.h"
#include "core/transport/rest_client.h"

namespace norvalet::rpc {
namespace {

TEST(TranslateSessionTest, Table) {
  const Error refused = transport::TransportError(Error("connection refused"));
  const Error last = Error(session::kErrLastDevice);
  const Error present = Wrap("清理", Error(session::kErrAccountPresent));
  const Error not_own = Wrap("撤回", Error(session::MessageMarks::kErrRecallNotOwn));
  store::Message late;
  late.outgoing = true;
  late.state = store::MessageState::kSent;
  late.sent_at = 200'000 - 121'000;
  // A concern's refusal that a server error sits beside in the chain must not hide it.
  const Error targets_and_server = Join(Error(session::Sender::kErrNoEncryptionTargets), refused);
  struct Case {
    std::string name;
    Error err;
    RpcError want;
  };
  const std::vector<Case> cases = {
      {"no identity",
       Wrap("发送", Error(session::kErrNoIdentity)),
       {"no_identity", "本机尚未注册"}},
      // A device without an account also has a locked database; the account is what it lacks.
      {"no identity wins over a locked store",
       Join(Error(store::kErrLocked), Error(session::kErrNoIdentity)),
       {"no_identity", "本机尚未注册"}},
      {"last device", last, {"last_device", last.Text()}},
      {"last device keeps its detail",
       Annotate(last, "共 1 台"),
       {"last_device", "session: 这是账号下最后一台设备，退出将永久注销账号: 共 1 台"}},
      // The cause is a server client error that would otherwise decide the code and message.
      {"logout offline",
       Join(Error(session::kErrLogoutOffline), refused),
       {"network", "session: 连不上服务器，无法安全退出，请联网后重试", true}},
      {"account present", present, {"bad_request", present.Text()}},
      // The concerns' own refusals keep their full text, wrapping included.
      {"staged text missing",
       Error(session::StagedTexts::kErrStagedNotFound),
       {"internal", "session: 暂存消息不存在"}},
      // Refusals a person can act on carry the text the window shows, never "internal".
      {"recall of a received message", not_own, {"bad_request", "只能撤回自己发的消息"}},
      {"recall past its two minutes",
       Wrap("撤回", session::CheckRecallable(late, 200'000).error()),
       {"bad_request", "超过 120 秒的消息不能撤回"}},
      {"a draft too large to sync",
       Wrap("暂存同步项", Error(session::kErrSyncItemTooLarge)),
       {"bad_request", "同步项超过 16 KiB 上限"}},
      {"no usable prekey among the targets",
       Wrap("发送", Error(session::kErrNoValidPrekey)),
       {"internal", "发送: session: 所有目标设备的预密钥都无效"}},
      {"concern refusal joined with a server error", targets_and_server, Translate(refused)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Translate(c.err), c.want);
  }
}

}  // namespace
}  // namespace norvalet::rpc
