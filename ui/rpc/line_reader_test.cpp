/*
 * Feeds byte sequences in chosen portions to a reader and compares the completed lines and the
 * unfinished rest.
 */
#include "ui/rpc/line_reader.h"

#include <gtest/gtest.h>

namespace norvalet::ui {
namespace {

TEST(LineReader, SplitsAtEveryLineEndAlsoAcrossReads) {
  struct Case {
    const char* name;
    std::vector<QByteArray> reads;
    QStringList lines;
    QString tail;
  } cases[] = {
      {"lf", {"a\nb\n"}, {"a", "b"}, {}},
      {"crlf", {"a\r\nb\r\n"}, {"a", "b"}, {}},
      {"lone cr", {"a\rb\r"}, {"a", "b"}, {}},
      {"cr ends a read, lf begins the next", {"a\r", "\nb\n"}, {"a", "b"}, {}},
      {"cr ends a read, text follows", {"a\r", "b\n"}, {"a", "b"}, {}},
      {"line over three reads", {"a", "b", "c\n"}, {"abc"}, {}},
      {"empty lines", {"\n\r\n\r"}, {"", "", ""}, {}},
      {"utf-8 split between reads", {"\xe6\x96", "\x87\n"}, {"文"}, {}},
      {"unfinished tail", {"x\ny"}, {"x"}, "y"},
  };
  for (const Case& c : cases) {
    // A new reader for each case, since a partial line or a pending CR would otherwise leak into
    // the next one.
    LineReader reader;
    QStringList got;
    for (const QByteArray& read : c.reads) {
      auto lines = reader.feed(read);
      ASSERT_TRUE(lines.has_value()) << c.name;
      got << *lines;
    }
    EXPECT_EQ(got, c.lines) << c.name;
    // An absent tail becomes an empty string, which equals the `{}` in the table.
    EXPECT_EQ(reader.finish().value_or(QString()), c.tail) << c.name;
  }
}

TEST(LineReader, InvalidUtf8IsAnErrorAndReadingStartsAfresh) {
  LineReader reader;
  EXPECT_TRUE(reader.feed("half").has_value());
  // The bad read also discards \"half\" from the read before and its own LF, so the next read
  // gives \"ok\" alone, not \"halfok\" or an additional empty line.
  EXPECT_FALSE(reader.feed("\xff\n").has_value());
  auto next = reader.feed("ok\n");
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, QStringList{"ok"});
  // An overlong encoding is no valid UTF-8 either.
  EXPECT_FALSE(reader.feed("\xc0\xaf\n").has_value());
}

}  // namespace
}  // namespace norvalet::ui
