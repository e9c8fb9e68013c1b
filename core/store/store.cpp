#include "core/store/store.h"

namespace norvalet::store {

Result<std::unique_ptr<Store>> Store::New(std::string_view path) {
  ASSIGN_OR_RETURN(auto resolved, ResolveDatabasePath(path));
  return std::unique_ptr<Store>(new Store(std::move(resolved.first), std::move(resolved.second)));
}

}  // namespace norvalet::store
