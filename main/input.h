// Input: synthetic mouse and keyboard input for the "input" and "paste" requests.
//
//   InputState state;  // one for the process
//   Input input(state, events, pasteboard, clock);
//   QUOM_TRY(input.run({KeyStep{"cmd", true}, KeyStep{"a", true}, ...}));
//
// Every posting sequence (all steps of one run, a whole paste) holds the posting lock, pauses
// included, so the events of two requests never interleave and a long text delays the others.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "main/failure.h"
#include "main/geometry.h"
#include "main/keys.h"
#include "main/platform/clock.h"
#include "main/platform/events.h"
#include "main/platform/pasteboard.h"
#include "main/step.h"

namespace tessavant::computer_use {

// What input leaves behind for later requests: the modifiers held down by key steps and the mouse
// button held down by button steps. `flags` and `held` are read and written only with `posting`
// held.
struct InputState {
  std::mutex posting;
  EventFlags flags = 0;
  std::optional<Button> held;
};

class Input {
 public:
  // All four outlive the Input.
  // `paste_modifier`, a modifier key's name, is pressed with "v" to paste.
  Input(InputState& state, Events& events, Pasteboard& pasteboard, Clock& clock,
        std::string paste_modifier = "cmd")
      : state_(state),
        events_(events),
        pasteboard_(pasteboard),
        clock_(clock),
        paste_modifier_(std::move(paste_modifier)) {}

  // Posts the steps in order, each followed by its pause. Fails with "Unknown key \"{}\"." before
  // posting anything when a key step names a key the table lacks. An event the event system does
  // not make is skipped; its pause and its change of state still happen.
  quom::Result<void, Failure> run(const std::vector<Step>& steps);

  // Types `text` through the clipboard with command-V and puts the clipboard's contents back
  // (paste.cc).
  quom::Result<void, Failure> paste(const std::string& text);

 private:
  // Each posts one step's events, then pauses (a text after each of its characters).
  // REQUIRES: `posting` held.

  // Updates `flags` when `name` is a modifier, then posts the key's event carrying them.
  // REQUIRES: `name` is in the key table.
  void post_key(std::string_view name, bool down);
  // `current`: the call's pointer position; a move changes it.
  void post_move(const MoveStep& move, Point& current);
  void post_button(const ButtonStep& button, Point current);
  void post_text(const TextStep& text);
  void post_scroll(const ScrollStep& scroll);

  InputState& state_;
  Events& events_;
  Pasteboard& pasteboard_;
  Clock& clock_;
  const std::string paste_modifier_;
};

}  // namespace tessavant::computer_use
