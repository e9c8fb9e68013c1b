// The core's attachment calls as the state's actions reach them, for the voice bridges' tests:
// which blobs the device holds, and what a fetch brings.
#pragma once

#include <qcoro/qcorotask.h>

#include <map>
#include <stdexcept>
#include <vector>

#include "ui/app/app_actions.h"

namespace norvalet::ui::testing {

struct FakeAttachments {
  std::map<QString, QString> held;
  std::map<QString, QString> fetchable;
  std::vector<QString> fetched;
  bool fetchFails = false;

  AppActions actions() {
    AppActions a;
    a.attachmentLocalPath = [this](const QString& blobId) -> QCoro::Task<std::optional<QString>> {
      const auto found = held.find(blobId);
      if (found == held.end()) co_return std::nullopt;
      // A copy: QCoro 0.8 moves from an lvalue given to co_return when its type is not the
      // task's own (here a QString for an optional), even one that lives on.
      const QString path = found->second;
      co_return path;
    };
    a.fetchAttachment = [this](const QString& blobId) -> QCoro::Task<void> {
      fetched.push_back(blobId);
      if (fetchFails) throw std::runtime_error("fetch failed");
      if (const auto found = fetchable.find(blobId); found != fetchable.end()) {
        held[blobId] = found->second;
      }
      co_return;
    };
    return a;
  }
};

}  // namespace norvalet::ui::testing
