// Host: the state shared by every task of the office host, created once at start-up.
//
// Three members, each behind its own lock: the open documents (documents lock), the control
// clients' outgoing queues (controls lock) and the state last pushed to them (state lock). No lock
// is taken while another is held, except the controls lock inside the state lock when a state is
// pushed. A panic ends the whole process, so no task ever finds a lock left broken by another.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "base/result.h"
#include "host/client_id.h"
#include "host/documents/documents.h"
#include "host/documents/info.h"
#include "host/error.h"
#include "host/free_memory.h"
#include "host/outgoing.h"

namespace tessavant::host {

struct Request;

// A value reached through its lock, which is held until the guard is dropped.
template <class T>
class Guarded {
 public:
  Guarded(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
  T* operator->() const { return value_; }
  T& operator*() const { return *value_; }

 private:
  std::unique_lock<std::mutex> lock_;
  T* value_;
};

class Host {
 public:
  Host() = default;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Takes the documents lock.
  Guarded<Documents> documents() { return {documents_lock_, documents_}; }

  // Takes the documents lock for work that changes documents: none once the final save has begun,
  // and the caller then drops its work unanswered, so that nothing the host acknowledges is
  // missing from a file.
  std::optional<Guarded<Documents>> serving_documents();

  // Takes the documents lock for the final save and ends serving_documents() for good.
  Guarded<Documents> stop_serving();

  // Carries out one control request with the documents lock held for its whole run, and gives its
  // result value or its error; none once the final save has begun.
  std::optional<quom::Result<nlohmann::json, HostError>> handle(const Request& request);

  // Pushes the current State to every control client when it differs from the one pushed last.
  void announce();

  // Registers a control client for state pushes, replacing an entry of the same id.
  void add_control(ClientId client, Sender queue);
  void remove_control(ClientId client);

  // When freed memory goes back to the system; only the autosave ticks, one after the other, use
  // it.
  FreeMemoryWatch& free_memory_watch() { return free_memory_watch_; }

  // The budget that every connection's outgoing queue shares.
  const std::shared_ptr<OutgoingBudget>& outgoing_budget() const { return outgoing_budget_; }

 private:
  std::mutex documents_lock_;
  Documents documents_;
  bool stopping_ = false;  // guarded by the documents lock
  std::mutex controls_lock_;
  std::map<ClientId, Sender> controls_;
  std::mutex state_lock_;
  std::optional<State> state_;  // absent until the first announcement
  FreeMemoryWatch free_memory_watch_;
  const std::shared_ptr<OutgoingBudget> outgoing_budget_ = std::make_shared<OutgoingBudget>();
};

}  // namespace tessavant::host
