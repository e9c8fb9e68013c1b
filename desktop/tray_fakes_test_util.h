// Stand-ins for the tray's parts: a tray that is there (or not), a sound player, the window's
// foreground and attention, and the dock badge, each recording what it was asked.
#pragma once

#include <QImage>
#include <vector>

#include "desktop/tray_attention.h"

namespace norvalet::desktop {

struct FakeTray : TrayIconBackend {
  bool available = true;
  bool visible = false;
  QImage icon;
  bool show(const QImage& image) override {
    if (!available) return false;
    visible = true;
    icon = image;
    return true;
  }
  void setIcon(const QImage& image) override { icon = image; }
  void hide() override { visible = false; }
};
struct FakeSound : SoundPlayer {
  int played = 0;
  void playNewMessage() override { ++played; }
};
struct FakeWindowSide : WindowSide {
  bool foreground = false;
  int attention = 0;
  bool isForeground(const QWidget&) const override { return foreground; }
  void requestAttention(QWidget&) override { ++attention; }
};
struct FakeBadge : BadgeSink {
  std::vector<int> counts;
  void setCount(int count) override { counts.push_back(count); }
};

}  // namespace norvalet::desktop
