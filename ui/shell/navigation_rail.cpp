/*
 * Builds the window's navigation column: the avatar, one button per section table entry, then
 * devices and a menu at the bottom. The constructor creates the widgets once, and from then on
 * setInputs() is the single way new state comes in: it stores the inputs and refreshes avatar,
 * icons, connection text and section looks. Clicks go out through the callbacks in m_actions, each
 * checked before use since it may be empty. The rail does not change the current section itself;
 * it waits for the next setInputs().
 */
#include "ui/shell/navigation_rail.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/design/accessible_role.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/painting.h"
#include "ui/design/plain_text.h"
#include "ui/kit/avatar.h"
#include "ui/shell/section_table.h"

namespace norvalet::ui {
namespace {

// Taken from the palette at the time of the call, so an icon gets a changed palette's colour when
// setInputs() runs again.
QColor secondaryColor(const QWidget* widget) {
  return withOpacity(widget->palette().color(QPalette::WindowText), 0.6);
}

}  // namespace

// The own picture when the avatar cache has one, else the name's initial on its colour; made
// again when the name or the user changes.
class RailAvatar : public QWidget {
 public:
  explicit RailAvatar(QWidget* parent) : QWidget(parent) {
    setFixedSize(36, 36);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void setPerson(const QString& name, const std::optional<QString>& userId) {
    // The null check lets the first call build an avatar even if the name and user equal the
    // initial empty values.
    if (m_avatar && name == m_name && userId == m_userId) return;
    m_name = name;
    m_userId = userId;
    delete m_avatar;
    m_avatar = new Avatar(name, userId, 36, false, 6, std::nullopt, this);
    // A child created after its parent is already on screen stays hidden until it is shown
    // explicitly.
    m_avatar->show();
  }
  const Avatar* avatar() const { return m_avatar; }

 private:
  QString m_name;
  std::optional<QString> m_userId;
  QPointer<Avatar> m_avatar;
};

QString sectionLabel(AppSection section) { return sectionEntry(section).label; }

AppIcon sectionIcon(AppSection section) { return sectionEntry(section).icon; }

QString connectionLabel(ConnectionPhase phase, bool certificateFails) {
  // The certificate note is added to the phase's own label, so connecting gives
  // "正在连接…（服务器的证书无法验证）". Once connected, the flag is ignored.
  if (certificateFails && phase != ConnectionPhase::connected) {
    return connectionLabel(phase) + QStringLiteral("（服务器的证书无法验证）");
  }
  switch (phase) {
    case ConnectionPhase::idle:
      return QStringLiteral("未连接");
    case ConnectionPhase::connecting:
      return QStringLiteral("正在连接…");
    case ConnectionPhase::connected:
      return QStringLiteral("已连接");
    case ConnectionPhase::waitingToReconnect:
      return QStringLiteral("等待重新连接…");
    case ConnectionPhase::stopped:
      return QStringLiteral("已断开连接");
  }
  return {};
}

UnreadDot::UnreadDot(int diameter, const QString& label, QWidget* parent) : QWidget(parent) {
  setFixedSize(diameter, diameter);
  // The dot lies on top of a button, so the pointer has to pass through it for the button to stay
  // clickable there.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // A dot with a label says something ("朋友圈有新提醒"); without one it is decoration.
  if (!label.isEmpty()) setAccessibleRole(this, QAccessible::StaticText);
  setAccessibleName(label);
}

void UnreadDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(0xFFFA453D));
  painter.drawEllipse(rect());
}

RailIconButton::RailIconButton(QWidget* child, int width, const QString& label, QWidget* parent)
    : QAbstractButton(parent), m_child(child), m_width(width) {
  setFixedSize(width, 36);
  setPlainToolTip(this, label);
  setAccessibleName(label);
  setFocusPolicy(Qt::StrongFocus);
  // The button takes ownership of the child and makes it ignore the mouse; otherwise presses on
  // the icon or avatar would land on the child.
  child->setParent(this);
  child->setAttribute(Qt::WA_TransparentForMouseEvents);
  setActionAvailable(true);
}

void RailIconButton::setActionAvailable(bool available) {
  setEnabled(available);
  setCursor(available ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// Without a background, paintEvent() fills nothing behind the icon.
void RailIconButton::setSelectedLook(bool selected, std::optional<QColor> background) {
  setCheckable(true);
  setChecked(selected);  // announced as selected
  m_background = background;
  update();
}

// Takes over the badge and disposes of the previous one; null just removes it. The offset counts
// inwards from the right edge and down from the top, so a negative x sticks out to the right.
void RailIconButton::setBadge(UnreadDot* badge, QPoint topRightOffset) {
  if (m_badge) m_badge->deleteLater();
  m_badge = badge;
  m_badgeOffset = topRightOffset;
  if (badge) {
    // Over the button's parent, so the dot is not clipped by the button.
    badge->setParent(parentWidget());
    // setParent() hides a widget, hence the explicit show; raising puts the dot above its sibling,
    // the button.
    badge->show();
    badge->raise();
    placeBadge();
  }
}

void RailIconButton::placeBadge() {
  if (!m_badge) return;
  // QRect's right edge is the last pixel inside, so 1 is added to get the true edge. For a 60 px
  // wide button at (4, 100) that edge is 64; an 8 px dot with offset (2, 2) lands at (54, 102), a
  // 9 px dot with (-1, 1) at (56, 101).
  const QPoint topRight = geometry().topRight() + QPoint(1, 0);
  m_badge->move(topRight.x() - m_badgeOffset.x() - m_badge->width(),
                topRight.y() + m_badgeOffset.y());
}

void RailIconButton::resizeEvent(QResizeEvent*) {
  // Centres the child with integer division: a 21 px square in a 60 by 36 button goes to (19, 7).
  m_child->move((width() - m_child->width()) / 2, (height() - m_child->height()) / 2);
  placeBadge();
}

void RailIconButton::paintEvent(QPaintEvent*) {
  // A layout can move the button without resizing it, and the badge, being a sibling, does not
  // move along; painting therefore places it too.
  placeBadge();
  if (!m_background) return;
  QPainter painter(this);
  fillRoundedBox(painter, QRectF(rect()), 6, *m_background);
}

NavigationRail::NavigationRail(NavigationRailActions actions, QWidget* parent)
    : QWidget(parent), m_actions(std::move(actions)) {
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addSpacing(44);

  m_avatarView = new RailAvatar(this);
  m_avatar = new RailIconButton(m_avatarView, 36, QStringLiteral("个人信息"), this);
  column->addWidget(m_avatar, 0, Qt::AlignHCenter);
  connect(m_avatar, &QAbstractButton::clicked, this, [this] {
    if (m_actions.onAvatar) m_actions.onAvatar(m_avatar);
  });
  column->addSpacing(20);

  for (const SectionEntry& entry : sectionTable()) {
    const AppSection section = entry.section;
    // The gap goes before every section except the first.
    if (!m_sections.empty()) column->addSpacing(12);
    auto* icon = new AppIconView(entry.icon, AppIconVariant::outline, 21, std::nullopt, this);
    auto* button = new RailIconButton(icon, 60, entry.label, this);
    // A section is one of the rail's set, read as a tab that is selected, not as a check box.
    setAccessibleTab(button);
    column->addWidget(button);
    // Both lists grow together, because rebuildSections() pairs button and icon by index.
    m_sections.emplace_back(section, button);
    m_sectionIcons.push_back(icon);
    connect(button, &QAbstractButton::clicked, this, [this, section] {
      // The current section is read at click time, so the same button selects or reselects
      // depending on the latest inputs.
      if (section == m_inputs.current) {
        if (m_actions.onReselect) m_actions.onReselect();
      } else if (m_actions.onSelect) {
        m_actions.onSelect(section);
      }
    });
  }
  // The stretch takes the spare height and keeps the two buttons below it at the bottom.
  column->addStretch(1);

  auto* devicesIcon =
      new AppIconView(AppIcon::device, AppIconVariant::outline, 21, std::nullopt, this);
  m_devices = new RailIconButton(devicesIcon, 36, QStringLiteral("设备"), this);
  column->addWidget(m_devices, 0, Qt::AlignHCenter);
  connect(m_devices, &QAbstractButton::clicked, this, [this] {
    if (m_actions.onDevices) m_actions.onDevices();
  });
  column->addSpacing(12);

  auto* moreIcon = new AppIconView(AppIcon::more, AppIconVariant::outline, 21, std::nullopt, this);
  m_more = new RailIconButton(moreIcon, 36, QStringLiteral("更多"), this);
  column->addWidget(m_more, 0, Qt::AlignHCenter);
  column->addSpacing(16);

  m_menu = new QMenu(this);
  QAction* settings = m_menu->addAction(QStringLiteral("设置"));
  connect(settings, &QAction::triggered, this, [this] {
    if (m_actions.onSettings) m_actions.onSettings();
  });
  m_menu->addSeparator();
  m_connectionEntry = m_menu->addAction(connectionLabel(m_inputs.connection));
  // Disabled because the entry only reports the connection state.
  m_connectionEntry->setEnabled(false);
  connect(m_more, &QAbstractButton::clicked, this, [this] {
    if (m_menu->isVisible()) {
      m_menu->close();
    } else {
      m_menu->popup(m_more->mapToGlobal(QPoint(m_more->width(), 0)));
    }
  });
  // Must come last: it uses the avatar, both bottom buttons, the menu entry and the sections. Here
  // the argument is m_inputs itself, so the assignment inside leaves it unchanged.
  setInputs(m_inputs);
}

// Gives null for a section that is not in the table.
RailIconButton* NavigationRail::sectionButton(AppSection section) const {
  for (const auto& [key, button] : m_sections) {
    if (key == section) return button;
  }
  return nullptr;
}

void NavigationRail::setInputs(const NavigationRailInputs& inputs) {
  m_inputs = inputs;
  m_avatarView->setPerson(inputs.displayName.isEmpty() ? QStringLiteral("?") : inputs.displayName,
                          inputs.userId);
  // Devices can be pressed only when they are available and a callback exists to handle the click.
  m_devices->setActionAvailable(inputs.devicesAvailable && m_actions.onDevices != nullptr);
  for (RailIconButton* button : {m_devices, m_more}) {
    if (auto* icon = button->findChild<AppIconView*>()) icon->setColor(secondaryColor(this));
  }
  m_connectionEntry->setText(connectionLabel(inputs.connection, inputs.connectionCertificateFails));
  rebuildSections();
}

void NavigationRail::rebuildSections() {
  const QColor secondary = secondaryColor(this);
  const bool dark = brightnessOf(palette()) == Brightness::dark;
  // The top byte is alpha: 0x0F is about 6% white on dark, 0x09 about 3.5% black on light, so the
  // rail shows through the fill.
  const QColor selectedFill = QColor::fromRgba(dark ? 0x0FFFFFFF : 0x09000000);
  for (size_t i = 0; i < m_sections.size(); ++i) {
    const auto& [section, button] = m_sections[i];
    const bool selected = section == m_inputs.current;
    AppIconView* icon = m_sectionIcons[i];
    icon->setVariant(selected ? AppIconVariant::filled : AppIconVariant::outline);
    icon->setColor(selected ? QColor::fromRgba(kAccentColor) : secondary);
    button->setSelectedLook(selected,
                            selected ? std::optional<QColor>(selectedFill) : std::nullopt);
    // Discover is dotted while a reminder actor is set, chats while the unread total is above 0;
    // other sections get no dot.
    const bool dotted = (section == AppSection::discover && m_inputs.momentsReminderActor) ||
                        (section == AppSection::chats && m_inputs.unreadTotal > 0);
    // A dot already shown stays; only its coming and going changes the widgets.
    if (dotted == (button->badge() != nullptr)) continue;
    if (!dotted) {
      button->setBadge(nullptr, {});
    } else if (section == AppSection::discover) {
      button->setBadge(new UnreadDot(9, QStringLiteral("朋友圈有新提醒"), this), QPoint(-1, 1));
    } else {
      button->setBadge(new UnreadDot(8, QString(), this), QPoint(2, 2));
    }
  }
}

}  // namespace norvalet::ui
