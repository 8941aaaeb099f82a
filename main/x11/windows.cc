#include "main/x11/windows.h"

#include <unistd.h>
#include <xcb/res.h>

#include <algorithm>
#include <cctype>

#include "main/x11/monitors.h"

namespace tessavant::computer_use {
namespace {

// Properties are read up to this many 32-bit units.
constexpr uint32_t kPropertyUnits = 1 << 16;

X11Reply<xcb_get_property_reply_t> property(X11Link& link, xcb_window_t window,
                                            std::string_view name, xcb_atom_t type) {
  xcb_connection_t* c = link.xcb();
  return x11_reply(xcb_get_property_reply, c,
                   xcb_get_property(c, 0, window, link.atom(name), type, 0, kPropertyUnits));
}

std::vector<uint32_t> cardinals(X11Link& link, xcb_window_t window, std::string_view name,
                                xcb_atom_t type) {
  const auto reply = property(link, window, name, type);
  if (!reply || reply->format != 32 || reply->type != type) return {};
  const auto* items = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
  return std::vector<uint32_t>(items, items + xcb_get_property_value_length(reply.get()) / 4);
}

std::optional<std::string> text(X11Link& link, xcb_window_t window, std::string_view name,
                                xcb_atom_t type) {
  const auto reply = property(link, window, name, type);
  if (!reply || reply->format != 8 || reply->type != type) return std::nullopt;
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     static_cast<size_t>(xcb_get_property_value_length(reply.get())));
}

std::string atom_suffix(X11Link& link, xcb_atom_t atom, std::string_view prefix) {
  xcb_connection_t* c = link.xcb();
  const auto reply = x11_reply(xcb_get_atom_name_reply, c, xcb_get_atom_name(c, atom));
  if (!reply) return "";
  std::string name(xcb_get_atom_name_name(reply.get()),
                   static_cast<size_t>(xcb_get_atom_name_name_length(reply.get())));
  if (name.starts_with(prefix)) name.erase(0, prefix.size());
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return name;
}

std::string host_name() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return host;
}

// The pid of the client that made `window`, from the X-Resource extension; 0 when it has none.
int32_t client_pid(X11Link& link, xcb_window_t window) {
  xcb_connection_t* c = link.xcb();
  const xcb_query_extension_reply_t* res = xcb_get_extension_data(c, &xcb_res_id);
  if (res == nullptr || !res->present) return 0;
  xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  const auto reply =
      x11_reply(xcb_res_query_client_ids_reply, c, xcb_res_query_client_ids(c, 1, &spec));
  if (!reply) return 0;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0;
       xcb_res_client_id_value_next(&it)) {
    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
        xcb_res_client_id_value_value_length(it.data) >= 1) {
      return static_cast<int32_t>(xcb_res_client_id_value_value(it.data)[0]);
    }
  }
  return 0;
}

// None for a window gone or of another machine.
std::optional<EwmhWindow> read_window(X11Link& link, xcb_window_t id, int32_t origin_x,
                                      int32_t origin_y, const std::string& host) {
  xcb_connection_t* c = link.xcb();
  const auto geometry = x11_reply(xcb_get_geometry_reply, c, xcb_get_geometry(c, id));
  const auto at = x11_reply(xcb_translate_coordinates_reply, c,
                            xcb_translate_coordinates(c, id, link.root(), 0, 0));
  if (!geometry || !at) return std::nullopt;
  EwmhWindow window;
  window.id = id;
  const std::optional<std::string> machine = text(link, id, "WM_CLIENT_MACHINE", XCB_ATOM_STRING);
  if (machine && *machine != host) return std::nullopt;
  const std::vector<uint32_t> pid = cardinals(link, id, "_NET_WM_PID", XCB_ATOM_CARDINAL);
  window.pid = machine && !pid.empty() ? static_cast<int32_t>(pid[0]) : client_pid(link, id);
  const std::vector<uint32_t> types = cardinals(link, id, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM);
  if (!types.empty()) window.type = atom_suffix(link, types[0], "_NET_WM_WINDOW_TYPE_");
  for (uint32_t state : cardinals(link, id, "_NET_WM_STATE", XCB_ATOM_ATOM))
    window.states.push_back(atom_suffix(link, state, "_NET_WM_STATE_"));
  window.title = text(link, id, "_NET_WM_NAME", link.atom("UTF8_STRING"))
                     .value_or(text(link, id, "WM_NAME", XCB_ATOM_STRING).value_or(""));
  if (const auto wm_class = text(link, id, "WM_CLASS", XCB_ATOM_STRING)) {
    const size_t nul = wm_class->find('\0');
    window.instance = wm_class->substr(0, nul);
    if (nul != std::string::npos) {
      window.window_class = wm_class->substr(nul + 1);
      if (!window.window_class.empty() && window.window_class.back() == '\0')
        window.window_class.pop_back();
    }
  }
  window.gtk_application_id = text(link, id, "_GTK_APPLICATION_ID", link.atom("UTF8_STRING"));
  // Left, right, top and bottom.
  const auto sides = [&](std::string_view name) {
    std::vector<uint32_t> e = cardinals(link, id, name, XCB_ATOM_CARDINAL);
    if (e.size() != 4) e.assign(4, 0);
    return std::array<double, 4>{static_cast<double>(e[0]), static_cast<double>(e[1]),
                                 static_cast<double>(e[2]), static_cast<double>(e[3])};
  };
  const Rect client{static_cast<double>(at->dst_x - origin_x),
                    static_cast<double>(at->dst_y - origin_y), static_cast<double>(geometry->width),
                    static_cast<double>(geometry->height)};
  const auto [left, right, top, bottom] = sides("_NET_FRAME_EXTENTS");
  window.frame = Rect{client.x - left, client.y - top, client.width + left + right,
                      client.height + top + bottom};
  const auto [in_left, in_right, in_top, in_bottom] = sides("_GTK_FRAME_EXTENTS");
  window.content =
      Rect{client.x + in_left, client.y + in_top, std::max(0.0, client.width - in_left - in_right),
           std::max(0.0, client.height - in_top - in_bottom)};
  return window;
}

}  // namespace

bool EwmhWindow::has_state(std::string_view state) const {
  return std::find(states.begin(), states.end(), state) != states.end();
}

const EwmhWindow* EwmhWindows::find(uint32_t id) const {
  for (const EwmhWindow& w : clients) {
    if (w.id == id) return &w;
  }
  return nullptr;
}

quom::Result<EwmhWindows, Failure> read_ewmh_windows(X11Connection& connection, X11Link& link) {
  const X11Displays displays = QUOM_TRY(read_displays(connection, link));
  const std::string host = host_name();
  EwmhWindows out;
  for (uint32_t id : cardinals(link, link.root(), "_NET_CLIENT_LIST", XCB_ATOM_WINDOW)) {
    if (auto window = read_window(link, id, displays.origin_x, displays.origin_y, host))
      out.clients.push_back(std::move(*window));
  }
  for (uint32_t id : cardinals(link, link.root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW)) {
    if (out.find(id) != nullptr) out.stacking.push_back(id);
  }
  const std::vector<uint32_t> check =
      cardinals(link, link.root(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
  out.managed = check.size() == 1 &&
                cardinals(link, check[0], "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW) == check;
  const std::vector<uint32_t> active =
      cardinals(link, link.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
  if (out.managed && !active.empty() && active[0] != XCB_WINDOW_NONE &&
      out.find(active[0]) != nullptr)
    out.active = active[0];
  if (link.broken()) return quom::err(connection.unreachable());
  return out;
}

void ask_window_manager(X11Link& link, uint32_t window, std::string_view type,
                        std::array<uint32_t, 5> data) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = link.atom(type);
  for (size_t i = 0; i < data.size(); ++i) message.data.data32[i] = data[i];
  xcb_send_event(link.xcb(), 0, link.root(),
                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(link.xcb());
}

}  // namespace tessavant::computer_use
