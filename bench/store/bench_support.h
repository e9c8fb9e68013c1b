// For the benchmark that measures what page encryption costs, and for nothing else: a database
// handle with the store's life cycle whose files lie either behind the encrypting layer or
// directly on SQLite's plain unix layer, so both run the same work on the same file system.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "core/base/error.h"
#include "core/store/database.h"

namespace norvalet::store::bench {

// A locked handle for path (checked as Store::New checks it). With kPlainUnix, Unlock accepts
// any 32-byte key and writes the file unencrypted.
Result<std::unique_ptr<Database>> NewDatabaseForBenchmark(std::string_view path,
                                                          std::span<const Migration> migrations,
                                                          detail::FileLayer layer);

}  // namespace norvalet::store::bench
