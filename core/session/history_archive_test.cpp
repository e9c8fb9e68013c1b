/*
 * Checks the archive's metadata line, the JSON object that carries a sealed blob's location and
 * key, and the private folders kept under a cache directory. The metadata and reference tests work
 * in memory and compare exact text, so a change of key order, number format or error wording fails
 * here. The folder test works on a real temporary directory, because modes, links and recursive
 * removal need a file system. It makes folders through the same function the code uses, adds
 * decoys by hand, then looks at what a cleanup leaves.
 */
#include "core/session/history_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/base/codec.h"
#include "core/e2ee/blob_file.h"
#include "core/session/history_folders.h"
#include "core/session/history_test_util.h"
#include "testing/support/temp_dir.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;

// Outer keys come in ascending byte order, while the counts keep the order of the fields. Each
// count has its own value, so two swapped fields would show up. The closing newline is part of the
// line.
TEST(HistoryMetaTest, TheLineIsExactlyTheseBytes) {
  const HistoryStats counts{.messages = 1,
                            .conversations = 2,
                            .contacts = 3,
                            .group_ops = 4,
                            .attachments = 5,
                            .favorites = 6,
                            .skipped_lines = 0};
  EXPECT_EQ(HistoryMetaLine(counts, 1'700'000'000'123),
            "{\"compression\":\"raw-deflate\",\"counts\":{\"messages\":1,\"conversations\":2,"
            "\"contacts\":3,\"groupOps\":4,\"attachments\":5,\"favorites\":6,\"skippedLines\":0},"
            "\"exportedAt\":1700000000123,\"t\":\"meta\",\"v\":1}\n");
  // An export time of 0 is accepted, and so is the line with its newline still attached.
  EXPECT_TRUE(ValidateHistoryMeta(AsBytes(HistoryMetaLine(counts, 0))).has_value());
}

// Each case pins which check answers. Null and missing counts are reported by name, but a count of
// the wrong type, such as the string "0", makes the whole header invalid, even though that case
// lacks the other counts too. Where conversations is -1 and contacts is null, conversations is
// named, since it comes first. A compression name is quoted and escaped again inside its message.
TEST(HistoryMetaTest, ValidationNamesTheFirstFault) {
  const std::string counts =
      R"("counts":{"messages":0,"conversations":0,"contacts":0,"groupOps":0,"attachments":0,"favorites":0,"skippedLines":0})";
  struct Case {
    std::string line;
    std::string error;  // empty: valid
  } cases[] = {
      {R"({"t":"meta","v":1,"exportedAt":5,"compression":"raw-deflate",)" + counts + "}\n", ""},
      {R"({"t":"meta","v":2,"exportedAt":5,"compression":"raw-deflate",)" + counts + "}",
       "不支持的历史包版本: 2"},
      {R"({"t":"meta","v":1,"compression":"raw-deflate",)" + counts + "}", "历史包头部无效"},
      {R"({"t":"meta","v":1,"exportedAt":null,"compression":"raw-deflate",)" + counts + "}",
       "历史包头部无效"},
      {R"({"t":"row","v":1,"exportedAt":5,"compression":"raw-deflate",)" + counts + "}",
       "历史包头部无效"},
      {R"({"t":"meta","v":"1","exportedAt":5,"compression":"raw-deflate",)" + counts + "}",
       "历史包头部无效"},
      {"not json", "历史包头部无效"},
      {"[1]", "历史包头部无效"},
      {R"({"t":"meta","v":1,"exportedAt":5,"compression":"gz\"ip",)" + counts + "}",
       R"(不支持的历史包压缩格式: "gz\"ip")"},
      {R"({"t":"meta","v":1,"exportedAt":5,"compression":"raw-deflate","counts":{"messages":0,"conversations":0,"contacts":0,"groupOps":0,"attachments":0,"favorites":0}})",
       "历史包计数无效: skippedLines"},
      {R"({"t":"meta","v":1,"exportedAt":5,"compression":"raw-deflate","counts":{"messages":0,"conversations":-1,"contacts":null,"groupOps":0,"attachments":0,"favorites":0,"skippedLines":0}})",
       "历史包计数无效: conversations"},
      {R"({"t":"meta","v":1,"exportedAt":5,"compression":"raw-deflate","counts":{"messages":null,"conversations":0,"contacts":0,"groupOps":0,"attachments":0,"favorites":0,"skippedLines":0}})",
       "历史包计数无效: messages"},
      {R"({"t":"meta","v":1,"exportedAt":5,"compression":"raw-deflate","counts":{"messages":"0"}})",
       "历史包头部无效"},
  };
  for (const Case& c : cases) {
    // Names the failing line in the output, since all cases share the same expectations.
    SCOPED_TRACE(c.line);
    Status st = ValidateHistoryMeta(AsBytes(c.line));
    if (c.error.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().Text();
    } else {
      // Stops here on an unexpected success, as reading the error below needs a failed status.
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().Text(), c.error);
    }
  }
}

// The blob id travels as hex and the other byte fields as padded base64. Keys are expected in the
// order written here, not sorted: blobId, key, noncePrefix, sha256, chunkSize, chunks. The bytes
// 1, 2, 3, 4 give AQIDBA==, and 1 << 20 gives 1048576.
TEST(LinkHistoryRefTest, WritesAndReadsThePayloadObject) {
  e2ee::SealedBlob sealed;
  sealed.BlobID = history_testing::Id(0xAB);
  sealed.Key = SecretBytes(Bytes(32, 1));
  sealed.NoncePrefix = {1, 2, 3, 4};
  sealed.SHA256.fill(7);
  sealed.ChunkSize = 1 << 20;
  sealed.Chunks = 3;
  const LinkHistoryRef ref = HistoryRefOf(sealed);
  const std::string json = HistoryRefJson(ref).dump();
  EXPECT_EQ(json, "{\"blobId\":\"" + HexEncode(sealed.BlobID) + "\",\"key\":\"" +
                      Base64Encode(Bytes(32, 1)) + "\",\"noncePrefix\":\"AQIDBA==\",\"sha256\":\"" +
                      Base64Encode(sealed.SHA256) + "\",\"chunkSize\":1048576,\"chunks\":3}");
  // Parses the dumped text rather than the object in memory, so the round trip covers the form
  // that is sent.
  auto back = ParseHistoryRef(nlohmann::json::parse(json));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->blob_id, ref.blob_id);
  EXPECT_EQ(back->key, ref.key);
  EXPECT_EQ(back->nonce_prefix, ref.nonce_prefix);
  EXPECT_EQ(back->sha256, ref.sha256);
  EXPECT_EQ(back->chunk_size, ref.chunk_size);
  EXPECT_EQ(back->chunks, ref.chunks);

  // Missing and null keys read as empty; other keys are ignored; a wrong type is refused.
  auto sparse = ParseHistoryRef(nlohmann::json::parse(R"({"key":null,"extra":1})"));
  ASSERT_TRUE(sparse.has_value());
  EXPECT_TRUE(sparse->key.empty());
  EXPECT_EQ(sparse->chunks, 0);
  // Numbers must be whole and fit: 18446744073709551615 is 2^64 - 1, beyond a signed 64-bit
  // integer. The last entry is valid JSON but not an object.
  for (const char* bad : {R"({"chunks":"3"})", R"({"chunkSize":1.5})", R"({"blobId":7})",
                          R"({"chunks":18446744073709551615})", "[]"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseHistoryRef(nlohmann::json::parse(bad)).has_value());
  }
}

// The text AQIDBA decodes to the four wanted bytes and is refused just for its missing padding.
// The 31-byte entry is well-formed base64 of the wrong length. Both get the same message, which
// names the field and the length asked for.
TEST(LinkHistoryRefTest, KeysMustBePaddedBase64OfTheirLength) {
  EXPECT_TRUE(DecodeLinkKey(Base64Encode(Bytes(32, 5)), 32, "history.key").has_value());
  for (const std::string& bad :
       {Base64Encode(Bytes(31, 5)), std::string("AQIDBA"), std::string("!!!!"), std::string()}) {
    SCOPED_TRACE(bad);
    auto r = DecodeLinkKey(bad, 4, "history.noncePrefix");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "授权材料里的 history.noncePrefix 不是 4 字节的合法 base64");
  }
}

// What a crash left under cache goes at the next start; a link planted there is removed itself,
// never followed, and other entries stay.
TEST(HistoryFoldersTest, StaleFoldersGoWithoutFollowingLinks) {
  testsupport::TempDir root("norvalet-history-folders");
  const fs::path cache = root / "cache";
  const fs::path outside = root / "outside";
  fs::create_directories(outside);
  history_testing::WriteFile(outside / "keep.txt", "keep");

  // The cache directory does not exist yet, so this call has to create it along with the folder
  // inside.
  auto made = MakeHistoryFolder(cache, kHistoryDownloadFolderPrefix);
  ASSERT_TRUE(made.has_value()) << made.error().Text();
  EXPECT_EQ(made->parent_path(), cache);
  EXPECT_TRUE(made->filename().string().starts_with("history-download-"));
  struct stat st {};
  ASSERT_EQ(::stat(made->c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, which must be exactly owner-only
  // for the folder and, below, for the cache itself.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  history_testing::WriteFile(*made / "plain.archive", "history");
  fs::create_directories(*made / "nested");
  // This link sits two levels down, so a removal that followed links while descending would delete
  // keep.txt outside the cache.
  fs::create_directory_symlink(outside, *made / "nested" / "escape");

  auto link_side = MakeHistoryFolder(cache, kLinkHistoryFolderPrefix);
  ASSERT_TRUE(link_side.has_value());
  history_testing::WriteFile(*link_side / "archive", "history");
  // The planted link carries the name of a stale folder but points outside: the link has to go and
  // its target has to stay.
  fs::create_directory_symlink(outside, cache / "link-history-planted");
  history_testing::WriteFile(cache / "norvalet-attachment-0011", "other");
  fs::create_directories(cache / "history-other");

  ASSERT_TRUE(RemoveStaleHistoryFolders(cache).has_value());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(cache)) left.push_back(e.path().filename());
  // Directory iteration has no defined order, so the names are sorted before comparing. The name
  // history-other shares just its first word with the download prefix and must survive.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"history-other", "norvalet-attachment-0011"}));
  EXPECT_EQ(history_testing::ReadFile(outside / "keep.txt"), "keep");

  // Nothing to do is no failure.
  EXPECT_TRUE(RemoveStaleHistoryFolders(root / "missing").has_value());
  // Here even the parent directory is absent, and removal still succeeds.
  EXPECT_TRUE(RemoveHistoryFolder(root / "missing" / "history-download-x").has_value());
}

}  // namespace
}  // namespace norvalet::session
