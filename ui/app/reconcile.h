// Reconciling a freshly loaded list against the one on screen: rows that did not change keep
// their object, and an unchanged list keeps its identity, so screens rebuild only what changed.
#pragma once

#include <QHash>
#include <QString>

#include "ui/app/models.h"

namespace norvalet::ui {

// Answers `previous` itself when every row of `next` is the same as the previous row of its key,
// in the same order; otherwise a new list in which those same rows are the previous objects.
template <typename T, typename KeyFn, typename SameFn>
SharedList<T> reconcile(const SharedList<T>& previous, const SharedList<T>& next, KeyFn key,
                        SameFn same) {
  QHash<QString, Shared<T>> byKey;
  byKey.reserve(static_cast<qsizetype>(previous->size()));
  for (const Shared<T>& item : *previous) byKey.insert(key(*item), item);
  std::vector<Shared<T>> result;
  result.reserve(next->size());
  for (const Shared<T>& item : *next) {
    const auto found = byKey.constFind(key(*item));
    result.push_back(found != byKey.cend() && same(**found, *item) ? *found : item);
  }
  if (result == *previous) return previous;
  return makeList(std::move(result));
}

}  // namespace norvalet::ui
