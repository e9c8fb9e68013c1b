// The query of every search method from any bytes, against stored texts of the shapes that
// make a matcher go quadratic or an index read huge position lists (one character repeated,
// a short cycle, a long text with the query's tail only at its end, mixed case, quotes). The
// first byte picks the method, the second the limit, the rest is the query. Each call answers a
// result or "bad_request", never an engine failure or "internal"; and for a query of ASCII
// letters alone, the texts found are exactly those that hold it, ASCII case aside.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/fuzz_check.h"
#include "core/base/text.h"
#include "core/rpc/offline_core_test_util.h"

namespace {

using namespace norvalet;
using namespace norvalet::rpc;

std::string Repeat(std::string_view unit, size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += unit;
  return out;
}

// Small enough for thousands of runs a second, long enough for a quadratic matcher to show.
std::vector<std::string> StoredTexts() {
  return {
      Repeat("a", 64 * 1024),
      Repeat("ab", 32 * 1024),
      Repeat("aab", 16 * 1024) + "aac",
      Repeat("中文", 8 * 1024),
      "Hello World, \"quoted\" 50% off_now",
      "the QUICK brown fox",
  };
}

struct Core {
  testing::OfflineCore core{"norvalet-search-fuzz", testing::OfflineCore::Log::kQuiet};
  std::vector<std::string> texts = StoredTexts();

  Core() { testing::StoreSearchTexts(core.store(), texts); }
};

Core& TheCore() {
  static Core core;
  return core;
}

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool HoldsFolded(std::string_view text, std::string_view query) {
  auto it = std::search(text.begin(), text.end(), query.begin(), query.end(),
                        [](char a, char b) { return Fold(a) == Fold(b); });
  return it != text.end();
}

bool AsciiLettersOnly(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// How many rows the answer lists under its one member.
size_t Rows(const std::string& answer) {
  const nlohmann::json j = nlohmann::json::parse(answer);
  for (const char* key : {"messages", "favorites", "posts"}) {
    if (j.contains(key)) return j[key].size();
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Core& core = TheCore();
  static const char* const kMethods[] = {"search.messages", "search.favorites", "search.moments",
                                         "chat.history"};
  const std::string method = kMethods[data[0] % 4];
  const int limit = data[1] % 8 == 0 ? 0 : data[1];
  const std::string query(reinterpret_cast<const char*>(data + 2), size - 2);
  nlohmann::json p = {{"query", query}};
  if (limit != 0) p["limit"] = limit;
  if (method == "chat.history") p["convId"] = std::string(testing::kSearchConversation);

  auto answer = core.core.CallWithoutEngineFailure(method, Params(p));
  if (!answer) {
    if (answer.error().code != "bad_request") {
      std::fprintf(stderr, "%s answered %s\n", method.c_str(), answer.error().Text().c_str());
    }
    NORVALET_FUZZ_CHECK(answer.error().code == "bad_request");
    return 0;
  }
  const std::string_view q = TrimSpace(query);
  if (!AsciiLettersOnly(q) || method == "chat.history") return 0;
  size_t want = 0;
  for (const std::string& t : core.texts) want += HoldsFolded(t, q) ? 1 : 0;
  const size_t got = Rows(*answer);
  // Every family's limit (its default included) shows more rows than there are texts.
  if (limit != 0) want = std::min(want, static_cast<size_t>(limit));
  if (got != want) {
    std::fprintf(stderr, "%s \"%s\": %zu rows, want %zu\n", method.c_str(),
                 std::string(q.substr(0, 60)).c_str(), got, want);
  }
  NORVALET_FUZZ_CHECK(got == want);
  return 0;
}
