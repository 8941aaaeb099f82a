#include "main/x11/interim_workers.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace tessavant::computer_use {
namespace {

Failure not_yet(std::string_view type) {
  return Failure{fmt::format("The X11 desktop cannot {} yet.", type)};
}

}  // namespace

quom::Result<void, Failure> InterimWorkers::run_input(const std::vector<Step>& steps) {
  QUOM_TRY(display_.link());
  return real_->run_input(steps);
}

quom::Result<void, Failure> InterimWorkers::paste(const std::string& text) {
  QUOM_TRY(display_.link());
  return real_->paste(text);
}

quom::Result<nlohmann::json, Failure> InterimWorkers::apps() {
  return real_->apps();
}

quom::Result<nlohmann::json, Failure> InterimWorkers::tree(const std::optional<Target>& app,
                                                           bool menus, int64_t limit) {
  return real_->tree(app, menus, limit);
}

quom::Result<void, Failure> InterimWorkers::act(const std::string&, const std::string&,
                                                const std::optional<std::string>&,
                                                const std::optional<std::string>&,
                                                const std::optional<std::string>&,
                                                const std::optional<Selection>&) {
  return quom::err(not_yet("act"));
}

quom::Result<void, Failure> InterimWorkers::open(const std::string& target) {
  return real_->open(target);
}

quom::Result<nlohmann::json, Failure> InterimWorkers::text_lines(const std::string& png) {
  return real_->text_lines(png);
}

quom::Result<Screenshot, Failure> InterimWorkers::screenshot(uint32_t display,
                                                             const std::optional<Rect>& region,
                                                             int64_t width, int64_t height,
                                                             const std::vector<uint32_t>& exclude) {
  return real_->screenshot(display, region, width, height, exclude);
}

}  // namespace tessavant::computer_use
