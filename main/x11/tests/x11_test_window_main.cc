// x11_test_window: maps one window for the X11 tests, prints its XID in decimal once the window
// manager has framed and mapped it, and exits at the end of its standard input.
//
//   x11_test_window [--colour RRGGBB | --quadrants TL,TR,BL,BR] [--title T] [--geometry WxH+X+Y]
//                   [--override-redirect] [--record] [--type TYPE] [--machine HOST]
//                   [--own TYPE=FILE]... [--refuse | --silent | --exit-after-chunk]
//
// --type sets _NET_WM_WINDOW_TYPE_TYPE (TYPE upper case: UTILITY); --machine names another host in
// WM_CLIENT_MACHINE.
//
// With --record it then prints one JSON line per input event it receives: {"event": "key_press",
// "key_release", "button_press", "button_release" or "motion", "keysym" (of the key's first level,
// from its own copy of the keyboard map, read again on MappingNotify), "button", "state" (the
// modifier and button mask), "x", "y" (root position)}.
//
// With --own it owns CLIPBOARD before it prints its XID, serving TARGETS and each TYPE with the
// bytes of its FILE (more than 64 KiB by INCR); --refuse answers every data conversion with None,
// --silent answers nothing at all, --exit-after-chunk exits (status 3) once it has sent the first
// chunk of an INCR transfer.
//
// The colours are painted by the server (window backgrounds): four child windows make the
// quadrants. The window has a title, WM_CLASS "x11_test_window", "X11TestWindow", _NET_WM_PID and
// WM_CLIENT_MACHINE; its position is a user-given one, which the window manager keeps.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Options {
  std::vector<uint32_t> colours{0x808080};
  std::string title = "x11_test_window";
  int width = 300, height = 200, x = 100, y = 100;
  bool override_redirect = false;
  bool record = false;
  std::string type;
  std::string machine;
  // --own: each type's bytes, in order.
  std::vector<std::pair<std::string, std::string>> owned;
  enum class Owner { kServe, kRefuse, kSilent, kExitAfterChunk } owner = Owner::kServe;
};

// The core keyboard map, as the recorder names keys.
struct KeyboardMap {
  uint8_t min = 0;
  uint8_t per = 0;
  std::vector<uint32_t> keysyms;

  void read(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
        c,
        xcb_get_keyboard_mapping(c, setup->min_keycode,
                                 static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
        nullptr);
    keysyms.clear();
    per = 0;
    if (reply != nullptr) {
      min = setup->min_keycode;
      per = reply->keysyms_per_keycode;
      const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
      keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
    }
    std::free(reply);
  }
  uint32_t first_level(uint8_t keycode) const {
    const size_t at = size_t{static_cast<uint8_t>(keycode - min)} * per;
    return per > 0 && keycode >= min && at < keysyms.size() ? keysyms[at] : 0;
  }
};

void record(const KeyboardMap& map, const xcb_generic_event_t* event) {
  const uint8_t type = event->response_type & 0x7f;
  const char* name = nullptr;
  uint32_t keysym = 0, button = 0;
  int state = 0, x = 0, y = 0;
  if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    name = type == XCB_KEY_PRESS ? "key_press" : "key_release";
    keysym = map.first_level(key->detail);
    state = key->state;
    x = key->root_x;
    y = key->root_y;
  } else if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
    const auto* press = reinterpret_cast<const xcb_button_press_event_t*>(event);
    name = type == XCB_BUTTON_PRESS ? "button_press" : "button_release";
    button = press->detail;
    state = press->state;
    x = press->root_x;
    y = press->root_y;
  } else if (type == XCB_MOTION_NOTIFY) {
    const auto* motion = reinterpret_cast<const xcb_motion_notify_event_t*>(event);
    name = "motion";
    state = motion->state;
    x = motion->root_x;
    y = motion->root_y;
  }
  if (name == nullptr) return;
  std::printf(
      "{\"event\": \"%s\", \"keysym\": %u, \"button\": %u, \"state\": %d, \"x\": %d, "
      "\"y\": %d}\n",
      name, keysym, button, state, x, y);
  std::fflush(stdout);
}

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
    } else if (arg == "--record") {
      options.record = true;
    } else if (arg == "--type" && has_value) {
      options.type = argv[++i];
    } else if (arg == "--machine" && has_value) {
      options.machine = argv[++i];
    } else if (arg == "--own" && has_value) {
      const std::string pair = argv[++i];
      const size_t equals = pair.find('=');
      if (equals == std::string::npos) return false;
      std::ifstream file(pair.substr(equals + 1), std::ios::binary);
      if (!file) return false;
      options.owned.emplace_back(pair.substr(0, equals),
                                 std::string(std::istreambuf_iterator<char>(file), {}));
    } else if (arg == "--refuse") {
      options.owner = Options::Owner::kRefuse;
    } else if (arg == "--silent") {
      options.owner = Options::Owner::kSilent;
    } else if (arg == "--exit-after-chunk") {
      options.owner = Options::Owner::kExitAfterChunk;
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

// The CLIPBOARD owner of --own.
class Owner {
 public:
  static constexpr size_t kChunk = 64 * 1024;

  Owner(xcb_connection_t* c, const Options& options) : c_(c), options_(options) {
    for (const auto& [type, bytes] : options.owned) types_.push_back(atom(c, type.c_str()));
  }

  void serve(const xcb_selection_request_event_t& request) {
    if (options_.owner == Options::Owner::kSilent) return;
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    const xcb_atom_t property =
        request.property != XCB_ATOM_NONE ? request.property : request.target;
    if (request.target == atom(c_, "TARGETS")) {
      std::vector<xcb_atom_t> list{atom(c_, "TARGETS")};
      list.insert(list.end(), types_.begin(), types_.end());
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                          list.size(), list.data());
      notify.property = property;
    }
    for (size_t i = 0; i < types_.size(); ++i) {
      if (types_[i] != request.target || options_.owner == Options::Owner::kRefuse) continue;
      const std::string& bytes = options_.owned[i].second;
      if (bytes.size() > kChunk) {
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c_, request.requestor, XCB_CW_EVENT_MASK, &mask);
        const uint32_t size = bytes.size();
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property,
                            atom(c_, "INCR"), 32, 1, &size);
        transfers_[{request.requestor, property}] = {i, 0};
      } else {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, request.target,
                            8, bytes.size(), bytes.data());
      }
      notify.property = property;
    }
    xcb_send_event(c_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
    xcb_flush(c_);
  }

  // A requestor deleted a property: the next chunk of its transfer, or the empty end.
  void deleted(const xcb_property_notify_event_t& notify) {
    if (notify.state != XCB_PROPERTY_DELETE) return;
    auto found = transfers_.find({notify.window, notify.atom});
    if (found == transfers_.end()) return;
    auto& [index, sent] = found->second;
    const std::string& bytes = options_.owned[index].second;
    const size_t size = std::min(kChunk, bytes.size() - sent);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, notify.window, notify.atom, types_[index], 8,
                        size, bytes.data() + sent);
    xcb_flush(c_);
    if (size == 0) transfers_.erase(found);
    if (size > 0 && options_.owner == Options::Owner::kExitAfterChunk) std::exit(3);
    if (size > 0) sent += size;
  }

 private:
  xcb_connection_t* const c_;
  const Options& options_;
  std::vector<xcb_atom_t> types_;
  // Transfers under way, by requestor and property: the type's index and the bytes sent.
  std::map<std::pair<xcb_window_t, xcb_atom_t>, std::pair<size_t, size_t>> transfers_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: x11_test_window [--colour RRGGBB | --quadrants A,B,C,D] "
                 "[--title T] [--geometry WxH+X+Y] [--override-redirect] [--record] "
                 "[--type TYPE] [--machine HOST] [--own TYPE=FILE]... "
                 "[--refuse | --silent | --exit-after-chunk]\n");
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
  const uint32_t values[] = {
      options.colours.size() == 1 ? options.colours[0] : 0, options.override_redirect ? 1u : 0u,
      XCB_EVENT_MASK_STRUCTURE_NOTIFY |
          (options.record ? XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                XCB_EVENT_MASK_POINTER_MOTION
                          : 0u)};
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
  set_text(c, window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING,
           options.machine.empty() ? std::string(host) : options.machine);
  if (!options.type.empty()) {
    const xcb_atom_t type = atom(c, ("_NET_WM_WINDOW_TYPE_" + options.type).c_str());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_WINDOW_TYPE"),
                        XCB_ATOM_ATOM, 32, 1, &type);
  }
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
  Owner owner(c, options);
  if (!options.owned.empty())
    xcb_set_selection_owner(c, window, atom(c, "CLIPBOARD"), XCB_CURRENT_TIME);
  xcb_map_window(c, window);
  xcb_flush(c);

  KeyboardMap map;
  if (options.record) map.read(c);
  // Framed (reparented by the window manager) and mapped.
  bool reparented = options.override_redirect, mapped = false, announced = false;
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {xcb_get_file_descriptor(c), POLLIN, 0}};
  while (true) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      const uint8_t type = event->response_type & 0x7f;
      if (type == XCB_REPARENT_NOTIFY) reparented = true;
      if (type == XCB_MAP_NOTIFY) mapped = true;
      if (type == XCB_UNMAP_NOTIFY) mapped = false;
      if (type == XCB_MAPPING_NOTIFY && options.record) map.read(c);
      if (type == XCB_SELECTION_REQUEST)
        owner.serve(*reinterpret_cast<xcb_selection_request_event_t*>(event));
      if (type == XCB_PROPERTY_NOTIFY)
        owner.deleted(*reinterpret_cast<xcb_property_notify_event_t*>(event));
      if (options.record && announced) record(map, event);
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
