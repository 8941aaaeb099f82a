#include "host/office_host.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "host/autosave.h"
#include "host/free_memory.h"
#include "host/host.h"
#include "host/server.h"
#include "host/stderr_writer.h"
#include "host/stdin_lines.h"
#include "host/token.h"

namespace tessavant::host {
namespace {

constexpr std::chrono::milliseconds kLastLinesWait{2000};

quom::Result<void, HostError> write_greeting(uint16_t port, const std::string& token) {
  const std::string line = fmt::format("{{\"port\":{},\"token\":\"{}\"}}\n", port, token);
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
    return quom::err(HostError(std::strerror(errno)).context("could not write the greeting line"));
  }
  return {};
}

// The writer of standard error starts before serving, so that no thread has to be started later,
// when descriptors or threads may have run out.
quom::Result<void, HostError> start_stderr_writer() {
  try {
    standard_error();
  } catch (const std::system_error& e) {
    return quom::err(HostError(e.what()).context("could not start the writer of standard error"));
  }
  return {};
}

}  // namespace

quom::Result<FinalSave, HostError> run() {
  QUOM_TRY(start_stderr_writer());
  quom::diag::set_sink(engine_warning_sink());
  std::unique_ptr<Server> server = QUOM_TRY(Server::bind());
  std::string token = QUOM_TRY(draw_token());
  const uint16_t port = QUOM_TRY(server->port());
  QUOM_TRY(write_greeting(port, token));
  auto host = std::make_shared<Host>();
  server->start(host, std::move(token));
  wait_for_quit(STDIN_FILENO);
  return final_save(*host);
}

int office_host_main() {
  share_one_heap();
  // A peer that has gone must surface as a failed write, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  auto ran = run();
  if (!ran) {
    std::fputs(fmt::format("Error: {}\n", ran.error().debug()).c_str(), stderr);
    return 1;
  }
  // The final save's lines go out before the exit, unless nobody reads standard error.
  standard_error().drain(kLastLinesWait);
  // Edits that could not be saved end with the process: the desktop application must know.
  return *ran == FinalSave::kAllSaved ? 0 : 1;
}

}  // namespace tessavant::host
