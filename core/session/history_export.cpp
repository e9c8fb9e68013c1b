#include "core/session/history_export.h"

namespace norvalet::session {

Result<HistoryStats> ExportHistoryArchive(const Context&, store::Store&, Clock&,
                                          const std::filesystem::path&, std::optional<int64_t>,
                                          bool, const HistoryProgress&) {
  return Fail(Error("history: not yet"));
}

}  // namespace norvalet::session
