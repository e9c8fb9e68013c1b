// The user interface's own settings of one user and one instance, kept in preferences.json in the
// instance's data folder (the core never reads it).
//
// Every change is applied in memory at once, normalised, announced, and then written behind the
// previous write: the writes form one chain on the event loop, so they never overlap and the last
// one carries the latest values (each write encodes the values of the moment it runs). A write
// goes to a temporary file beside the real one and is renamed over it, so a crash or a full disk
// never leaves a truncated file behind. Only storePendingWhatsNew learns whether its write reached
// the disk; every other write failure is silent and the next update writes the values again.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "core/paths/paths.h"

class QWidget;

namespace norvalet::ui {

enum class AppAppearance { system, light, dark };
enum class NotificationPreview { full, names, hidden };
enum class MessageSendKey { enterKey, modEnter };

QString toString(AppAppearance value);
QString toString(NotificationPreview value);
QString toString(MessageSendKey value);

struct PendingWhatsNew {
  QString version;
  qint64 build = 0;
  QString notes;

  // none unless version is a text, build an integer and notes a text.
  static std::optional<PendingWhatsNew> fromJson(const QJsonObject& object);
  QJsonObject toJson() const;
  friend bool operator==(const PendingWhatsNew&, const PendingWhatsNew&) = default;
};

// The values, in the order the file holds them.
struct PreferenceValues {
  AppAppearance appearance = AppAppearance::system;
  qint64 fontStep = 1;
  QString serverURL;
  bool notificationsEnabled = true;
  NotificationPreview notificationPreview = NotificationPreview::full;
  bool notificationSound = true;
  bool notificationBadge = true;
  MessageSendKey sendKey = MessageSendKey::enterKey;
  double composerEditorHeight = 90;
  double composerHeight = 132;
  double listWidth = 295;
  bool collapsedPinnedChats = false;
  bool preserveHistoryOnLogout = true;
  bool automaticFileDownloads = true;
  qint64 downloadLimitMB = 1;
  bool downloadViewedElsewhere = true;
  bool sendOriginalImages = false;
  bool openFilesReadOnly = true;
  bool useDefaultBrowser = true;
  std::optional<qint64> dismissedBuild;
  std::optional<PendingWhatsNew> pendingWhatsNew;

  void normalise();
  // The file's text: two-space indentation, the keys in declaration order, the last two only when
  // set.
  QByteArray encode() const;
  // Defaults for whatever is missing or of the wrong type; none when the text is not a JSON object.
  static std::optional<PreferenceValues> decode(const QByteArray& text);
};

class PreferencesWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file's folder is created when missing; answers none or the failure.
using PreferencesWriter =
    std::function<std::optional<QString>(const QString& file, const QByteArray& text, bool flush)>;

std::optional<QString> writePreferencesFile(const QString& file, const QByteArray& text,
                                            bool flush);

class AppPreferences : public QObject {
  Q_OBJECT

 public:
  explicit AppPreferences(QString file, bool persist = true, QObject* parent = nullptr);
  // Tests replace the disk.
  AppPreferences(QString file, bool persist, PreferencesWriter writer, QObject* parent = nullptr);

  const QString& file() const { return m_file; }
  bool persist() const { return m_persist; }
  const PreferenceValues& values() const { return m_values; }

  // Reads the file; a missing, unreadable or malformed file keeps the defaults silently.
  void load();
  void update(const std::function<void(PreferenceValues&)>& mutator);
  // The settings window's update by key: applied only for the listed keys and value types; false
  // when nothing was applied.
  bool updateByKey(const QString& key, const QJsonValue& value);
  // Fails with PreferencesWriteError, after putting the previous value back, when the write does
  // not reach the disk.
  QCoro::Task<void> storePendingWhatsNew(std::optional<PendingWhatsNew> value);
  QJsonObject toJson() const;
  // fontStep, limited to 0 to 7, picks one of eight scales.
  double textScale() const;

  // The end of the write chain: completes once every write queued so far has run.
  QCoro::Task<void> saveQueue();
  bool savesPending() const { return !m_writes.empty(); }
  // Releases nothing the object still needs: queued writes run to the end.
  void dispose() {}

 Q_SIGNALS:
  void changed();
  void savesSettled();
  void writeFinished(quint64 ticket, const QString& failure);

 private:
  struct Write {
    quint64 ticket;
    bool requireSuccess;
  };
  quint64 queueWrite(bool requireSuccess);
  void runNextWrite();

  QString m_file;
  bool m_persist;
  PreferencesWriter m_writer;
  PreferenceValues m_values;
  std::deque<Write> m_writes;
  quint64 m_nextTicket = 1;
  bool m_writeScheduled = false;
};

// Where views find the preferences: a root widget carries them; views below rebuild on every change.
class AppPreferencesScope {
 public:
  static void attach(QWidget* root, AppPreferences* preferences);
  // none without a scope above; `rebuild` (when given) runs on every change of the preferences.
  static AppPreferences* maybeOf(QWidget* view, std::function<void()> rebuild = {});
};

// <data folder>/preferences.json, the data folder by the core's own rule.
QString defaultPreferencesFile(const paths::Environment& env);
QString defaultPreferencesFile();
QString sanitizeInstanceName(const QString& name);

}  // namespace norvalet::ui
