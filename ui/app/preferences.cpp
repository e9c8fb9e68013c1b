/*
 * Keeps one set of preference values in memory and mirrors it to a JSON file. decode() starts from
 * the defaults and lets each usable key replace one, and normalise() forces the numbers into
 * range, after decoding as after each update(). A change shows at once through changed(), while
 * its write waits in a queue of tickets that the event loop works off one at a time.
 * storePendingWhatsNew() waits for its own ticket and takes its value back on failure. Widgets
 * find the object through a property on themselves or an ancestor.
 */
#include "ui/app/preferences.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include <qcoro/qcorosignal.h>

#include "ui/app/atomic_file.h"

namespace norvalet::ui {
namespace {

using Json = nlohmann::ordered_json;

// The position in a table is the enum's numeric value and the text is what the file stores, so
// "dark" reads back as value 2. Table and enum must keep the same order, and a renamed entry would
// no longer match files already saved.
constexpr const char* kAppearanceNames[] = {"system", "light", "dark"};
constexpr const char* kPreviewNames[] = {"full", "names", "hidden"};
constexpr const char* kSendKeyNames[] = {"enterKey", "modEnter"};

template <typename Enum, size_t N>
std::optional<Enum> enumFromName(const char* const (&names)[N], const std::string& name) {
  for (size_t i = 0; i < N; ++i) {
    if (name == names[i]) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

// There is no range check, so each value of the enum needs an entry in its table.
template <typename Enum, size_t N>
const char* nameOf(const char* const (&names)[N], Enum value) {
  return names[static_cast<size_t>(value)];
}

// The loaders below take a value only when it has the field's JSON type.
void readBool(const Json& object, const char* key, bool& field) {
  auto it = object.find(key);
  if (it != object.end() && it->is_boolean()) field = it->get<bool>();
}

// Unsigned is tested first because is_number_integer() is true for unsigned numbers too, and
// reading one above INT64_MAX as signed would wrap; 2^63 becomes INT64_MAX instead. A number
// written as 12.0 is a float to the parser and gives none.
std::optional<qint64> integerOf(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto raw = value.get<std::uint64_t>();
    return raw > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<qint64>(raw);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

void readInteger(const Json& object, const char* key, qint64& field) {
  auto it = object.find(key);
  if (it == object.end()) return;
  if (auto value = integerOf(*it)) field = *value;
}

// is_number() takes whole numbers as well, so a width stored as 300 reads as 300.0.
void readReal(const Json& object, const char* key, double& field) {
  auto it = object.find(key);
  if (it != object.end() && it->is_number()) field = it->get<double>();
}

template <typename Enum, size_t N>
void readEnum(const Json& object, const char* key, const char* const (&names)[N], Enum& field) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return;
  if (auto value = enumFromName<Enum>(names, it->get<std::string>())) field = *value;
}

QString enumText(const char* type, const char* name) {
  return QStringLiteral("%1.%2").arg(QLatin1String(type), QLatin1String(name));
}

Json toNlohmann(const PendingWhatsNew& value) {
  Json object = Json::object();
  object["version"] = value.version.toStdString();
  object["build"] = value.build;
  object["notes"] = value.notes.toStdString();
  return object;
}

// ordered_json keeps keys in the order of assignment, so equal values always give the same text.
Json encodeJson(const PreferenceValues& v) {
  Json object = Json::object();
  object["appearance"] = nameOf(kAppearanceNames, v.appearance);
  object["fontStep"] = v.fontStep;
  object["serverURL"] = v.serverURL.toStdString();
  object["notificationsEnabled"] = v.notificationsEnabled;
  object["notificationPreview"] = nameOf(kPreviewNames, v.notificationPreview);
  object["notificationSound"] = v.notificationSound;
  object["notificationBadge"] = v.notificationBadge;
  object["sendKey"] = nameOf(kSendKeyNames, v.sendKey);
  object["composerEditorHeight"] = v.composerEditorHeight;
  object["composerHeight"] = v.composerHeight;
  object["listWidth"] = v.listWidth;
  object["collapsedPinnedChats"] = v.collapsedPinnedChats;
  object["preserveHistoryOnLogout"] = v.preserveHistoryOnLogout;
  object["automaticFileDownloads"] = v.automaticFileDownloads;
  object["downloadLimitMB"] = v.downloadLimitMB;
  object["downloadViewedElsewhere"] = v.downloadViewedElsewhere;
  object["sendOriginalImages"] = v.sendOriginalImages;
  object["openFilesReadOnly"] = v.openFilesReadOnly;
  object["useDefaultBrowser"] = v.useDefaultBrowser;
  // An unset optional writes no key, which decode() reads back as none.
  if (v.dismissedBuild) object["dismissedBuild"] = *v.dismissedBuild;
  if (v.pendingWhatsNew) object["pendingWhatsNew"] = toNlohmann(*v.pendingWhatsNew);
  return object;
}

}  // namespace

QString toString(AppAppearance value) {
  return enumText("AppAppearance", nameOf(kAppearanceNames, value));
}
QString toString(NotificationPreview value) {
  return enumText("NotificationPreview", nameOf(kPreviewNames, value));
}
QString toString(MessageSendKey value) {
  return enumText("MessageSendKey", nameOf(kSendKeyNames, value));
}

std::optional<PendingWhatsNew> PendingWhatsNew::fromJson(const QJsonObject& object) {
  const QJsonValue version = object.value("version");
  const QJsonValue build = object.value("build");
  const QJsonValue notes = object.value("notes");
  if (!version.isString() || !notes.isString() || !build.isDouble()) return std::nullopt;
  const double raw = build.toDouble();
  // A whole number is required: 12.0 passes, while toInteger() would turn 12.5 into its default of
  // 0.
  if (raw != std::trunc(raw)) return std::nullopt;
  return PendingWhatsNew{version.toString(), build.toInteger(), notes.toString()};
}

QJsonObject PendingWhatsNew::toJson() const {
  return QJsonObject{{"version", version}, {"build", build}, {"notes", notes}};
}

// Out-of-range numbers are moved to the nearest bound and not refused: a font step of 12 becomes
// 7, the last index of the table in textScale(), and a download limit of 0 becomes 1.
void PreferenceValues::normalise() {
  fontStep = std::clamp<qint64>(fontStep, 0, 7);
  downloadLimitMB = std::clamp<qint64>(downloadLimitMB, 1, 1024);
  // A NaN would pass through clamp untouched; the editor height has no fallback of its own in the
  // file format, so an unusable value takes the default.
  composerEditorHeight =
      std::isfinite(composerEditorHeight) ? std::clamp(composerEditorHeight, 48.0, 400.0) : 90.0;
  // These two have only a lower bound, so max() would let infinity through; isfinite() catches it
  // together with NaN.
  composerHeight = std::isfinite(composerHeight) ? std::max(composerHeight, 91.0) : 132.0;
  listWidth = std::isfinite(listWidth) ? std::max(listWidth, 160.0) : 295.0;
}

QByteArray PreferenceValues::encode() const {
  const std::string text = encodeJson(*this).dump(2);
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<PreferenceValues> PreferenceValues::decode(const QByteArray& text) {
  // With exceptions off, a syntax error gives a discarded value, which is no object, so broken
  // text and a top-level array both end as none.
  const Json object = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return std::nullopt;
  PreferenceValues v;
  readEnum(object, "appearance", kAppearanceNames, v.appearance);
  readInteger(object, "fontStep", v.fontStep);
  if (auto it = object.find("serverURL"); it != object.end() && it->is_string()) {
    v.serverURL = QString::fromStdString(it->get<std::string>());
  }
  readBool(object, "notificationsEnabled", v.notificationsEnabled);
  readEnum(object, "notificationPreview", kPreviewNames, v.notificationPreview);
  readBool(object, "notificationSound", v.notificationSound);
  readBool(object, "notificationBadge", v.notificationBadge);
  readEnum(object, "sendKey", kSendKeyNames, v.sendKey);
  readReal(object, "composerEditorHeight", v.composerEditorHeight);
  readReal(object, "composerHeight", v.composerHeight);
  readReal(object, "listWidth", v.listWidth);
  readBool(object, "collapsedPinnedChats", v.collapsedPinnedChats);
  readBool(object, "preserveHistoryOnLogout", v.preserveHistoryOnLogout);
  readBool(object, "automaticFileDownloads", v.automaticFileDownloads);
  readInteger(object, "downloadLimitMB", v.downloadLimitMB);
  readBool(object, "downloadViewedElsewhere", v.downloadViewedElsewhere);
  readBool(object, "sendOriginalImages", v.sendOriginalImages);
  readBool(object, "openFilesReadOnly", v.openFilesReadOnly);
  readBool(object, "useDefaultBrowser", v.useDefaultBrowser);
  if (auto it = object.find("dismissedBuild"); it != object.end()) v.dismissedBuild = integerOf(*it);
  if (auto it = object.find("pendingWhatsNew"); it != object.end() && it->is_object()) {
    // PendingWhatsNew reads Qt's JSON type, so the nested object crosses from one library to the
    // other as text. If one of its parts is missing or has the wrong type, the whole value is
    // none.
    const std::string nested = it->dump();
    v.pendingWhatsNew = PendingWhatsNew::fromJson(
        QJsonDocument::fromJson(QByteArray(nested.data(), static_cast<qsizetype>(nested.size())))
            .object());
  }
  // Comes last because the readers above check a value's type and not its range.
  v.normalise();
  return v;
}

// Returns the error text, or none on success. A folder that cannot be made ends the call before
// the file is touched.
std::optional<QString> writePreferencesFile(const QString& file, const QByteArray& text,
                                            bool flush) {
  const QString folder = QFileInfo(file).absolutePath();
  if (auto made = paths::CreatePrivateDirs(QFile::encodeName(folder).toStdString()); !made) {
    return QString::fromStdString(made.error().Text());
  }
  return replaceFileContents(file, text, flush);
}

AppPreferences::AppPreferences(QString file, bool persist, QObject* parent)
    : AppPreferences(std::move(file), persist, writePreferencesFile, parent) {}

AppPreferences::AppPreferences(QString file, bool persist, PreferencesWriter writer,
                               QObject* parent)
    : QObject(parent), m_file(std::move(file)), m_persist(persist), m_writer(std::move(writer)) {}

// Any failure leaves the current values alone and emits nothing, so a missing or broken file means
// the defaults. The error check after readAll() matters because that call returns whatever it got
// before the error.
void AppPreferences::load() {
  QFile input(m_file);
  if (m_file.isEmpty() || !input.exists() || !input.open(QIODevice::ReadOnly)) return;
  const QByteArray text = input.readAll();
  if (input.error() != QFileDevice::NoError) return;
  auto decoded = PreferenceValues::decode(text);
  if (!decoded) return;
  m_values = std::move(*decoded);
  Q_EMIT changed();
}

// The mutator changes the live values, and normalise() runs before changed() so that listeners see
// numbers in range. Signal and write follow every call, even one that changed nothing.
void AppPreferences::update(const std::function<void(PreferenceValues&)>& mutator) {
  mutator(m_values);
  m_values.normalise();
  Q_EMIT changed();
  if (m_persist) queueWrite(false);
}

// True means the value was accepted, though perhaps clamped: 5000 for downloadLimitMB returns true
// and stores 1024. An unlisted key, a wrong type or an unknown name returns false before update(),
// so neither signal nor write follows.
bool AppPreferences::updateByKey(const QString& key, const QJsonValue& value) {
  const auto applyBool = [&](bool PreferenceValues::*field) {
    if (!value.isBool()) return false;
    update([&](PreferenceValues& v) { v.*field = value.toBool(); });
    return true;
  };
  const auto applyInteger = [&](qint64 PreferenceValues::*field) {
    // A QJsonValue number may be a double, so 3.0 is taken as 3 and 3.5 is refused.
    if (!value.isDouble() || value.toDouble() != std::trunc(value.toDouble())) return false;
    update([&](PreferenceValues& v) { v.*field = value.toInteger(); });
    return true;
  };
  if (key == "appearance" || key == "sendKey") {
    if (!value.isString()) return false;
    const std::string name = value.toString().toStdString();
    if (key == "appearance") {
      auto parsed = enumFromName<AppAppearance>(kAppearanceNames, name);
      if (!parsed) return false;
      update([&](PreferenceValues& v) { v.appearance = *parsed; });
    } else {
      auto parsed = enumFromName<MessageSendKey>(kSendKeyNames, name);
      if (!parsed) return false;
      update([&](PreferenceValues& v) { v.sendKey = *parsed; });
    }
    return true;
  }
  if (key == "serverURL") {
    if (!value.isString()) return false;
    update([&](PreferenceValues& v) { v.serverURL = value.toString(); });
    return true;
  }
  if (key == "fontStep") return applyInteger(&PreferenceValues::fontStep);
  if (key == "downloadLimitMB") return applyInteger(&PreferenceValues::downloadLimitMB);
  // Member pointers let applyBool() serve all these flags, so another flag needs only a row.
  static const std::pair<const char*, bool PreferenceValues::*> kBools[] = {
      {"notificationSound", &PreferenceValues::notificationSound},
      {"notificationBadge", &PreferenceValues::notificationBadge},
      {"sendOriginalImages", &PreferenceValues::sendOriginalImages},
      {"preserveHistoryOnLogout", &PreferenceValues::preserveHistoryOnLogout},
      {"automaticFileDownloads", &PreferenceValues::automaticFileDownloads},
      {"downloadViewedElsewhere", &PreferenceValues::downloadViewedElsewhere},
  };
  for (const auto& [name, field] : kBools) {
    if (key == QLatin1String(name)) return applyBool(field);
  }
  return false;
}

// Shows the new value at once and then waits until it is written, throwing PreferencesWriteError
// if that fails. Without persistence the value lives in memory only and there is nothing to wait
// for.
QCoro::Task<void> AppPreferences::storePendingWhatsNew(std::optional<PendingWhatsNew> value) {
  const std::optional<PendingWhatsNew> previous = m_values.pendingWhatsNew;
  m_values.pendingWhatsNew = value;
  Q_EMIT changed();
  if (!m_persist) co_return;
  const quint64 ticket = queueWrite(true);
  QString failure;
  // writeFinished fires for every queued write. If ticket 4 was already waiting and this call got
  // 5, the result of 4 is passed over. Nothing is missed before the first wait, because
  // queueWrite() only posts the write to the event loop.
  while (true) {
    auto [finished, result] = co_await qCoro(this, &AppPreferences::writeFinished);
    if (finished == ticket) {
      failure = result;
      break;
    }
  }
  if (failure.isEmpty()) co_return;
  // Another call may have set a newer value during the wait, and restoring `previous` would then
  // wipe it out.
  if (m_values.pendingWhatsNew == value) {
    m_values.pendingWhatsNew = previous;
    Q_EMIT changed();
  }
  throw PreferencesWriteError(failure.toStdString());
}

// Going through the encoded text gives the result the same keys and enum names as the file.
QJsonObject AppPreferences::toJson() const {
  return QJsonDocument::fromJson(m_values.encode()).object();
}

double AppPreferences::textScale() const {
  // Step 1 is the unscaled size. The clamp repeats the range of normalise() and matches the eight
  // entries, so the index stays inside the table.
  static constexpr double kScales[] = {0.9, 1.0, 1.08, 1.16, 1.25, 1.35, 1.45, 1.55};
  return kScales[std::clamp<qint64>(m_values.fontStep, 0, 7)];
}

QCoro::Task<void> AppPreferences::saveQueue() {
  // savesSettled is emitted only after a write, so waiting on an empty queue would last until some
  // later change.
  if (m_writes.empty()) co_return;
  co_await qCoro(this, &AppPreferences::savesSettled);
}

// The entry holds no values, only a ticket and whether success matters. Three updates in one turn
// add three entries but post one call; runNextWrite() posts the following ones itself.
quint64 AppPreferences::queueWrite(bool requireSuccess) {
  const quint64 ticket = m_nextTicket++;
  m_writes.push_back({ticket, requireSuccess});
  if (!m_writeScheduled) {
    m_writeScheduled = true;
    QMetaObject::invokeMethod(this, &AppPreferences::runNextWrite, Qt::QueuedConnection);
  }
  return ticket;
}

// One write per event-loop turn, each encoding the values of the moment it runs.
void AppPreferences::runNextWrite() {
  m_writeScheduled = false;
  // A writeFinished listener that queues a write posts a call of its own, and the end of this
  // method posts another, so a turn can find the queue already empty.
  if (m_writes.empty()) return;
  // Copied, since pop_front() destroys the entry while its ticket is still needed for the signal.
  const Write write = m_writes.front();
  std::optional<QString> failure = m_writer(m_file, m_values.encode(), write.requireSuccess);
  m_writes.pop_front();
  // An ordinary write's failure is swallowed: the values stay in memory and the next update
  // writes them again.
  Q_EMIT writeFinished(write.ticket, failure.value_or(QString()));
  // Tested after the signal, so a write queued by a listener holds savesSettled back.
  if (!m_writes.empty()) {
    m_writeScheduled = true;
    QMetaObject::invokeMethod(this, &AppPreferences::runNextWrite, Qt::QueuedConnection);
  } else {
    Q_EMIT savesSettled();
  }
}

void AppPreferencesScope::attach(QWidget* root, AppPreferences* preferences) {
  // Stored as a plain QObject pointer because maybeOf() reads that type from the variant and casts
  // it back.
  root->setProperty("norvaletPreferences", QVariant::fromValue(static_cast<QObject*>(preferences)));
}

namespace {

// A view's one listener to the preferences, however often the view asks: views ask on every
// rebuild, and a connection per ask would run the rebuild once per ask on the next change.
class PreferencesDependency : public QObject {
 public:
  // The view is the parent and this object the connection's context, so deleting the view also
  // ends the listening and no rebuild reaches a deleted view.
  PreferencesDependency(QWidget* view, AppPreferences* preferences)
      : QObject(view), m_preferences(preferences) {
    setObjectName(QStringLiteral("norvaletPreferencesDependency"));
    connect(preferences, &AppPreferences::changed, this, [this] {
      if (m_rebuild) m_rebuild();
    });
  }
  AppPreferences* preferences() const { return m_preferences; }
  void setRebuild(std::function<void()> rebuild) { m_rebuild = std::move(rebuild); }

 private:
  // Turns null once the preferences are destroyed, so a later object at the same address is not
  // taken for the old one.
  QPointer<AppPreferences> m_preferences;
  std::function<void()> m_rebuild;
};

}  // namespace

// The nearest widget with the property decides, starting at `view` itself, so an inner scope hides
// an outer one. The result is null if no widget carries it.
AppPreferences* AppPreferencesScope::maybeOf(QWidget* view, std::function<void()> rebuild) {
  for (QWidget* widget = view; widget; widget = widget->parentWidget()) {
    const QVariant value = widget->property("norvaletPreferences");
    if (!value.isValid()) continue;
    auto* preferences = qobject_cast<AppPreferences*>(value.value<QObject*>());
    if (preferences && rebuild) {
      PreferencesDependency* dependency = nullptr;
      for (QObject* child : view->children()) {
        // The class has no Q_OBJECT macro, which qobject_cast would need.
        auto* candidate = dynamic_cast<PreferencesDependency*>(child);
        if (candidate && candidate->preferences() == preferences) dependency = candidate;
      }
      if (!dependency) dependency = new PreferencesDependency(view, preferences);
      dependency->setRebuild(std::move(rebuild));
    }
    return preferences;
  }
  return nullptr;
}

QString sanitizeInstanceName(const QString& name) {
  return QString::fromStdString(paths::CleanInstanceName(name.toStdString()));
}

// load() takes an empty path as nothing to read.
QString defaultPreferencesFile(const paths::Environment& env) {
  auto dir = paths::DataDir(env);
  // Without a usable home folder nothing can be kept: the defaults apply and writes fail quietly.
  if (!dir) return {};
  return QString::fromStdString(dir->string()) + QStringLiteral("/preferences.json");
}

QString defaultPreferencesFile() { return defaultPreferencesFile(paths::ProcessEnvironment()); }

}  // namespace norvalet::ui
