#include "main/x11/screens.h"

#include <xcb/composite.h>
#include <xcb/shape.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "main/area_scale.h"
#include "main/capture_source.h"
#include "main/x11/drawable_image.h"
#include "main/x11/monitors.h"
#include "main/x11/windows.h"

namespace tessavant::computer_use {
namespace {

// No window tree is deeper than this between a client and the root.
constexpr int kMaxTreeDepth = 64;

// Root pixels [x0, x1) × [y0, y1).
struct PixelArea {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  PixelArea meet(const PixelArea& o) const {
    return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
  }
  int32_t width() const { return x1 - x0; }
  int32_t height() const { return y1 - y0; }
};

Failure unsupported_visual() {
  return Failure{"The X display's visual is not supported."};
}

// The 32-bit items of the property `name` of `window`, of type `type`.
std::vector<uint32_t> property_items(X11Link& link, xcb_window_t window, std::string_view name,
                                     xcb_atom_t type) {
  xcb_connection_t* c = link.xcb();
  const auto reply = x11_reply(xcb_get_property_reply, c,
                               xcb_get_property(c, 0, window, link.atom(name), type, 0, 1 << 16));
  if (!reply || reply->format != 32 || reply->type != type) return {};
  const auto* items = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
  const int length = xcb_get_property_value_length(reply.get()) / 4;
  return std::vector<uint32_t>(items, items + std::max(length, 0));
}

// The root's children, bottom to top.
std::vector<xcb_window_t> root_children(X11Link& link) {
  xcb_connection_t* c = link.xcb();
  const auto tree = x11_reply(xcb_query_tree_reply, c, xcb_query_tree(c, link.root()));
  if (!tree) return {};
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get()));
}

// The child of the root that holds `window` (itself for one), none for a window gone.
xcb_window_t top_level_of(X11Link& link, xcb_window_t window) {
  xcb_connection_t* c = link.xcb();
  for (int depth = 0; depth < kMaxTreeDepth; ++depth) {
    const auto tree = x11_reply(xcb_query_tree_reply, c, xcb_query_tree(c, window));
    if (!tree) return XCB_WINDOW_NONE;
    if (tree->parent == link.root() || tree->parent == XCB_WINDOW_NONE) return window;
    window = tree->parent;
  }
  return XCB_WINDOW_NONE;
}

// Copies `part` (pixels of `area`'s coordinates) of `image`, whose top-left is at `at`, into
// `canvas`, which covers `area`.
void paste(RgbImage& canvas, const PixelArea& area, const RgbImage& image, int32_t at_x,
           int32_t at_y, const PixelArea& part) {
  for (int32_t y = part.y0; y < part.y1; ++y) {
    const uint8_t* from = image.rgb.data() + ((y - at_y) * image.width + (part.x0 - at_x)) * 3;
    uint8_t* to = canvas.rgb.data() + ((y - area.y0) * canvas.width + (part.x0 - area.x0)) * 3;
    std::memcpy(to, from, static_cast<size_t>(part.width()) * 3);
  }
}

// The root's background pixmap tiled over `canvas`; black without one.
void draw_background(X11Link& link, RgbImage& canvas, const PixelArea& area) {
  const std::vector<uint32_t> ids =
      property_items(link, link.root(), "_XROOTPMAP_ID", XCB_ATOM_PIXMAP);
  if (ids.empty() || ids[0] == XCB_PIXMAP_NONE) return;
  xcb_connection_t* c = link.xcb();
  const auto geometry = x11_reply(xcb_get_geometry_reply, c, xcb_get_geometry(c, ids[0]));
  if (!geometry || geometry->width == 0 || geometry->height == 0) return;
  const std::optional<X11PixelFormat> format = x11_pixel_format(link, 0, geometry->depth);
  if (!format) return;
  const std::optional<RgbImage> tile =
      read_drawable(link, ids[0], *format, 0, 0, geometry->width, geometry->height);
  if (!tile) return;
  for (int32_t y = area.y0; y < area.y1; ++y) {
    const int64_t ty = ((y % tile->height) + tile->height) % tile->height;
    uint8_t* to = canvas.rgb.data() + (y - area.y0) * canvas.width * 3;
    for (int32_t x = area.x0; x < area.x1; ++x, to += 3) {
      const int64_t tx = ((x % tile->width) + tile->width) % tile->width;
      std::memcpy(to, tile->rgb.data() + (ty * tile->width + tx) * 3, 3);
    }
  }
}

// The parts of a window's outer rectangle (at `x`, `y`) its bounding shape leaves showing.
std::vector<PixelArea> shown_parts(X11Link& link, xcb_window_t window, const PixelArea& outer,
                                   int32_t inner_x, int32_t inner_y) {
  xcb_connection_t* c = link.xcb();
  const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
  if (shape == nullptr || !shape->present) return {outer};
  const auto extents =
      x11_reply(xcb_shape_query_extents_reply, c, xcb_shape_query_extents(c, window));
  if (!extents || !extents->bounding_shaped) return {outer};
  const auto rectangles = x11_reply(xcb_shape_get_rectangles_reply, c,
                                    xcb_shape_get_rectangles(c, window, XCB_SHAPE_SK_BOUNDING));
  if (!rectangles) return {};
  std::vector<PixelArea> parts;
  const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(rectangles.get());
  const int count = xcb_shape_get_rectangles_rectangles_length(rectangles.get());
  for (int i = 0; i < count; ++i) {
    // Relative to the window's inside corner; the border lies at negative offsets.
    const PixelArea part{inner_x + r[i].x, inner_y + r[i].y, inner_x + r[i].x + r[i].width,
                         inner_y + r[i].y + r[i].height};
    if (!part.meet(outer).empty()) parts.push_back(part.meet(outer));
  }
  return parts;
}

// Draws one child of the root into `canvas` from its own pixmap. A window that has gone, is
// unmapped or cannot be read is left out.
void draw_window(X11Link& link, RgbImage& canvas, const PixelArea& area, xcb_window_t window) {
  xcb_connection_t* c = link.xcb();
  const auto attributes =
      x11_reply(xcb_get_window_attributes_reply, c, xcb_get_window_attributes(c, window));
  const auto geometry = x11_reply(xcb_get_geometry_reply, c, xcb_get_geometry(c, window));
  if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
      attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) {
    return;
  }
  const int32_t border = geometry->border_width;
  const PixelArea outer{geometry->x, geometry->y, geometry->x + geometry->width + 2 * border,
                        geometry->y + geometry->height + 2 * border};
  const PixelArea wanted = outer.meet(area);
  if (wanted.empty()) return;
  const std::optional<X11PixelFormat> format =
      x11_pixel_format(link, attributes->visual, geometry->depth);
  if (!format) return;
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  X11Reply<xcb_generic_error_t> refused(
      xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, window, pixmap)));
  if (refused) return;
  const std::optional<RgbImage> image =
      read_drawable(link, pixmap, *format, static_cast<int16_t>(wanted.x0 - outer.x0),
                    static_cast<int16_t>(wanted.y0 - outer.y0),
                    static_cast<uint16_t>(wanted.width()), static_cast<uint16_t>(wanted.height()));
  xcb_free_pixmap(c, pixmap);
  if (!image) return;
  for (const PixelArea& part :
       shown_parts(link, window, wanted, geometry->x + border, geometry->y + border)) {
    paste(canvas, area, *image, wanted.x0, wanted.y0, part);
  }
}

}  // namespace

quom::Result<ShareableContent, Failure> X11Screens::shareable_content() {
  const std::shared_ptr<X11Link> link = QUOM_TRY(connection_.link());
  const X11Displays displays = QUOM_TRY(read_displays(connection_, *link));
  ShareableContent content;
  content.displays = displays.displays;
  const EwmhWindows clients = QUOM_TRY(read_ewmh_windows(connection_, *link));
  for (const EwmhWindow& client : clients.clients) content.windows.push_back({client.id});
  // Menus, tooltips and the like are not the window manager's clients.
  xcb_connection_t* c = link->xcb();
  const std::vector<xcb_window_t> children = root_children(*link);
  std::vector<xcb_get_window_attributes_cookie_t> cookies;
  for (xcb_window_t child : children) cookies.push_back(xcb_get_window_attributes(c, child));
  for (size_t i = 0; i < children.size(); ++i) {
    const auto attributes = x11_reply(xcb_get_window_attributes_reply, c, cookies[i]);
    if (attributes && attributes->override_redirect &&
        attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
      content.windows.push_back({children[i]});
    }
  }
  if (link->broken()) return quom::err(connection_.unreachable());
  return content;
}

bool X11Screens::redirect(const std::shared_ptr<X11Link>& link) {
  std::lock_guard lock(redirected_mutex_);
  if (redirected_.lock() == link) return true;
  xcb_connection_t* c = link->xcb();
  const xcb_query_extension_reply_t* composite = xcb_get_extension_data(c, &xcb_composite_id);
  if (composite == nullptr || !composite->present) return false;
  const auto version =
      x11_reply(xcb_composite_query_version_reply, c, xcb_composite_query_version(c, 0, 4));
  if (!version || (version->major_version == 0 && version->minor_version < 2)) return false;
  // Automatic redirection: the server still draws the screen, and each child gets its pixmap.
  X11Reply<xcb_generic_error_t> refused(
      xcb_request_check(c, xcb_composite_redirect_subwindows_checked(
                               c, link->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
  if (refused) return false;
  redirected_ = link;
  return true;
}

quom::Result<RgbImage, Failure> X11Screens::capture(const ContentFilter& filter,
                                                    const CaptureConfiguration& configuration) {
  const std::shared_ptr<X11Link> link = QUOM_TRY(connection_.link());
  const xcb_screen_t& screen = link->screen();
  const std::optional<X11PixelFormat> format =
      x11_pixel_format(*link, screen.root_visual, screen.root_depth);
  if (!format) return quom::err(unsupported_visual());
  const X11Displays displays = QUOM_TRY(read_displays(connection_, *link));
  const auto monitor = std::find_if(displays.monitors.begin(), displays.monitors.end(),
                                    [&](const X11Monitor& m) { return m.id == filter.display.id; });
  if (monitor == displays.monitors.end())
    return quom::err(Failure{"The display is no longer connected."});
  const Rect from = QUOM_TRY(capture_source(configuration, monitor->width, monitor->height));
  if (configuration.width < 1 || configuration.height < 1) return RgbImage{};

  // Only the root pixels the source covers are read.
  const auto pixel = [](double at, int32_t origin, uint32_t limit) {
    return origin + static_cast<int32_t>(std::clamp(at, 0.0, static_cast<double>(limit)));
  };
  const PixelArea area{pixel(std::floor(from.x), monitor->x, monitor->width),
                       pixel(std::floor(from.y), monitor->y, monitor->height),
                       pixel(std::ceil(from.x + from.width), monitor->x, monitor->width),
                       pixel(std::ceil(from.y + from.height), monitor->y, monitor->height)};
  RgbImage picture;
  if (!area.empty()) {
    if (filter.excluded.empty()) {
      std::optional<RgbImage> read =
          read_drawable(*link, link->root(), *format, static_cast<int16_t>(area.x0),
                        static_cast<int16_t>(area.y0), static_cast<uint16_t>(area.width()),
                        static_cast<uint16_t>(area.height()));
      if (!read) return quom::err(connection_.failure(*link, connection_.unreachable()));
      picture = std::move(*read);
    } else {
      if (!redirect(link)) {
        return quom::err(connection_.failure(
            *link, Failure{"The X display cannot leave windows out of a capture."}));
      }
      picture = RgbImage{area.width(), area.height(),
                         quom::Bytes(static_cast<size_t>(area.width()) * area.height() * 3)};
      std::set<xcb_window_t> left_out;
      for (const ShareableContent::Window& window : filter.excluded) {
        if (xcb_window_t top = top_level_of(*link, window.number); top != XCB_WINDOW_NONE)
          left_out.insert(top);
      }
      draw_background(*link, picture, area);
      for (xcb_window_t child : root_children(*link)) {
        if (!left_out.contains(child)) draw_window(*link, picture, area, child);
      }
      if (link->broken()) return quom::err(connection_.unreachable());
    }
  }
  const Rect in_picture{from.x - (area.x0 - monitor->x), from.y - (area.y0 - monitor->y),
                        from.width, from.height};
  return area_scale(picture, in_picture, configuration.width, configuration.height);
}

}  // namespace tessavant::computer_use
