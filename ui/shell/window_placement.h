#pragma once

// Where the main window opens: the size and place it had when it last closed, or the default
// size centred, always fitted to the screen's area free of panels, and with a minimum size the
// screen can hold. The placement is kept in "window-placement.json" beside the preferences.

#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

namespace norvalet::ui {

class WindowController;

struct WindowPlacement {
  QRect frame;    // logical pixels of the outer window
  QSize minimum;  // never larger than the area
};

// `saved`: the frame the window last had, if any. The result lies inside `area`; a saved place
// keeps its position when the whole window fits there, else it moves just enough to fit (a saved
// frame that lies off every screen opens centred).
WindowPlacement fitWindow(const std::optional<QRect>& saved, QSize preferred, QSize minimum,
                          const QRect& area);

QString windowPlacementFile(const QString& preferencesFile);
std::optional<QRect> loadWindowPlacement(const QString& file);
// Writes through a temporary file, so a crash never leaves half a placement.
bool saveWindowPlacement(const QString& file, const QRect& frame);

// Places the window as fitWindow says on the screen that holds the saved place (else the
// primary one), and keeps its frame in `file` each time it closes in its normal state.
void placeAndRemember(WindowController& window, const QString& file, QSize preferred,
                      QSize minimum);

}  // namespace norvalet::ui
