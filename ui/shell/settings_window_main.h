// The settings window's own root: it runs at the second entry point in a window of its own, with
// no core link, no session and no preferences file of its own. Everything it shows mirrors the
// main window's snapshot; everything the user does goes to the main window over the channel.
// Its preferences apply locally at once (so a larger text shows before the main window answers)
// and are never saved from here.
#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <memory>

#include "ui/app/app_state.h"
#include "ui/app/preferences.h"
#include "ui/settings/settings_mirrors.h"
#include "ui/settings/settings_view.h"

namespace norvalet::ui {

class BannerHost;
class EngineHost;
class PlatformChannel;

class SettingsWindowApp : public QObject {
 public:
  SettingsWindowApp(PlatformChannel* channel, QString preferencesFile,
                    SettingsConfirmations confirmations = {}, QObject* parent = nullptr);
  ~SettingsWindowApp() override;

  // Reads the first snapshot and builds the root; false when the snapshot could not be read.
  QCoro::Task<bool> start();

  QWidget* root() const;
  AppPreferences& preferences() { return m_preferences; }
  BridgeAccountSettings& account() { return *m_account; }
  BridgeUpdateController& update() { return *m_update; }
  AppState& state() { return *m_state; }
  SettingsView* view() const { return m_view; }
  // Puts the keyboard on the shown tab, as a fresh window starts.
  void focusStart();
  // The snapshot pushed by the main window.
  void applySnapshot(const ChannelValue& snapshot);

 private:
  void applyTheme();
  QCoro::Task<> forwardPreference(QString key, ChannelValue value);

  SettingsWindowChildBridge m_bridge;
  AppPreferences m_preferences;
  SettingsConfirmations m_confirmations;
  std::unique_ptr<BridgeAccountSettings> m_account;
  std::unique_ptr<BridgeUpdateController> m_update;
  std::unique_ptr<AppState> m_state;
  QPointer<BannerHost> m_root;
  QPointer<SettingsView> m_view;
};

// The second entry point: the window titled "设置" with the settings root.
int runSettingsWindow(EngineHost* host);

}  // namespace norvalet::ui
