// What a key pressed in the composer input does. The rules are tried in a fixed order and the
// first that applies decides; an ignored key goes on to the editor's own editing, so an Enter
// that does not send breaks the line.
#pragma once

#include <Qt>

#include "ui/app/preferences.h"

class QKeyEvent;

namespace norvalet::ui {

struct ComposerKeyInput {
  bool keyDown = true;  // false for a key release
  bool autoRepeat = false;
  int key = 0;  // Qt::Key
  bool control = false;
  bool shift = false;
  bool composing = false;  // an input-method composition is open (non-empty preedit)
  bool mentionQueryOpen = false;
  int mentionCandidates = 0;
  bool textEmpty = true;
  bool textBlank = true;  // empty after trimming whitespace at both ends
  bool stripHasDeletionTargets = false;
  bool stripEmpty = true;
  bool hasSendTarget = false;
  bool canSend = false;
  MessageSendKey sendKey = MessageSendKey::enterKey;

  // The event's part of the input; the composer's part is left as it is.
  void takeEvent(const QKeyEvent& event);
};

enum class ComposerKeyOutcome {
  ignored,
  paste,
  copy,
  cut,
  closeMentions,
  nextMention,
  previousMention,
  pickMention,
  send,
  removeStagedAttachments,
};

ComposerKeyOutcome decideComposerKey(const ComposerKeyInput& input);
// The Enter rule alone: send, or ignored so that the editor breaks the line.
ComposerKeyOutcome decideComposerEnter(const ComposerKeyInput& input);

}  // namespace norvalet::ui
