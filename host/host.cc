#include "host/host.h"

#include "host/documents/info_json.h"

namespace tessavant::host {

std::optional<Guarded<Documents>> Host::serving_documents() {
  Guarded<Documents> documents(documents_lock_, documents_);
  if (stopping_) return std::nullopt;
  return documents;
}

Guarded<Documents> Host::stop_serving() {
  Guarded<Documents> documents(documents_lock_, documents_);
  stopping_ = true;
  return documents;
}

void Host::announce() {
  const State current = documents()->state();
  std::lock_guard state_lock(state_lock_);
  if (state_ == current) return;
  const std::string text = state_push_text(current);
  {
    std::lock_guard controls_lock(controls_lock_);
    // A queue whose connection has ended refuses the message; the others still get it. A client
    // that has not read the last push finds this one in its place.
    for (const auto& [client, queue] : controls_) queue.send(Message::state_push(text));
  }
  state_ = current;
}

void Host::add_control(ClientId client, Sender queue) {
  std::lock_guard lock(controls_lock_);
  controls_.insert_or_assign(client, std::move(queue));
}

void Host::remove_control(ClientId client) {
  std::optional<Sender> removed;  // dropped after the lock is released
  std::lock_guard lock(controls_lock_);
  if (auto it = controls_.find(client); it != controls_.end()) {
    removed = std::move(it->second);
    controls_.erase(it);
  }
}

}  // namespace tessavant::host
