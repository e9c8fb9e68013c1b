/*
 * Builds a Database on a file layer the caller picks, by resolving the path first and then
 * constructing a thin subclass that is handed back as its base type.
 */
#include "bench/store/bench_support.h"

namespace norvalet::store::bench {
namespace {

// Adds no state or overrides; its public constructor passes the layer through to Database, which
// lets make_unique create it.
class BenchDatabase final : public Database {
 public:
  BenchDatabase(std::string path, std::string root_dir, std::span<const Migration> migrations,
                detail::FileLayer layer)
      : Database(std::move(path), std::move(root_dir), migrations, layer) {}
};

}  // namespace

Result<std::unique_ptr<Database>> NewDatabaseForBenchmark(std::string_view path,
                                                          std::span<const Migration> migrations,
                                                          detail::FileLayer layer) {
  // A path that fails to resolve returns its error here, before any handle exists; otherwise the
  // pair holds the path, then its root directory.
  ASSIGN_OR_RETURN(auto resolved, ResolveDatabasePath(path));
  return std::unique_ptr<Database>(std::make_unique<BenchDatabase>(
      std::move(resolved.first), std::move(resolved.second), migrations, layer));
}

}  // namespace norvalet::store::bench
