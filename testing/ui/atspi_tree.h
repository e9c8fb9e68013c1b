// What a screen reader reads of this process over AT-SPI: the tree that Qt's bridge serves on the
// session's accessibility bus, read over D-Bus as Orca reads it (role names, names, states), not
// through Qt's own classes. The calls block with the event loop turning, so the bridge of this
// same process answers them. Used by roads run under with-accessibility-bus.
#pragma once

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QString>
#include <optional>
#include <vector>

namespace norvalet::ui::testing {

// One object of the tree as the bus names it: the bridge's bus name and the object's path.
struct AtspiRef {
  QString service;
  QDBusObjectPath path;
};

inline QDBusArgument& operator<<(QDBusArgument& argument, const AtspiRef& ref) {
  argument.beginStructure();
  argument << ref.service << ref.path;
  argument.endStructure();
  return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, AtspiRef& ref) {
  argument.beginStructure();
  argument >> ref.service >> ref.path;
  argument.endStructure();
  return argument;
}

}  // namespace norvalet::ui::testing

Q_DECLARE_METATYPE(norvalet::ui::testing::AtspiRef)

namespace norvalet::ui::testing {

struct AtspiNode {
  QString role;  // AT-SPI's role name: "push button", "page tab", "list item", "filler"
  QString name;
  QString description;
  bool showing = false;
  int depth = 0;
  QString path;  // the roles and names from the application down, for failure messages
};

class AtspiReader {
 public:
  // The session's accessibility bus, asked of the session bus this process started with (ask
  // before a test moves DBUS_SESSION_BUS_ADDRESS elsewhere); none outside such a session.
  static std::optional<QString> busAddress() {
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected()) return std::nullopt;
    const QDBusMessage reply = session.call(
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
        QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    const QString address = reply.arguments().first().toString();
    return address.isEmpty() ? std::nullopt : std::optional<QString>(address);
  }

  explicit AtspiReader(const QString& address)
      : m_bus(QDBusConnection::connectToBus(address, QStringLiteral("norvalet-atspi-reader"))) {
    qDBusRegisterMetaType<AtspiRef>();
    qDBusRegisterMetaType<QList<AtspiRef>>();
  }
  ~AtspiReader() { QDBusConnection::disconnectFromBus(QStringLiteral("norvalet-atspi-reader")); }

  bool connected() const { return m_bus.isConnected(); }

  // This process's application, once its bridge has registered it with the registry.
  std::optional<AtspiRef> application() {
    const AtspiRef registry{QStringLiteral("org.a11y.atspi.Registry"),
                            QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))};
    for (const AtspiRef& app : children(registry)) {
      if (text(app, QStringLiteral("Name")) == QCoreApplication::applicationName()) return app;
    }
    return std::nullopt;
  }

  // The tree under `root`, depth first; below an object that is not showing nothing is read
  // when `showingOnly` (a screen reader passes such objects by).
  std::vector<AtspiNode> read(const AtspiRef& root, bool showingOnly = true) {
    std::vector<AtspiNode> nodes;
    walk(root, 0, QString(), showingOnly, nodes);
    return nodes;
  }

 private:
  QDBusMessage call(const AtspiRef& ref, const QString& interface, const QString& method,
                    const QVariantList& arguments = {}) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(ref.service, ref.path.path(), interface, method);
    message.setArguments(arguments);
    // The bridge answers on this thread's event loop, which turns while the call waits.
    return m_bus.call(message, QDBus::BlockWithGui, 10000);
  }
  QList<AtspiRef> children(const AtspiRef& ref) {
    const QDBusMessage reply =
        call(ref, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"));
    QList<AtspiRef> refs;
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
      reply.arguments().first().value<QDBusArgument>() >> refs;
    return refs;
  }
  QString text(const AtspiRef& ref, const QString& property) {
    const QDBusMessage reply =
        call(ref, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
             {QStringLiteral("org.a11y.atspi.Accessible"), property});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant().toString();
  }
  QString roleName(const AtspiRef& ref) {
    const QDBusMessage reply =
        call(ref, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRoleName"));
    return reply.arguments().isEmpty() ? QString() : reply.arguments().first().toString();
  }
  bool showing(const AtspiRef& ref) {
    const QDBusMessage reply =
        call(ref, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetState"));
    if (reply.arguments().isEmpty()) return false;
    QList<uint> words;
    reply.arguments().first().value<QDBusArgument>() >> words;
    constexpr uint kShowing = 1u << 25;  // ATSPI_STATE_SHOWING
    return !words.isEmpty() && (words.first() & kShowing);
  }
  void walk(const AtspiRef& ref, int depth, const QString& above, bool showingOnly,
            std::vector<AtspiNode>& nodes) {
    AtspiNode node;
    node.role = roleName(ref);
    node.name = text(ref, QStringLiteral("Name"));
    node.description = text(ref, QStringLiteral("Description"));
    node.showing = depth == 0 || showing(ref);
    node.depth = depth;
    node.path = above + QStringLiteral("/") + node.role + QStringLiteral(" \"") + node.name +
                QStringLiteral("\"");
    nodes.push_back(node);
    if (showingOnly && !node.showing) return;
    // Deeper than any window of ours: a loop in the tree would end here.
    if (depth > 60) return;
    for (const AtspiRef& child : children(ref)) walk(child, depth + 1, node.path, showingOnly, nodes);
  }

  QDBusConnection m_bus;
};

}  // namespace norvalet::ui::testing
