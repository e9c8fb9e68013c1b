// How a screen reader meets the message list: one list whose items are its rows in the order the
// screen shows them (the widgets are made in the order they scroll into range, newest first), the
// current row as the list's focused item, and the scroll bar. A row is one item read by its name
// (sender, text, time once); below it only the controls, the named groups and the texts its name
// does not say are items of their own, so the message is not read again, piece by piece.
#pragma once

namespace norvalet::ui {

// Installs the interfaces once; the list calls it before its interface is first asked for.
void installMessageListAccessibility();

}  // namespace norvalet::ui
