/*
 * Builds the account and storage parts of the settings page and the dialog that shows and cleans
 * local storage. Widgets are created once; the section then runs a list of refreshers that copy
 * the state of the port and the preferences into them whenever the port reports a change. User
 * input goes back through the port or `writePreference`. Storage figures belong to one session
 * generation, and the coroutines hold a QPointer to their widget because it may be deleted while
 * they wait for an answer or for the dialog to close.
 */
#include "ui/settings/account_settings_section.h"

#include <QHBoxLayout>
#include <QRegularExpressionValidator>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

#include "ui/app/preferences.h"
#include "ui/async/shared_future.h"
#include "ui/settings/settings_controls.h"

namespace norvalet::ui {
namespace {

qint64 wholeBytes(const QJsonValue& value) {
  // A missing or non-numeric figure counts as 0 and is shown as "0 B"; a fraction is cut off, so
  // 12.9 becomes 12.
  if (!value.isDouble()) return 0;
  return static_cast<qint64>(std::trunc(value.toDouble()));
}

QString figure(const QJsonObject& figures, const char* key) {
  return formatStorageBytes(figures.value(QLatin1String(key)));
}

// A retry line under a section: the failure's text and a text button.
struct RetryLine {
  QWidget* line;
  QLabel* text;
  SettingsButton* button;
};

RetryLine retryLine(const QString& label, double scale, QWidget* parent) {
  auto* line = new QWidget(parent);
  auto* column = new QVBoxLayout(line);
  column->setContentsMargins(16, 8, 16, 8);
  QLabel* text = settingsText(QString(), 12, scale, 1, line);
  QPalette palette = text->palette();
  palette.setColor(QPalette::WindowText, QColor(0xE5, 0x48, 0x4D));
  text->setPalette(palette);
  column->addWidget(text);
  auto* button = new SettingsButton(label, {}, false, scale, line);
  column->addWidget(button, 0, Qt::AlignLeft);
  // Starts hidden and without a handler; the section's refreshers show it when there is a failure
  // and install the handler.
  line->hide();
  return {line, text, button};
}

}  // namespace

QString formatStorageBytes(const QJsonValue& value) {
  // Units step by 1024, unlike the decimal megabytes of the download limit. 1023 gives "1023 B",
  // 1536 gives "1.5 KB", 1572864 gives "1.5 MB" and 1073741824 gives "1.00 GB".
  const qint64 n = wholeBytes(value);
  if (n < 1024) return QString::number(n) + QStringLiteral(" B");
  if (n < 1048576) return QString::number(n / 1024.0, 'f', 1) + QStringLiteral(" KB");
  if (n >= 1073741824) return QString::number(n / 1073741824.0, 'f', 2) + QStringLiteral(" GB");
  return QString::number(n / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

void writePreference(AppPreferences& preferences, const PreferenceChanged& changed,
                     const QString& key, const QJsonValue& value) {
  // With a callback, writing is left entirely to the owner of the page; the preferences are
  // changed directly only without one.
  if (changed) {
    changed(key, value);
  } else {
    preferences.updateByKey(key, value);
  }
}

std::optional<int> downloadLimitOf(const QString& text) {
  bool ok = false;
  const int value = text.toInt(&ok);
  // `toInt` accepts surrounding blanks, hence the comparison with the trimmed text: " 5" is
  // refused, "5" gives 5. Empty text and numbers too large for an int already fail in `toInt`.
  if (!ok || text.trimmed() != text || value < 1 || value > 1024) return std::nullopt;
  return value;
}

StorageDialog::StorageDialog(AccountSettingsPort* port, SettingsConfirmations confirmations,
                             QWidget* parent)
    : QDialog(parent), m_port(port), m_confirm(confirmations.withDialogs()) {
  setObjectName(QStringLiteral("storage-dialog"));
  setWindowTitle(QStringLiteral("存储空间"));
  setAccessibleName(QStringLiteral("存储空间"));
  setModal(true);
  // Closing deletes the dialog, and `showStorage` waits for exactly that. It is also why the
  // dialog's coroutines test `self` after each await.
  setAttribute(Qt::WA_DeleteOnClose);
  setMinimumWidth(420);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(12);
  auto* title = settingsText(QStringLiteral("存储空间"), 16, 1, 1, this);
  title->setFont(settingsFont(this, 16, 1, true));
  column->addWidget(title);
  m_lines = new QVBoxLayout;
  column->addLayout(m_lines);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  m_refresh = new SettingsButton(QStringLiteral("刷新"), [this] { perform(false); }, false, 1, this);
  m_clean = new SettingsButton(QStringLiteral("清理未引用附件"), [this] { confirmClean(); }, false,
                               1, this);
  m_done = new SettingsButton(QStringLiteral("完成"), [this] { close(); }, false, 1, this);
  for (SettingsButton* button : {m_refresh, m_clean, m_done}) {
    button->setMinimumSize(72, 30);
    buttons->addWidget(button);
  }
  column->addLayout(buttons);
  // Between closing and deletion the object still exists; this makes `current` false so that an
  // answer arriving then is not shown.
  connect(this, &QDialog::finished, this, [this] { m_open = false; });
  // Ties the dialog to the session it was opened in. Without a port the generation stays unset and
  // `current` is false.
  if (m_port) m_generation = m_port->sessionGeneration();
  // Needed before `perform`, which returns without drawing anything when the session is not
  // current. The layout and all three buttons must exist by now, since `rebuild` uses them.
  rebuild();
  perform(false);
}

// The order matters: the port is tested before it is called and `m_generation` before it is
// dereferenced. After a new sign-in the dialog stays not current, even though the port is active
// again.
bool StorageDialog::current() const {
  return m_open && m_port && m_port->active() && m_generation &&
         m_port->sessionGeneration() == *m_generation;
}

// Replaces the whole text block instead of updating labels, because which lines exist depends on
// the state. The old block is hidden at once, as `deleteLater` removes it only when control is
// back in the event loop.
void StorageDialog::rebuild() {
  if (m_body) {
    m_body->hide();
    m_body->deleteLater();
  }
  m_body = new QWidget(this);
  auto* column = new QVBoxLayout(m_body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  const auto line = [&](const QString& text, qreal opacity = 1) {
    column->addWidget(settingsText(text, 13, 1, opacity, m_body));
  };
  if (m_busy) line(QStringLiteral("正在处理…"));
  if (m_figures) {
    line(QStringLiteral("聊天数据库：") + figure(*m_figures, "databaseBytes"));
    line(QStringLiteral("附件文件：") + figure(*m_figures, "attachmentBytes"));
    line(QStringLiteral("其他账号文件：") + figure(*m_figures, "otherBytes"));
    line(QStringLiteral("合计：") + figure(*m_figures, "total"));
  }
  column->addSpacing(16);
  line(QStringLiteral("统计本机数据目录的文件逻辑大小，不代表磁盘实际占用。"), 0.6);
  if (m_result) line(*m_result);
  if (m_error) {
    QLabel* error = settingsText(*m_error, 13, 1, 1, m_body);
    QPalette palette = error->palette();
    palette.setColor(QPalette::WindowText, QColor(0xE5, 0x48, 0x4D));
    error->setPalette(palette);
    column->addWidget(error);
  }
  m_lines->addWidget(m_body);
  // All three buttons, the closing one included, are off during a request, so `perform` has to
  // reach its last `rebuild` while the dialog exists.
  const bool free = !m_busy;
  m_refresh->setEnabled(free);
  m_clean->setEnabled(free);
  m_done->setEnabled(free);
}

QCoro::Task<> StorageDialog::confirmClean() {
  if (!current() || m_busy) co_return;
  QPointer<StorageDialog> self(this);
  const bool yes = co_await m_confirm.cleanAttachments(this);
  // `self` is tested before `current`, which reads members. The session may have changed while the
  // question was open, and then nothing is cleaned.
  if (yes && self && current()) co_await perform(true);
}

QCoro::Task<> StorageDialog::perform(bool clean) {
  if (!current() || m_busy) co_return;
  QPointer<StorageDialog> self(this);
  QPointer<AccountSettingsPort> port = m_port;
  // Set before the first await, so a second press finds it and returns. It covers both calls of a
  // cleaning run.
  m_busy = true;
  // Only the old error is dropped; figures and the last cleaning result stay visible while the new
  // request runs.
  m_error.reset();
  rebuild();
  bool failed = false;
  try {
    if (clean) {
      const QJsonObject removed = co_await port->cleanAttachments();
      if (!self) co_return;
      if (current()) {
        // For an answer with `removedFiles` 2 and `removedBytes` 20 this reads "已清理 2 个文件，释放 20
        // B". It is shown before the new count arrives.
        m_result = QString::fromUtf8("已清理 ") +
                   QString::number(wholeBytes(removed.value(QString::fromUtf8("removedFiles")))) +
                   QString::fromUtf8(" 个文件，释放 ") +
                   formatStorageBytes(removed.value(QString::fromUtf8("removedBytes")));
        rebuild();
      }
    }
    // Reached by a plain refresh and also after cleaning, since the earlier figures no longer
    // match the files then.
    if (self && current()) {
      const QJsonObject figures = co_await port->storageUsage();
      if (!self) co_return;
      if (current()) {
        m_figures = figures;
        rebuild();
      }
    }
  } catch (...) {
    // Touches no member: the dialog may be gone when the exception arrives, and that is tested
    // only below.
    failed = true;
  }
  if (!self) co_return;
  if (failed && current()) {
    m_error = clean ? QString::fromUtf8("清理未完成，请重试。") : QString::fromUtf8("统计失败，请重试。");
  }
  // Also done when the session has changed, otherwise the buttons would stay disabled and the
  // dialog could not be closed with its own button.
  m_busy = false;
  rebuild();
}

AccountSettingsSection::AccountSettingsSection(AppPreferences& preferences,
                                               AccountSettingsPort* port,
                                               PreferenceChanged onPreferenceChanged, double scale,
                                               SettingsConfirmations confirmations,
                                               QWidget* parent)
    : QWidget(parent),
      m_preferences(preferences),
      m_port(port),
      m_changed(std::move(onPreferenceChanged)),
      m_scale(scale),
      m_confirm(std::move(confirmations)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(44);
  // These helpers ask the port each time they are called, so the refreshers that copy them see the
  // present state and not that of construction.
  const auto active = [this] { return m_port && m_port->active(); };
  // Matches the conditions under which the controller's `updateReminder` does anything, so no
  // handler is offered whose press would be ignored.
  const auto editable = [this, active] { return active() && m_port->loaded() && !m_port->saving(); };
  const auto write = [this](const char* key, QJsonValue value) {
    writePreference(m_preferences, m_changed, QLatin1String(key), value);
  };

  auto* account = new SettingsSection(QStringLiteral("账号设置"), scale, this);
  auto* reminders = new SettingsSwitch(QStringLiteral("朋友圈提醒"), true, {});
  account->addRow(new SettingsRow(QStringLiteral("朋友圈提醒"),
                                  QStringLiteral("在所有已登录设备间同步。"), reminders, scale));
  auto* direct = new SettingsSwitch(QStringLiteral("仅提醒与我直接相关的互动"), false, {});
  account->addRow(new SettingsRow(QStringLiteral("仅提醒与我直接相关的互动"),
                                  QStringLiteral("只筛选互动提醒，不影响新动态提醒或互动记录。"),
                                  direct, scale));
  RetryLine accountRetry = retryLine(QStringLiteral("重试账号设置"), scale, this);
  account->addRow(accountRetry.line);
  column->addWidget(account);
  // Captures the widget pointers and helpers by value, because the constructor's locals are gone
  // when it runs later. The widgets themselves live in this section's widget tree.
  m_refreshers.push_back([=, this] {
    const bool on = m_port ? m_port->momentsReminders().value_or(true) : true;
    reminders->setChecked(on);
    reminders->setOnChange(editable() ? std::function<void(bool)>([this](bool value) {
      if (m_port) m_port->updateReminder(value, std::nullopt);
    })
                                      : nullptr);
    direct->setChecked(m_port ? m_port->momentsOnlyDirectInteractions().value_or(false) : false);
    // Also requires the reminders to be on: the filter narrows reminders, so without them it gets
    // no handler, though its stored value is still shown.
    direct->setOnChange(editable() && on ? std::function<void(bool)>([this](bool value) {
      if (m_port) m_port->updateReminder(std::nullopt, value);
    })
                                         : nullptr);
    const std::optional<QString> failure = m_port ? m_port->failure() : std::nullopt;
    accountRetry.line->setVisible(failure.has_value());
    accountRetry.text->setText(failure.value_or(QString()));
    // Needs only an active session, not a loaded one, so a failed first read can be retried.
    // `sync` reads the settings again once the core has synced.
    accountRetry.button->setOnPress(active() ? std::function<void()>([this] {
      if (m_port) m_port->sync();
    })
                                             : nullptr);
  });

  auto* storage = new SettingsSection(QStringLiteral("存储"), scale, this);
  auto* manage = new SettingsButton(QStringLiteral("管理"), {}, false, scale);
  auto* storageRow = new SettingsRow(QStringLiteral("存储空间"), QString(), manage, scale);
  storageRow->setObjectName(QStringLiteral("storage-row"));
  storage->addRow(storageRow);
  auto* automatic = new SettingsSwitch(QStringLiteral("自动下载文件"), true, {});
  storage->addRow(new SettingsRow(QStringLiteral("自动下载文件"),
                                  QStringLiteral("语音自动保存；图片先收缩略图，点开后下载原图。"),
                                  automatic, scale));
  auto* limitLine = new QWidget;
  auto* limitColumn = new QVBoxLayout(limitLine);
  limitColumn->setContentsMargins(16, 16, 16, 16);
  auto* limitRow = new QHBoxLayout;
  limitRow->addWidget(settingsText(QStringLiteral("自动下载小于"), 15, scale, 1, limitLine));
  m_limit = new QLineEdit(QString::number(m_preferences.values().downloadLimitMB), limitLine);
  m_limit->setAccessibleName(QStringLiteral("大小"));
  m_limit->setFixedWidth(76);
  // Only keeps out non-digits. Empty text and numbers out of range can still be typed and are
  // judged in the `textEdited` handler.
  m_limit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), m_limit));
  m_limit->setInputMethodHints(Qt::ImhDigitsOnly);
  limitRow->addWidget(m_limit);
  limitRow->addWidget(settingsText(QStringLiteral("MB 的文件"), 15, scale, 1, limitLine));
  limitRow->addStretch();
  limitColumn->addLayout(limitRow);
  m_limitError = settingsText(QStringLiteral("1–1024"), 12, scale, 1, limitLine);
  QPalette red = m_limitError->palette();
  red.setColor(QPalette::WindowText, QColor(0xE5, 0x48, 0x4D));
  m_limitError->setPalette(red);
  m_limitError->hide();
  limitColumn->addWidget(m_limitError);
  storage->addRow(limitLine);
  // `textEdited` fires for the user's typing, not for `setText`. Each valid state is written at
  // once: typing 2000 writes 2, 20 and 200, then shows the range hint while the preference stays
  // at 200.
  connect(m_limit, &QLineEdit::textEdited, this, [this, write](const QString& text) {
    m_limitTyped = true;
    const std::optional<int> limit = downloadLimitOf(text);
    m_limitError->setVisible(!limit);
    if (limit) write("downloadLimitMB", *limit);
  });
  auto* viewed = new SettingsSwitch(QStringLiteral("自动下载在其他设备查看过的内容"), true, {});
  storage->addRow(new SettingsRow(QStringLiteral("自动下载在其他设备查看过的内容"),
                                  QStringLiteral("补齐其它本人设备已查看的图片、语音和文件。"),
                                  viewed, scale));
  RetryLine downloadRetry = retryLine(QStringLiteral("重试下载策略"), scale, this);
  storage->addRow(downloadRetry.line);
  column->addWidget(storage);
  // Sets whether the limit field is enabled but leaves its text alone, so a refresh in the middle
  // of typing does not overwrite the input.
  m_refreshers.push_back([=, this] {
    const PreferenceValues& values = m_preferences.values();
    storageRow->setDetail(storageDetail());
    manage->setOnPress(active() ? std::function<void()>([this] { showStorage(); }) : nullptr);
    automatic->setChecked(values.automaticFileDownloads);
    automatic->setOnChange(active() ? std::function<void(bool)>([write](bool on) {
      write("automaticFileDownloads", on);
    })
                                    : nullptr);
    m_limit->setEnabled(active() && values.automaticFileDownloads);
    viewed->setChecked(values.downloadViewedElsewhere);
    viewed->setOnChange(active() ? std::function<void(bool)>([write](bool on) {
      write("downloadViewedElsewhere", on);
    })
                                 : nullptr);
    const std::optional<QString> failure = m_port ? m_port->downloadFailure() : std::nullopt;
    downloadRetry.line->setVisible(failure.has_value());
    downloadRetry.text->setText(failure.value_or(QString()));
    // The controller compares this push only with the policy last applied, so pressing retry sends
    // a failed policy again without any preference change.
    downloadRetry.button->setOnPress(active() ? std::function<void()>([this] {
      if (m_port) m_port->configureDownloads();
    })
                                              : nullptr);
  });

  if (m_port) connect(m_port, &AccountSettingsPort::changed, this, [this] { refresh(); });
  // The first refresh loads the figures: none are there for this session yet.
  refresh();
}

// The order is the precedence: no session hides everything else, and an error comes before the
// loading and empty states.
QString AccountSettingsSection::storageDetail() const {
  if (!m_port || !m_port->active()) return QStringLiteral("登录后可查看本机存储。");
  if (m_storageError) return *m_storageError;
  if (m_loading) return QStringLiteral("正在统计…");
  if (!m_figures) return QStringLiteral("尚未统计");
  return formatStorageBytes(m_figures->value(QStringLiteral("total")));
}

void AccountSettingsSection::refresh() {
  for (const auto& refresher : m_refreshers) refresher();
  // The generation check loads the figures once per session instead of on every change of the
  // port. A failed load also counts, so it is not repeated by itself.
  if (m_port && m_port->active() && !m_loading &&
      m_figuresGeneration != m_port->sessionGeneration()) {
    loadUsage();
  }
}

QCoro::Task<> AccountSettingsSection::loadUsage() {
  if (!m_port || !m_port->active()) co_return;
  QPointer<AccountSettingsSection> self(this);
  QPointer<AccountSettingsPort> port = m_port;
  const quint64 generation = port->sessionGeneration();
  // These must be set before the `refresh` below, which would otherwise call `loadUsage` again
  // without end.
  m_loading = true;
  m_figures.reset();
  m_storageError.reset();
  m_figuresGeneration = generation;
  refresh();
  std::optional<QJsonObject> figures;
  bool failed = false;
  try {
    figures = co_await port->storageUsage();
  } catch (...) {
    failed = true;
  }
  if (!self) co_return;
  // Figures or a failure from an earlier session are dropped. `port` is a QPointer and is tested
  // again because the port may have been deleted during the call.
  const bool same = port && port->sessionGeneration() == generation;
  if (same && figures) {
    m_figures = figures;
    m_storageError.reset();
  }
  if (same && failed) m_storageError = QString::fromUtf8("存储统计失败，请重新打开管理重试。");
  // Cleared for an outdated answer as well; `refresh` then sees the other generation and starts
  // the load for the new session.
  m_loading = false;
  refresh();
}

QCoro::Task<> AccountSettingsSection::showStorage() {
  QPointer<AccountSettingsSection> self(this);
  auto* dialog = new StorageDialog(m_port, m_confirm, this);
  SharedPromise<> closed;
  // Connected without a context object, so the promise is completed even if this section is being
  // destroyed. The lambda holds its own copy of the promise.
  connect(dialog, &QObject::destroyed, [closed]() mutable { closed.complete(); });
  dialog->open();
  co_await closed.future();
  // Counted again after each closing, since the dialog may have removed files. `self` is tested
  // because the dialog is a child of this section and also disappears with it.
  if (self) loadUsage();
}

}  // namespace norvalet::ui
