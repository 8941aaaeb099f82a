#include "main/simulated/fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "main/open.h"

namespace tessavant::computer_use {

struct Simulation::Sections {
  Journal journal;
  Desktop::State desktop;
  ProcessConfiguration process;
  SigningConfiguration signing;
  SimulatedPermissionService::Source grants = [] { return Grants{}; };
  std::vector<SimulatedPasteboard::Item> pasteboard;
  std::string open_command{kOpenCommand};
  SimulatedScreens::Configuration screens;
};

namespace {

// A file named in the fixture: relative to the fixture's folder unless absolute.
Decoded<std::optional<std::string>> file_name(const JsonValue& value,
                                              const std::filesystem::path& folder) {
  const std::optional<std::string> name = QUOM_TRY(optional(value, &JsonValue::string));
  if (!name) return std::optional<std::string>();
  return std::optional<std::string>((folder / *name).string());
}

Decoded<void> parse_open(const JsonValue& section, const std::filesystem::path& folder,
                         Simulation::Sections& out) {
  if (!section.present()) return {};
  const JsonObject open = QUOM_TRY(section.object());
  if (const auto command = QUOM_TRY(file_name(open["command"], folder)))
    out.open_command = *command;
  return {};
}

Decoded<Simulation::Sections> parse(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return quom::err(DecodeError{false, "it cannot be read."});
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto fixture = JsonLine::parse(text);
  if (!fixture.ok()) return quom::err(DecodeError{false, "it is not JSON."});
  auto object = fixture->object();
  if (!object.ok()) return quom::err(DecodeError{false, "it is not a JSON object."});
  const JsonObject& sections = *object;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();

  Simulation::Sections out;
  if (const auto journal = QUOM_TRY(file_name(sections["journal"], folder))) {
    auto opened = Journal::open(*journal);
    if (!opened.ok())
      return quom::err(sections["journal"].error("cannot be opened: " + opened.error()));
    out.journal = std::move(opened).value();
  }
  out.desktop = QUOM_TRY(Desktop::parse(sections));
  out.process = QUOM_TRY(parse_process(sections["process"]));
  out.signing = QUOM_TRY(parse_signing(sections["code"]));
  const auto permissions = QUOM_TRY(file_name(sections["permissions"], folder));
  if (permissions) out.grants = grants_file(*permissions);
  out.pasteboard = QUOM_TRY(SimulatedPasteboard::parse(sections["pasteboard"]));
  QUOM_TRY(parse_open(sections["open"], folder, out));
  out.screens = QUOM_TRY(SimulatedScreens::parse(sections));
  return out;
}

}  // namespace

Simulation::Simulation(Sections sections, MainQueue& main)
    : journal_(std::move(sections.journal)),
      desktop_(std::move(sections.desktop)),
      process_(std::move(sections.process), journal_),
      signing_(std::move(sections.signing)),
      permissions_(main, std::move(sections.grants),
                   [this](const SimulatedPermissionService::Call& call) {
                     if (call.name == "open_url") {
                       journal_.record({{"what", "open-url"}, {"url", call.url}});
                     } else {
                       journal_.record({{"what", "prompt"}, {"call", call.name}});
                     }
                   }),
      events_(desktop_, journal_),
      pasteboard_(std::move(sections.pasteboard), journal_),
      guide_host_(desktop_, journal_, main, ::getpid()),
      open_command_(std::move(sections.open_command)),
      screens_(desktop_, std::move(sections.screens)) {}

quom::Result<std::unique_ptr<Simulation>, std::string> Simulation::load(MainQueue& main) {
  const char* path = std::getenv("TESSAVANT_SIMULATED_DESKTOP");
  return load_file(path ? std::optional<std::string>(path) : std::nullopt, main);
}

quom::Result<std::unique_ptr<Simulation>, std::string> Simulation::load_file(
    const std::optional<std::string>& path, MainQueue& main) {
  if (!path) return std::unique_ptr<Simulation>(new Simulation(Sections{}, main));
  auto sections = parse(*path);
  if (!sections.ok()) {
    return quom::err("The simulated desktop " + *path +
                     " cannot be used: " + sections.error().text);
  }
  return std::unique_ptr<Simulation>(new Simulation(std::move(sections).value(), main));
}

void Simulation::record_start(int argc, char** argv) {
  journal_.record({{"what", "start"},
                   {"pid", ::getpid()},
                   {"argv", std::vector<std::string>(argv, argv + argc)}});
}

}  // namespace tessavant::computer_use
