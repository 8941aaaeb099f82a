// X11Connection: the program's way to the X display, over xcb (whose calls never end the process:
// a vanished window is an error reply, a lost display a connection error).
//
//   X11Connection display;                       // the display DISPLAY names
//   auto link = QUOM_TRY(display.link());
//   auto geometry = x11_reply(xcb_get_geometry_reply, link->xcb(),
//                             xcb_get_geometry(link->xcb(), link->root()));
//   if (!geometry) return quom::err(display.failure(*link));
//
// Calls may run at once on any thread: xcb is thread-safe, and a link stays valid while a caller
// holds it.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "main/failure.h"

namespace tessavant::computer_use {

struct X11FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
// A reply or an error of xcb, which the caller frees.
template <class T>
using X11Reply = std::unique_ptr<T, X11FreeDeleter>;

// The reply of `cookie` through `reply` (an xcb_…_reply function); none on an error, which is
// dropped.
template <class Cookie, class T>
X11Reply<T> x11_reply(T* (*reply)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                      xcb_connection_t* c, Cookie cookie) {
  xcb_generic_error_t* error = nullptr;
  X11Reply<T> answer(reply(c, cookie, &error));
  std::free(error);
  return answer;
}

// The atoms of one connection by name, each interned once; any thread.
class X11Atoms {
 public:
  // The atom named `name`; XCB_ATOM_NONE when the server gives none.
  xcb_atom_t get(xcb_connection_t* c, std::string_view name);

 private:
  std::mutex mutex_;
  std::map<std::string, xcb_atom_t, std::less<>> atoms_;
};

// One connection to the display, valid until it breaks.
class X11Link {
 public:
  X11Link(xcb_connection_t* connection, int screen_number);
  X11Link(const X11Link&) = delete;
  X11Link& operator=(const X11Link&) = delete;
  ~X11Link();

  xcb_connection_t* xcb() const { return connection_; }
  const xcb_screen_t& screen() const { return *screen_; }
  xcb_window_t root() const { return screen_->root; }
  // The display is gone for this connection.
  bool broken() const { return xcb_connection_has_error(connection_) != 0; }
  // The atom named `name`, interned once; XCB_ATOM_NONE when the server gives none.
  xcb_atom_t atom(std::string_view name) { return atoms_.get(connection_, name); }

 private:
  xcb_connection_t* const connection_;
  const xcb_screen_t* screen_ = nullptr;
  X11Atoms atoms_;
};

class X11Connection {
 public:
  // The display the environment's DISPLAY names.
  X11Connection();
  explicit X11Connection(std::string display);

  // The live link: the current one, or a fresh connection when there is none or the current one
  // has broken. Fails with unreachable() when the display cannot be reached.
  quom::Result<std::shared_ptr<X11Link>, Failure> link();
  // The display answers a round trip now.
  bool up();

  // "The X display {DISPLAY} cannot be reached."
  Failure unreachable() const;
  // What a request that got no reply on `link` fails with: unreachable() when the link has broken,
  // else `otherwise`.
  Failure failure(const X11Link& link, Failure otherwise) const;

 private:
  const std::string display_;
  std::mutex mutex_;
  std::shared_ptr<X11Link> current_;
};

}  // namespace tessavant::computer_use
