/*
 * Runs the key rules over two tables: one with hand-built inputs for the order of the rules, one
 * with real key events for takeEvent. Both start from ready(), an input that sends on Enter, so
 * each case changes just the fields it is about and a wrong outcome points at those.
 */
#include "ui/composer/composer_keys.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

namespace norvalet::ui {
namespace {

using O = ComposerKeyOutcome;

// A composer with sendable text, a send target and no picker, strip or composition.
ComposerKeyInput ready(int key) {
  // keyDown stays true and sendKey stays enterKey from the struct's defaults, so
  // ready(Qt::Key_Return) gives send with nothing further set.
  ComposerKeyInput in;
  in.key = key;
  in.textEmpty = false;
  in.textBlank = false;
  in.hasSendTarget = true;
  in.canSend = true;
  return in;
}

// The text in what is printed on a failure, since all cases share one expectation and would
// otherwise look alike.
struct KeyCase {
  const char* what;
  ComposerKeyInput input;
  ComposerKeyOutcome outcome;
};

// The input comes in by value, so change works on a copy and the cases stay independent of each
// other. F can be any callable that takes a ComposerKeyInput by reference.
template <typename F>
ComposerKeyInput with(ComposerKeyInput in, F change) {
  change(in);
  return in;
}

TEST(ComposerKeysTest, RulesInOrder) {
  // Named because several cases need it; the lambdas that call it capture by reference for that
  // reason.
  const auto modEnter = [](ComposerKeyInput& in) { in.sendKey = MessageSendKey::modEnter; };
  const KeyCase cases[] = {
      {"Enter sends", ready(Qt::Key_Return), O::send},
      {"keypad Enter sends", ready(Qt::Key_Enter), O::send},
      {"Shift+Enter breaks the line",
       with(ready(Qt::Key_Return), [](auto& in) { in.shift = true; }), O::ignored},
      {"Ctrl+Enter breaks the line with Enter as send key",
       with(ready(Qt::Key_Return), [](auto& in) { in.control = true; }), O::ignored},
      {"Enter breaks the line with Ctrl+Enter as send key", with(ready(Qt::Key_Return), modEnter),
       O::ignored},
      {"Ctrl+Enter sends with Ctrl+Enter as send key",
       with(ready(Qt::Key_Return),
            [&](auto& in) {
              modEnter(in);
              in.control = true;
            }),
       O::send},
      {"Ctrl+Shift+Enter sends with Ctrl+Enter as send key",
       with(ready(Qt::Key_Return),
            [&](auto& in) {
              // Shift bars a send only under enterKey. With modEnter the Ctrl check alone decides,
              // so this case must still send.
              modEnter(in);
              in.control = true;
              in.shift = true;
            }),
       O::send},
      {"a key release", with(ready(Qt::Key_Return), [](auto& in) { in.keyDown = false; }),
       O::ignored},
      {"auto-repeat sends nothing more",
       with(ready(Qt::Key_Return), [](auto& in) { in.autoRepeat = true; }), O::ignored},
      {"an open composition", with(ready(Qt::Key_Return), [](auto& in) { in.composing = true; }),
       O::ignored},
      {"only spaces", with(ready(Qt::Key_Return), [](auto& in) { in.textBlank = true; }),
       O::ignored},
      {"only staged files",
       with(ready(Qt::Key_Return),
            [](auto& in) {
              // Both flags are set because an empty text is also a blank one. The non-empty strip
              // is then the only thing left that allows the send.
              in.textBlank = in.textEmpty = true;
              in.stripEmpty = false;
            }),
       O::send},
      {"no send target", with(ready(Qt::Key_Return), [](auto& in) { in.hasSendTarget = false; }),
       O::ignored},
      {"a send under way", with(ready(Qt::Key_Return), [](auto& in) { in.canSend = false; }),
       O::ignored},
      {"Ctrl+V", with(ready(Qt::Key_V), [](auto& in) { in.control = true; }), O::paste},
      {"Ctrl+C", with(ready(Qt::Key_C), [](auto& in) { in.control = true; }), O::copy},
      {"Ctrl+X", with(ready(Qt::Key_X), [](auto& in) { in.control = true; }), O::cut},
      {"a plain V", ready(Qt::Key_V), O::ignored},
      {"picker: Ctrl+Enter picks and does not send",
       with(ready(Qt::Key_Return),
            [](auto& in) {
              // The send key is still enterKey, under which Ctrl+Enter would be ignored. The pick
              // comes first because its rule looks at the key and the candidate count, not at the
              // modifiers.
              in.mentionQueryOpen = true;
              in.mentionCandidates = 2;
              in.control = true;
            }),
       O::pickMention},
      {"picker: keypad Enter goes to the send rule",
       with(ready(Qt::Key_Enter),
            [](auto& in) {
              // Two candidates are there to pick, but Qt::Key_Enter is not Qt::Key_Return, so the
              // pick rule passes it by and the send rule decides.
              in.mentionQueryOpen = true;
              in.mentionCandidates = 2;
            }),
       O::send},
      {"picker without candidates: Enter sends",
       with(ready(Qt::Key_Return), [](auto& in) { in.mentionQueryOpen = true; }), O::send},
      {"picker: Escape", with(ready(Qt::Key_Escape), [](auto& in) { in.mentionQueryOpen = true; }),
       O::closeMentions},
      {"picker: Down", with(ready(Qt::Key_Down), [](auto& in) { in.mentionQueryOpen = true; }),
       O::nextMention},
      {"picker: Up", with(ready(Qt::Key_Up), [](auto& in) { in.mentionQueryOpen = true; }),
       O::previousMention},
      {"Escape without a picker", ready(Qt::Key_Escape), O::ignored},
      {"Backspace in an empty composer with staged files",
       with(ready(Qt::Key_Backspace),
            [](auto& in) {
              // The removal needs all three: an empty text, a strip that is not empty and
              // something in it that can be deleted.
              in.textEmpty = in.textBlank = true;
              in.stripEmpty = false;
              in.stripHasDeletionTargets = true;
            }),
       O::removeStagedAttachments},
      {"Backspace with text edits the text",
       with(ready(Qt::Key_Backspace),
            [](auto& in) {
              // textEmpty stays false from ready(), which alone keeps the staged files; the
              // ignored key then goes on to the editor.
              in.stripEmpty = false;
              in.stripHasDeletionTargets = true;
            }),
       O::ignored},
      {"Backspace with an empty strip",
       with(ready(Qt::Key_Backspace), [](auto& in) { in.textEmpty = true; }), O::ignored},
  };
  for (const KeyCase& c : cases) EXPECT_EQ(decideComposerKey(c.input), c.outcome) << c.what;
}

TEST(ComposerKeysTest, TakesTheEventsPart) {
  struct EventCase {
    const char* what;
    QKeyEvent event;
    ComposerKeyOutcome outcome;
  };
  // The keypad event carries KeypadModifier, which takeEvent does not read, so it counts as an
  // Enter without modifiers. The held key differs from the first case only in its last argument,
  // the auto-repeat flag.
  const EventCase cases[] = {
      {"Enter", QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier), O::send},
      {"keypad Enter", QKeyEvent(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier), O::send},
      {"Shift+Enter", QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier), O::ignored},
      {"held Enter", QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true),
       O::ignored},
      {"Enter released", QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier), O::ignored},
  };
  for (const EventCase& c : cases) {
    // Key 0 is a filler that takeEvent must replace. The send target and text flags come from
    // ready() and must survive the call, or the two sending cases would be ignored.
    ComposerKeyInput in = ready(0);
    in.takeEvent(c.event);
    EXPECT_EQ(decideComposerKey(in), c.outcome) << c.what;
  }
}

}  // namespace
}  // namespace norvalet::ui
