#include "main/app.h"

#include <nlohmann/json.hpp>

#include "main/caller.h"

namespace tessavant::computer_use {

App::App(bool serving, Parts parts)
    : serving_(serving),
      parts_(std::move(parts)),
      permissions_(parts_.permission_service, parts_.main),
      transport_(parts_.descriptors, parts_.main),
      guide_(parts_.make_guide(*this)),
      workers_(parts_.make_workers(*this)),
      server_(parts_.permission_service, parts_.main, *guide_, *workers_) {}

void App::did_finish_launching() {
  if (!serving_) {
    guide_->show(true);
    return;
  }
  if (!Caller::is_tessavant(parts_.signing, parts_.descriptors.input)) {
    write_line(parts_.descriptors.error, "Tessavant Computer Use serves only Tessavant.");
    parts_.exit(1);
    return;
  }
  transport_.serve([this](const Request& request,
                          std::string_view line) { return server_.handle(request, line); },
                   [this] { parts_.main.terminate(); });
}

void App::quit_when_idle() {
  transport_.when_idle([this] { parts_.main.terminate(); });
}

}  // namespace tessavant::computer_use
