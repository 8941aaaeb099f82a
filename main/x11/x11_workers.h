// X11Workers: the workers of the X11 desktop, which pass every request on. Input and paste on a
// display that cannot be reached fail with the display's message: their events would be skipped,
// and the request would answer success for nothing done.
#pragma once

#include <memory>

#include "main/workers.h"
#include "main/x11/connection.h"

namespace tessavant::computer_use {

class X11Workers final : public Workers {
 public:
  X11Workers(std::unique_ptr<Workers> real, X11Connection& display)
      : real_(std::move(real)), display_(display) {}

  quom::Result<void, Failure> run_input(const std::vector<Step>& steps) override;
  quom::Result<void, Failure> paste(const std::string& text) override;
  quom::Result<nlohmann::json, Failure> apps() override;
  quom::Result<nlohmann::json, Failure> tree(const std::optional<Target>& app, bool menus,
                                             int64_t limit) override;
  quom::Result<void, Failure> act(const std::string& ref, const std::string& action,
                                  const std::optional<std::string>& role,
                                  const std::optional<std::string>& name,
                                  const std::optional<std::string>& value,
                                  const std::optional<Selection>& selection) override;
  quom::Result<void, Failure> open(const std::string& target) override;
  quom::Result<nlohmann::json, Failure> text_lines(const std::string& png) override;
  quom::Result<Screenshot, Failure> screenshot(uint32_t display, const std::optional<Rect>& region,
                                               int64_t width, int64_t height,
                                               const std::vector<uint32_t>& exclude) override;

 private:
  std::unique_ptr<Workers> real_;
  X11Connection& display_;
};

}  // namespace tessavant::computer_use
