// The sections of the main interface, one row each in rail order: the label and icon the rail
// shows and the builder of the section's screen. A new section is a row here (and its folder's
// library in ui/CMakeLists.txt); the rail and the kept sections read nothing else.
#pragma once

#include <QString>
#include <span>

#include "ui/app/app_state.h"
#include "ui/app/preferences.h"
#include "ui/icons/app_icon.h"

class QWidget;

namespace norvalet::ui {

// What a section's builder may use of the main interface that keeps it. The host outlives every
// screen it builds (they are its children).
class SectionHost {
 public:
  virtual AppState& sectionState() = 0;
  virtual AppPreferences* sectionPreferences() = 0;
  virtual bool narrow() const = 0;
  // In a narrow window: whether the list stands in place of the detail; the builder asks for a
  // change, the host rebuilds after the event that asked.
  virtual bool listRequested() const = 0;
  virtual void setListRequested(bool requested) = 0;

 protected:
  ~SectionHost() = default;
};

struct SectionEntry {
  AppSection section;
  QString label;
  AppIcon icon;
  // Null for a section without a screen yet: the host shows the empty placeholder.
  QWidget* (*build)(SectionHost& host) = nullptr;
};

// Every section, in rail order.
std::span<const SectionEntry> sectionTable();
const SectionEntry& sectionEntry(AppSection section);

}  // namespace norvalet::ui
