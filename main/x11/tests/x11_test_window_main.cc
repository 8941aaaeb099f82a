// x11_test_window: maps one window for the X11 tests, prints its XID in decimal once the window
// manager has framed and mapped it, and exits at the end of its standard input.
//
//   x11_test_window [--colour RRGGBB | --quadrants TL,TR,BL,BR] [--title T] [--geometry WxH+X+Y]
//                   [--override-redirect]
//
// The colours are painted by the server (window backgrounds): four child windows make the
// quadrants. The window has a title, WM_CLASS "x11_test_window", "X11TestWindow", _NET_WM_PID and
// WM_CLIENT_MACHINE; its position is a user-given one, which the window manager keeps.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Options {
  std::vector<uint32_t> colours{0x808080};
  std::string title = "x11_test_window";
  int width = 300, height = 200, x = 100, y = 100;
  bool override_redirect = false;
};

uint32_t parse_colour(const std::string& hex) {
  return static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
}

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--colour" && has_value) {
      options.colours = {parse_colour(argv[++i])};
    } else if (arg == "--quadrants" && has_value) {
      options.colours.clear();
      std::string list = argv[++i];
      for (size_t start = 0; start <= list.size();) {
        const size_t comma = std::min(list.find(',', start), list.size());
        options.colours.push_back(parse_colour(list.substr(start, comma - start)));
        start = comma + 1;
      }
      if (options.colours.size() != 4) return false;
    } else if (arg == "--title" && has_value) {
      options.title = argv[++i];
    } else if (arg == "--geometry" && has_value) {
      if (std::sscanf(argv[++i], "%dx%d+%d+%d", &options.width, &options.height, &options.x,
                      &options.y) != 4) {
        return false;
      }
    } else if (arg == "--override-redirect") {
      options.override_redirect = true;
    } else {
      return false;
    }
  }
  return true;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return a;
}

void set_text(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
              const std::string& text) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, 8, text.size(), text.data());
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: x11_test_window [--colour RRGGBB | --quadrants A,B,C,D] "
                 "[--title T] [--geometry WxH+X+Y] [--override-redirect]\n");
    return 2;
  }
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "x11_test_window: no display\n");
    return 1;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&it);
  const xcb_screen_t* screen = it.data;

  const xcb_window_t window = xcb_generate_id(c);
  const uint32_t values[] = {options.colours.size() == 1 ? options.colours[0] : 0,
                             options.override_redirect ? 1u : 0u, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, options.x, options.y,
                    options.width, options.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  if (options.colours.size() == 4) {
    const int half_w = options.width / 2, half_h = options.height / 2;
    for (int q = 0; q < 4; ++q) {
      const xcb_window_t part = xcb_generate_id(c);
      const uint32_t background[] = {options.colours[q]};
      const int left = q % 2 == 0 ? 0 : half_w, top = q < 2 ? 0 : half_h;
      xcb_create_window(c, XCB_COPY_FROM_PARENT, part, window, left, top,
                        q % 2 == 0 ? half_w : options.width - half_w,
                        q < 2 ? half_h : options.height - half_h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                        screen->root_visual, XCB_CW_BACK_PIXEL, background);
      xcb_map_window(c, part);
    }
  }
  const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
  set_text(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, options.title);
  set_text(c, window, atom(c, "_NET_WM_NAME"), utf8, options.title);
  const char wm_class[] = "x11_test_window\0X11TestWindow";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      sizeof wm_class, wm_class);
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  set_text(c, window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, host);
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL,
                      32, 1, &pid);
  // WM_NORMAL_HINTS: a user-given position and size.
  uint32_t hints[18] = {};
  hints[0] = 1 | 2;
  hints[1] = static_cast<uint32_t>(options.x);
  hints[2] = static_cast<uint32_t>(options.y);
  hints[3] = static_cast<uint32_t>(options.width);
  hints[4] = static_cast<uint32_t>(options.height);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                      XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
  xcb_map_window(c, window);
  xcb_flush(c);

  // Framed (reparented by the window manager) and mapped.
  bool reparented = options.override_redirect, mapped = false, announced = false;
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {xcb_get_file_descriptor(c), POLLIN, 0}};
  while (true) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      const uint8_t type = event->response_type & 0x7f;
      if (type == XCB_REPARENT_NOTIFY) reparented = true;
      if (type == XCB_MAP_NOTIFY) mapped = true;
      if (type == XCB_UNMAP_NOTIFY) mapped = false;
      std::free(event);
    }
    if (xcb_connection_has_error(c)) return 1;
    if (!announced && reparented && mapped) {
      std::printf("%u\n", window);
      std::fflush(stdout);
      announced = true;
    }
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents != 0) {
      char buffer[256];
      if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
    }
  }
  xcb_disconnect(c);
  return 0;
}
