/*
 * Pins the JSON form of the payload types byte for byte, and how Parse and ParseAttachment read it
 * back or refuse it. The builders with every field set feed both a hand-written expected text and
 * a round trip, so an encoder and a decoder that drift together still fail against the text. The
 * table-driven tests build a fresh value for a case and let the case alter it, so cases share no
 * state and can be added or reordered. Refusals are checked by error kind and text, down to the
 * path of the field at fault. The rest covers classification by kind, the candidate filter and the
 * push preview.
 */
#include "core/payload/payload.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/payload/json.h"

namespace norvalet::payload {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A failed encode is reported here with its error text, which is only evaluated on failure. The
// empty string then returned equals no expected JSON, so the caller's comparison fails too and the
// remaining cases of its table still run.
std::string EncodeText(const Payload& p) {
  Result<Bytes> out = p.Encode();
  EXPECT_TRUE(out.has_value()) << out.error().Text();
  return out ? ToString(*out) : std::string();
}

Result<Payload> ParseText(std::string_view json) { return Parse(AsBytes(json)); }

// The values differ from those of the attachment around it, apart from the chunk size, so a mix-up
// between the outer and the nested object shows in the comparison. 2048 bytes fit into one chunk
// of 1048576, hence one chunk.
Thumb FullThumb() {
  return Thumb{.blob_id = "0f0e0d0c0b0a09080706050403020100",
               .key = "a2V5",
               .nonce_prefix = "AAECAw==",
               .sha256 = "c2hh",
               .size = 2048,
               .chunk_size = 1048576,
               .chunks = 1,
               .w = 160,
               .h = 120};
}

// Sets image and voice fields together, so that each optional key appears and its place in the
// order is checked. The counts agree with each other: 5000000 bytes fill four chunks of 1048576
// (4194304) and part of a fifth.
Attachment FullAttachment() {
  return Attachment{.blob_id = "000102030405060708090a0b0c0d0e0f",
                    .key = "S0VZ",
                    .nonce_prefix = "BAUGBw==",
                    .sha256 = "U0hB",
                    .size = 5000000,
                    .chunk_size = 1048576,
                    .chunks = 5,
                    .mime = "image/jpeg",
                    .name = "照片.jpg",
                    .w = 4000,
                    .h = 3000,
                    .dur_ms = 1500,
                    .waveform = "AQID",
                    .thumb = FullThumb()};
}

// Every field set to a value that is written, so the whole key order shows.
Payload FullPayload() {
  Payload p;
  p.t = "text";
  p.v = 1;
  p.avatar = FullAttachment();
  // Only two fields are given, which shows that the other fixed keys of a descriptor are written
  // even when empty or zero, while its mime, name and optionals are left out.
  p.cover = Attachment{.blob_id = "ff", .size = 1};
  p.avatar_cleared = true;
  // Present but false, so the key must still appear; the same holds for active, request_viewed and
  // the zero duration below.
  p.cover_cleared = false;
  p.changed_at = 1700000000000;
  p.b = "你好";
  p.quote = Quote{.mid = "m1", .sender_uid = "u1", .preview = "引用"};
  p.mentions = {"u2", "u3"};
  // The second element is entirely default. It must keep its place in the list as an object with
  // seven empty or zero keys rather than being dropped.
  p.att = {FullAttachment(), Attachment{}};
  p.target = "t1";
  p.up_to = "up";
  p.name = "群名";
  // The largest value of the 32-bit field. It would turn negative if it passed through a signed
  // 32-bit integer on its way to the text.
  p.epoch_id = 4294967295u;
  p.mek = "bWVr";
  p.active = false;
  // The smallest int64. It is spelled as a subtraction because the minus sign is not part of a C++
  // literal, and 9223372036854775808 alone does not fit a signed 64-bit type.
  p.seq = -9223372036854775807 - 1;
  // Needs at least one entry: an empty list is left out on the wire and would come back absent,
  // which would break the round-trip comparison.
  p.viewed_blobs = std::vector<std::string>{"b1"};
  p.request_viewed = false;
  p.call_id = "call";
  p.sdp = "v=0";
  // One candidate with a mid and one without: the key disappears for the second, while the index
  // of the first is written although it is 0.
  p.cands = {CallCandidate{.c = "candidate:1", .mid = "0", .idx = 0},
             CallCandidate{.c = "candidate:2", .idx = 7}};
  p.sdp_type = "offer";
  p.expires_at = 1700000060000;
  p.reason = "hangup";
  p.to_device = "d1";
  p.outcome = "missed";
  p.duration_sec = 0;
  return p;
}

// Expected text for FullAttachment, used both nested inside a payload and as a standalone
// document, which ties the two forms together. A change to the builder or to its thumbnail needs
// the same change here.
constexpr std::string_view kAttachmentJson =
    R"({"blobId":"000102030405060708090a0b0c0d0e0f","key":"S0VZ","noncePrefix":"BAUGBw==",)"
    R"("sha256":"U0hB","size":5000000,"chunkSize":1048576,"chunks":5,"mime":"image/jpeg",)"
    R"("name":"照片.jpg","w":4000,"h":3000,"durMs":1500,"waveform":"AQID",)"
    R"("thumb":{"blobId":"0f0e0d0c0b0a09080706050403020100","key":"a2V5",)"
    R"("noncePrefix":"AAECAw==","sha256":"c2hh","size":2048,"chunkSize":1048576,"chunks":1,)"
    R"("w":160,"h":120}})";

// A plain string comparison, so key order, spacing and escaping count as well as the values.
// Moving a key in the encoder fails here even though the round trip would still pass.
TEST(PayloadEncode, WritesEveryKeyInTableOrder) {
  // Copied into a std::string because the pieces below are joined with +, which does not accept a
  // string_view.
  const std::string att(kAttachmentJson);
  const std::string want =
      R"({"t":"text","v":1,"avatar":)" + att +
      R"(,"cover":{"blobId":"ff","key":"","noncePrefix":"","sha256":"","size":1,)"
      R"("chunkSize":0,"chunks":0},"avatarCleared":true,"coverCleared":false,)"
      R"("changedAt":1700000000000,"b":"你好",)"
      R"("quote":{"mid":"m1","senderUid":"u1","preview":"引用"},"mentions":["u2","u3"],)"
      R"("att":[)" +
      att +
      R"(,{"blobId":"","key":"","noncePrefix":"","sha256":"","size":0,"chunkSize":0,)"
      R"("chunks":0}],"target":"t1","upTo":"up","name":"群名","epochId":4294967295,)"
      R"("mek":"bWVr","active":false,"seq":-9223372036854775808,"viewedBlobs":["b1"],)"
      R"("requestViewed":false,"callId":"call","sdp":"v=0",)"
      R"("cands":[{"c":"candidate:1","mid":"0","idx":0},{"c":"candidate:2","idx":7}],)"
      R"("sdpType":"offer","expiresAt":1700000060000,"reason":"hangup","toDevice":"d1",)"
      R"("outcome":"missed","durationSec":0})";
  EXPECT_EQ(EncodeText(FullPayload()), want);
}

// Equality covers the whole struct, nested objects included, so a field that is written but never
// read back, or read into the wrong member, is caught here.
TEST(PayloadEncode, RoundTripsThroughParse) {
  const Payload p = FullPayload();
  Result<Payload> back = Parse(*p.Encode());
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(*back, p);
}

// What is left out when empty and what is written once present, even as false or 0.
TEST(PayloadEncode, OmitsEmptyAndKeepsPresentOptionals) {
  struct Case {
    const char* name;
    std::function<void(Payload&)> set;
    std::string_view want;
  };
  // Payload's own plain fields vanish at their defaults, but the nested objects follow a different
  // rule: a quote, a candidate or an attachment that is present keeps its fixed keys even when
  // they are empty or zero. An optional inside them is judged by presence, so a width of 0 or an
  // empty mid is written.
  const Case cases[] = {
      {"kind only", [](Payload&) {}, R"({"t":"syncBump"})"},
      {"zero and empty plain fields",
       [](Payload& p) {
         // Assigns the defaults explicitly, since the encoder cannot tell an assigned 0 or empty
         // list from an untouched field.
         p.v = 0;
         p.changed_at = 0;
         p.expires_at = 0;
         p.b = "";
         p.mentions = {};
         p.att = {};
         p.cands = {};
       },
       R"({"t":"syncBump"})"},
      {"avatarCleared false", [](Payload& p) { p.avatar_cleared = false; },
       R"({"t":"syncBump","avatarCleared":false})"},
      {"coverCleared false", [](Payload& p) { p.cover_cleared = false; },
       R"({"t":"syncBump","coverCleared":false})"},
      {"epochId 0", [](Payload& p) { p.epoch_id = 0; }, R"({"t":"syncBump","epochId":0})"},
      {"active false", [](Payload& p) { p.active = false; }, R"({"t":"syncBump","active":false})"},
      {"seq 0", [](Payload& p) { p.seq = 0; }, R"({"t":"syncBump","seq":0})"},
      {"requestViewed false", [](Payload& p) { p.request_viewed = false; },
       R"({"t":"syncBump","requestViewed":false})"},
      {"durationSec 0", [](Payload& p) { p.duration_sec = 0; },
       R"({"t":"syncBump","durationSec":0})"},
      {"viewedBlobs present but empty",
       [](Payload& p) { p.viewed_blobs = std::vector<std::string>{}; }, R"({"t":"syncBump"})"},
      {"empty quote is still written", [](Payload& p) { p.quote = Quote{}; },
       R"({"t":"syncBump","quote":{"mid":"","senderUid":"","preview":""}})"},
      {"candidate with empty mid and without",
       [](Payload& p) {
         // An empty mid and a missing one are different values and must stay distinguishable after
         // encoding.
         p.cands = {CallCandidate{.c = "a", .mid = ""}, CallCandidate{.c = "b"}};
       },
       R"({"t":"syncBump","cands":[{"c":"a","mid":"","idx":0},{"c":"b","idx":0}]})"},
      {"attachment without optionals",
       [](Payload& p) { p.att = {Attachment{.blob_id = "x", .size = 3}}; },
       R"({"t":"syncBump","att":[{"blobId":"x","key":"","noncePrefix":"","sha256":"",)"
       R"("size":3,"chunkSize":0,"chunks":0}]})"},
      {"attachment width 0 given",
       [](Payload& p) { p.att = {Attachment{.w = 0, .h = 0, .dur_ms = 0}}; },
       R"({"t":"syncBump","att":[{"blobId":"","key":"","noncePrefix":"","sha256":"",)"
       R"("size":0,"chunkSize":0,"chunks":0,"w":0,"h":0,"durMs":0}]})"},
      {"thumb without size",
       [](Payload& p) { p.att = {Attachment{.thumb = Thumb{.blob_id = "t"}}}; },
       R"({"t":"syncBump","att":[{"blobId":"","key":"","noncePrefix":"","sha256":"",)"
       R"("size":0,"chunkSize":0,"chunks":0,"thumb":{"blobId":"t","key":"",)"
       R"("noncePrefix":"","sha256":"","size":0,"chunkSize":0,"chunks":0}}]})"},
  };
  for (const Case& c : cases) {
    Payload p;
    // The kind is set before the case runs, because an empty one would make Encode fail and hide
    // what the case is about.
    p.t = "syncBump";
    c.set(p);
    EXPECT_EQ(EncodeText(p), c.want) << c.name;
  }
}

TEST(PayloadEncode, RefusesWhatNoReceiverAccepts) {
  Payload no_kind;
  // Has text but no kind, so the missing kind alone causes the refusal.
  no_kind.b = "hello";
  Result<Bytes> out = no_kind.Encode();
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().Is(kErrEncode));
  // The error matches two kinds at once: the encode failure wraps the missing kind as its cause. A
  // caller may test for either, and the text joins both with a colon.
  EXPECT_TRUE(out.error().Is(kErrMissingKind));
  EXPECT_EQ(out.error().Text(), "payload: 序列化失败: payload: 缺少消息类型 t");

  Payload bad_text;
  bad_text.t = "text";
  // The byte 0xff occurs nowhere in valid UTF-8. The escape stands last in the literal, as hex
  // digits after it would be taken as part of it.
  bad_text.b = "abc\xff";
  out = bad_text.Encode();
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().Is(kErrEncode));
  // Only the prefix is pinned here; the wording that follows it is left open.
  EXPECT_THAT(out.error().Text(), StartsWith("payload: 序列化失败: "));

  Payload bad_nested;
  bad_nested.t = "image";
  // An overlong encoding of U+0000, which strict UTF-8 forbids though each byte looks plausible.
  // It sits two levels down, so the check must reach nested texts and not just those of the
  // payload itself.
  bad_nested.att = {Attachment{.thumb = Thumb{.blob_id = "\xc0\x80"}}};
  out = bad_nested.Encode();
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().Is(kErrEncode));
}

TEST(PayloadParse, ReadsKnownKeysAndIgnoresTheRest) {
  struct Case {
    const char* name;
    std::string_view json;
    std::function<void(Payload&)> want;  // applied to a payload of kind "text"
  };
  // An unknown number such as 123456789012345678901234567890 fits no integer type and is still
  // skipped, as ranges matter only for known fields. Null behaves like a missing key, inside a
  // candidate too, whereas false, 0 and an empty list count as present. With repeated keys the
  // later value replaces the earlier one, even for the kind.
  const Case cases[] = {
      {"kind only", R"({"t":"text"})", [](Payload&) {}},
      {"white space around", " \n{ \"t\" : \"text\" }\t", [](Payload&) {}},
      {"unknown keys of every type",
       R"({"x":1,"t":"text","y":{"a":[1,2.5,null]},"z":"s","w":true,"q":-1e30,)"
       R"("huge":123456789012345678901234567890})",
       [](Payload&) {}},
      {"unknown keys inside nested objects",
       R"({"t":"text","quote":{"mid":"m","extra":[]},"att":[{"blobId":"b","zz":0,)"
       R"("thumb":{"w":1,"more":{}}}],"cands":[{"c":"candidate:x","idx":1,"foo":"bar"}]})",
       [](Payload& p) {
         p.quote = Quote{.mid = "m"};
         // Only the blob ID and the thumbnail's width were sent, so everything else must stay at
         // its default despite the unknown keys beside them.
         p.att = {Attachment{.blob_id = "b", .thumb = Thumb{.w = 1}}};
         p.cands = {CallCandidate{.c = "candidate:x", .idx = 1}};
       }},
      {"null leaves fields empty or absent",
       R"({"t":"text","b":null,"v":null,"quote":null,"epochId":null,"active":null,)"
       R"("viewedBlobs":null,"att":null,"cands":[{"c":"c","mid":null}]})",
       [](Payload& p) { p.cands = {CallCandidate{.c = "c"}}; }},
      {"present false and zero stay present",
       R"({"t":"text","avatarCleared":false,"epochId":0,"seq":0,"durationSec":0,)"
       R"("requestViewed":false,"active":false})",
       [](Payload& p) {
         p.avatar_cleared = false;
         p.epoch_id = 0;
         p.seq = 0;
         p.duration_sec = 0;
         p.request_viewed = false;
         p.active = false;
       }},
      {"empty list stays present", R"({"t":"text","viewedBlobs":[]})",
       [](Payload& p) { p.viewed_blobs = std::vector<std::string>{}; }},
      {"range limits",
       R"({"t":"text","epochId":4294967295,"seq":-9223372036854775808,)"
       R"("v":9223372036854775807,"durationSec":-1})",
       [](Payload& p) {
         p.epoch_id = 4294967295u;
         // Both ends of the int64 range must arrive exactly; a detour through a double would round
         // INT64_MAX up to 2^63.
         p.seq = INT64_MIN;
         p.v = INT64_MAX;
         p.duration_sec = -1;
       }},
      {"the last of repeated keys wins", R"({"t":"recall","b":"one","t":"text","b":"two"})",
       [](Payload& p) { p.b = "two"; }},
      {"escapes decode", R"({"t":"text","b":"\u4f60\"\n\ud83d\ude00"})",
       [](Payload& p) { p.b = "你\"\n😀"; }},
  };
  for (const Case& c : cases) {
    Result<Payload> got = ParseText(c.json);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
    Payload want;
    want.t = "text";
    // The case fills in the expected value, not the input. Comparing whole payloads also catches a
    // field that was set although the JSON did not name it.
    c.want(want);
    EXPECT_EQ(*got, want) << c.name;
  }
}

TEST(PayloadParse, DeepNestingIsHarmless) {
  // A parser that recursed once per bracket could exhaust the stack at this depth and crash
  // instead of returning a result.
  const std::string open(100000, '['), close(100000, ']');
  const std::string unknown = R"({"t":"text","junk":)" + open + close + R"(,"b":"after"})";
  // Under an unknown key the nesting is skipped, and the key after it is still read, which proves
  // that parsing resumed at the right place.
  Result<Payload> got = ParseText(unknown);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->b, "after");

  // Under a known key the same nesting is a type error. For the two lists the outer array is
  // acceptable and its first element, again an array, is refused; for the quote and the text the
  // outer array is already wrong.
  for (std::string_view key : {"mentions", "att", "quote", "b"}) {
    // Doubled braces yield literal ones in fmt, and the three single pairs take the key, the
    // opening and the closing brackets.
    const std::string known =
        fmt::format(R"({{"t":"text","{}":[{}{}],"name":"after"}})", key, open, close);
    got = ParseText(known);
    ASSERT_FALSE(got.has_value()) << key;
    EXPECT_TRUE(got.error().Is(kErrParse)) << key;
  }
}

TEST(PayloadParse, RefusesMalformedBodies) {
  struct Case {
    const char* name;
    std::string_view json;
    std::string_view detail;  // part of the decoder's message, when ours
  };
  // Integer cases sit just past the limits: 4294967296 is 2^32, and 9223372036854775808 is 2^63,
  // which an unsigned 64-bit integer could still hold but the signed field cannot. 1.0 and 1e2 are
  // refused although their values are whole, because the number must be written as an integer.
  // Null is accepted for a field but not as a list element. Paths join members with a dot and
  // elements with a zero-based index, as in att[0].thumb.h.
  const Case cases[] = {
      {"empty input", "", ""},
      {"truncated", R"({"t":"text")", ""},
      {"trailing bytes", R"({"t":"text"} x)", ""},
      {"two documents", R"({"t":"text"}{})", ""},
      {"comment", R"({"t":"text" /* hi */})", ""},
      {"bad UTF-8", "{\"t\":\"text\",\"b\":\"\xff\"}", ""},
      {"array", R"([{"t":"text"}])", "expected an object, found array"},
      {"number", "42", "expected an object, found number 42"},
      {"string", R"("text")", "expected an object, found string"},
      {"kind is a number", R"({"t":5})", R"(field "t": expected a string, found number 5)"},
      {"text is a number", R"({"t":"text","b":5})", R"(field "b")"},
      {"text is a boolean", R"({"t":"text","name":true})", R"(field "name")"},
      {"epochId negative", R"({"t":"text","epochId":-1})", R"(field "epochId")"},
      {"epochId past 32 bits", R"({"t":"text","epochId":4294967296})", R"(field "epochId")"},
      {"epochId as a fraction", R"({"t":"text","epochId":1.0})", R"(field "epochId")"},
      {"epochId as a text", R"({"t":"text","epochId":"1"})", R"(field "epochId")"},
      {"seq past int64", R"({"t":"text","seq":9223372036854775808})", R"(field "seq")"},
      {"seq below int64", R"({"t":"text","seq":-9223372036854775809})", R"(field "seq")"},
      {"v with exponent", R"({"t":"text","v":1e2})", R"(field "v")"},
      {"changedAt past uint64", R"({"t":"text","changedAt":18446744073709551616})",
       R"(field "changedAt")"},
      {"active as a number", R"({"t":"typing","active":1})", R"(field "active")"},
      {"active as a text", R"({"t":"typing","active":"true"})", R"(field "active")"},
      {"mentions not a list", R"({"t":"text","mentions":"u1"})", R"(field "mentions")"},
      {"mention not a text", R"({"t":"text","mentions":["u1",2]})", R"(field "mentions[1]")"},
      {"mention null", R"({"t":"text","mentions":[null]})", R"(field "mentions[0]")"},
      {"viewed blob not a text", R"({"t":"receipt","viewedBlobs":[{}]})",
       R"(field "viewedBlobs[0]")"},
      {"quote not an object", R"({"t":"text","quote":"q"})", R"(field "quote")"},
      {"quote member wrong", R"({"t":"text","quote":{"senderUid":1}})",
       R"(field "quote.senderUid")"},
      {"att an object", R"({"t":"image","att":{}})", R"(field "att")"},
      {"att element not an object", R"({"t":"image","att":[{},5]})", R"(field "att[1]")"},
      {"att size a text", R"({"t":"image","att":[{"size":"10"}]})", R"(field "att[0].size")"},
      {"att size past int64", R"({"t":"image","att":[{"size":9223372036854775808}]})",
       R"(field "att[0].size")"},
      {"att width a fraction", R"({"t":"image","att":[{"w":1.5}]})", R"(field "att[0].w")"},
      {"thumb height a text", R"({"t":"image","att":[{"thumb":{"h":"1"}}]})",
       R"(field "att[0].thumb.h")"},
      {"avatar not an object", R"({"t":"profile","avatar":[]})", R"(field "avatar")"},
      {"cover chunks wrong", R"({"t":"profile","cover":{"chunks":false}})",
       R"(field "cover.chunks")"},
      {"candidate line a number", R"({"t":"callCandidates","cands":[{"c":1}]})",
       R"(field "cands[0].c")"},
      {"candidate mid a number", R"({"t":"callCandidates","cands":[{"c":"c","mid":0}]})",
       R"(field "cands[0].mid")"},
      {"candidate idx a fraction", R"({"t":"callCandidates","cands":[{"idx":0.5}]})",
       R"(field "cands[0].idx")"},
      {"durationSec a text", R"({"t":"callLog","durationSec":"5"})", R"(field "durationSec")"},
  };
  for (const Case& c : cases) {
    Result<Payload> got = ParseText(c.json);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_TRUE(got.error().Is(kErrParse)) << c.name << ": " << got.error().Text();
    // A kind of the wrong type, such as 5, is a malformed body and not a missing kind; callers can
    // tell the two apart.
    EXPECT_FALSE(got.error().Is(kErrMissingKind)) << c.name;
    EXPECT_THAT(got.error().Text(), StartsWith("payload: 解析失败: ")) << c.name;
    // An empty detail is contained in any text, so for the syntax errors, whose wording is not
    // pinned, this line checks nothing further.
    EXPECT_THAT(got.error().Text(), HasSubstr(c.detail)) << c.name;
  }
}

// These bodies are readable JSON that merely lacks a usable kind. A bare null counts among them:
// it is treated like an object without keys, while a number, a string or an array at the top is a
// parse error.
TEST(PayloadParse, RefusesABodyWithoutKind) {
  for (std::string_view json :
       {R"({"t":""})", R"({})", "null", R"({"t":null,"b":"x"})", R"({"b":"only text"})"}) {
    Result<Payload> got = ParseText(json);
    ASSERT_FALSE(got.has_value()) << json;
    EXPECT_TRUE(got.error().Is(kErrMissingKind)) << json;
    EXPECT_FALSE(got.error().Is(kErrParse)) << json;
    // The text stands alone, without the parse prefix, since nothing is wrapped here; Encode
    // reports the same kind inside its own error.
    EXPECT_EQ(got.error().Text(), "payload: 缺少消息类型 t") << json;
  }
}

TEST(PayloadKinds, ClassifyPreviewAndPushKind) {
  struct Case {
    std::string_view kind;
    bool chat;
    bool control;
    std::string_view preview;  // with b = "说明"
    int push;
  };
  // Kinds are matched exactly: "Text" with a capital and "image " with a trailing blank are
  // unknown. An unknown kind is neither chat nor control, yet still previews its text and gets
  // push kind 1. A callInvite is a control message but has a push kind of its own, so PushKind
  // does not follow the chat/control split.
  const Case cases[] = {
      {"text", true, false, "说明", 1},
      {"image", true, false, "[图片]", 2},
      {"file", true, false, "[文件]", 3},
      {"voice", true, false, "[语音]", 4},
      {"callLog", true, false, "[语音通话]", 6},
      {"recall", false, true, "撤回了一条消息", 1},
      {"typing", false, true, "说明", 1},
      {"profile", false, true, "说明", 1},
      {"receipt", false, true, "说明", 1},
      {"syncBump", false, true, "说明", 1},
      {"groupMeta", false, true, "说明", 1},
      {"callInvite", false, true, "说明", 7},
      {"callAnswer", false, true, "说明", 1},
      {"callRinging", false, true, "说明", 1},
      {"callNegotiate", false, true, "说明", 1},
      {"callCandidates", false, true, "说明", 1},
      {"callHangup", false, true, "说明", 1},
      {"momentsKey", false, true, "说明", 1},
      {"momentsKeyRequest", false, true, "说明", 1},
      {"momentsKeyShare", false, true, "说明", 1},
      // Neither chat nor control: the receiver ignores these.
      {"groupNotice", false, false, "说明", 1},
      {"deviceAdded", false, false, "说明", 1},
      {"Text", false, false, "说明", 1},
      {"image ", false, false, "说明", 1},
      {"", false, false, "说明", 1},
  };
  for (const Case& c : cases) {
    Payload p;
    p.t = std::string(c.kind);
    p.b = "说明";
    EXPECT_EQ(IsChatMessage(c.kind), c.chat) << c.kind;
    EXPECT_EQ(p.IsControl(), c.control) << c.kind;
    EXPECT_EQ(p.ListPreview(), c.preview) << c.kind;
    EXPECT_EQ(p.PushKind(), c.push) << c.kind;
  }

  // The preview falls back to the text alone. A new group name does not show up in it, so the
  // result is empty.
  Payload meta;
  meta.t = "groupMeta";
  meta.name = "新群名";
  EXPECT_EQ(meta.ListPreview(), "");
}

TEST(PayloadKinds, AttachmentViewSync) {
  struct Case {
    const char* name;
    std::string_view json;
    bool want;
  };
  // Presence decides, not the value: an empty list and a request set to false both count. The
  // inputs go through Parse because it is what separates an empty list from a null one. The kind
  // is checked too, so the same keys on a text message mean nothing.
  const Case cases[] = {
      {"viewed blobs", R"({"t":"receipt","viewedBlobs":["b1"]})", true},
      {"empty viewed blobs", R"({"t":"receipt","viewedBlobs":[]})", true},
      {"snapshot request", R"({"t":"receipt","requestViewed":true})", true},
      {"snapshot request false", R"({"t":"receipt","requestViewed":false})", true},
      {"neither", R"({"t":"receipt","upTo":"x"})", false},
      {"null list", R"({"t":"receipt","viewedBlobs":null})", false},
      {"other kind", R"({"t":"text","viewedBlobs":["b1"],"requestViewed":true})", false},
  };
  for (const Case& c : cases) {
    Result<Payload> p = ParseText(c.json);
    ASSERT_TRUE(p.has_value()) << c.name << ": " << p.error().Text();
    EXPECT_EQ(p->IsAttachmentViewSync(), c.want) << c.name;
  }
}

TEST(CallCandidates, FiltersEachRule) {
  // Passes every rule, so a case that alters one property is judged by that property alone.
  const CallCandidate good{
      .c = "candidate:1 1 udp 2122260223 192.0.2.1 54400 typ host", .mid = "0", .idx = 0};
  struct Case {
    const char* name;
    std::function<void(CallCandidate&)> change;
    bool kept;
  };
  // The length limit is inclusive and counts the prefix: "candidate:" has 10 bytes, so 502 more
  // make 512 and are kept, while 503 make 513 and are dropped. The mid may have up to 16 bytes and
  // the index runs from 0 to 7. Line breaks are refused anywhere in the line, in the middle as
  // well as at the end.
  const Case cases[] = {
      {"valid", [](CallCandidate&) {}, true},
      {"no mid", [](CallCandidate& c) { c.mid.reset(); }, true},
      {"empty mid", [](CallCandidate& c) { c.mid = ""; }, true},
      {"mid of 16 bytes", [](CallCandidate& c) { c.mid = std::string(16, 'm'); }, true},
      {"mid of 17 bytes", [](CallCandidate& c) { c.mid = std::string(17, 'm'); }, false},
      {"idx 7", [](CallCandidate& c) { c.idx = 7; }, true},
      {"idx 8", [](CallCandidate& c) { c.idx = 8; }, false},
      {"idx -1", [](CallCandidate& c) { c.idx = -1; }, false},
      {"idx far out", [](CallCandidate& c) { c.idx = INT64_MIN; }, false},
      {"bare prefix", [](CallCandidate& c) { c.c = "candidate:"; }, true},
      {"512 bytes", [](CallCandidate& c) { c.c = "candidate:" + std::string(502, 'x'); }, true},
      {"513 bytes", [](CallCandidate& c) { c.c = "candidate:" + std::string(503, 'x'); }, false},
      {"empty line", [](CallCandidate& c) { c.c = ""; }, false},
      {"capital C", [](CallCandidate& c) { c.c[0] = 'C'; }, false},
      {"a= prefix", [](CallCandidate& c) { c.c = "a=" + c.c; }, false},
      {"leading blank", [](CallCandidate& c) { c.c = " " + c.c; }, false},
      {"ends in line feed", [](CallCandidate& c) { c.c += "\n"; }, false},
      {"carriage return inside", [](CallCandidate& c) { c.c.insert(12, "\r"); }, false},
      {"line feed inside", [](CallCandidate& c) { c.c.insert(12, "\n"); }, false},
  };
  for (const Case& c : cases) {
    CallCandidate cand = good;
    c.change(cand);
    const std::vector<CallCandidate> kept = ValidCallCandidates({cand});
    if (c.kept) {
      // Compared with the altered candidate itself: one that passes must come back untouched, not
      // trimmed or normalised.
      EXPECT_EQ(kept, std::vector<CallCandidate>{cand}) << c.name;
    } else {
      EXPECT_TRUE(kept.empty()) << c.name;
    }
  }
}

TEST(CallCandidates, KeepsOrderAndCapsTheList) {
  std::vector<CallCandidate> twenty;
  for (int i = 0; i < 20; ++i) {
    // The remainder keeps the index within 0 to 7, for example 3 for i = 19, so only the length of
    // the list is under test.
    twenty.push_back(CallCandidate{.c = "candidate:" + std::to_string(i), .idx = i % 8});
  }
  EXPECT_EQ(ValidCallCandidates(twenty), twenty);

  std::vector<CallCandidate> twenty_one = twenty;
  // One entry over the limit empties the result, although each entry is valid on its own; the list
  // is not cut down to 20. The repeated entry counts like any other.
  twenty_one.push_back(twenty.front());
  EXPECT_TRUE(ValidCallCandidates(twenty_one).empty());

  EXPECT_TRUE(ValidCallCandidates({}).empty());

  // The two bad entries fail for different reasons, a missing prefix and an index of 9. The good
  // ones are deliberately out of numeric order, so a filter that sorted them would be noticed.
  std::vector<CallCandidate> mixed = {twenty[0], CallCandidate{.c = "bad"}, twenty[2],
                                      CallCandidate{.c = "candidate:9", .idx = 9}, twenty[1]};
  EXPECT_EQ(ValidCallCandidates(mixed),
            (std::vector<CallCandidate>{twenty[0], twenty[2], twenty[1]}));
}

TEST(PushPayloadEncode, KeyOrderAndOmissions) {
  struct Case {
    PushPayload push;
    std::string_view want;
  };
  // Only g and b are dropped when empty. The other four keys are written even when empty or 0, as
  // the default value shows, unlike the plain fields of a Payload.
  const Case cases[] = {
      {PushPayload{.s = "alice", .g = "g", .b = "[图片]", .c = "c1", .m = "m1", .k = 2},
       R"({"s":"alice","g":"g","b":"[图片]","c":"c1","m":"m1","k":2})"},
      {PushPayload{.s = "alice", .c = "c1", .m = "m1", .k = 1},
       R"({"s":"alice","c":"c1","m":"m1","k":1})"},
      {PushPayload{}, R"({"s":"","c":"","m":"","k":0})"},
  };
  for (const Case& c : cases) {
    Result<Bytes> out = c.push.Encode();
    ASSERT_TRUE(out.has_value()) << out.error().Text();
    EXPECT_EQ(ToString(*out), c.want);
  }

  // The first two bytes of a three-byte UTF-8 sequence, as left by cutting a name at a byte
  // position. Encoding refuses it instead of replacing or dropping the fragment.
  Result<Bytes> bad = PushPayload{.s = "\xe4\xbd", .k = 1}.Encode();
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Is(kErrPushEncode));
  EXPECT_THAT(bad.error().Text(), StartsWith("payload: 推送预览序列化失败: "));
}

TEST(AttachmentJson, StandsAloneAndNests) {
  const Attachment att = FullAttachment();
  Result<Bytes> out = att.Encode();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(ToString(*out), kAttachmentJson);

  Result<Attachment> back = ParseAttachment(*out);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(*back, att);

  // A record of another component that carries a descriptor inside its own object.
  Json outer = Json::object();
  outer["v"] = 1;
  // The descriptor goes in as a JSON value, not as encoded text, so it becomes a nested object and
  // can be read back from the element directly.
  outer["avatar"] = ToJson(att);
  Result<Attachment> nested = AttachmentFromJson(outer["avatar"]);
  ASSERT_TRUE(nested.has_value());
  EXPECT_EQ(*nested, att);

  // The default nlohmann::json type sorts its keys by name, so this object arrives in another
  // order than the one written. Reading must look keys up by name and accept this type as well.
  Result<Attachment> unordered = AttachmentFromJson(nlohmann::json::parse(ToString(*out)));
  ASSERT_TRUE(unordered.has_value());
  EXPECT_EQ(*unordered, att);

  Result<Attachment> wrong = AttachmentFromJson(Json::parse(R"({"chunks":"5"})"));
  ASSERT_FALSE(wrong.has_value());
  // The message is bare, without a parse prefix, and the path starts at the descriptor. A caller
  // holding it in a larger record can thus add its own context.
  EXPECT_EQ(wrong.error().Text(),
            R"(field "chunks": expected a signed 64-bit integer, found string)");

  // A null document is refused here, unlike in Parse, where it ends as a missing kind: a
  // descriptor has no required key whose absence would reveal it.
  for (std::string_view json : {"", "null", "[]", R"({"w":-1.5})", R"({"name":1})"}) {
    Result<Attachment> bad = ParseAttachment(AsBytes(json));
    ASSERT_FALSE(bad.has_value()) << json;
    EXPECT_TRUE(bad.error().Is(kErrParse)) << json;
  }
}

}  // namespace
}  // namespace norvalet::payload
