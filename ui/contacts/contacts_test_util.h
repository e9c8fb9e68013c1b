// Small contacts for the tests of this folder, and the held calls they answer.
#pragma once

#include <qcoro/qcorotask.h>

#include <QStringList>
#include <vector>

#include "testing/ui/held_calls.h"
#include "ui/app/models.h"

namespace norvalet::ui::testing {

// A contact whose user name is its display name in small letters.
inline ContactSummary testContact(const char* id, const char* name, bool starred = false,
                                  QStringList tags = {}) {
  ContactSummary out;
  out.userId = QString::fromLatin1(id);
  out.displayName = QString::fromUtf8(name);
  out.username = out.displayName.toLower();
  out.starred = starred;
  out.tags = std::move(tags);
  return out;
}

}  // namespace norvalet::ui::testing
