// What the moments roads and the moments screenshots share: a window signed in as alice with a
// peer core as her friend, a stand-in video file, and finding a shown dialog.
#pragma once

#include <QApplication>
#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/window_road_test_util.h"

namespace norvalet::desktop::e2e {

// A top-level window of this process shown with this title or accessible name.
inline QWidget* shownTopLevel(const QString& titleOrName) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() &&
        (top->windowTitle() == titleOrName || top->accessibleName() == titleOrName)) {
      return top;
    }
  }
  return nullptr;
}

// A file named as a video, of `bytes` copies of `fill`; what it holds is never played.
inline std::filesystem::path writeClip(const std::filesystem::path& folder, size_t bytes,
                                       char fill) {
  const std::filesystem::path clip = folder / "clip.mp4";
  std::ofstream out(clip, std::ios::binary);
  out << std::string(bytes, fill);
  return clip;
}

// The rail's discover section opened; answers its "朋友圈" entry, none when either is missing.
inline QAbstractButton* momentsEntry(const WindowDriver& hands, QWidget* window) {
  auto* discover = waitNamed<QAbstractButton>(window, QStringLiteral("发现"));
  if (!discover || !hands.click(discover)) return nullptr;
  return waitNamed<QAbstractButton>(window, QStringLiteral("朋友圈"));
}

class FriendRoad : public WindowRoad {
 protected:
  // A peer core started, added by alice through the window by its user ID, and told of alice;
  // answers the peer's user ID (empty when a step failed, with the failure recorded).
  QString befriendPeer(Interface& ui, const WindowDriver& hands, QWidget* window) {
    const std::string aliceId = ui.identity().value("userId", "");
    const Json peer = startPeer();
    const QString peerId = QString::fromStdString(peer.value("userId", ""));
    if (peerId.isEmpty()) {
      ADD_FAILURE() << "no peer";
      return QString();
    }
    addFriendByUserId(hands, window, peerId);
    if (HasFatalFailure()) return QString();
    ok(*peer_, "contact.refreshPeer", Json{{"userId", aliceId}});
    return peerId;
  }
};

}  // namespace norvalet::desktop::e2e
