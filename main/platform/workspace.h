// The platform's workspace: the running applications and which one is in front.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessavant::computer_use {

enum class ActivationPolicy { kRegular, kAccessory, kProhibited };

struct RunningApplication {
  int32_t pid = 0;
  std::optional<std::string> name;  // the localized name
  std::optional<std::string> bundle_identifier;
  ActivationPolicy policy = ActivationPolicy::kRegular;
  friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

class Workspace {
 public:
  virtual ~Workspace() = default;

  // Every running application, in the platform's order.
  virtual std::vector<RunningApplication> running_applications() = 0;
  virtual std::optional<RunningApplication> frontmost_application() = 0;
  // Brings the running application with that process id to the front, with no options; false
  // when there is none or it refused.
  virtual bool activate(int32_t pid) = 0;
};

}  // namespace tessavant::computer_use
