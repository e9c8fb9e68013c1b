#include "core/session/history_import.h"

namespace norvalet::session {

Result<HistoryStats> ImportHistoryArchive(const Context&, store::Store&,
                                          const std::filesystem::path&, const HistoryProgress&) {
  return Fail(Error("history: not yet"));
}

Result<HistoryStats> DownloadHistory(const Context&, Client&, const LinkHistoryRef&,
                                     const HistoryProgress&) {
  return Fail(Error("history: not yet"));
}

}  // namespace norvalet::session
