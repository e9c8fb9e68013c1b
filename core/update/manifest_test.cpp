/*
 * Drives Verify with envelopes signed by a test key, changing one thing per case and comparing the
 * exact error text, so a changed message or order of checks shows up here. A case with an empty
 * error text has to pass. What a signed envelope cannot show, along with Mandatory, the key table
 * and the Ed25519 wrapper, is tested by direct calls.
 */
#include "core/update/manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/base/codec.h"
#include "core/update/errors.h"
#include "core/update/update_test_util.h"

namespace norvalet::update {
namespace {

using testing::ManifestFor;
using testing::OJson;
using testing::Signer;

// n counts units, not bytes: 11 units of a 3-byte character give 33 bytes.
std::string Rep(size_t n, std::string_view unit) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

struct FieldCase {
  std::string name;
  // Edits a manifest that is otherwise valid, before it is signed.
  std::function<void(OJson&)> change;
  std::string error;  // empty: valid
};

TEST(ManifestTest, FieldRulesAtTheirEdges) {
  const Signer signer;
  // The base manifest has build 20, so a minBuild of 20 is the highest that passes and 21 fails.
  // The version limit counts bytes, hence 11 * 3 = 33 is over 32, while the notes limit counts
  // code points, hence 4000 three-byte characters pass. 536870912 is 512 * 1024 * 1024, the
  // largest size accepted.
  const std::vector<FieldCase> cases = {
      {"valid", [](OJson&) {}, ""},
      {"no format", [](OJson& m) { m.erase("format"); }, "不支持的清单格式 0"},
      {"format 2", [](OJson& m) { m["format"] = 2; }, "不支持的清单格式 2"},
      {"other product", [](OJson& m) { m["product"] = "Norvalet"; }, "产品不符"},
      {"capitalised platform", [](OJson& m) { m["platform"] = "Linux"; }, "平台不符：Linux"},
      {"windows package", [](OJson& m) { m["platform"] = "windows"; }, "平台不符：windows"},
      {"build 0", [](OJson& m) { m["build"] = 0; }, "构建号不合法"},
      {"minBuild negative", [](OJson& m) { m["minBuild"] = -1; }, "构建号不合法"},
      {"build below minBuild", [](OJson& m) { m["minBuild"] = 21; }, "构建号不合法"},
      {"build equal to minBuild", [](OJson& m) { m["minBuild"] = 20; }, ""},
      {"version empty", [](OJson& m) { m["version"] = ""; }, "版本号不合法"},
      {"version 32 bytes", [](OJson& m) { m["version"] = std::string(32, '1'); }, ""},
      {"version 33 bytes", [](OJson& m) { m["version"] = std::string(33, '1'); }, "版本号不合法"},
      {"version 11 characters of 33 bytes", [](OJson& m) { m["version"] = Rep(11, "版"); },
       "版本号不合法"},
      {"file with leading dot", [](OJson& m) { m["file"] = ".pkg.zip"; }, "文件名不合法"},
      {"file with slash", [](OJson& m) { m["file"] = "a/b.zip"; }, "文件名不合法"},
      {"file with backslash", [](OJson& m) { m["file"] = "a\\b.zip"; }, "文件名不合法"},
      {"file of 128 characters", [](OJson& m) { m["file"] = std::string(128, 'a'); }, ""},
      {"file of 129 characters", [](OJson& m) { m["file"] = std::string(129, 'a'); },
       "文件名不合法"},
      {"file _pkg-1.2.zip", [](OJson& m) { m["file"] = "_pkg-1.2.zip"; }, ""},
      {"size 0", [](OJson& m) { m["size"] = 0; }, "安装包大小不合法"},
      {"size 512 MiB", [](OJson& m) { m["size"] = 536870912; }, ""},
      {"size 512 MiB and one", [](OJson& m) { m["size"] = 536870913; }, "安装包大小不合法"},
      {"upper-case sha256",
       [](OJson& m) {
         // The digest keeps its value, so only its spelling can cause the refusal.
         std::string s = m["sha256"];
         for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         m["sha256"] = s;
       },
       "sha256 不合法"},
      {"short sha256", [](OJson& m) { m["sha256"] = std::string(63, 'a'); }, "sha256 不合法"},
      {"4000 code points of notes", [](OJson& m) { m["notes"] = Rep(4000, "说"); }, ""},
      {"4001 code points of notes", [](OJson& m) { m["notes"] = Rep(4001, "a"); },
       "更新说明过长"},
      {"published with fraction and offset",
       [](OJson& m) { m["publishedAt"] = "2024-05-01T12:00:00.5+08:00"; }, ""},
      {"published without T or offset",
       [](OJson& m) { m["publishedAt"] = "2024-05-01 12:00:00"; }, "发布时间不合法"},
      {"published without offset", [](OJson& m) { m["publishedAt"] = "2024-05-01T12:00:00"; },
       "发布时间不合法"},
      {"published on 30 February", [](OJson& m) { m["publishedAt"] = "2024-02-30T12:00:00Z"; },
       "发布时间不合法"},
      {"format as text", [](OJson& m) { m["format"] = "1"; }, "payload 不是合法 JSON"},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so no change carries over to the next.
    OJson m = ManifestFor("package");
    c.change(m);
    // Signing comes after the change; the signature therefore matches, and a refusal has to come
    // from parsing the payload or from the field rules.
    auto got = Verify(AsBytes(signer.Envelope(m)), "linux", signer.Table());
    if (c.error.empty()) {
      // ASSERT rather than EXPECT, since the next line reads the value and there is none after an
      // error.
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(got->build, 20);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().Is(kErrInvalidUpdate));
      // The fixed beginning is what Invalid puts before the reason it is given.
      EXPECT_EQ(got.error().Text(), "更新包校验失败：" + c.error);
    }
  }
}

TEST(ManifestTest, NotesWithAnInvalidByteAreRefused) {
  // JSON cannot carry the byte, so the rule is checked on the record itself.
  Manifest manifest;
  // The fields are filled so that the record passes; min_build stays at its default of 0.
  manifest.format = 1;
  manifest.product = "norvalet";
  manifest.platform = "linux";
  manifest.version = "1";
  manifest.build = 2;
  manifest.file = "p.zip";
  manifest.size = 1;
  manifest.sha256 = std::string(64, 'a');
  manifest.published_at = "2024-05-01T12:00:00Z";
  // Passing here first shows that the notes set below are the sole cause of the later failure.
  EXPECT_TRUE(manifest.Validate("linux").has_value());
  // The byte 0xff never occurs in UTF-8, so there is no code point count, and three bytes of notes
  // get the message for text that is too long.
  manifest.notes = "ok\xff";
  auto st = manifest.Validate("linux");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "更新包校验失败：更新说明过长");
}

TEST(ManifestTest, EnvelopeChecksInOrder) {
  const Signer signer;
  // Signs properly, but under an identifier that the table passed to Verify does not hold.
  const Signer stranger("other1");
  const std::string good = signer.Envelope(ManifestFor("package"));
  struct Case {
    std::string name;
    std::string body;
    std::string error;
  };
  // A body padded with blanks to an exact size still parses.
  auto padded = [&](size_t size) { return good + std::string(size - good.size(), ' '); };
  // All three fields are wrong at once; the expected text shows that the key lookup comes first.
  const OJson unknown_malformed{{"payload", "%%%"}, {"signature", "!!"}, {"keyId", "zz9"}};
  OJson bad_payload = OJson::parse(good);
  bad_payload["payload"] = "not base64!";
  OJson short_sig = OJson::parse(good);
  // 63 bytes still make valid Base64, so the failure comes from the length test and not from the
  // decoding.
  short_sig["signature"] = Base64Encode(Bytes(63, 1));
  // Signed as it stands, so it passes the signature check and fails only when the payload is
  // parsed.
  OJson not_json_payload = OJson::parse(signer.EnvelopeOf("[1,2"));
  // 65536 is kMaxManifestBody itself and passes; one more blank is refused before any parsing.
  const std::vector<Case> cases = {
      {"65536 bytes", padded(65536), ""},
      {"65537 bytes", padded(65537), "清单过大"},
      {"not JSON", "{", "清单不是合法 JSON"},
      {"an array", "[]", "清单不是合法 JSON"},
      {"unknown key before malformed fields", unknown_malformed.dump(), "不认识的签名密钥 zz9"},
      {"key of another table", stranger.Envelope(ManifestFor("package")),
       "不认识的签名密钥 other1"},
      {"payload not base64", bad_payload.dump(), "payload 不是合法 base64"},
      {"signature of 63 bytes", short_sig.dump(), "签名格式不对"},
      {"signature without the prefix", signer.EnvelopeOf(ManifestFor("package").dump(), false),
       "签名不匹配"},
      {"payload not JSON", not_json_payload.dump(), "payload 不是合法 JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Verify(AsBytes(c.body), "linux", signer.Table());
    if (c.error.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().Text();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), "更新包校验失败：" + c.error);
    }
  }
}

TEST(ManifestTest, MandatoryOnlyBelowAPositiveMinimum) {
  Manifest m;
  m.build = 20;
  // A minimum of 0 sets no requirement, so even build 1 may keep running.
  m.min_build = 0;
  EXPECT_FALSE(m.Mandatory(1));
  m.min_build = 19;
  // The comparison is strict: 18 is below 19 and must update, 19 itself need not.
  EXPECT_TRUE(m.Mandatory(18));
  EXPECT_FALSE(m.Mandatory(19));
}

TEST(ManifestTest, TheBuiltInTableHoldsOnlyThePlaceholderKey) {
  // This call also puts the build's own values through MakeKeyTable; malformed ones would abort
  // the test program here.
  const KeyTable& keys = BuiltinKeys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys.begin()->first.size(), kKeyIdSize);
  // An identifier of 5 characters instead of 6, then a key text of 4 characters instead of 44.
  EXPECT_FALSE(MakeKeyTable("short", std::string(44, 'A')).has_value());
  EXPECT_FALSE(MakeKeyTable("abcdef", "AAAA").has_value());
}

// RFC 8032 section 7.1, tests 1 to 3, through the wrapper that Verify uses.
TEST(ManifestTest, Rfc8032VectorsVerify) {
  // All three are hex text; "af82" stands for a message of two bytes.
  struct Vector {
    std::string pub, msg, sig;
  };
  const std::vector<Vector> vectors = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
       "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
       "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
       "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const Vector& v : vectors) {
    auto pub = HexDecode(v.pub);
    auto msg = HexDecode(v.msg);
    auto sig = HexDecode(v.sig);
    // The dereferences below need all three values; the empty message of the first vector has to
    // decode as well, to zero bytes.
    ASSERT_TRUE(pub && msg && sig);
    EXPECT_TRUE(crypto::Ed25519Verify(*pub, *msg, *sig)) << v.pub;
    Bytes flipped = *sig;
    // A single changed bit must break the match: the first signature begins with e5, which becomes
    // e4.
    flipped[0] ^= 1;
    EXPECT_FALSE(crypto::Ed25519Verify(*pub, *msg, flipped));
  }
}

}  // namespace
}  // namespace norvalet::update
