#include "bench/common/edit_trace.h"

#include <zlib.h>

#include <cstdio>

#include <nlohmann/json.hpp>

namespace quom::bench {
namespace {

bool read_gzip(const char* path, std::string& out) {
  gzFile file = gzopen(path, "rb");
  if (file == nullptr) return false;
  char buf[1 << 16];
  int n = 0;
  while ((n = gzread(file, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  const bool ok = n == 0;
  gzclose(file);
  return ok;
}

}  // namespace

size_t EditTrace::patch_count() const {
  size_t n = 0;
  for (const TraceTxn& t : txns) n += t.patches.size();
  return n;
}

std::optional<EditTrace> read_edit_trace(const char* path) try {
  std::string text;
  if (!read_gzip(path, text)) {
    std::fprintf(stderr, "cannot read the trace %s\n", path);
    return std::nullopt;
  }
  const nlohmann::json json = nlohmann::json::parse(text);
  EditTrace trace;
  trace.start = json.value("startContent", std::string());
  trace.end = json.at("endContent").get<std::string>();
  const bool concurrent = json.value("kind", std::string()) == "concurrent";
  if (concurrent) trace.agents = json.at("numAgents").get<uint32_t>();
  for (const auto& t : json.at("txns")) {
    TraceTxn txn;
    if (concurrent) {
      txn.parents = t.at("parents").get<std::vector<size_t>>();
      txn.agent = t.at("agent").get<uint32_t>();
    } else if (!trace.txns.empty()) {
      txn.parents = {trace.txns.size() - 1};
    }
    for (const auto& p : t.at("patches")) {
      txn.patches.push_back(
          {p.at(0).get<size_t>(), p.at(1).get<size_t>(), p.at(2).get<std::string>()});
    }
    trace.txns.push_back(std::move(txn));
  }
  return trace;
} catch (const nlohmann::json::exception& e) {
  std::fprintf(stderr, "%s: %s\n", path, e.what());
  return std::nullopt;
}

}  // namespace quom::bench
