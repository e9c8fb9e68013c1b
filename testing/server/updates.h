// The update paths of the test server: the signed manifest of each platform at
// "/updates/<platform>.json" and package files at "/updates/files/<name>", with "Range" answered
// by 206 and "Content-Range", and switches that make a transfer misbehave. Busy (503) and
// refused-range (416) answers come from ordinary faults on these paths.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "testing/server/http_util.h"

namespace norvalet::testserver {

struct UpdateFileBehavior {
  enum class Range {
    kHonour,      // 206 from the asked start
    kIgnore,      // 200 with the whole file, whatever was asked
    kWrongStart,  // 206 whose Content-Range starts one byte after the asked start
  };
  Range range = Range::kHonour;
  // Sends only this many body bytes of the reply, then ...
  std::optional<int64_t> cut_after;
  // ... holds the connection until released (a stall), or closes it.
  bool stall_after_cut = false;
  // Replies affected; -1 for all until changed. The normal behaviour follows.
  int times = -1;
};

class UpdateStore {
 public:
  // An empty envelope removes the platform's manifest (404).
  void SetManifest(const std::string& platform, std::string envelope);
  void PutFile(const std::string& name, std::string bytes);
  void SetBehavior(UpdateFileBehavior behavior);

  // The reply for a path below "/updates/", or nullopt for other paths.
  std::optional<Reply> Route(const Request& req);

 private:
  std::mutex mu_;
  std::map<std::string, std::string> manifests_;
  std::map<std::string, std::string> files_;
  UpdateFileBehavior behavior_;
};

}  // namespace norvalet::testserver
