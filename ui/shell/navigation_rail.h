// The rail at the window's left edge: the person's picture, the sections of the section table,
// devices and the more menu.
#pragma once

#include <QAbstractButton>
#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/app/app_state.h"
#include "ui/icons/app_icon.h"

namespace norvalet::ui {

// The rail's own design of the sections and connection phases.
QString sectionLabel(AppSection section);
AppIcon sectionIcon(AppSection section);
// With certificateFails, a phase short of connected also says that the server's certificate
// no longer verifies: every further attempt fails the same way until it does.
QString connectionLabel(ConnectionPhase phase, bool certificateFails = false);

struct NavigationRailInputs {
  AppSection current = AppSection::chats;
  QString displayName;
  std::optional<QString> userId;
  int unreadTotal = 0;
  std::optional<QString> momentsReminderActor;
  ConnectionPhase connection = ConnectionPhase::idle;
  bool connectionCertificateFails = false;
  bool devicesAvailable = false;
};

struct NavigationRailActions {
  std::function<void(AppSection)> onSelect;
  std::function<void()> onReselect;
  std::function<void(QWidget* control)> onAvatar;
  std::function<void()> onDevices;
  std::function<void()> onSettings;
};

// A red dot over a rail button; announced only when it has a label.
class UnreadDot : public QWidget {
 public:
  UnreadDot(int diameter, const QString& label, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// One square rail button: a centred child, optional selected background and badge.
class RailIconButton : public QAbstractButton {
 public:
  RailIconButton(QWidget* child, int width, const QString& label, QWidget* parent);
  void setSelectedLook(bool selected, std::optional<QColor> background);
  void setBadge(UnreadDot* badge, QPoint topRightOffset);
  UnreadDot* badge() const { return m_badge; }
  void setActionAvailable(bool available);
  QSize sizeHint() const override { return {m_width, 36}; }

 protected:
  // The checked state announces the selection; the owner sets it, a click does not.
  void nextCheckState() override {}
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeBadge();

  QWidget* m_child;
  int m_width;
  std::optional<QColor> m_background;
  QPointer<UnreadDot> m_badge;
  QPoint m_badgeOffset;
};

// The 60-pixel column at the window's left edge. It keeps no state of its own: everything it
// shows comes from `setInputs`, every tap goes to an action.
class NavigationRail : public QWidget {
 public:
  static constexpr int kWidth = 60;

  NavigationRail(NavigationRailActions actions, QWidget* parent = nullptr);
  void setInputs(const NavigationRailInputs& inputs);

  RailIconButton* sectionButton(AppSection section) const;
  RailIconButton* avatarButton() const { return m_avatar; }
  RailIconButton* devicesButton() const { return m_devices; }
  RailIconButton* moreButton() const { return m_more; }
  QMenu* moreMenu() const { return m_menu; }

 private:
  void rebuildSections();

  NavigationRailActions m_actions;
  NavigationRailInputs m_inputs;
  RailIconButton* m_avatar;
  class RailAvatar* m_avatarView;
  std::vector<std::pair<AppSection, RailIconButton*>> m_sections;
  std::vector<AppIconView*> m_sectionIcons;
  RailIconButton* m_devices;
  RailIconButton* m_more;
  QMenu* m_menu;
  QAction* m_connectionEntry;
};

}  // namespace norvalet::ui
