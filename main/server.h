// Server: the request dispatcher. It checks the permission each kind of request needs, offers the
// guide when one is missing, and calls the worker that does the work.
//
//   Server server(permissions, main_queue, guide, workers);
//   transport.serve([&](const Request& r, std::string_view line) {
//     return server.handle(r, line);
//   }, done);
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "base/result.h"
#include "main/failure.h"
#include "main/guide_control.h"
#include "main/permission.h"
#include "main/platform/main_queue.h"
#include "main/platform/permission_service.h"
#include "main/request.h"
#include "main/workers.h"

namespace tessavant::computer_use {

class Server {
 public:
  Server(PermissionService& permissions, MainQueue& main, GuideControl& guide, Workers& workers)
      : permissions_(permissions), main_(main), guide_(guide), workers_(workers) {}

  // Runs one request on the calling (request) thread; `line` is the request's whole line, from
  // which "capture" reads its own fields. Guide calls move to the main thread and are waited for.
  quom::Result<nlohmann::json, Failure> handle(const Request& request, std::string_view line);

 private:
  // Returns when `p` is granted now; otherwise offers the guide and fails with p.missing().
  quom::Result<void, Failure> require(Permission p);
  quom::Result<nlohmann::json, Failure> capture(std::string_view line);
  // The kinds that need the input permission.
  quom::Result<nlohmann::json, Failure> answer(const Request& request);

  PermissionService& permissions_;
  MainQueue& main_;
  GuideControl& guide_;
  Workers& workers_;
};

}  // namespace tessavant::computer_use
