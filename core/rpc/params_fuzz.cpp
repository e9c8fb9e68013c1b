// The parameters of every registered request from any bytes: the first two bytes pick the
// method, the rest is the JSON value of its "p" (nothing at all for none). The handlers run on a
// core of their own over an empty database and a server address that refuses every connection,
// so each call ends quickly. Whatever the parameters, no statement fails in the database engine
// on what they hold (a query text that is no valid search, a pattern too complex): such input is
// the handler's to refuse as "bad_request" or to search as the text it is. A refusal of the
// core's own may be answered "internal"; an engine failure never is the answer to bad input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/base/context.h"
#include "core/base/fuzz_check.h"
#include "core/rpc/offline_core_test_util.h"

namespace {

using namespace norvalet;
using namespace norvalet::rpc;

struct Core {
  testing::OfflineCore core{"norvalet-params-fuzz", testing::OfflineCore::Log::kQuiet};
  std::vector<std::string> methods = core.server().Methods();

  Core() {
    // For writing corpus entries by hand: which two leading bytes pick which method.
    if (std::getenv("NORVALET_FUZZ_LIST_METHODS") != nullptr) {
      for (size_t i = 0; i < methods.size(); ++i) std::fprintf(stderr, "%zu %s\n", i, methods[i].c_str());
    }
  }
};

Core& TheCore() {
  static Core core;
  return core;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Core& core = TheCore();
  const std::string& method = core.methods[(data[0] << 8 | data[1]) % core.methods.size()];
  Params params;
  if (size > 2) {
    auto value = nlohmann::json::parse(data + 2, data + size, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return 0;
    params = Params(std::move(value));
  }
  (void)core.core.CallWithoutEngineFailure(method, params);
  return 0;
}
