// App: the application delegate of the served copy and of the guide copy. It owns the objects
// that live as long as the process: the transport, the permissions with what has been requested,
// the guide, the workers and the dispatcher.
//
//   App app(/*serving=*/true, parts);
//   main_queue.post([&] { app.did_finish_launching(); });
#pragma once

#include <functional>
#include <memory>

#include "main/descriptors.h"
#include "main/guide_control.h"
#include "main/permission.h"
#include "main/platform/main_queue.h"
#include "main/platform/permission_service.h"
#include "main/platform/signing.h"
#include "main/server.h"
#include "main/transport.h"
#include "main/workers.h"

namespace tessavant::computer_use {

class App {
 public:
  struct Parts {
    MainQueue& main;
    PermissionService& permission_service;
    Signing& signing;
    Descriptors descriptors;
    // Ends the process with the status.
    std::function<void(int status)> exit;
    // Called while the App is being made, once its permissions and transport exist.
    std::function<std::unique_ptr<GuideControl>(App&)> make_guide;
    std::function<std::unique_ptr<Workers>(App&)> make_workers;
  };

  App(bool serving, Parts parts);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Serving: checks the peer on standard input, then serves it until its input ends and every
  // request has answered; a refused peer gets one line on standard error and the exit function
  // with 1, before anything reads the input. Otherwise shows the guide, which ends the app when it
  // closes. REQUIRES: the main thread.
  void did_finish_launching();

  // Ends the app as soon as no request runs, even while the input is still open.
  void quit_when_idle();

  MainQueue& main() { return parts_.main; }
  Permissions& permissions() { return permissions_; }

 private:
  const bool serving_;
  Parts parts_;
  Permissions permissions_;
  Transport transport_;
  std::unique_ptr<GuideControl> guide_;
  std::unique_ptr<Workers> workers_;
  Server server_;
};

}  // namespace tessavant::computer_use
