// The cached state of one group as the core reports it ("group.view"), and the rules that decide
// what the signed-in user may change in it. The screens show only the controls these rules allow,
// and the group actions test the same rules again before they send anything, so a request the
// view already forbids is never made. An unhealthy group allows nothing; a group whose creator is
// unknown allows no removal, administrator change or leaving; the creator never leaves, is never
// removed and never loses the administrator role.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace norvalet::ui {

struct GroupView {
  std::optional<QString> creator;
  std::optional<QString> name;
  bool healthy = false;
  QStringList members;  // in the order the core lists them, no repeats
  QSet<QString> admins;
  QMap<QString, QString> displayNames;

  bool isMember(const QString& user) const { return members.contains(user); }
  bool isAdmin(const QString& user) const { return admins.contains(user); }
  bool isCreator(const QString& user) const { return creator && *creator == user; }

  bool canChange(const QString& actor) const { return healthy && isMember(actor); }
  bool canManage(const QString& actor) const { return canChange(actor) && isAdmin(actor); }
  bool canRemove(const QString& actor, const QString& target) const {
    return canManage(actor) && creator && !isCreator(target) && target != actor && isMember(target);
  }
  bool canSetAdmin(const QString& actor, const QString& target) const {
    return canManage(actor) && creator && !isCreator(target) && isMember(target);
  }
  bool canLeave(const QString& actor) const {
    return canChange(actor) && creator && !isCreator(actor);
  }

  // Keys that are missing or of another type count as absent; `healthy` only when it is true.
  static GroupView fromJson(const QJsonObject& object) {
    GroupView view;
    const auto text = [&](const char* key) -> std::optional<QString> {
      const QJsonValue value = object.value(QLatin1String(key));
      if (!value.isString()) return std::nullopt;
      return value.toString();
    };
    const auto list = [&](const char* key) {
      QStringList out;
      for (const QJsonValue& item : object.value(QLatin1String(key)).toArray()) {
        if (item.isString() && !out.contains(item.toString())) out << item.toString();
      }
      return out;
    };
    view.creator = text("creator");
    view.name = text("name");
    view.healthy = object.value(QLatin1String("healthy")) == QJsonValue(true);
    view.members = list("members");
    const QStringList admins = list("admins");
    view.admins = QSet<QString>(admins.begin(), admins.end());
    const QJsonObject names = object.value(QLatin1String("displayNames")).toObject();
    for (auto it = names.begin(); it != names.end(); ++it) {
      if (it.value().isString()) view.displayNames.insert(it.key(), it.value().toString());
    }
    return view;
  }
};

}  // namespace norvalet::ui
