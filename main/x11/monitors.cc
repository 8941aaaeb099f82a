#include "main/x11/monitors.h"

#include <xcb/randr.h>

#include <algorithm>

namespace tessavant::computer_use {

X11Displays arrange_monitors(std::vector<X11Monitor> monitors) {
  std::stable_partition(monitors.begin(), monitors.end(),
                        [](const X11Monitor& m) { return m.primary; });
  X11Displays out;
  if (!monitors.empty()) {
    out.origin_x = monitors.front().x;
    out.origin_y = monitors.front().y;
  }
  for (const X11Monitor& m : monitors) {
    out.displays.push_back(
        {m.id,
         Rect{static_cast<double>(m.x - out.origin_x), static_cast<double>(m.y - out.origin_y),
              static_cast<double>(m.width), static_cast<double>(m.height)}});
  }
  out.monitors = std::move(monitors);
  return out;
}

quom::Result<X11Displays, Failure> read_displays(X11Connection& connection, X11Link& link) {
  xcb_connection_t* c = link.xcb();
  std::vector<X11Monitor> monitors;
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
  X11Reply<xcb_randr_query_version_reply_t> version;
  if (randr != nullptr && randr->present) {
    version = x11_reply(xcb_randr_query_version_reply, c, xcb_randr_query_version(c, 1, 5));
  }
  if (version && (version->major_version > 1 ||
                  (version->major_version == 1 && version->minor_version >= 5))) {
    const auto reply =
        x11_reply(xcb_randr_get_monitors_reply, c, xcb_randr_get_monitors(c, link.root(), 1));
    if (!reply) return quom::err(connection.failure(link, connection.unreachable()));
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
      const xcb_randr_monitor_info_t& info = *it.data;
      const int outputs = xcb_randr_monitor_info_outputs_length(it.data);
      // A monitor made without an output is known by its name.
      const uint32_t id = outputs > 0 ? xcb_randr_monitor_info_outputs(it.data)[0] : info.name;
      monitors.push_back({id, info.primary != 0, info.x, info.y, info.width, info.height});
    }
  }
  if (monitors.empty()) {
    if (link.broken()) return quom::err(connection.unreachable());
    const xcb_screen_t& screen = link.screen();
    monitors.push_back({1, true, 0, 0, screen.width_in_pixels, screen.height_in_pixels});
  }
  return arrange_monitors(std::move(monitors));
}

}  // namespace tessavant::computer_use
