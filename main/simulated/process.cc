#include "main/simulated/process.h"

#include <nlohmann/json.hpp>

#include "main/linux/system_process.h"

namespace tessavant::computer_use {
namespace {

using Disclaim = ProcessConfiguration::Disclaim;

Decoded<Disclaim> parse_disclaim(const JsonValue& value) {
  const std::string name = QUOM_TRY(value.string());
  if (name == "present") return Disclaim::kPresent;
  if (name == "missing") return Disclaim::kMissing;
  if (name == "fails") return Disclaim::kFails;
  return quom::err(value.error("is not \"present\", \"missing\" or \"fails\"."));
}

}  // namespace

Decoded<ProcessConfiguration> parse_process(const JsonValue& section) {
  ProcessConfiguration configuration;
  if (!section.present()) return configuration;
  const JsonObject object = QUOM_TRY(section.object());
  const JsonValue executable = object["executable"];
  configuration.replaced = executable.exists();
  configuration.executable = QUOM_TRY(optional(executable, &JsonValue::string));
  configuration.disclaim =
      QUOM_TRY(optional(object["disclaim"], parse_disclaim)).value_or(Disclaim::kPresent);
  return configuration;
}

std::optional<std::string> SimulatedProcess::executable_path() {
  if (configuration_.replaced) return configuration_.executable;
  return linux_os::SystemProcess().executable_path();
}

DisclaimFunction SimulatedProcess::find_disclaim() {
  switch (configuration_.disclaim) {
    case Disclaim::kPresent:
      return [this](posix_spawnattr_t*, int) {
        journal_.record({{"what", "disclaim"}});
        return 0;
      };
    case Disclaim::kFails:
      return [](posix_spawnattr_t*, int) { return 1; };
    case Disclaim::kMissing:
      break;
  }
  return nullptr;
}

}  // namespace tessavant::computer_use
