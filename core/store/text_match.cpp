#include "core/store/text_match.h"

#include <sqlite3.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvalet::store::detail {
namespace {

// A query prepared for Knuth-Morris-Pratt matching over a sequence of Ts. The engine keeps it
// with the statement while the query argument stays the same, so it is built once per search.
template <class T>
class Pattern {
 public:
  explicit Pattern(std::vector<T> needle) : needle_(std::move(needle)), fail_(needle_.size(), 0) {
    for (size_t i = 1, k = 0; i < needle_.size(); ++i) {
      while (k > 0 && !(needle_[i] == needle_[k])) k = fail_[k - 1];
      if (needle_[i] == needle_[k]) ++k;
      fail_[i] = k;
    }
  }

  bool empty() const { return needle_.empty(); }

  // One pass over a text: Feed each element in order; true once the query has been seen.
  class Matcher {
   public:
    explicit Matcher(const Pattern& p) : p_(p) {}
    template <class U>
    bool Feed(const U& x) {
      while (at_ > 0 && !(p_.needle_[at_] == x)) at_ = p_.fail_[at_ - 1];
      if (p_.needle_[at_] == x) ++at_;
      return at_ == p_.needle_.size();
    }

   private:
    const Pattern& p_;
    size_t at_ = 0;
  };

 private:
  std::vector<T> needle_;
  std::vector<size_t> fail_;
};

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view ValueText(sqlite3_value* v) {
  const auto* p = sqlite3_value_text(v);
  if (p == nullptr) return {};
  return {reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_value_bytes(v))};
}

template <class P, class Build>
P* CachedPattern(sqlite3_context* ctx, std::unique_ptr<P>& owned, Build build) {
  if (auto* cached = static_cast<P*>(sqlite3_get_auxdata(ctx, 1))) return cached;
  owned = build();
  return owned.get();
}

// Hands a pattern built for this row to the engine to keep for the next rows. The engine may
// drop it at once, so it is handed over only after its last use here.
template <class P>
void KeepPattern(sqlite3_context* ctx, std::unique_ptr<P> owned) {
  if (owned) {
    sqlite3_set_auxdata(ctx, 1, owned.release(), [](void* p) { delete static_cast<P*>(p); });
  }
}

void TextContains(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  using BytePattern = Pattern<char>;
  std::unique_ptr<BytePattern> owned;
  const BytePattern* pattern = CachedPattern(ctx, owned, [&] {
    const std::string_view query = ValueText(argv[1]);
    std::vector<char> folded(query.begin(), query.end());
    for (char& c : folded) c = FoldAscii(c);
    return std::make_unique<BytePattern>(std::move(folded));
  });
  bool found = pattern->empty();
  if (!found) {
    BytePattern::Matcher m(*pattern);
    for (char c : ValueText(argv[0])) {
      if (m.Feed(FoldAscii(c))) {
        found = true;
        break;
      }
    }
  }
  sqlite3_result_int(ctx, found ? 1 : 0);
  KeepPattern(ctx, std::move(owned));
}

// --- the index's tokenizer -------------------------------------------------------------------

// The trigram tokenizer of one connection, made at the first search that needs it (the engine's
// full-text module is reached through a statement, which registration time is too early for).
class Trigrams {
 public:
  ~Trigrams() {
    if (tokenizer_ != nullptr) methods_.xDelete(tokenizer_);
  }

  // SQLITE_OK once the tokenizer is there.
  int Ready(sqlite3* db) {
    if (tokenizer_ != nullptr) return SQLITE_OK;
    fts5_api* api = nullptr;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return rc;
    sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
    rc = sqlite3_finalize(stmt);
    if (rc != SQLITE_OK) return rc;
    if (api == nullptr || api->iVersion < 2) return SQLITE_ERROR;
    void* user = nullptr;
    rc = api->xFindTokenizer(api, "trigram", &user, &methods_);
    if (rc != SQLITE_OK) return rc;
    // No arguments: the tokenizer's defaults are what the tables were declared with.
    return methods_.xCreate(user, nullptr, 0, &tokenizer_);
  }

  // Calls on(token) for every token of text in order; on answers false to stop early.
  template <class On>
  int Tokenize(std::string_view text, int flags, On& on) {
    auto callback = [](void* self, int token_flags, const char* token, int n, int, int) -> int {
      // Colocated tokens are synonyms at the same place; the trigram tokenizer makes none.
      if (token_flags & FTS5_TOKEN_COLOCATED) return SQLITE_OK;
      return (*static_cast<On*>(self))(std::string_view(token, static_cast<size_t>(n)))
                 ? SQLITE_OK
                 : SQLITE_DONE;
    };
    const int rc = methods_.xTokenize(tokenizer_, &on, flags, text.data(),
                                      static_cast<int>(text.size()), callback);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  }

 private:
  fts5_tokenizer methods_{};
  Fts5Tokenizer* tokenizer_ = nullptr;
};

void TrigramContains(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  auto* trigrams = static_cast<Trigrams*>(sqlite3_user_data(ctx));
  if (const int rc = trigrams->Ready(sqlite3_context_db_handle(ctx)); rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  using TokenPattern = Pattern<std::string>;
  std::unique_ptr<TokenPattern> owned;
  int rc = SQLITE_OK;
  const TokenPattern* pattern = CachedPattern(ctx, owned, [&] {
    std::vector<std::string> tokens;
    auto collect = [&](std::string_view t) {
      tokens.emplace_back(t);
      return true;
    };
    rc = trigrams->Tokenize(ValueText(argv[1]), FTS5_TOKENIZE_QUERY, collect);
    return std::make_unique<TokenPattern>(std::move(tokens));
  });
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  // A query too short for a single trigram is no phrase the index could find.
  bool found = false;
  if (!pattern->empty()) {
    TokenPattern::Matcher m(*pattern);
    auto feed = [&](std::string_view t) {
      found = m.Feed(t);
      return !found;
    };
    rc = trigrams->Tokenize(ValueText(argv[0]), FTS5_TOKENIZE_DOCUMENT, feed);
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  sqlite3_result_int(ctx, found ? 1 : 0);
  KeepPattern(ctx, std::move(owned));
}

}  // namespace

int RegisterTextMatchFunctions(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  int rc = sqlite3_create_function_v2(db, "text_contains", 2, kFlags, nullptr, &TextContains,
                                      nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  auto trigrams = std::make_unique<Trigrams>();
  rc = sqlite3_create_function_v2(db, "trigram_contains", 2, kFlags, trigrams.get(),
                                  &TrigramContains, nullptr, nullptr,
                                  [](void* p) { delete static_cast<Trigrams*>(p); });
  // The engine calls the destructor itself when registration fails.
  trigrams.release();
  return rc;
}

}  // namespace norvalet::store::detail
