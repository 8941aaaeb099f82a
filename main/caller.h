// The peer check: the served copy serves only the desktop application of its own maker, signed
// by the app's own team with the desktop application's bundle identifier.
#pragma once

#include <string>
#include <string_view>

#include "main/platform/signing.h"

namespace tessavant::computer_use {

class Caller {
 public:
  // Whether the process at the other end of `fd` satisfies the requirement made of the app's own
  // team and the desktop application's bundle identifier. Every failure on the way is a refusal;
  // writes nothing.
  static bool is_tessavant(Signing& signing, int fd);

  // `anchor apple generic and certificate leaf[subject.OU] = "{team}" and identifier "{bundle}"`.
  static std::string requirement_text(std::string_view team, std::string_view bundle_id);

  // The build setting TESSAVANT_DESKTOP_BUNDLE_ID.
  static std::string_view desktop_bundle_id();
};

}  // namespace tessavant::computer_use
