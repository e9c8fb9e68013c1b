/*
 * Checks the choice of voice language and that a spoken text ends in a callback, with a fake
 * scheduler in place of the real start limit.
 */
#include "ui/readaloud/speech_read_aloud_engine.h"

#include <gtest/gtest.h>

#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "testing/ui/task_probe.h"

namespace norvalet::ui {
namespace {

using testing::FakeScheduler;

// The U+20000 case needs two UTF-16 units, so it fails if the text is examined unit by unit. The
// empty text shows the English fallback.
TEST(ReadAloudLocaleTest, OneIdeographAmongEnglishWordsTakesTheChineseVoice) {
  const struct {
    QString text;
    QLocale::Language language;
  } cases[] = {
      {"hello world", QLocale::English},
      {QStringLiteral("see you 明天 then"), QLocale::Chinese},
      {QStringLiteral("こんにちは"), QLocale::English},  // kana alone is no ideograph
      {QString::fromUcs4(U"\U00020000 x"), QLocale::Chinese},
      {"", QLocale::English},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readAloudLocale(c.text).language(), c.language) << c.text.toStdString();
  }
}

TEST(SpeechReadAloudEngineTest, AnEngineThatIsNotInstalledFailsAtOnceWithAClearText) {
  FakeScheduler clock;
  SpeechReadAloudEngine engine(clock, QStringLiteral("no-such-engine"));
  // The outer optional tells whether the callback ran, the inner one whether it carried a failure;
  // a plain optional could not tell success from silence.
  std::optional<std::optional<QString>> result;
  testing::probe(engine.speak("hello", [&](std::optional<QString> failure) { result = failure; }));
  testing::settle();
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->has_value());
  EXPECT_TRUE((*result)->startsWith(QStringLiteral("朗读失败：")));
}

// The machine's own engines, which cannot reach a sound server here: each text ends, one way or
// the other, and never leaves the reading waiting.
TEST(SpeechReadAloudEngineTest, TheSystemEnginesEndEachTextWithoutASoundServer) {
  for (const std::optional<QString>& name :
       {std::optional<QString>(), std::optional<QString>(QStringLiteral("flite"))}) {
    FakeScheduler clock;
    SpeechReadAloudEngine engine(clock, name);
    std::optional<std::optional<QString>> result;
    testing::probe(
        engine.speak("hello", [&](std::optional<QString> failure) { result = failure; }));
    testing::waitUntil([&] { return result.has_value(); }, 3000);
    // The start limit is scheduled on the fake clock, so a text still without an outcome is ended
    // by moving that clock the full limit.
    if (!result) clock.advance(SpeechReadAloudEngine::kStartLimit);
    testing::settle();
    ASSERT_TRUE(result.has_value()) << name.value_or("default").toStdString();
    // Success is accepted too; only a failure has its wording checked.
    if (*result) EXPECT_TRUE((*result)->startsWith(QStringLiteral("朗读失败：")));
  }
}

}  // namespace
}  // namespace norvalet::ui
