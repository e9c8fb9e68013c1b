/*
 * Stores favorites as rows of one table and reads them back by ID, kind, text or pinned blob.
 * Writes encode the tags and the pin to text before they touch the database. Reads of favorites
 * select the same column list, which ScanFavorite decodes by position, and go through
 * ListFavorites for many rows or OneFavorite for one. Text search picks between a plain scan and
 * the trigram index by the length of the query. The queue of blobs to delete is read by one method
 * and shortened by another, once the caller has dealt with a blob.
 */
#include "core/store/favorites.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/base/codec.h"
#include "core/base/text.h"
#include "core/store/contacts.h"

namespace norvalet::store {
namespace {

// ScanFavorite reads these by number, so a column added, removed or moved here has to change there
// too.
constexpr std::string_view kFavoriteColumns =
    "favID, kind, title, body, sourceMsgID, sourceConvID, sourceSenderID, sourceSentAt,\n"
    "blobID, localPath, sizeBytes, tags, createdAt, updatedAt, pin";

// Built on first use and then kept. Only the full-text search joins a second table, so the other
// queries use the bare list.
const std::string& QualifiedColumns() {
  static const std::string columns = detail::Prefixed(kFavoriteColumns, "favorite");
  return columns;
}

// An ID column of any other length than 16 bytes reads as absent.
std::optional<ID16> OptID(const Stmt& s, int col) {
  std::optional<Bytes> blob = s.Blob(col);
  ID16 id;
  if (!blob || !CopyFixed(*blob, id)) return std::nullopt;
  return id;
}

// Tags are a convenience: text that is not a JSON array of strings yields what can be taken
// from it rather than failing the read.
std::vector<std::string> LenientTags(const std::optional<std::string>& text) {
  std::vector<std::string> tags;
  if (!text || text->empty()) return tags;
  // With exceptions switched off, bad JSON comes back as a discarded value, which the next line
  // turns into no tags.
  const nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return tags;
  for (const nlohmann::json& tag : doc) {
    // Elements of other types are skipped: ["a",1,"b",null] gives "a" and "b".
    if (tag.is_string()) tags.push_back(tag.get<std::string>());
  }
  return tags;
}

// The fifteen columns of kFavoriteColumns, from column 0.
Result<Favorite> ScanFavorite(const Stmt& s) {
  Favorite f;
  // Unlike the optional IDs, this one is copied as far as it goes: a shorter value leaves the
  // remaining bytes zero and a longer one is cut.
  if (std::optional<Bytes> id = s.Blob(0)) {
    std::copy_n(id->begin(), std::min(id->size(), f.fav_id.size()), f.fav_id.begin());
  }
  f.kind = s.Text(1);
  f.title = s.OptText(2);
  f.body = s.OptText(3);
  f.source_msg_id = OptID(s, 4);
  f.source_conv_id = OptID(s, 5);
  f.source_sender_id = OptID(s, 6);
  f.source_sent_at = s.OptInt(7);
  f.blob_id = OptID(s, 8);
  f.local_path = s.OptText(9);
  f.size_bytes = s.OptInt(10);
  f.tags = LenientTags(s.OptText(11));
  f.created_at = s.Int(12);
  f.updated_at = s.Int(13);
  // A pin that is present but cannot be parsed fails the row, where bad tags would be tolerated.
  // In a list it fails the whole list, since ScanFavorites returns the first error and drops the
  // rows read so far.
  if (std::optional<std::string> pin = s.OptText(14)) {
    auto att = payload::ParseAttachment(AsBytes(*pin));
    if (!att) return Fail(Wrap("读取收藏副本", att.error()));
    f.pin = std::move(*att);
  }
  return f;
}

Result<std::vector<Favorite>> ScanFavorites(Stmt& s) {
  std::vector<Favorite> out;
  for (;;) {
    ASSIGN_OR_RETURN(bool row, s.Step());
    if (!row) return out;
    ASSIGN_OR_RETURN(Favorite f, ScanFavorite(s));
    out.push_back(std::move(f));
  }
}

// Runs a list query whose statement failure (including a store that cannot lend a connection)
// is wrapped with context; row failures end the list as they are.
template <class Bind>
Result<std::vector<Favorite>> ListFavorites(Database& db, const Context& ctx,
                                            std::string_view context, const std::string& sql,
                                            Bind&& bind) {
  // Tells a failure to get a connection, where the callback never ran, from one inside the
  // callback. The former still needs the context. The latter either has it from the Prepare branch
  // or is a row error that must pass unchanged, so wrapping both would double the prefix.
  bool queried = false;
  auto list = db.Read(ctx, [&](SqlConnection& conn) -> Result<std::vector<Favorite>> {
    queried = true;
    auto s = conn.Prepare(sql);
    if (!s) return Fail(Wrap(context, s.error()));
    bind(*s);
    return ScanFavorites(*s);
  });
  if (!list && !queried) return Fail(Wrap(context, list.error()));
  return list;
}

// Looks at the first row only and binds a single parameter. Errors are returned without an added
// context.
template <class Arg>
Result<std::optional<Favorite>> OneFavorite(Database& db, const Context& ctx,
                                            const std::string& sql, const Arg& arg) {
  return db.Read(ctx, [&](SqlConnection& conn) -> Result<std::optional<Favorite>> {
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare(sql));
    s.Bind(1, arg);
    ASSIGN_OR_RETURN(bool found, s.Step());
    if (!found) return std::optional<Favorite>();
    ASSIGN_OR_RETURN(Favorite f, ScanFavorite(s));
    return std::optional<Favorite>(std::move(f));
  });
}

}  // namespace

namespace detail {

Result<std::optional<std::string>> PinJSON(const std::optional<payload::Attachment>& pin) {
  if (!pin) return std::optional<std::string>();
  // Works on a copy, so the caller's favorite keeps its thumbnail.
  payload::Attachment copy = *pin;
  copy.thumb.reset();
  ASSIGN_OR_RETURN(Bytes text, copy.Encode());
  return std::optional<std::string>(ToString(text));
}

std::string Prefixed(std::string_view columns, std::string_view table) {
  std::string flat(columns);
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  std::replace(flat.begin(), flat.end(), '\r', ' ');
  std::string out;
  // A view into flat, which therefore has to stay unchanged while the loop runs.
  std::string_view rest = flat;
  for (;;) {
    const size_t comma = rest.find(',');
    // For the last name comma is npos, and substr then takes everything that is left. "a, b" of
    // table t gives "t.a" first, then ", t.b", and returns.
    const std::string_view name = TrimSpace(rest.substr(0, comma));
    if (!out.empty()) out += ", ";
    out += fmt::format("{}.{}", table, name);
    if (comma == std::string_view::npos) return out;
    rest.remove_prefix(comma + 1);
  }
}

}  // namespace detail

Status FavoriteTable::AddFavorite(const Context& ctx, const store::Favorite& fav) {
  // Tags and pin are encoded before the write starts, so a failure here leaves the database
  // untouched.
  auto tags = detail::EncodeTags(fav.tags);
  if (!tags) return Fail(Wrap("序列化标签", tags.error()));
  auto pin = detail::PinJSON(fav.pin);
  if (!pin) return Fail(Wrap("保存收藏", pin.error()));
  auto st = db_.Write(ctx, [&](SqlConnection& conn) {
    // The values follow the order of the column list. On a known favID the row is updated rather
    // than replaced, so it keeps the rowid by which the full-text index is joined. Columns without
    // a value overwrite the stored ones with NULL, except the pin: COALESCE keeps the old one, so
    // saving without a pin cannot remove it.
    return conn.Exec(
        "INSERT INTO favorite (favID, kind, title, body, sourceMsgID, sourceConvID, "
        "sourceSenderID, sourceSentAt, blobID, localPath, sizeBytes, tags, createdAt, updatedAt, "
        "pin) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (favID) DO UPDATE SET kind = excluded.kind, title = excluded.title, "
        "body = excluded.body, sourceMsgID = excluded.sourceMsgID, "
        "sourceConvID = excluded.sourceConvID, sourceSenderID = excluded.sourceSenderID, "
        "sourceSentAt = excluded.sourceSentAt, blobID = excluded.blobID, "
        "localPath = excluded.localPath, sizeBytes = excluded.sizeBytes, tags = excluded.tags, "
        "updatedAt = excluded.updatedAt, pin = COALESCE(excluded.pin, favorite.pin)",
        fav.fav_id, fav.kind, fav.title, fav.body, fav.source_msg_id, fav.source_conv_id,
        fav.source_sender_id, fav.source_sent_at, fav.blob_id, fav.local_path, fav.size_bytes,
        *tags, fav.created_at, fav.updated_at, *pin);
  });
  if (!st) return Fail(Wrap("保存收藏", st.error()));
  return Ok();
}

Result<std::vector<Favorite>> FavoriteTable::Favorites(const Context& ctx, std::string_view kind,
                                                       int64_t limit) {
  // Out-of-range limits are not clamped to the nearest bound: 1000 is kept, but 1001 gives 200, as
  // 0 does.
  if (limit < 1 || limit > kMaxFavoritesLimit) limit = kDefaultFavoritesLimit;
  // The numbered parameter ?1 appears twice, so a single bound kind serves both the test for "no
  // filter" and the comparison.
  static const std::string sql = fmt::format(
      "SELECT {} FROM favorite WHERE ?1 = '' OR kind = ?1 ORDER BY createdAt DESC LIMIT ?2",
      kFavoriteColumns);
  return ListFavorites(db_, ctx, "查询收藏", sql, [&](Stmt& s) { s.BindAll(kind, limit); });
}

Result<std::optional<Favorite>> FavoriteTable::Favorite(const Context& ctx, const ID16& fav_id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM favorite WHERE favID = ?", kFavoriteColumns);
  return OneFavorite(db_, ctx, sql, fav_id);
}

// Deleting an ID that has no row succeeds too.
Status FavoriteTable::RemoveFavorite(const Context& ctx, const ID16& fav_id) {
  auto st = db_.Write(ctx, [&](SqlConnection& conn) {
    return conn.Exec("DELETE FROM favorite WHERE favID = ?", fav_id);
  });
  if (!st) return Fail(Wrap("删除收藏", st.error()));
  return Ok();
}

Status FavoriteTable::SetFavoriteTags(const Context& ctx, const ID16& fav_id,
                                      std::span<const std::string> tags, int64_t updated_at_ms) {
  // The given list replaces the stored one as a whole; nothing is merged.
  auto text = detail::EncodeTags(tags);
  if (!text) return Fail(Wrap("序列化标签", text.error()));
  auto st = db_.Write(ctx, [&](SqlConnection& conn) {
    return conn.Exec("UPDATE favorite SET tags = ?, updatedAt = ? WHERE favID = ?", *text,
                     updated_at_ms, fav_id);
  });
  if (!st) return Fail(Wrap("更新收藏标签", st.error()));
  return Ok();
}

Result<std::vector<Favorite>> FavoriteTable::SearchFavorites(const Context& ctx,
                                                             std::string_view query,
                                                             int64_t limit) {
  const std::string_view q = TrimSpace(query);
  // Inside a member function the plain name Favorite finds the method of that name, so the type
  // has to be written store::Favorite.
  if (q.empty()) return std::vector<store::Favorite>();
  if (limit < 1 || limit > kMaxFavoriteSearchLimit) limit = kDefaultFavoriteSearchLimit;

  // Too short a query has no trigram to look up, so each row's title and body are checked
  // directly.
  if (!detail::UsesFullTextIndex(q)) {
    static const std::string sql = fmt::format(
        "SELECT {} FROM favorite WHERE text_contains(title, ?1) OR text_contains(body, ?1) "
        "ORDER BY createdAt DESC LIMIT ?2",
        kFavoriteColumns);
    return ListFavorites(db_, ctx, "搜索收藏", sql, [&](Stmt& s) { s.BindAll(q, limit); });
  }
  const std::optional<std::string> terms = detail::TrigramPrefilter(q);
  // Without terms there is nothing to match against the index, and the answer is an empty list
  // rather than an error.
  if (!terms) return std::vector<store::Favorite>();
  // The index's terms may lie in the title and the body; the phrase must lie in one of them.
  static const std::string sql = fmt::format(
      "SELECT {} FROM favorite JOIN favoriteFTS ON favoriteFTS.rowid = favorite.rowid "
      "WHERE favoriteFTS MATCH ?1 "
      "AND (trigram_contains(favorite.title, ?2) OR trigram_contains(favorite.body, ?2)) "
      "ORDER BY favorite.createdAt DESC LIMIT ?3",
      QualifiedColumns());
  // Both forms of the query are bound: the terms narrow the rows through the index, and q itself
  // is then checked as a phrase within one column.
  return ListFavorites(db_, ctx, "搜索收藏", sql, [&](Stmt& s) { s.BindAll(*terms, q, limit); });
}

Result<std::optional<Favorite>> FavoriteTable::FavoriteByPinnedBlob(const Context& ctx,
                                                                    const ID16& blob_id) {
  // A pin that is not valid JSON names no blob; it must not fail the lookup of the others.
  static const std::string sql = fmt::format(
      "SELECT {} FROM favorite WHERE pin IS NOT NULL AND "
      "(CASE WHEN json_valid(pin) THEN json_extract(pin, '$.blobId') END) = ? "
      "LIMIT 1",
      kFavoriteColumns);
  // The pin's JSON holds the blob ID as hex text, so the raw bytes would match nothing. The CASE
  // has no ELSE and yields NULL for a malformed pin, and NULL = ? selects no row. If several pins
  // name the blob, which one is returned is not defined.
  return OneFavorite(db_, ctx, sql, HexEncode(blob_id));
}

Result<std::vector<ID16>> FavoriteTable::PendingFavoriteBlobDeletions(const Context& ctx) {
  return db_.Read(ctx, [&](SqlConnection& conn) -> Result<std::vector<ID16>> {
    // The payload may be stored as a blob, hence the casts to text. json_type answers 'true' only
    // for the JSON literal, so {"deleted":true} counts while {"deleted":1} does not. As in the pin
    // lookup, the CASE keeps malformed JSON from failing the whole query.
    ASSIGN_OR_RETURN(
        Stmt s, conn.Prepare("SELECT d.blobID FROM favoriteBlobDeletion d JOIN syncItemState s "
                             "ON s.domain = 3 AND s.itemID = d.favID "
                             "WHERE s.dirty = 0 AND (CASE WHEN json_valid(CAST(s.payload AS TEXT)) "
                             "THEN json_type(CAST(s.payload AS TEXT), '$.deleted') END) = 'true'"));
    std::vector<ID16> out;
    for (;;) {
      ASSIGN_OR_RETURN(bool row, s.Step());
      if (!row) return out;
      ID16 id;
      // Strict here, unlike OptID: an ID of the wrong length fails the call instead of being
      // passed over.
      RETURN_IF_ERROR(DecodeID(s.Blob(0), id));
      out.push_back(id);
    }
  });
}

// Takes the blob off the queue and does nothing else; a blob that is not queued is no error.
Status FavoriteTable::CompleteFavoriteBlobDeletion(const Context& ctx, const ID16& blob_id) {
  return db_.Write(ctx, [&](SqlConnection& conn) {
    return conn.Exec("DELETE FROM favoriteBlobDeletion WHERE blobID = ?", blob_id);
  });
}

}  // namespace norvalet::store
