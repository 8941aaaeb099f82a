#include "host/error.h"

#include "host/stderr_writer.h"

namespace tessavant::host {

void report(std::string_view prefix, const HostError& error) {
  std::string line(prefix);
  line += error.chain();
  line += '\n';
  standard_error().write(std::move(line));
}

std::optional<std::string> engine_warning_line(quom::diag::Level level, std::string_view text) {
  if (level != quom::diag::Level::Error && level != quom::diag::Level::Warn) return std::nullopt;
  std::string line(kReportPrefix);
  for (const char c : text) line += c == '\n' || c == '\r' ? ' ' : c;
  line += '\n';
  return line;
}

quom::diag::Sink engine_warning_sink() {
  return [](quom::diag::Level level, std::string_view text) {
    if (auto line = engine_warning_line(level, text)) standard_error().write(std::move(*line));
  };
}

}  // namespace tessavant::host
