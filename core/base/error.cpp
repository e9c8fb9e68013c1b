/*
 * Builds errors by filling a fresh Rep and then storing it behind a pointer to const, so copies of
 * an Error can share it. The helpers compose their text at once and keep their inputs as causes.
 * Is walks those causes depth first to find a sentinel.
 */
#include "core/base/error.h"

namespace norvalet {

Error::Error(std::string text) {
  auto rep = std::make_shared<Rep>();
  rep->text = std::move(text);
  rep_ = std::move(rep);
}

Error::Error(const ErrorKind& kind) {
  auto rep = std::make_shared<Rep>();
  rep->text = std::string(kind.text);
  // Only the address is kept, so the kind must outlive every error made from it.
  rep->kind = &kind;
  rep_ = std::move(rep);
}

Error Error::Make(std::string text, const ErrorKind* kind, std::vector<Error> causes) {
  Error e;
  auto rep = std::make_shared<Rep>();
  rep->text = std::move(text);
  rep->kind = kind;
  rep->causes = std::move(causes);
  e.rep_ = std::move(rep);
  return e;
}

bool Error::Is(const ErrorKind& kind) const {
  if (rep_->kind == &kind) return true;
  for (const Error& c : rep_->causes) {
    if (c.Is(kind)) return true;
  }
  return false;
}

Error Wrap(std::string_view context, const Error& cause) {
  std::string text(context);
  text += ": ";
  text += cause.Text();
  // No kind of its own: Is finds the sentinel through the cause.
  return Error::Make(std::move(text), nullptr, {cause});
}

Error Annotate(const Error& cause, std::string_view detail) {
  std::string text = cause.Text();
  text += ": ";
  text += detail;
  return Error::Make(std::move(text), nullptr, {cause});
}

Error Join(const Error& first, const Error& second) {
  return Error::Make(first.Text() + ": " + second.Text(), nullptr, {first, second});
}

Error JoinLines(const std::vector<Error>& errors) {
  std::string text;
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i) text += '\n';
    text += errors[i].Text();
  }
  return Error::Make(std::move(text), nullptr, errors);
}

}  // namespace norvalet
