// The work of the crash test, shared by the writer that gets killed (crash_child.cpp) and the
// test that checks what it left: every transaction adds one `tx` row and its `item` rows, whose
// contents follow from the sequence number alone, and churns a scratch table so pages are freed
// and reused.
#pragma once

#include <cstdint>
#include <string>

#include "core/store/database.h"

namespace norvalet::store::crash {

inline constexpr Migration kMigrations[] = {
    {"crash-v1",
     "CREATE TABLE tx (seq INTEGER PRIMARY KEY, items INTEGER NOT NULL);"
     "CREATE TABLE item (seq INTEGER NOT NULL, k INTEGER NOT NULL, v BLOB NOT NULL,"
     "  PRIMARY KEY (seq, k));"
     "CREATE TABLE churn (id INTEGER PRIMARY KEY, v BLOB NOT NULL);"},
};

inline uint64_t Mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

inline int ItemCount(int64_t seq) { return 1 + static_cast<int>(Mix(seq) % 6); }

// From a few bytes to more than a page, so rows spill onto overflow pages now and then.
inline Bytes Payload(int64_t seq, int k) {
  const uint64_t h = Mix(static_cast<uint64_t>(seq) * 131 + static_cast<uint64_t>(k));
  Bytes out(8 + h % 6000);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(Mix(h + i / 8) >> (i % 8));
  return out;
}

class CrashDatabase final : public Database {
 public:
  explicit CrashDatabase(const std::string& path) : Database(path, "", kMigrations) {}
};

}  // namespace norvalet::store::crash
