/*
 * Turns a key event and the composer's state into one outcome, without touching any widget.
 * takeEvent fills in the event's fields, the caller sets the others, and decideComposerKey then
 * tries its rules, leaving both Enter keys to decideComposerEnter when no mention is picked.
 */
#include "ui/composer/composer_keys.h"

#include <QEvent>
#include <QKeyEvent>

namespace norvalet::ui {

void ComposerKeyInput::takeEvent(const QKeyEvent& event) {
  keyDown = event.type() == QEvent::KeyPress;
  autoRepeat = event.isAutoRepeat();
  key = event.key();
  control = event.modifiers().testFlag(Qt::ControlModifier);
  shift = event.modifiers().testFlag(Qt::ShiftModifier);
}

// With enterKey either modifier bars the send; otherwise Ctrl is required and Shift makes no
// difference. keyDown and autoRepeat are not looked at here, as decideComposerKey filters them
// first.
ComposerKeyOutcome decideComposerEnter(const ComposerKeyInput& in) {
  if (in.composing) return ComposerKeyOutcome::ignored;
  if (in.sendKey == MessageSendKey::enterKey) {
    if (in.shift || in.control) return ComposerKeyOutcome::ignored;
  } else if (!in.control) {
    return ComposerKeyOutcome::ignored;
  }
  if (!in.hasSendTarget || !in.canSend) return ComposerKeyOutcome::ignored;
  if (!in.textBlank || !in.stripEmpty) return ComposerKeyOutcome::send;
  return ComposerKeyOutcome::ignored;
}

ComposerKeyOutcome decideComposerKey(const ComposerKeyInput& in) {
  if (!in.keyDown || in.autoRepeat) return ComposerKeyOutcome::ignored;
  if (in.composing) return ComposerKeyOutcome::ignored;
  // The clipboard keys stand before the mention rules, so they work while the picker is open.
  if (in.control && in.key == Qt::Key_V) return ComposerKeyOutcome::paste;
  if (in.control && in.key == Qt::Key_C) return ComposerKeyOutcome::copy;
  if (in.control && in.key == Qt::Key_X) return ComposerKeyOutcome::cut;
  if (in.mentionQueryOpen) {
    if (in.key == Qt::Key_Escape) return ComposerKeyOutcome::closeMentions;
    if (in.key == Qt::Key_Down) return ComposerKeyOutcome::nextMention;
    if (in.key == Qt::Key_Up) return ComposerKeyOutcome::previousMention;
    // The main Enter key only: keypad Enter goes on to the send rule.
    if (in.key == Qt::Key_Return && in.mentionCandidates > 0)
      return ComposerKeyOutcome::pickMention;
  }
  if (in.key == Qt::Key_Return || in.key == Qt::Key_Enter) return decideComposerEnter(in);
  // textEmpty, not textBlank: with a lone space in the text, Backspace must reach the editor and
  // delete that space.
  if (in.key == Qt::Key_Backspace && in.textEmpty && !in.stripEmpty && in.stripHasDeletionTargets)
    return ComposerKeyOutcome::removeStagedAttachments;
  return ComposerKeyOutcome::ignored;
}

}  // namespace norvalet::ui
