#include "main/x11/x11_workers.h"

#include <nlohmann/json.hpp>

namespace tessavant::computer_use {

quom::Result<void, Failure> X11Workers::run_input(const std::vector<Step>& steps) {
  QUOM_TRY(display_.link());
  return real_->run_input(steps);
}

quom::Result<void, Failure> X11Workers::paste(const std::string& text) {
  QUOM_TRY(display_.link());
  return real_->paste(text);
}

quom::Result<nlohmann::json, Failure> X11Workers::apps() {
  return real_->apps();
}

quom::Result<nlohmann::json, Failure> X11Workers::tree(const std::optional<Target>& app, bool menus,
                                                       int64_t limit) {
  return real_->tree(app, menus, limit);
}

quom::Result<void, Failure> X11Workers::act(const std::string& ref, const std::string& action,
                                            const std::optional<std::string>& role,
                                            const std::optional<std::string>& name,
                                            const std::optional<std::string>& value,
                                            const std::optional<Selection>& selection) {
  return real_->act(ref, action, role, name, value, selection);
}

quom::Result<void, Failure> X11Workers::open(const std::string& target) {
  return real_->open(target);
}

quom::Result<nlohmann::json, Failure> X11Workers::text_lines(const std::string& png) {
  return real_->text_lines(png);
}

quom::Result<Screenshot, Failure> X11Workers::screenshot(uint32_t display,
                                                         const std::optional<Rect>& region,
                                                         int64_t width, int64_t height,
                                                         const std::vector<uint32_t>& exclude) {
  return real_->screenshot(display, region, width, height, exclude);
}

}  // namespace tessavant::computer_use
