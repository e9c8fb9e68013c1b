// Test support of the history archive: a store of its own in a temporary folder, rows seeded by
// SQL, and an archive taken apart or put together with zlib directly, apart from the code under
// test.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/codec.h"
#include "core/base/context.h"
#include "core/store/store.h"
#include "testing/support/temp_dir.h"

namespace norvalet::session::history_testing {

inline constexpr int64_t kDay = 86'400'000;

// An ID whose every byte is seed; written in SQL as X'...'.
inline ID16 Id(uint8_t seed) {
  ID16 id;
  id.fill(seed);
  return id;
}
inline std::string Sql(const ID16& id) { return "X'" + HexEncode(id) + "'"; }
inline std::string B64(const ID16& id) { return Base64Encode(id); }

// An unlocked store at dir/name.db.
inline std::unique_ptr<store::Store> OpenStore(const std::filesystem::path& dir,
                                               std::string_view name) {
  auto s = store::Store::New((dir / (std::string(name) + ".db")).string());
  EXPECT_TRUE(s.has_value());
  if (!s) return nullptr;
  Key32 key;
  key.fill(9);
  auto unlocked = (*s)->Unlock(Context::Background(), key);
  EXPECT_TRUE(unlocked.has_value()) << unlocked.error().Text();
  return std::move(*s);
}

inline void ExecSql(store::Store& s, const std::string& sql) {
  auto st = s.Write(Context::Background(),
                    [&](store::SqlConnection& c) -> Status { return c.ExecScript(sql); });
  ASSERT_TRUE(st.has_value()) << st.error().Text() << "\n" << sql;
}

// The first column of the first row as text; "none" without a row, "NULL" for NULL.
inline std::string QueryText(store::Store& s, const std::string& sql) {
  auto r = s.Read(Context::Background(), [&](store::SqlConnection& c) -> Result<std::string> {
    ASSIGN_OR_RETURN(store::Stmt st, c.Prepare(sql));
    ASSIGN_OR_RETURN(bool row, st.Step());
    if (!row) return std::string("none");
    if (st.IsNull(0)) return std::string("NULL");
    return st.Text(0);
  });
  EXPECT_TRUE(r.has_value()) << sql;
  return r.value_or("error");
}

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void WriteFile(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string RawDeflate(std::string_view plain) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, plain.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The content of a raw DEFLATE stream; fails the test when it is not one whole stream.
inline std::string RawInflate(std::string_view compressed) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  char buf[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the stream";
  inflateEnd(&z);
  return out;
}

// An archive: the metadata line as given, then body compressed.
inline void WriteArchive(const std::filesystem::path& p, std::string_view meta_line,
                         std::string_view body) {
  WriteFile(p, std::string(meta_line) + RawDeflate(body));
}

struct ArchiveParts {
  std::string meta;               // the first line, line feed included
  std::vector<std::string> rows;  // the decompressed lines, without their line feeds
};

inline ArchiveParts SplitArchive(const std::filesystem::path& p) {
  const std::string bytes = ReadFile(p);
  ArchiveParts parts;
  const size_t lf = bytes.find('\n');
  EXPECT_NE(lf, std::string::npos);
  if (lf == std::string::npos) return parts;
  parts.meta = bytes.substr(0, lf + 1);
  std::istringstream body(RawInflate(std::string_view(bytes).substr(lf + 1)));
  for (std::string line; std::getline(body, line);) parts.rows.push_back(line);
  return parts;
}

// The rows of one table ("t") among rows.
inline std::vector<std::string> RowsOf(const std::vector<std::string>& rows, std::string_view t) {
  std::vector<std::string> out;
  const std::string tag = "\"t\":\"" + std::string(t) + "\"";
  for (const std::string& r : rows) {
    if (r.find(tag) != std::string::npos) out.push_back(r);
  }
  return out;
}

// One account's worth of rows: two contacts (alice without a note), a pinned direct
// conversation with a message of a day ago and one of 31 days ago (each with an attachment), a
// group with a notice (and its attachment), a group operation and member, a moments key, an
// avatar and two favorites, one of kind "video".
inline void SeedAccount(store::Store& s, int64_t now) {
  const std::string alice = Sql(Id(0xA1)), bob = Sql(Id(0xB0));
  const std::string direct = Sql(Id(0xC1)), group = Sql(Id(0xC2));
  const std::string dev = Sql(Id(0xD1));
  auto at = [&](int64_t days_ago) { return std::to_string(now - days_ago * kDay); };
  ExecSql(s,
          "INSERT INTO contact (userID, username, ikSigPub, ikDhPub, pinnedAt, verified, "
          "verifiedAt, note) VALUES (" +
              alice + ", 'alice', X'0101', X'0202', 5, 1, 6, NULL), (" + bob +
              ", 'bob', X'0303', X'0404', 7, 0, NULL, 'friend');"
              "INSERT INTO conversation (convID, kind, peerUserID, title, pinned, lastActivityAt) "
              "VALUES (" +
              direct + ", 0, " + alice + ", 'alice', 1, 10), (" + group +
              ", 1, NULL, 'team', 0, 11);"
              "INSERT INTO message (msgID, convID, senderUserID, senderDeviceID, envID, sentAt, "
              "receivedAt, kind, body, state, outgoing) VALUES (" +
              Sql(Id(0x01)) + ", " + direct + ", " + alice + ", " + dev + ", 1, " + at(1) + ", " +
              at(1) + ", 'text', 'recent \"hi\"', 2, 0), (" + Sql(Id(0x02)) + ", " + direct + ", " +
              alice + ", " + dev + ", 2, " + at(31) + ", " + at(31) + ", 'file', 'old', 2, 0), (" +
              Sql(Id(0x03)) + ", " + group + ", " + bob + ", " + dev + ", 3, " + at(1) + ", " +
              at(1) +
              ", 'groupNotice', 'bob joined', 2, 0);"
              "INSERT INTO attachment (blobID, msgID, convID, size, chunks, chunkSize, localPath, "
              "state, updatedAt) VALUES (" +
              Sql(Id(0x11)) + ", " + Sql(Id(0x01)) + ", " + direct +
              ", 10, 1, 1048576, '/x/a', 2, 1), (" + Sql(Id(0x12)) + ", " + Sql(Id(0x02)) + ", " +
              direct + ", 10, 1, 1048576, NULL, 0, 1), (" + Sql(Id(0x13)) + ", " + Sql(Id(0x03)) +
              ", " + group +
              ", 10, 1, 1048576, NULL, 0, 1);"
              "INSERT INTO groupOp (convID, epoch, bytes, verifiedAt) VALUES (" +
              group +
              ", 1, X'AA', 3);"
              "INSERT INTO groupMember (convID, userID, joinedEpoch, isAdmin) VALUES (" +
              group + ", " + bob +
              ", 1, 1);"
              "INSERT INTO momentEpochKey (ownerUserID, epochID, mek, validFrom, receivedAt) "
              "VALUES (" +
              bob +
              ", 1, zeroblob(32), 1, 2);"
              "INSERT INTO profileAsset (userID, kind, blobID, descriptor, changedAt, updatedAt) "
              "VALUES (" +
              bob + ", 'avatar', " + Sql(Id(0x21)) +
              ", X'7B7D', 4, 4);"
              "INSERT INTO favorite (favID, kind, title, createdAt, updatedAt) VALUES (" +
              Sql(Id(0xF1)) + ", 'video', 'clip', " + at(90) + ", " + at(90) + "), (" +
              Sql(Id(0xF2)) + ", 'text', 'note', " + at(1) + ", " + at(1) + ");");
}

}  // namespace norvalet::session::history_testing
