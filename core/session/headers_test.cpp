// The session's headers, included alone, bring in neither Asio nor the whole JSON library: the
// core host and every test compile without them. A header that starts including one fails this
// file's build.
#include "core/session/account.h"
#include "core/session/account_sync.h"
#include "core/session/attachments.h"
#include "core/session/calls.h"
#include "core/session/client.h"
#include "core/session/connection.h"
#include "core/session/directory.h"
#include "core/session/errors.h"
#include "core/session/events.h"
#include "core/session/groups.h"
#include "core/session/identity.h"
#include "core/session/late_deliveries.h"
#include "core/session/moments.h"
#include "core/session/prekeys.h"
#include "core/session/profile_images.h"
#include "core/session/profiles.h"
#include "core/session/recall.h"
#include "core/session/receive.h"
#include "core/session/send.h"
#include "core/session/session_core.h"
#include "core/session/staged.h"
#include "core/session/tasks.h"
#include "core/session/test_seams.h"

#ifdef BOOST_ASIO_DETAIL_CONFIG_HPP
#error "a session header includes Asio"
#endif
#ifdef INCLUDE_NLOHMANN_JSON_HPP_
#error "a session header includes <nlohmann/json.hpp>; <nlohmann/json_fwd.hpp> is enough"
#endif

#include <gtest/gtest.h>

namespace norvalet::session {
namespace {

TEST(SessionHeaders, NeedNeitherAsioNorTheJsonLibrary) { SUCCEED(); }

}  // namespace
}  // namespace norvalet::session
