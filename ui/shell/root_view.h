// The main window's home: the fixed layers (backdrop, caption, banners) and the screen of the
// application phase; in `ready` the rail beside the kept sections.
#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/app/app_state.h"
#include "ui/app/preferences.h"
#include "ui/shell/section_table.h"
#include "ui/shell/view_caching.h"

namespace norvalet::ui {

class BannerHost;
class NavigationRail;
class PlatformChannel;
class WindowCaption;
class WindowCaptionController;

inline constexpr int kCaptionHeight = 32;
inline constexpr int kContentLeft = 61;
inline constexpr int kNarrowBelow = 780;

// Below 780 logical pixels the main interface shows one pane at a time.
inline bool isNarrowWidth(int width) { return width < kNarrowBelow; }

// Title and message of the placeholder screens (empty for phases with a screen of their own).
struct PhaseScreenText {
  QString title;
  QString message;
};
PhaseScreenText phaseScreenText(AppPhase phase, const std::optional<QString>& failure);

class RootView : public QWidget {
 public:
  // Takes ownership of the caption controller.
  RootView(AppState& state, AppPreferences* preferences, WindowCaptionController* caption,
           QWidget* parent = nullptr);

  AppPhase shownPhase() const { return m_phase; }
  QWidget* phaseScreen() const { return m_screen; }
  BannerHost* bannerHost() const { return m_banners; }
  WindowCaption* caption() const { return m_caption; }
  // Where the keyboard starts on the screen shown: its first control (in the main interface,
  // the section's, before the rail's), never the caption's pin button. Leaves a focus that is
  // already on the screen where it is.
  void focusStart();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void syncPhase();
  void layoutLayers();
  QWidget* buildScreen(AppPhase phase);

  QPointer<AppState> m_state;
  QPointer<AppPreferences> m_preferences;
  QWidget* m_stack;
  QWidget* m_screen = nullptr;
  BannerHost* m_banners;
  WindowCaption* m_caption;
  AppPhase m_phase;
  bool m_hasScreen = false;
};

// The rail and the content of the selected section, every visited section kept alive.
class MainInterface : public QWidget, private SectionHost {
 public:
  MainInterface(AppState& state, AppPreferences* preferences, QWidget* parent = nullptr);

  bool narrow() const override { return isNarrowWidth(width()); }
  bool listRequested() const override { return m_listRequested; }
  NavigationRail* rail() const { return m_rail; }
  // The shown section's first control that the keyboard reaches, none when it has none.
  QWidget* firstControl() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  using Deps = std::pair<bool, bool>;
  void sync();
  QWidget* buildSection(AppSection section);

  // SectionHost
  AppState& sectionState() override { return *m_state; }
  AppPreferences* sectionPreferences() override { return m_preferences; }
  void setListRequested(bool requested) override;

  QPointer<AppState> m_state;
  QPointer<AppPreferences> m_preferences;
  NavigationRail* m_rail;
  QWidget* m_frame;
  CachedSections<AppSection, Deps>* m_sections;
  bool m_listRequested = false;
};

}  // namespace norvalet::ui
