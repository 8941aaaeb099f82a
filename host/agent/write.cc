#include "host/agent/write.h"

#include <vector>

namespace tessavant::host::agent {

quom::Result<office::source::Plan, HostError> plan(const office::Document& document,
                                                   std::span<const Edit> edits,
                                                   office::source::Kept* kept) {
  std::vector<office::source::Replace> replaces;
  replaces.reserve(edits.size());
  for (const Edit& edit : edits) {
    replaces.push_back({.find = edit.find, .replace = edit.replace, .element = edit.element_id});
  }
  auto planned = office::source::plan(document, replaces, kept);
  if (!planned) return quom::err(HostError(office::source::to_string(planned.error())));
  return std::move(planned).value();
}

namespace {

quom::Result<void, HostError> as_host(const quom::Result<void, office::source::Error>& r) {
  if (!r) return quom::err(HostError(office::source::to_string(r.error())));
  return {};
}

}  // namespace

quom::Result<void, HostError> pin_ids(const office::Document& document,
                                      office::source::Plan& plan) {
  return as_host(office::source::pin_ids(document, plan));
}

quom::Result<void, HostError> pin_ids(const office::Document& document,
                                      office::source::Kept& made) {
  return as_host(office::source::pin_ids(document, made));
}

quom::Result<void, HostError> apply(const office::Document& document,
                                    const office::source::Plan& plan) {
  return as_host(office::source::apply(document, plan));
}

quom::Result<void, HostError> apply(const office::Document& document, office::source::Plan& plan,
                                    office::source::Kept& made) {
  return as_host(office::source::apply(document, plan, made));
}

}  // namespace tessavant::host::agent
