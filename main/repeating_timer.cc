#include "main/repeating_timer.h"

namespace tessavant::computer_use {

struct RepeatingTimer::State {
  MainQueue& main;
  const double interval;
  const std::function<void()> tick;
  bool running = true;
};

namespace {

void schedule(const std::shared_ptr<RepeatingTimer::State>& state) {
  state->main.post_after(state->interval, [state] {
    if (!state->running) return;
    // The next tick is posted first, so that a tick that stops the timer also stops that one.
    schedule(state);
    state->tick();
  });
}

}  // namespace

RepeatingTimer::RepeatingTimer(MainQueue& main, double interval, std::function<void()> tick)
    : state_(std::make_shared<State>(State{main, interval, std::move(tick)})) {
  schedule(state_);
}

RepeatingTimer::~RepeatingTimer() {
  stop();
}

void RepeatingTimer::stop() {
  state_->running = false;
}

}  // namespace tessavant::computer_use
