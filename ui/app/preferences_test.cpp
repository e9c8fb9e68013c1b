/*
 * Pins the preferences' file format, range limits, write order, failure handling and location,
 * along with the scope lookup that views use. Tests that touch the disk share a fixture with a
 * fresh temporary folder, and the atomic-replacement tests extend it with a known old file. Tests
 * of the write chain pass in their own writer to count, record or fail writes, and have to run the
 * event loop through waitFor before they look at the results. Tests that need no disk turn
 * persistence off.
 */
#include "ui/app/preferences.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>
#include <cerrno>
#include <cmath>
#include <unistd.h>

#include "ui/app/atomic_file.h"

namespace norvalet::ui {
namespace {

// A file that cannot be opened reads as empty, so a missing file shows up as a failed comparison
// with the expected text.
QByteArray readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// QCoro's waitFor never returns when the awaited task fails, so failures are caught here.
QCoro::Task<QString> writeFailureOf(QCoro::Task<void> task) {
  // The outcome becomes a plain string: the message of a PreferencesWriteError, a fixed text for
  // any other exception so that a wrong type fails the comparison, and an empty string for
  // success.
  try {
    co_await std::move(task);
  } catch (const PreferencesWriteError& error) {
    co_return QString::fromStdString(error.what());
  } catch (...) {
    co_return QStringLiteral("another failure");
  }
  co_return QString();
}

// Returns void because ASSERT_TRUE needs it; a failed open leaves only this helper, and the
// calling test goes on. The folder has to exist already.
void writeFile(const QString& path, const QByteArray& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
}

TEST(PreferencesFormatTest, GoldenFile) {
  // Whole doubles keep their ".0" while integers have none, the two optional keys are absent, and
  // no newline follows the last brace. Any change here changes the file users already have.
  const QByteArray defaults =
      "{\n"
      "  \"appearance\": \"system\",\n"
      "  \"fontStep\": 1,\n"
      "  \"serverURL\": \"\",\n"
      "  \"notificationsEnabled\": true,\n"
      "  \"notificationPreview\": \"full\",\n"
      "  \"notificationSound\": true,\n"
      "  \"notificationBadge\": true,\n"
      "  \"sendKey\": \"enterKey\",\n"
      "  \"composerEditorHeight\": 90.0,\n"
      "  \"composerHeight\": 132.0,\n"
      "  \"listWidth\": 295.0,\n"
      "  \"collapsedPinnedChats\": false,\n"
      "  \"preserveHistoryOnLogout\": true,\n"
      "  \"automaticFileDownloads\": true,\n"
      "  \"downloadLimitMB\": 1,\n"
      "  \"downloadViewedElsewhere\": true,\n"
      "  \"sendOriginalImages\": false,\n"
      "  \"openFilesReadOnly\": true,\n"
      "  \"useDefaultBrowser\": true\n"
      "}";
  EXPECT_EQ(PreferenceValues{}.encode(), defaults);

  PreferenceValues values;
  values.appearance = AppAppearance::dark;
  values.sendKey = MessageSendKey::modEnter;
  values.serverURL = QStringLiteral("https://例子.test");
  values.listWidth = 310.5;
  values.dismissedBuild = 21;
  values.pendingWhatsNew = PendingWhatsNew{"0.3", 22, "新功能"};
  const QByteArray text = values.encode();
  EXPECT_TRUE(text.contains("  \"appearance\": \"dark\",\n"));
  EXPECT_TRUE(text.contains("  \"sendKey\": \"modEnter\",\n"));
  EXPECT_TRUE(text.contains("\"serverURL\": \"https://例子.test\""));
  EXPECT_TRUE(text.contains("  \"listWidth\": 310.5,\n"));
  EXPECT_TRUE(text.endsWith("  \"useDefaultBrowser\": true,\n"
                            "  \"dismissedBuild\": 21,\n"
                            "  \"pendingWhatsNew\": {\n"
                            "    \"version\": \"0.3\",\n"
                            "    \"build\": 22,\n"
                            "    \"notes\": \"新功能\"\n"
                            "  }\n"
                            "}"));
  auto back = PreferenceValues::decode(text);
  ASSERT_TRUE(back);
  // Decoding and encoding again must give the same bytes, which covers every field at once without
  // comparing them one by one.
  EXPECT_EQ(back->encode(), text);
}

TEST(PreferencesFormatTest, NormalisationTable) {
  struct Case {
    const char* text;
    std::function<bool(const PreferenceValues&)> holds;
  };
  // Two rules meet here: a number out of range moves to the nearest limit (fontStep 12 becomes 7,
  // -3 becomes 0), while a wrong type or unknown name gives the default. 2.0 counts as a wrong
  // type for fontStep, so the result is 1 and not 2. One bad member, such as the build "2", drops
  // the whole pendingWhatsNew.
  const Case cases[] = {
      {R"({"fontStep":12})", [](auto& v) { return v.fontStep == 7; }},
      {R"({"fontStep":-3})", [](auto& v) { return v.fontStep == 0; }},
      {R"({"fontStep":2.0})", [](auto& v) { return v.fontStep == 1; }},
      {R"({"fontStep":"3"})", [](auto& v) { return v.fontStep == 1; }},
      {R"({"downloadLimitMB":0})", [](auto& v) { return v.downloadLimitMB == 1; }},
      {R"({"downloadLimitMB":5000})", [](auto& v) { return v.downloadLimitMB == 1024; }},
      {R"({"listWidth":100})", [](auto& v) { return v.listWidth == 160; }},
      {R"({"listWidth":400.25})", [](auto& v) { return v.listWidth == 400.25; }},
      {R"({"composerHeight":50})", [](auto& v) { return v.composerHeight == 91; }},
      {R"({"composerEditorHeight":1000})", [](auto& v) { return v.composerEditorHeight == 400; }},
      {R"({"composerEditorHeight":10})", [](auto& v) { return v.composerEditorHeight == 48; }},
      {R"({"appearance":"purple"})", [](auto& v) { return v.appearance == AppAppearance::system; }},
      {R"({"appearance":"light"})", [](auto& v) { return v.appearance == AppAppearance::light; }},
      {R"({"sendKey":"modEnter"})", [](auto& v) { return v.sendKey == MessageSendKey::modEnter; }},
      {R"({"notificationPreview":"names"})",
       [](auto& v) { return v.notificationPreview == NotificationPreview::names; }},
      {R"({"notificationSound":"no"})", [](auto& v) { return v.notificationSound; }},
      {R"({"serverURL":7})", [](auto& v) { return v.serverURL.isEmpty(); }},
      {R"({"dismissedBuild":"20"})", [](auto& v) { return !v.dismissedBuild; }},
      {R"({"dismissedBuild":20})", [](auto& v) { return v.dismissedBuild == 20; }},
      {R"({"pendingWhatsNew":{"version":"1","build":"2","notes":""}})",
       [](auto& v) { return !v.pendingWhatsNew; }},
      {R"({"pendingWhatsNew":{"version":"1","build":2,"notes":"n"}})",
       [](auto& v) { return v.pendingWhatsNew == PendingWhatsNew{"1", 2, "n"}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto values = PreferenceValues::decode(c.text);
    // Stops the test before an empty optional is dereferenced; the trace above names the case that
    // failed.
    ASSERT_TRUE(values);
    EXPECT_TRUE(c.holds(*values));
  }
  // The first text is valid JSON but an array, the second is an object cut short; both must give
  // none and not a set of defaults.
  EXPECT_FALSE(PreferenceValues::decode("[1,2]"));
  EXPECT_FALSE(PreferenceValues::decode("{\"fontStep\":"));

  // JSON has no way to write NaN or infinity, so normalise is called directly. Both give the
  // field's default: infinity is not moved to the upper limit as a large finite number would be.
  PreferenceValues nonFinite;
  nonFinite.listWidth = NAN;
  nonFinite.composerHeight = INFINITY;
  nonFinite.normalise();
  EXPECT_EQ(nonFinite.listWidth, 295);
  EXPECT_EQ(nonFinite.composerHeight, 132);
}

TEST(PreferencesFormatTest, TextScaleFollowsTheStep) {
  AppPreferences preferences("", false);
  const double scales[] = {0.9, 1.0, 1.08, 1.16, 1.25, 1.35, 1.45, 1.55};
  for (int step = 0; step < 8; ++step) {
    preferences.update([&](PreferenceValues& v) { v.fontStep = step; });
    // Exact comparison of doubles works because the scales are expected to be the same literals,
    // not computed values.
    EXPECT_EQ(preferences.textScale(), scales[step]);
  }
}

class PreferencesFileTest : public ::testing::Test {
 protected:
  // The fixture does not create "nested", so a test that writes through the preferences also shows
  // that the missing folder gets created.
  QString path() const { return m_dir.filePath("nested/preferences.json"); }
  QTemporaryDir m_dir;
};

TEST_F(PreferencesFileTest, LoadOnlyNotifiesForAnObject) {
  struct Case {
    const char* text;  // nullptr: no file at all
    int notifications;
  };
  const Case cases[] = {{nullptr, 0}, {"[1]", 0}, {"not json", 0}, {R"({"fontStep":4})", 1}};
  for (const Case& c : cases) {
    QDir().mkpath(m_dir.filePath("nested"));
    // All cases share one path, so the previous case's file has to go or the case without a file
    // would read it.
    QFile::remove(path());
    if (c.text) writeFile(path(), c.text);
    AppPreferences preferences(path());
    QSignalSpy changed(&preferences, &AppPreferences::changed);
    preferences.load();
    EXPECT_EQ(changed.count(), c.notifications) << (c.text ? c.text : "(none)");
  }
}

TEST_F(PreferencesFileTest, UpdatesWriteInOrderAndCreateTheFolder) {
  std::vector<QByteArray> writes;
  AppPreferences preferences(path(), true,
                             [&](const QString& file, const QByteArray& text, bool flush) {
                               // Ordinary updates must not ask for a flush; only
                               // storePendingWhatsNew does.
                               EXPECT_FALSE(flush);
                               writes.push_back(text);
                               return writePreferencesFile(file, text, flush);
                             });
  QSignalSpy changed(&preferences, &AppPreferences::changed);
  for (int width : {300, 320, 340}) {
    preferences.update([&](PreferenceValues& v) { v.listWidth = width; });
  }
  EXPECT_EQ(changed.count(), 3);
  EXPECT_TRUE(writes.empty()) << "writes run behind the event loop";
  EXPECT_TRUE(preferences.savesPending());
  QCoro::waitFor(preferences.saveQueue());
  // Three updates give three writes, with none merged. Only the last text is checked, because a
  // write encodes the values current when it runs and earlier ones may already hold 340.
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(PreferenceValues::decode(writes.back())->listWidth, 340);
  EXPECT_EQ(readFile(path()), writes.back());
  EXPECT_FALSE(preferences.savesPending());

  AppPreferences reloaded(path());
  reloaded.load();
  EXPECT_EQ(reloaded.values().listWidth, 340);
}

TEST_F(PreferencesFileTest, FailedUpdateWritesAreSilentAndLaterWritesRun) {
  int attempts = 0;
  AppPreferences preferences(path(), true, [&](const QString&, const QByteArray&, bool) {
    // Only the first write fails. The second attempt shows that a failure does not break the
    // chain, and saveQueue still completes.
    return ++attempts == 1 ? std::optional<QString>("磁盘已满") : std::nullopt;
  });
  preferences.update([](PreferenceValues& v) { v.fontStep = 3; });
  preferences.update([](PreferenceValues& v) { v.fontStep = 4; });
  QCoro::waitFor(preferences.saveQueue());
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(preferences.values().fontStep, 4);
}

TEST_F(PreferencesFileTest, FailingStorePendingWhatsNewRestoresAndRethrows) {
  // Fails flushed writes only, so the plain update queued first succeeds and the failure belongs
  // to storePendingWhatsNew alone.
  AppPreferences preferences(path(), true, [](const QString&, const QByteArray&, bool flush) {
    return flush ? std::optional<QString>("写入磁盘失败") : std::nullopt;
  });
  preferences.update([](PreferenceValues& v) { v.pendingWhatsNew = PendingWhatsNew{"a", 1, ""}; });
  QSignalSpy changed(&preferences, &AppPreferences::changed);
  auto task = preferences.storePendingWhatsNew(PendingWhatsNew{"b", 2, "n"});
  // The new value is already visible before the event loop has run, so views do not wait for the
  // disk.
  EXPECT_EQ(preferences.values().pendingWhatsNew->version, "b");
  EXPECT_EQ(QCoro::waitFor(writeFailureOf(std::move(task))), "写入磁盘失败");
  EXPECT_EQ(preferences.values().pendingWhatsNew, (PendingWhatsNew{"a", 1, ""}));
  // One signal for the new value and one for putting "a" back; the spy was created after the first
  // update and does not count it.
  EXPECT_EQ(changed.count(), 2);
}

TEST_F(PreferencesFileTest, StorePendingWhatsNewFlushesAndSucceeds) {
  std::vector<bool> flushes;
  AppPreferences preferences(path(), true, [&](const QString&, const QByteArray&, bool flush) {
    flushes.push_back(flush);
    return std::nullopt;
  });
  QCoro::waitFor(preferences.storePendingWhatsNew(PendingWhatsNew{"b", 2, "n"}));
  EXPECT_EQ(flushes, std::vector<bool>{true});
  EXPECT_TRUE(preferences.values().pendingWhatsNew);
}

TEST_F(PreferencesFileTest, NonPersistentStoreCompletesAtOnce) {
  AppPreferences preferences(path(), false);
  QSignalSpy changed(&preferences, &AppPreferences::changed);
  auto task = preferences.storePendingWhatsNew(PendingWhatsNew{"b", 2, "n"});
  // With nothing to write, the task is finished on return, without a turn of the event loop.
  EXPECT_TRUE(task.isReady());
  EXPECT_EQ(changed.count(), 1);
  preferences.update([](PreferenceValues& v) { v.fontStep = 2; });
  EXPECT_FALSE(preferences.savesPending());
  EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(PreferencesFileTest, UpdateByKeyTable) {
  struct Case {
    const char* key;
    QJsonValue value;
    bool applied;
  };
  // listWidth and notificationsEnabled are refused although their values have the right type,
  // because those keys are not on the accepted list. An unknown name is refused here, whereas
  // decoding a file turns it into the default.
  const Case cases[] = {
      {"fontStep", 3, true},
      {"fontStep", "3", false},
      {"fontStep", 2.5, false},
      {"appearance", "dark", true},
      {"appearance", "purple", false},
      {"sendKey", "modEnter", true},
      {"sendKey", "altEnter", false},
      {"serverURL", " https://x.test ", true},
      {"serverURL", true, false},
      {"notificationSound", false, true},
      {"notificationSound", 0, false},
      {"downloadLimitMB", 20, true},
      {"listWidth", 200, false},
      {"notificationsEnabled", false, false},
  };
  for (const Case& c : cases) {
    AppPreferences preferences(path(), false);
    QSignalSpy changed(&preferences, &AppPreferences::changed);
    const QByteArray before = preferences.values().encode();
    EXPECT_EQ(preferences.updateByKey(c.key, c.value), c.applied) << c.key;
    EXPECT_EQ(changed.count(), c.applied ? 1 : 0) << c.key;
    if (!c.applied) {
      // Comparing the whole encoding shows that a refused update left every field alone, not just
      // the one named by the key.
      EXPECT_EQ(preferences.values().encode(), before) << c.key;
    }
  }
}

// The sound behaviour of the write: the old file stays readable whatever happens part-way.
class AtomicWriteTest : public PreferencesFileTest {
 protected:
  void SetUp() override {
    QDir().mkpath(m_dir.filePath("nested"));
    PreferenceValues old;
    // Step 5 differs from the default 1, so the old content can be told from the default values
    // the tests write over it.
    old.fontStep = 5;
    m_old = old.encode();
    writeFile(path(), m_old);
  }
  QStringList leftovers() const {
    // Hidden files are listed too, so a temporary file left behind is found even if its name
    // starts with a dot.
    return QDir(m_dir.filePath("nested")).entryList(QDir::Files | QDir::Hidden);
  }
  QByteArray m_old;
};

TEST_F(AtomicWriteTest, FullDiskLeavesTheOldFile) {
  // Puts half of the text into the file, then reports failure as a full disk would. errno is set
  // last because writeAll may change it.
  const auto halfThenFull = [](int fd, const QByteArray& data) {
    writeAll(fd, data.left(data.size() / 2));
    errno = ENOSPC;
    return false;
  };
  auto failure = replaceFileContents(path(), PreferenceValues{}.encode(), true, halfThenFull);
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->startsWith("写入失败"));
  EXPECT_EQ(readFile(path()), m_old);
  EXPECT_EQ(leftovers(), QStringList{"preferences.json"});
}

TEST_F(AtomicWriteTest, CrashMidWriteLeavesAReadableFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const QString file = path();
  EXPECT_EXIT(
      {
        replaceFileContents(file, PreferenceValues{}.encode(), false,
                            [](int fd, const QByteArray& data) {
                              // ::_exit ends the process without destructors or exit handlers, so
                              // no clean-up code runs after the half-written text.
                              writeAll(fd, data.left(data.size() / 2));
                              ::_exit(7);
                              return true;
                            });
      },
      ::testing::ExitedWithCode(7), "");
  AppPreferences preferences(file);
  preferences.load();
  EXPECT_EQ(preferences.values().fontStep, 5);
}

TEST_F(AtomicWriteTest, ReplacesTheContent) {
  const QByteArray next = PreferenceValues{}.encode();
  // The result holds a failure text or nothing, so false here means success.
  EXPECT_FALSE(replaceFileContents(path(), next, true));
  EXPECT_EQ(readFile(path()), next);
  EXPECT_EQ(leftovers(), QStringList{"preferences.json"});
}

TEST(PreferencesScopeTest, ViewsFindThePreferencesAndRebuildOnChanges) {
  AppPreferences preferences("", false);
  QWidget root;
  QWidget view(&root);
  // Has no parent, so the search upwards from it meets no scope and must answer nullptr.
  QWidget outside;
  AppPreferencesScope::attach(&root, &preferences);
  int rebuilds = 0;
  EXPECT_EQ(AppPreferencesScope::maybeOf(&view, [&] { ++rebuilds; }), &preferences);
  EXPECT_EQ(AppPreferencesScope::maybeOf(&outside), nullptr);
  preferences.update([](PreferenceValues& v) { v.fontStep = 3; });
  // Exactly one: asking for the preferences does not itself run the rebuild, only the change does.
  EXPECT_EQ(rebuilds, 1);
}

// A view asks on every rebuild; each change still rebuilds it once, with its latest rebuild.
TEST(PreferencesScopeTest, AViewThatAsksOnEveryRebuildIsRebuiltOncePerChange) {
  AppPreferences preferences("", false);
  QWidget root;
  QWidget view(&root);
  AppPreferencesScope::attach(&root, &preferences);
  int rebuilds = 0;
  // The type is spelled out because the lambda passes itself on by reference, which auto would not
  // allow.
  std::function<void()> rebuild = [&] {
    ++rebuilds;
    AppPreferencesScope::maybeOf(&view, rebuild);
  };
  AppPreferencesScope::maybeOf(&view, rebuild);
  for (int step = 1; step <= 12; ++step) {
    preferences.update([step](PreferenceValues& v) { v.fontStep = step % 2; });
    // If each request added another registration, the second change would run two rebuilds and the
    // count would be 3, not 2. The first step sets fontStep to 1, its default, so an update that
    // changes nothing is still announced.
    EXPECT_EQ(rebuilds, step);
  }
}

TEST(PreferencesLocationTest, DataFolderTable) {
  struct Case {
    paths::Environment env;
    const char* expected;
  };
  // A given data_dir is used as it stands, xdg_data_home wins over home, and an empty environment
  // gives an empty path. Without an instance there is no "instances" level. In "a b/cé" the space,
  // the slash and the é each become one underscore, so the slash cannot add a folder level.
  const Case cases[] = {
      {{.data_dir = "/d"}, "/d/preferences.json"},
      {{.data_dir = "/d", .instance = "a b/cé"}, "/d/instances/a_b_c_/preferences.json"},
      {{.data_dir = "/d", .instance = "work-2_x"}, "/d/instances/work-2_x/preferences.json"},
      {{.xdg_data_home = "/x", .home = "/h"}, "/x/Norvalet/preferences.json"},
      {{.home = "/h"}, "/h/.local/share/Norvalet/preferences.json"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(defaultPreferencesFile(c.env), QString::fromUtf8(c.expected));
  }
  EXPECT_EQ(sanitizeInstanceName(QStringLiteral("a b/cé")), "a_b_c_");
  // The name "default" comes from the sanitiser alone; the first case above shows that an empty
  // instance does not put it into the path.
  EXPECT_EQ(sanitizeInstanceName(""), "default");
}

}  // namespace
}  // namespace norvalet::ui
