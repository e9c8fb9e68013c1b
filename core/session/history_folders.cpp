#include "core/session/history_folders.h"

namespace norvalet::session {

Result<std::filesystem::path> MakeHistoryFolder(const std::filesystem::path&, std::string_view) {
  return Fail(Error("history: not yet"));
}
Status RemoveHistoryFolder(const std::filesystem::path&) { return Ok(); }
Status RemoveStaleHistoryFolders(const std::filesystem::path&) { return Ok(); }

}  // namespace norvalet::session
