/*
 * Runs the favorites operations against the store that StoreTest provides and checks both the
 * returned values and the stored text. The fixture's helpers save and load favorites through the
 * public methods, while Exec and QueryText go to the tables with raw SQL, to plant values the
 * methods would not write and to see the exact stored form. Most cases give each row its own
 * creation time, because lists and searches are ordered by it. The last two tests check the text
 * helpers without a store.
 */
#include "core/store/favorites.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/store/store_test_util.h"

namespace norvalet::store {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::StoreTest;
using testing::TestID;

// The two variants differ only in the thumbnail, so a test can build the expected stored form by
// asking for the other one. The 2048 bytes fit into one chunk of 1048576, which agrees with chunks
// = 1.
payload::Attachment Descriptor(const ID16& blob, bool with_thumb) {
  payload::Attachment a;
  a.blob_id = HexEncode(blob);
  a.key = Base64Encode(Bytes(32, 1));
  a.nonce_prefix = Base64Encode(Bytes{1, 2, 3, 4});
  a.sha256 = Base64Encode(Bytes(32, 2));
  a.size = 2048;
  a.chunk_size = 1048576;
  a.chunks = 1;
  a.mime = "image/png";
  a.name = "cat.png";
  a.w = 640;
  a.h = 480;
  if (with_thumb) {
    payload::Thumb t;
    t.blob_id = HexEncode(TestID(15));
    t.key = a.key;
    t.nonce_prefix = a.nonce_prefix;
    t.sha256 = a.sha256;
    t.size = 100;
    t.chunk_size = 1048576;
    t.chunks = 1;
    a.thumb = t;
  }
  return a;
}

class FavoritesTest : public StoreTest {
 protected:
  // An ASSERT that fails in here returns from the helper only; the calling test goes on, marked as
  // failed.
  template <class... A>
  void Exec(std::string_view sql, const A&... args) {
    auto lease = store().AcquireWriter(ctx_);
    ASSERT_TRUE(lease.has_value()) << lease.error().Text();
    auto st = (*lease)->Exec(sql, args...);
    ASSERT_TRUE(st.has_value()) << sql << ": " << st.error().Text();
  }

  // Uses EXPECT because ASSERT needs a function returning void. SQL NULL comes back as the text
  // "NULL", so a test can tell it from an empty string.
  std::string QueryText(std::string_view sql) {
    auto lease = store().AcquireWriter(ctx_);
    EXPECT_TRUE(lease.has_value());
    if (!lease) return "";
    auto v = (*lease)->QueryText(sql);
    EXPECT_TRUE(v.has_value()) << v.error().Text();
    return v.value_or(std::nullopt).value_or("NULL");
  }

  void Add(const Favorite& f) {
    auto st = store().favorites().AddFavorite(ctx_, f);
    ASSERT_TRUE(st.has_value()) << st.error().Text();
  }

  std::optional<Favorite> Get(const ID16& id) {
    auto f = store().favorites().Favorite(ctx_, id);
    EXPECT_TRUE(f.has_value()) << f.error().Text();
    // A failed read is reported by the line above and then looks like a missing row, so callers
    // need only check for a value.
    return f.value_or(std::nullopt);
  }

  // n favorites titled "match <i>", created at i, kinds alternating image and text.
  void AddMany(int n) {
    // Inserts directly, all in one transaction, as the callers ask for up to 1001 rows.
    auto st = store().WriteTransaction(ctx_, [&](SqlConnection& conn) -> Status {
      for (int i = 0; i < n; ++i) {
        ID16 id{};
        id[0] = 0xee;
        // Spreads i over the last two bytes, because one byte would repeat after 256 rows: i =
        // 1000 gives 3 and 232.
        id[14] = static_cast<uint8_t>(i >> 8);
        id[15] = static_cast<uint8_t>(i);
        RETURN_IF_ERROR(
            conn.Exec("INSERT INTO favorite (favID, kind, title, tags, createdAt, "
                      "updatedAt) VALUES (?, ?, ?, '[]', ?, ?)",
                      id, std::string(i % 2 ? "text" : "image"), "match " + std::to_string(i),
                      int64_t{i}, int64_t{i}));
      }
      return Ok();
    });
    ASSERT_TRUE(st.has_value()) << st.error().Text();
  }

  // An error is recorded as a failure before the empty list is returned, so a test expecting no
  // titles cannot pass because of a failed query.
  static std::vector<std::string> Titles(const Result<std::vector<Favorite>>& r) {
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    std::vector<std::string> out;
    if (r) {
      for (const Favorite& f : *r) out.push_back(f.title.value_or("-"));
    }
    return out;
  }

  // Sets both timestamps to created, and leaves the pin, the tags and the source columns empty.
  static Favorite Simple(uint8_t id, std::string title, int64_t created,
                         std::optional<std::string> body = std::nullopt) {
    Favorite f;
    f.fav_id = TestID(id);
    f.kind = "text";
    f.title = std::move(title);
    f.body = std::move(body);
    f.created_at = created;
    f.updated_at = created;
    return f;
  }
};

TEST_F(FavoritesTest, RoundTripStoresPinWithoutThumbnail) {
  Favorite f;
  f.fav_id = TestID(1);
  f.kind = "video";
  f.title = "t";
  f.body = "b";
  f.source_msg_id = TestID(2);
  f.source_conv_id = TestID(3);
  f.source_sender_id = TestID(4);
  // A negative time has to survive the round trip as it is.
  f.source_sent_at = -5;
  f.blob_id = TestID(5);
  f.local_path = "/favorites/x";
  f.size_bytes = 2048;
  // The second tag has non-ASCII text and a quotation mark, to show that the JSON encoding escapes
  // the one and leaves the other readable.
  f.tags = {"x", "引号\"y"};
  f.created_at = 10;
  f.updated_at = 11;
  f.pin = Descriptor(TestID(5), true);
  Add(f);

  // Only one favorite exists so far, so the query needs no WHERE.
  const std::string pin_text = QueryText("SELECT pin FROM favorite");
  EXPECT_THAT(pin_text, HasSubstr("\"blobId\":\"" + HexEncode(TestID(5)) + "\""));
  EXPECT_THAT(pin_text, ::testing::Not(HasSubstr("thumb")));
  EXPECT_EQ(QueryText("SELECT tags FROM favorite"), R"(["x","引号\"y"])");

  std::optional<Favorite> got = Get(TestID(1));
  ASSERT_TRUE(got.has_value());
  Favorite want = f;
  // The thumbnail is the one part of the favorite that is not expected back.
  want.pin->thumb.reset();
  EXPECT_EQ(got->pin, want.pin);
  EXPECT_EQ(got->fav_id, f.fav_id);
  EXPECT_EQ(got->kind, "video");
  EXPECT_EQ(got->title, "t");
  EXPECT_EQ(got->body, "b");
  EXPECT_EQ(got->source_msg_id, f.source_msg_id);
  EXPECT_EQ(got->source_conv_id, f.source_conv_id);
  EXPECT_EQ(got->source_sender_id, f.source_sender_id);
  EXPECT_EQ(got->source_sent_at, -5);
  EXPECT_EQ(got->blob_id, f.blob_id);
  EXPECT_EQ(got->local_path, f.local_path);
  EXPECT_EQ(got->size_bytes, 2048);
  EXPECT_EQ(got->tags, f.tags);
  EXPECT_EQ(got->created_at, 10);
  EXPECT_EQ(got->updated_at, 11);

  // A favorite with nothing optional set: absent values must read back as absent, and an empty tag
  // list is stored as "[]", not as NULL. Its creation time of 1 sets it apart from the first row,
  // which has 10.
  Add(Simple(2, "plain", 1));
  got = Get(TestID(2));
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->pin || got->body || got->source_msg_id || got->blob_id || got->size_bytes);
  EXPECT_TRUE(got->tags.empty());
  EXPECT_EQ(QueryText("SELECT tags FROM favorite WHERE createdAt = 1"), "[]");
  // This ID was used above as a source conversation, but no favorite has it.
  EXPECT_FALSE(Get(TestID(3)).has_value());
}

TEST_F(FavoritesTest, SavingAgainRefreshesInPlace) {
  Favorite first = Simple(1, "first", 100, "body");
  first.pin = Descriptor(TestID(7), false);
  first.blob_id = TestID(7);
  Add(first);
  // Created between the first save (100) and the second (200), so the list order shows which
  // creation time was kept.
  Add(Simple(2, "between", 150));

  // No pin: the stored one stays; every other column but createdAt takes the new value.
  Favorite second = Simple(1, "second", 200);
  second.updated_at = 300;
  Add(second);
  std::optional<Favorite> got = Get(TestID(1));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->created_at, 100);
  EXPECT_EQ(got->updated_at, 300);
  EXPECT_EQ(got->title, "second");
  EXPECT_FALSE(got->body.has_value());
  EXPECT_FALSE(got->blob_id.has_value());
  ASSERT_TRUE(got->pin.has_value());
  EXPECT_EQ(got->pin->blob_id, HexEncode(TestID(7)));
  // With createdAt still 100, "second" sorts after "between" at 150; had it become 200, it would
  // come first.
  EXPECT_THAT(Titles(store().favorites().Favorites(ctx_, "", 10)),
              ElementsAre("between", "second"));

  // A favorite that does bring a pin replaces the stored one.
  Favorite third = second;
  third.pin = Descriptor(TestID(8), false);
  Add(third);
  got = Get(TestID(1));
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->pin.has_value());
  EXPECT_EQ(got->pin->blob_id, HexEncode(TestID(8)));
  // Four saves under two IDs leave two rows.
  EXPECT_EQ(QueryText("SELECT count(*) FROM favorite"), "2");
}

TEST_F(FavoritesTest, ListLimitsAndKind) {
  // One row more than the largest limit, so a limit of 1000 is seen to cut the list and 1001 to
  // fall back to 200.
  AddMany(1001);
  struct Case {
    int64_t limit;
    size_t want;
  };
  for (const Case& tc :
       std::vector<Case>{{0, 200}, {-5, 200}, {1001, 200}, {1000, 1000}, {1, 1}, {7, 7}}) {
    SCOPED_TRACE(tc.limit);
    auto list = store().favorites().Favorites(ctx_, "", tc.limit);
    ASSERT_TRUE(list.has_value()) << list.error().Text();
    EXPECT_EQ(list->size(), tc.want);
  }
  auto newest = store().favorites().Favorites(ctx_, "", 2);
  EXPECT_THAT(Titles(newest), ElementsAre("match 1000", "match 999"));
  auto images = store().favorites().Favorites(ctx_, "image", 1000);
  ASSERT_TRUE(images.has_value());
  // Even numbers from 0 to 1000 are images, which makes 501.
  EXPECT_EQ(images->size(), 501u);
  for (const Favorite& f : *images) EXPECT_EQ(f.kind, "image");
  auto none = store().favorites().Favorites(ctx_, "moment", 10);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

// Each case overwrites the tags of the same row, so the cases do not depend on their order. None
// of these values may make the read fail.
TEST_F(FavoritesTest, ReadingStoredColumns) {
  Add(Simple(1, "t", 1));
  const std::string where = " WHERE favID = X'" + HexEncode(TestID(1)) + "'";
  struct Case {
    const char* name;
    std::string update;
    std::vector<std::string> tags;
  };
  const std::vector<Case> cases = {
      {"tags not JSON", "tags = 'nope'", {}},
      {"tags not an array", R"(tags = '{"a":1}')", {}},
      {"tags with other values", R"(tags = '["a",1,"b",null]')", {"a", "b"}},
      {"tags NULL", "tags = NULL", {}},
      {"tags empty", "tags = ''", {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Exec("UPDATE favorite SET " + tc.update + where);
    std::optional<Favorite> got = Get(TestID(1));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->tags, tc.tags);
  }

  // One byte too short and one too long: both must read as absent rather than be padded or cut.
  Exec("UPDATE favorite SET sourceMsgID = ?, sourceConvID = ? " + where, Bytes(15, 1),
       Bytes(17, 1));
  std::optional<Favorite> got = Get(TestID(1));
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->source_msg_id.has_value());
  EXPECT_FALSE(got->source_conv_id.has_value());

  // A damaged pin is an error, in contrast to damaged tags.
  Exec("UPDATE favorite SET pin = 'not json'" + where);
  auto bad = store().favorites().Favorite(ctx_, TestID(1));
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().Text(), StartsWith("读取收藏副本: "));
  auto list = store().favorites().Favorites(ctx_, "", 10);
  ASSERT_FALSE(list.has_value());
  // The error carries no "查询收藏" prefix, because the query itself ran and only the decoding of a
  // row failed.
  EXPECT_THAT(list.error().Text(), StartsWith("读取收藏副本: "));
}

TEST_F(FavoritesTest, RemoveAndTags) {
  Add(Simple(1, "keep me", 1));
  Add(Simple(2, "drop me", 2));
  ASSERT_TRUE(store().favorites().RemoveFavorite(ctx_, TestID(2)).has_value());
  // Removing an ID that was never saved must succeed as well.
  ASSERT_TRUE(store().favorites().RemoveFavorite(ctx_, TestID(9)).has_value());
  EXPECT_FALSE(Get(TestID(2)).has_value());
  EXPECT_THAT(Titles(store().favorites().SearchFavorites(ctx_, "drop", 10)), IsEmpty());
  EXPECT_THAT(Titles(store().favorites().SearchFavorites(ctx_, "keep", 10)),
              ElementsAre("keep me"));

  const std::vector<std::string> tags = {"b", "a"};
  ASSERT_TRUE(store().favorites().SetFavoriteTags(ctx_, TestID(1), tags, 50).has_value());
  std::optional<Favorite> got = Get(TestID(1));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->tags, tags);
  EXPECT_EQ(got->updated_at, 50);
  // An empty list clears the tags, and updatedAt moves on like in any other change.
  ASSERT_TRUE(store().favorites().SetFavoriteTags(ctx_, TestID(1), {}, 60).has_value());
  EXPECT_EQ(QueryText("SELECT tags FROM favorite"), "[]");
  ASSERT_TRUE(store().favorites().SetFavoriteTags(ctx_, TestID(9), tags, 70).has_value());
  // Setting tags on an unknown ID must not create a row.
  EXPECT_EQ(QueryText("SELECT count(*) FROM favorite"), "1");
}

TEST_F(FavoritesTest, SearchPaths) {
  // The titles come in near pairs or hold characters that a pattern or a full-text query could
  // treat as special. "under_score" and "underXscore" differ only where an underscore taken as a
  // wildcard would match both.
  Add(Simple(1, "under_score", 1));
  Add(Simple(2, "underXscore", 2));
  Add(Simple(3, "plain title", 3, "正文里有中文内容"));
  Add(Simple(4, R"(say "hi" now)", 4));
  Add(Simple(5, "100% sure", 5));
  Add(Simple(6, "back\\slash", 6));

  struct Case {
    std::string query;
    std::vector<std::string> want;
  };
  // The queries lie on both sides of the three code point boundary. "中文" has two and is searched
  // by substring, "有中文" has three and goes through the index. The quote, space and n of the later
  // case are also exactly three.
  const std::vector<Case> cases = {
      {"r_", {"under_score"}},           // LIKE: the underscore is literal
      {"  r_  ", {"under_score"}},       // trimmed first
      {"中文", {"plain title"}},         // two code points, six bytes: LIKE on the body
      {"0%", {"100% sure"}},             // the percent sign is literal
      {"k\\", {"back\\slash"}},          // so is the backslash
      {"underXs", {"underXscore"}},      // full-text
      {"有中文", {"plain title"}},       // full-text on the body
      {R"("hi")", {R"(say "hi" now)"}},  // quotes are searched for themselves
      {R"(" n)", {R"(say "hi" now)"}},
      {"score", {"underXscore", "under_score"}},  // newest first
      {"zzz", {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.query);
    EXPECT_EQ(Titles(store().favorites().SearchFavorites(ctx_, tc.query, 10)), tc.want);
  }
}

TEST_F(FavoritesTest, SearchLimitsAndBlankQuery) {
  // More rows than the largest search limit, so each result size comes from the limit and not from
  // the data.
  AddMany(600);
  struct Case {
    std::string query;
    int64_t limit;
    size_t want;
  };
  // "match" goes through the index and "ma" through the substring scan, so both paths are held to
  // the same limits. 500 is accepted, while 501 falls back to 50.
  const std::vector<Case> cases = {
      {"match", 0, 50}, {"match", 500, 500}, {"match", 501, 50}, {"match", -1, 50},
      {"ma", 0, 50},    {"ma", 500, 500},    {"ma", 501, 50},    {"match", 3, 3},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(::testing::Message() << tc.query << " " << tc.limit);
    auto r = store().favorites().SearchFavorites(ctx_, tc.query, tc.limit);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->size(), tc.want);
  }
  EXPECT_THAT(Titles(store().favorites().SearchFavorites(ctx_, "match", 2)),
              ElementsAre("match 599", "match 598"));

  // A blank query touches no database: even a locked store answers it.
  ASSERT_TRUE(store().Lock().has_value());
  auto blank = store().favorites().SearchFavorites(ctx_, " \t\n ", 10);
  ASSERT_TRUE(blank.has_value());
  EXPECT_TRUE(blank->empty());
  auto locked = store().favorites().SearchFavorites(ctx_, "match", 10);
  ASSERT_FALSE(locked.has_value());
  // No connection was lent, so the query callback never ran and the context was added from outside
  // it.
  EXPECT_EQ(locked.error().Text(), "搜索收藏: store: 本地库未解锁");
  auto list = store().favorites().Favorites(ctx_, "", 10);
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().Text(), "查询收藏: store: 本地库未解锁");
}

TEST_F(FavoritesTest, FavoriteByPinnedBlob) {
  Favorite pinned = Simple(1, "pinned", 1);
  pinned.pin = Descriptor(TestID(7), false);
  Add(pinned);
  Favorite column_only = Simple(2, "column", 2);
  // Blob 8 is named only in the blobID column, so looking it up below must find nothing.
  column_only.blob_id = TestID(8);
  Add(column_only);
  Favorite broken = Simple(3, "broken", 3);
  Add(broken);
  // Written with raw SQL because AddFavorite takes a descriptor and encodes it, so it would not
  // produce malformed text.
  Exec("UPDATE favorite SET pin = '{broken' WHERE favID = ?", TestID(3));

  auto found = store().favorites().FavoriteByPinnedBlob(ctx_, TestID(7));
  ASSERT_TRUE(found.has_value()) << found.error().Text();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->fav_id, TestID(1));

  // No row matches, so nothing ends the scan early and the damaged pin must be passed over without
  // an error.
  auto absent = store().favorites().FavoriteByPinnedBlob(ctx_, TestID(8));
  ASSERT_TRUE(absent.has_value()) << absent.error().Text();
  EXPECT_FALSE(absent->has_value());
}

TEST_F(FavoritesTest, PendingBlobDeletions) {
  // One queued blob together with the sync item of its favorite; as_blob selects whether the
  // payload is stored as a blob or as text.
  struct Entry {
    uint8_t n;
    const char* payload;  // nullptr: no sync item
    bool dirty;
    bool as_blob;
  };
  // Only entries 1 and 6 qualify, one with a blob payload and one with text. The others are still
  // dirty (2), lack the deleted mark (3), have no sync item (4), or hold false, a number or no
  // JSON at all (5, 7 and 8).
  const std::vector<Entry> entries = {
      {1, R"({"deleted":true,"changedAt":5})", false, true},
      {2, R"({"deleted":true})", true, true},
      {3, R"({"changedAt":5})", false, true},
      {4, nullptr, false, true},
      {5, R"({"deleted":false})", false, false},
      {6, R"({"deleted":true})", false, false},
      {7, R"({"deleted":1})", false, false},
      {8, "not json", false, false},
  };
  for (const Entry& e : entries) {
    // Offsets keep the favorite and blob IDs of an entry apart: entry 1 gets favorite 2 and blob
    // 10, entry 6 gets favorite 7 and blob 15.
    const ID16 fav = TestID(static_cast<uint8_t>(e.n + 1));
    const ID16 blob = TestID(static_cast<uint8_t>(e.n + 9));
    Exec("INSERT INTO favoriteBlobDeletion (blobID, favID) VALUES (?, ?)", blob, fav);
    if (!e.payload) continue;
    if (e.as_blob) {
      Exec("INSERT INTO syncItemState (domain, itemID, dirty, payload) VALUES (3, ?, ?, ?)", fav,
           e.dirty, ToBytes(std::string_view(e.payload)));
    } else {
      Exec("INSERT INTO syncItemState (domain, itemID, dirty, payload) VALUES (3, ?, ?, ?)", fav,
           e.dirty, std::string(e.payload));
    }
  }
  // An item of another domain with the same ID does not count.
  Exec("INSERT INTO syncItemState (domain, itemID, dirty, payload) VALUES (2, ?, 0, ?)", TestID(4),
       std::string(R"({"deleted":true})"));

  auto pending = store().favorites().PendingFavoriteBlobDeletions(ctx_);
  ASSERT_TRUE(pending.has_value()) << pending.error().Text();
  // The query has no ORDER BY, so the result is sorted before it is compared.
  std::sort(pending->begin(), pending->end());
  EXPECT_THAT(*pending, ElementsAre(TestID(10), TestID(15)));

  ASSERT_TRUE(store().favorites().CompleteFavoriteBlobDeletion(ctx_, TestID(10)).has_value());
  // Completing a blob that is not queued succeeds and leaves the rest of the queue alone.
  ASSERT_TRUE(store().favorites().CompleteFavoriteBlobDeletion(ctx_, TestID(99)).has_value());
  pending = store().favorites().PendingFavoriteBlobDeletions(ctx_);
  ASSERT_TRUE(pending.has_value());
  EXPECT_THAT(*pending, ElementsAre(TestID(15)));

  // A blob ID of three bytes. It needs a clean, deleted sync item as well, or the join would drop
  // the row before its ID is decoded.
  Exec("INSERT INTO favoriteBlobDeletion (blobID, favID) VALUES (X'010203', ?)", TestID(30));
  Exec("INSERT INTO syncItemState (domain, itemID, dirty, payload) VALUES (3, ?, 0, ?)", TestID(30),
       std::string(R"({"deleted":true})"));
  // The one bad ID fails the whole call, although blob 15 is still pending.
  auto bad = store().favorites().PendingFavoriteBlobDeletions(ctx_);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "记录里的 ID 长度异常: 3");
}

TEST(FavoriteTextTest, Prefixed) {
  EXPECT_EQ(detail::Prefixed("a, b,\n  c", "t"), "t.a, t.b, t.c");
  // A single column has no comma, so the loop ends in its first pass.
  EXPECT_EQ(detail::Prefixed("one", "tbl"), "tbl.one");
}

TEST(FavoriteTextTest, PinJSON) {
  auto none = detail::PinJSON(std::nullopt);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  auto text = detail::PinJSON(Descriptor(TestID(7), true));
  ASSERT_TRUE(text.has_value());
  ASSERT_TRUE(text->has_value());
  auto plain = Descriptor(TestID(7), false).Encode();
  ASSERT_TRUE(plain.has_value());
  // Encoding the descriptor that never had a thumbnail must give the same text, so nothing of the
  // thumbnail is left behind.
  EXPECT_EQ(**text, ToString(*plain));
}

}  // namespace
}  // namespace norvalet::store
