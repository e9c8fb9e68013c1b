/*
 * Tells the theme from the window colour: lightness up to 127 is dark, from 128 light.
 */
#include "ui/design/ds_tokens.h"

namespace norvalet::ui {

Brightness brightnessOf(const QPalette& palette) {
  return palette.color(QPalette::Window).lightness() < 128 ? Brightness::dark : Brightness::light;
}

}  // namespace norvalet::ui
