// Errors are values. An Error carries its text, an optional sentinel kind that callers test by
// identity (through any amount of wrapping or joining), optional typed detail and its causes.
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

namespace norvalet {

// A sentinel: one static instance per failure that callers tell apart. Its address is its
// identity; the text is what the error prints when nothing wraps it.
struct ErrorKind {
  std::string_view text;
};

class [[nodiscard]] Error {
 public:
  // A plain error with this text and no sentinel.
  explicit Error(std::string text);
  // The sentinel itself: text is the kind's text.
  Error(const ErrorKind& kind);  // NOLINT(google-explicit-constructor): sentinels read naturally

  const std::string& Text() const { return rep_->text; }
  const char* c_str() const { return rep_->text.c_str(); }

  // True when this error, or any error it wraps or joins, is the given sentinel.
  bool Is(const ErrorKind& kind) const;
  // The sentinel of this error itself (not of its causes), or nullptr.
  const ErrorKind* Kind() const { return rep_->kind; }
  const std::vector<Error>& Causes() const { return rep_->causes; }

  // Typed detail (for example a transport error's status and code): the first detail of type T
  // found on this error or its causes, depth first.
  template <class T>
  const T* Detail() const {
    if (const T* d = std::any_cast<T>(&rep_->detail)) return d;
    for (const Error& c : rep_->causes) {
      if (const T* d = c.Detail<T>()) return d;
    }
    return nullptr;
  }

  // A copy of this error with detail attached.
  template <class T>
  Error WithDetail(T detail) const {
    Error e = *this;
    auto rep = std::make_shared<Rep>(*rep_);
    rep->detail = std::move(detail);
    e.rep_ = std::move(rep);
    return e;
  }

  // Builds an error from parts; the helpers below are the usual way in.
  static Error Make(std::string text, const ErrorKind* kind, std::vector<Error> causes);

 private:
  struct Rep {
    std::string text;
    const ErrorKind* kind = nullptr;
    std::any detail;
    std::vector<Error> causes;
  };
  Error() = default;
  std::shared_ptr<const Rep> rep_;
};

// "context: <cause>" — context ahead of its cause.
Error Wrap(std::string_view context, const Error& cause);
// "<cause>: detail" — detail after a base error, which callers still find by identity.
Error Annotate(const Error& cause, std::string_view detail);
// Several failures at once, printed "a: b" and found by identity on either.
Error Join(const Error& first, const Error& second);
// Several failures, one per line; an empty list is not an error, so callers check first.
Error JoinLines(const std::vector<Error>& errors);

// A value or the reason there is none. [[nodiscard]]: dropping one drops a failure unseen, and the
// build makes that an error (-Werror=unused-result). A caller that truly does not care says so
// with (void) and, beside it, why.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result() = default;
  // From a plain std::expected, such as one a library helper built.
  Result(const Base& other) : Base(other) {}  // NOLINT(google-explicit-constructor)
  Result(Base&& other) : Base(std::move(other)) {}  // NOLINT(google-explicit-constructor)
};
using Status = Result<void>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(const ErrorKind& kind) { return Fail(Error(kind)); }
inline Status Ok() { return {}; }

}  // namespace norvalet

#define NORVALET_CONCAT_INNER(a, b) a##b
#define NORVALET_CONCAT(a, b) NORVALET_CONCAT_INNER(a, b)

// Returns the error of a Result or Status expression from the enclosing function.
#define RETURN_IF_ERROR(expr)                                               \
  do {                                                                      \
    auto&& norvalet_status_ = (expr);                                       \
    if (!norvalet_status_.has_value())                                      \
      return ::std::unexpected<::norvalet::Error>(norvalet_status_.error()); \
  } while (0)

#define NORVALET_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)          \
  auto tmp = (expr);                                            \
  if (!tmp.has_value())                                         \
    return ::std::unexpected<::norvalet::Error>(std::move(tmp).error()); \
  lhs = std::move(tmp).value()

// ASSIGN_OR_RETURN(auto x, F()); declares or assigns the value, or returns the error.
#define ASSIGN_OR_RETURN(lhs, expr) \
  NORVALET_ASSIGN_OR_RETURN_IMPL(NORVALET_CONCAT(norvalet_result_, __COUNTER__), lhs, expr)
