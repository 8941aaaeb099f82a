// Workers: the parts that do the work of each request kind, as the dispatcher calls them once the
// request's permission is granted. Each call runs on the request's own thread and fails with a
// Failure whose message becomes the reply's "error".
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "main/capture.h"
#include "main/failure.h"
#include "main/geometry.h"
#include "main/request.h"
#include "main/step.h"

namespace tessavant::computer_use {

class Workers {
 public:
  virtual ~Workers() = default;

  virtual quom::Result<void, Failure> run_input(const std::vector<Step>& steps) = 0;
  virtual quom::Result<void, Failure> paste(const std::string& text) = 0;
  // The list of application records.
  virtual quom::Result<nlohmann::json, Failure> apps() = 0;
  // The reply object of a tree; no `app` means the frontmost application.
  virtual quom::Result<nlohmann::json, Failure> tree(const std::optional<Target>& app, bool menus,
                                                     int64_t limit) = 0;
  virtual quom::Result<void, Failure> act(const std::string& ref, const std::string& action,
                                          const std::optional<std::string>& role,
                                          const std::optional<std::string>& name,
                                          const std::optional<std::string>& value,
                                          const std::optional<Selection>& selection) = 0;
  virtual quom::Result<void, Failure> open(const std::string& target) = 0;
  // The list of line records recognised in the base64 picture.
  virtual quom::Result<nlohmann::json, Failure> text_lines(const std::string& png) = 0;
  // `region` is in display points; `exclude` holds window numbers.
  virtual quom::Result<Screenshot, Failure> screenshot(uint32_t display,
                                                       const std::optional<Rect>& region,
                                                       int64_t width, int64_t height,
                                                       const std::vector<uint32_t>& exclude) = 0;
};

}  // namespace tessavant::computer_use
