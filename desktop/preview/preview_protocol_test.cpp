/*
 * Runs the protocol functions mostly over tables of inputs and expected results, where accepted
 * forms sit beside near misses. The streamed input names the row that failed, and the loop goes on
 * to the next row because EXPECT does not end the test.
 */
#include "desktop/preview/preview_protocol.h"

#include <gtest/gtest.h>

namespace norvalet::desktop {
namespace {

// Many refused rows vary one part of a good address: the scheme's case, a port, user information,
// a trailing dot, or the host of the other scheme. The accepted ones end the host with "/", "?",
// "#" or the end of the text.
TEST(PreviewOriginOf, OnlyTheExactSchemesAndHostsAreOurs) {
  struct Case {
    const char* uri;
    PreviewOrigin origin;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"norvalet-page://preview/shell.html?cat=pdf", PreviewOrigin::Page},
           {"norvalet-page://PREVIEW/media.html", PreviewOrigin::Page},
           {"norvalet-page://preview", PreviewOrigin::Page},
           {"norvalet-page://preview?x#y", PreviewOrigin::Page},
           {"norvalet-file://staged/a.pdf", PreviewOrigin::File},
           {"norvalet-file://Staged#frag", PreviewOrigin::File},
           {"NORVALET-PAGE://preview/shell.html", PreviewOrigin::None},
           {"norvalet-page://preview:443/shell.html", PreviewOrigin::None},
           {"norvalet-page://user@preview/shell.html", PreviewOrigin::None},
           {"norvalet-page://preview./shell.html", PreviewOrigin::None},
           {"norvalet-page://staged/a.pdf", PreviewOrigin::None},
           {"norvalet-file://preview/shell.html", PreviewOrigin::None},
           {"http://preview/shell.html", PreviewOrigin::None},
           {"https://preview/shell.html", PreviewOrigin::None},
           {"norvalet-page:preview/shell.html", PreviewOrigin::None},
           {"about:blank", PreviewOrigin::None},
           {"data:text/html,hi", PreviewOrigin::None},
           {"", PreviewOrigin::None},
       }) {
    EXPECT_EQ(previewOriginOf(QString::fromLatin1(c.uri)), c.origin) << c.uri;
  }
  EXPECT_EQ(previewOriginText(PreviewOrigin::Page), QStringLiteral("norvalet-page://preview"));
  EXPECT_EQ(previewOriginText(PreviewOrigin::File), QStringLiteral("norvalet-file://staged"));
  // None has no address, so its text is empty.
  EXPECT_EQ(previewOriginText(PreviewOrigin::None), QString());
}

TEST(FileExtensionOf, TakesTheLastDotOfTheLastElement) {
  struct Case {
    const char* path;
    const char* extension;
  };
  // The dot in "a.dir" is before the last separator and does not count, with either kind of slash.
  // A trailing dot is kept as the whole extension, and a leading one makes the whole name the
  // extension.
  for (const Case& c : std::initializer_list<Case>{{"report.PDF", ".pdf"},
                                                   {"/a/b/archive.tar.GZ", ".gz"},
                                                   {"/a.dir/file", ""},
                                                   {"C:\\x.dir\\file", ""},
                                                   {"noext", ""},
                                                   {"trailing.", "."},
                                                   {".hidden", ".hidden"},
                                                   {"", ""}}) {
    EXPECT_EQ(fileExtensionOf(QString::fromLatin1(c.path)), QString::fromLatin1(c.extension))
        << c.path;
  }
}

TEST(PercentEncode, KeepsOnlyTheUnreservedBytes) {
  EXPECT_EQ(percentEncode(QStringLiteral("AZaz09-._~")), QStringLiteral("AZaz09-._~"));
  EXPECT_EQ(percentEncode(QStringLiteral("a b+c&d=e/f?")),
            QStringLiteral("a%20b%2Bc%26d%3De%2Ff%3F"));
  // Each character takes one escape per UTF-8 byte: three for each of these two, while ".pdf"
  // passes unchanged.
  EXPECT_EQ(percentEncode(QStringLiteral("报告.pdf")), QStringLiteral("%E6%8A%A5%E5%91%8A.pdf"));
  // One character outside the basic plane is two UTF-16 units but one four-byte UTF-8 sequence, so
  // four escapes come out, not six.
  EXPECT_EQ(percentEncode(QString::fromUtf8("\xF0\x9F\x98\x80")), QStringLiteral("%F0%9F%98%80"));
  EXPECT_EQ(percentEncode(QString()), QString());
}

TEST(ParseFlatJsonObject, AcceptsOnlyFlatStringObjects) {
  using Pairs = FlatMessage;
  struct Case {
    const char* text;
    // Nothing means the text is refused, which differs from the empty map that "{}" gives.
    std::optional<Pairs> parsed;
  };
  // The accepted texts come first; from {"index":3} on, each row breaks the grammar, by a type it
  // lacks, an escape, a raw line break, or a missing or extra character.
  const std::vector<Case> cases = {
      {"{}", Pairs{}},
      {" \t\r\n{ \n} \r\n", Pairs{}},
      {R"({"type":"current","index":"3","total":"12"})",
       Pairs{{"type", "current"}, {"index", "3"}, {"total", "12"}}},
      {R"({ "type" : "pin" , "on" : true })", Pairs{{"type", "pin"}, {"on", "true"}}},
      {R"({"on":false})", Pairs{{"on", "false"}}},
      {R"({"a":"1","a":"2"})", Pairs{{"a", "2"}}},
      {R"({"文":"字"})", Pairs{{"文", "字"}}},
      {R"({"":""})", Pairs{{"", ""}}},
      {R"({"index":3})", std::nullopt},
      {R"({"a":null})", std::nullopt},
      {R"({"a":{"b":"c"}})", std::nullopt},
      {R"({"a":["b"]})", std::nullopt},
      {R"({"a":"say \"hi\""})", std::nullopt},
      {R"({"a":"back\\slash"})", std::nullopt},
      {"{\"a\":\"line\nbreak\"}", std::nullopt},
      {R"({"a":"b")", std::nullopt},
      {R"({"a":"b"} x)", std::nullopt},
      {R"({"a":"b",})", std::nullopt},
      {R"({,})", std::nullopt},
      {R"({"a" "b"})", std::nullopt},
      {R"({"a":truex})", std::nullopt},
      {R"({"a":True})", std::nullopt},
      {R"({a:"b"})", std::nullopt},
      {R"("just a string")", std::nullopt},
      {"[object Object]", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<FlatMessage> expected;
    if (c.parsed) {
      expected.emplace();
      for (const auto& [key, value] : *c.parsed) expected->emplace(key, value);
    }
    // Read as UTF-8, because one row has a key and value outside ASCII.
    EXPECT_EQ(parseFlatJsonObject(QString::fromUtf8(c.text)), expected) << c.text;
  }
}

}  // namespace
}  // namespace norvalet::desktop
