#include "main/x11/connection.h"

#include <fmt/format.h>

namespace tessavant::computer_use {

X11Link::X11Link(xcb_connection_t* connection, int screen_number) : connection_(connection) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  for (int i = 0; it.rem > 0; xcb_screen_next(&it), ++i) {
    if (i == screen_number || screen_ == nullptr) screen_ = it.data;
    if (i == screen_number) break;
  }
}

X11Link::~X11Link() {
  xcb_disconnect(connection_);
}

xcb_atom_t X11Atoms::get(xcb_connection_t* c, std::string_view name) {
  {
    std::lock_guard lock(mutex_);
    if (auto found = atoms_.find(name); found != atoms_.end()) return found->second;
  }
  const auto reply =
      x11_reply(xcb_intern_atom_reply, c,
                xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data()));
  if (!reply) return XCB_ATOM_NONE;
  std::lock_guard lock(mutex_);
  atoms_.emplace(std::string(name), reply->atom);
  return reply->atom;
}

X11Connection::X11Connection()
    : X11Connection(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") {}

X11Connection::X11Connection(std::string display) : display_(std::move(display)) {}

quom::Result<std::shared_ptr<X11Link>, Failure> X11Connection::link() {
  std::lock_guard lock(mutex_);
  if (current_ && current_->broken()) current_.reset();
  if (!current_) {
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(display_.c_str(), &screen);
    if (xcb_connection_has_error(connection) != 0 || xcb_get_setup(connection) == nullptr ||
        xcb_setup_roots_length(xcb_get_setup(connection)) == 0) {
      xcb_disconnect(connection);
      return quom::err(unreachable());
    }
    current_ = std::make_shared<X11Link>(connection, screen);
  }
  return current_;
}

bool X11Connection::up() {
  auto link = this->link();
  if (!link.ok()) return false;
  xcb_connection_t* c = (*link)->xcb();
  return x11_reply(xcb_get_input_focus_reply, c, xcb_get_input_focus(c)) != nullptr;
}

Failure X11Connection::unreachable() const {
  return Failure{fmt::format("The X display {} cannot be reached.", display_)};
}

Failure X11Connection::failure(const X11Link& link, Failure otherwise) const {
  return link.broken() ? unreachable() : std::move(otherwise);
}

}  // namespace tessavant::computer_use
