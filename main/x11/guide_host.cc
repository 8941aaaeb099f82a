#include "main/x11/guide_host.h"

#include <cairo-xcb.h>
#include <pango/pangocairo.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <string>

#include "main/guide_view.h"
#include "main/x11/monitors.h"
#include "main/x11/windows.h"

namespace tessavant::computer_use {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kMargin = 24;
constexpr double kIconTop = 16;
constexpr double kIconSize = 72;
constexpr double kHeadingTop = kIconTop + kIconSize + 14;
constexpr double kExplanationTop = kHeadingTop + 36;
constexpr double kRowsTop = kExplanationTop + 58;
constexpr double kRowHeight = 64;
constexpr double kRowIconSize = 32;
constexpr double kButtonWidth = 96;
constexpr double kButtonHeight = 28;
// An animated move: its length and its steps, about one a frame.
constexpr auto kMoveTime = std::chrono::milliseconds(200);
constexpr int kMoveSteps = 12;
// How long the window manager has to answer _NET_REQUEST_FRAME_EXTENTS.
constexpr auto kExtentsWait = std::chrono::milliseconds(300);
constexpr uint32_t kReturnKeysym = 0xff0d, kKeypadEnterKeysym = 0xff8d;
constexpr uint32_t kAllDesktops = 0xffffffff;
constexpr uint32_t kStateRemove = 0, kStateAdd = 1;
// _NET_WM_MOVERESIZE's move, and the source of a request: an application.
constexpr uint32_t kMoveResizeMove = 8;
constexpr uint32_t kSourceApplication = 1;

constexpr const char* kAtomNames[] = {"WM_PROTOCOLS",
                                      "WM_DELETE_WINDOW",
                                      "_NET_WM_NAME",
                                      "UTF8_STRING",
                                      "_NET_WM_PID",
                                      "_NET_WM_STATE",
                                      "_NET_WM_STATE_ABOVE",
                                      "_NET_WM_STATE_SKIP_TASKBAR",
                                      "_NET_WM_STATE_SKIP_PAGER",
                                      "_NET_WM_DESKTOP",
                                      "_NET_ACTIVE_WINDOW",
                                      "_NET_WM_MOVERESIZE",
                                      "_MOTIF_WM_HINTS",
                                      "_NET_WM_WINDOW_TYPE",
                                      "_NET_WM_WINDOW_TYPE_NORMAL",
                                      "_NET_FRAME_EXTENTS",
                                      "_NET_REQUEST_FRAME_EXTENTS",
                                      "_NET_WORKAREA",
                                      "TESSAVANT_WAKE",
                                      "WM_STATE"};

xcb_visualtype_t* visual_of(const xcb_screen_t* screen) {
  for (auto depth = xcb_screen_allowed_depths_iterator(screen); depth.rem > 0;
       xcb_depth_next(&depth)) {
    for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem > 0;
         xcb_visualtype_next(&visual)) {
      if (visual.data->visual_id == screen->root_visual) return visual.data;
    }
  }
  return nullptr;
}

void show_text(cairo_t* cr, const std::string& text, const char* font, double x, double y,
               double width, std::array<double, 3> colour,
               PangoAlignment alignment = PANGO_ALIGN_LEFT) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* description = pango_font_description_from_string(font);
  pango_layout_set_font_description(layout, description);
  pango_font_description_free(description);
  pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
  pango_layout_set_alignment(layout, alignment);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  cairo_set_source_rgb(cr, colour[0], colour[1], colour[2]);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

// `text` centred across the window between its side margins.
void show_centred_text(cairo_t* cr, const std::string& text, const char* font, double y,
                       std::array<double, 3> colour) {
  show_text(cr, text, font, kMargin, y, X11GuideHost::kWidth - 2 * kMargin, colour,
            PANGO_ALIGN_CENTER);
}

void rounded_rectangle(cairo_t* cr, double x, double y, double width, double height,
                       double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + width - radius, y + radius, radius, -kPi / 2, 0);
  cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, kPi / 2);
  cairo_arc(cr, x + radius, y + height - radius, radius, kPi / 2, kPi);
  cairo_arc(cr, x + radius, y + radius, radius, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

// A mouse pointer with its tip at (x, y), `size` tall.
void pointer_path(cairo_t* cr, double x, double y, double size) {
  const double u = size / 16;
  cairo_move_to(cr, x, y);
  cairo_line_to(cr, x, y + 14 * u);
  cairo_line_to(cr, x + 3.5 * u, y + 10.5 * u);
  cairo_line_to(cr, x + 6 * u, y + 16 * u);
  cairo_line_to(cr, x + 8.5 * u, y + 15 * u);
  cairo_line_to(cr, x + 6 * u, y + 9.5 * u);
  cairo_line_to(cr, x + 10.5 * u, y + 9.5 * u);
  cairo_close_path(cr);
}

// The application's icon, drawn: a blue rounded square holding a white pointer.
void draw_application_icon(cairo_t* cr, double x, double y, double size) {
  cairo_pattern_t* fill = cairo_pattern_create_linear(x, y, x, y + size);
  cairo_pattern_add_color_stop_rgb(fill, 0, 0.36, 0.62, 0.98);
  cairo_pattern_add_color_stop_rgb(fill, 1, 0.13, 0.36, 0.84);
  rounded_rectangle(cr, x, y, size, size, size * 0.22);
  cairo_set_source(cr, fill);
  cairo_fill(cr);
  cairo_pattern_destroy(fill);
  pointer_path(cr, x + size * 0.36, y + size * 0.22, size * 0.56);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0.08, 0.2, 0.5);
  cairo_set_line_width(cr, size / 36);
  cairo_stroke(cr);
}

// A row's icon in its 32 by 32 tile: a dashed screen for the screen, a pointer for input.
void draw_row_icon(cairo_t* cr, Permission permission, double x, double y) {
  rounded_rectangle(cr, x, y, kRowIconSize, kRowIconSize, 8);
  cairo_set_source_rgb(cr, 0.86, 0.86, 0.88);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.25, 0.25, 0.28);
  if (permission.kind() == Permission::kScreen) {
    const double dash[] = {2.5, 1.5};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_line_width(cr, 1.5);
    cairo_rectangle(cr, x + 8, y + 10, 16, 12);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_arc(cr, x + 16, y + 16, 2.5, 0, 2 * kPi);
    cairo_fill(cr);
  } else {
    pointer_path(cr, x + 12, y + 8, 16);
    cairo_fill(cr);
  }
}

// The granted mark's symbol: a filled green circle with a white check, `size` across.
void draw_check_mark(cairo_t* cr, double x, double y, double size) {
  cairo_arc(cr, x + size / 2, y + size / 2, size / 2, 0, 2 * kPi);
  cairo_set_source_rgb(cr, 0.16, 0.65, 0.3);
  cairo_fill(cr);
  cairo_move_to(cr, x + size * 0.27, y + size * 0.52);
  cairo_line_to(cr, x + size * 0.43, y + size * 0.68);
  cairo_line_to(cr, x + size * 0.74, y + size * 0.34);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, size / 8);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}

}  // namespace

struct X11GuideHost::Session {
  xcb_connection_t* c = nullptr;
  const xcb_screen_t* screen = nullptr;
  xcb_visualtype_t* visual = nullptr;
  // A window of ours whose message ends the event thread.
  xcb_window_t wake = 0;
  std::map<std::string, xcb_atom_t, std::less<>> atoms;
  std::thread thread;

  xcb_atom_t atom(std::string_view name) const {
    const auto found = atoms.find(name);
    return found == atoms.end() ? xcb_atom_t{XCB_ATOM_NONE} : found->second;
  }
  bool broken() const { return xcb_connection_has_error(c) != 0; }

  ~Session() {
    if (thread.joinable()) {
      xcb_client_message_event_t message{};
      message.response_type = XCB_CLIENT_MESSAGE;
      message.format = 32;
      message.window = wake;
      message.type = atom("TESSAVANT_WAKE");
      xcb_send_event(c, 0, wake, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
      xcb_flush(c);
      thread.join();
    }
    if (c != nullptr) xcb_disconnect(c);
  }
};

struct X11GuideHost::Shown : GuideWindowState {
  xcb_window_t window = 0;
  const GuideView* view = nullptr;
  bool mapped = false;
  // The "Allow…" buttons drawn, in window pixels.
  struct Button {
    std::array<double, 4> box;  // x, y, width, height
    Permission permission;
    bool answers_return = false;
  };
  std::vector<Button> buttons;
  std::unique_ptr<RepeatingTimer> redraw;
};

X11GuideHost::X11GuideHost(MainQueue& main, X11Workspace& workspace)
    : main_(main), workspace_(workspace) {}

X11GuideHost::~X11GuideHost() = default;

X11GuideHost::Session* X11GuideHost::session() {
  if (session_ && !session_->broken()) return session_.get();
  // A window of a display gone is closed for the guide, later.
  if (shown_ && !closed_ && shown_->will_close) main_.post(std::move(shown_->will_close));
  shown_.reset();
  session_.reset();
  auto fresh = std::make_unique<Session>();
  fresh->c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(fresh->c)) return nullptr;
  fresh->screen = xcb_setup_roots_iterator(xcb_get_setup(fresh->c)).data;
  fresh->visual = visual_of(fresh->screen);
  std::vector<xcb_intern_atom_cookie_t> cookies;
  for (const char* name : kAtomNames)
    cookies.push_back(xcb_intern_atom(fresh->c, 0, static_cast<uint16_t>(std::strlen(name)), name));
  for (size_t i = 0; i < cookies.size(); ++i) {
    if (auto reply = x11_reply(xcb_intern_atom_reply, fresh->c, cookies[i]))
      fresh->atoms[kAtomNames[i]] = reply->atom;
  }
  xcb_connection_t* c = fresh->c;
  fresh->wake = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, fresh->wake, fresh->screen->root, -10, -10, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  // The active window's changes, for the activation observers.
  const uint32_t root_mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c, fresh->screen->root, XCB_CW_EVENT_MASK, &root_mask);
  xcb_flush(c);
  Session* s = fresh.get();
  fresh->thread = std::thread([this, s] {
    const xcb_atom_t active = s->atom("_NET_ACTIVE_WINDOW");
    while (xcb_generic_event_t* event = xcb_wait_for_event(s->c)) {
      const uint8_t type = event->response_type & 0x7f;
      bool done = false;
      if (type == XCB_EXPOSE && reinterpret_cast<xcb_expose_event_t*>(event)->count == 0) {
        main_.post([this] { draw(); });
      } else if (type == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
        if (message->type == s->atom("TESSAVANT_WAKE")) {
          done = true;
        } else if (message->type == s->atom("WM_PROTOCOLS") &&
                   message->data.data32[0] == s->atom("WM_DELETE_WINDOW")) {
          const xcb_window_t window = message->window;
          main_.post([this, window] {
            if (shown_ && !closed_ && shown_->window == window) close(shown_->id);
          });
        }
      } else if (type == XCB_BUTTON_PRESS) {
        const auto* press = reinterpret_cast<xcb_button_press_event_t*>(event);
        if (press->detail == 1) {
          const int32_t x = press->event_x, y = press->event_y;
          const uint32_t root_x = static_cast<uint32_t>(press->root_x),
                         root_y = static_cast<uint32_t>(press->root_y);
          main_.post([this, x, y, root_x, root_y] { press_at(x, y, root_x, root_y); });
        }
      } else if (type == XCB_KEY_PRESS) {
        const xcb_keycode_t code = reinterpret_cast<xcb_key_press_event_t*>(event)->detail;
        const auto mapping = x11_reply(xcb_get_keyboard_mapping_reply, s->c,
                                       xcb_get_keyboard_mapping(s->c, code, 1));
        if (mapping && xcb_get_keyboard_mapping_keysyms_length(mapping.get()) > 0) {
          const xcb_keysym_t keysym = xcb_get_keyboard_mapping_keysyms(mapping.get())[0];
          if (keysym == kReturnKeysym || keysym == kKeypadEnterKeysym)
            main_.post([this] { press_return(); });
        }
      } else if (type == XCB_PROPERTY_NOTIFY &&
                 reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == active) {
        const std::optional<RunningApplication> front = workspace_.frontmost_application();
        const int32_t pid = front ? front->pid : 0;
        main_.post([this, pid] { activated(pid); });
      }
      std::free(event);
      if (done) break;
    }
  });
  session_ = std::move(fresh);
  return session_.get();
}

X11GuideHost::Shown* X11GuideHost::shown(WindowId window) {
  if (!shown_ || closed_ || shown_->id != window || !session_ || session_->broken()) return nullptr;
  return shown_.get();
}

double X11GuideHost::first_height() {
  auto link = connection_.link();
  if (!link.ok()) return 0;
  auto displays = read_displays(connection_, **link);
  if (!displays.ok() || displays->displays.empty()) return 0;
  return displays->displays.front().frame.height;
}

std::pair<int32_t, int32_t> X11GuideHost::origin() {
  auto link = connection_.link();
  if (!link.ok()) return {0, 0};
  auto displays = read_displays(connection_, **link);
  if (!displays.ok()) return {0, 0};
  return {displays->origin_x, displays->origin_y};
}

GuideHost::WindowId X11GuideHost::create(std::string_view title, const GuideView& view,
                                         std::function<void()> will_close) {
  const WindowId id = ++last_window_;
  Session* s = session();
  if (s == nullptr) return id;
  xcb_connection_t* c = s->c;
  // The window closed before goes.
  if (shown_) xcb_destroy_window(c, shown_->window);
  closed_ = false;
  shown_ = std::make_unique<Shown>();
  shown_->id = id;
  shown_->view = &view;
  shown_->will_close = std::move(will_close);
  const xcb_window_t window = xcb_generate_id(c);
  shown_->window = window;
  const uint32_t values[] = {0xf5f5f5, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                                           XCB_EVENT_MASK_KEY_PRESS |
                                           XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, s->screen->root, 0, 0,
                    static_cast<uint16_t>(kWidth), static_cast<uint16_t>(kHeight), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, s->screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  const std::string name(title);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(name.size()), name.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, s->atom("_NET_WM_NAME"),
                      s->atom("UTF8_STRING"), 8, static_cast<uint32_t>(name.size()), name.data());
  const char wm_class[] = "tessavant-computer-use\0Tessavant-computer-use";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      sizeof wm_class, wm_class);
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING,
                      8, static_cast<uint32_t>(std::strlen(host)), host);
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, s->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                      32, 1, &pid);
  const xcb_atom_t protocols[] = {s->atom("WM_DELETE_WINDOW")};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, s->atom("WM_PROTOCOLS"), XCB_ATOM_ATOM, 32,
                      1, protocols);
  const xcb_atom_t normal = s->atom("_NET_WM_WINDOW_TYPE_NORMAL");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, s->atom("_NET_WM_WINDOW_TYPE"),
                      XCB_ATOM_ATOM, 32, 1, &normal);
  // Moved and closed, not resized, minimised or zoomed.
  const uint32_t motif[5] = {1 | 2, 4 | 32, 2 | 8 | 16, 0, 0};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, s->atom("_MOTIF_WM_HINTS"),
                      s->atom("_MOTIF_WM_HINTS"), 32, 5, motif);
  // Centred on the first screen's visible frame (host coordinates, y up), frame and all: the
  // window manager tells the frame's extents before the window is mapped, when asked.
  const std::array<uint32_t, 4> extents = frame_extents(true);
  const double frame_width = kWidth + extents[0] + extents[1];
  const double frame_height = kHeight + extents[2] + extents[3];
  const std::vector<Screen> all = screens();
  const Rect visible =
      all.empty() ? Rect{0, 0, frame_width, frame_height} : all.front().visible_frame;
  const double height = all.empty() ? frame_height : all.front().frame.height;
  const auto [origin_x, origin_y] = origin();
  // A client's requested position is its frame's top left (the north-west gravity).
  const auto x =
      static_cast<int32_t>(std::lround(visible.x + (visible.width - frame_width) / 2)) + origin_x;
  const auto y = static_cast<int32_t>(
                     std::lround(height - visible.max_y() + (visible.height - frame_height) / 2)) +
                 origin_y;
  const uint32_t position[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
  xcb_configure_window(c, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
  uint32_t hints[18] = {};
  hints[0] = 1 | 2 | 16 | 32;  // user position and size, fixed size
  hints[1] = static_cast<uint32_t>(x);
  hints[2] = static_cast<uint32_t>(y);
  hints[3] = hints[5] = hints[7] = static_cast<uint32_t>(kWidth);
  hints[4] = hints[6] = hints[8] = static_cast<uint32_t>(kHeight);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                      XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
  set_states();
  xcb_flush(c);
  shown_->redraw = std::make_unique<RepeatingTimer>(main_, 0.5, [this] { draw(); });
  return id;
}

void X11GuideHost::draw() {
  if (!shown_ || closed_ || !shown_->mapped || session_ == nullptr || session_->broken() ||
      session_->visual == nullptr) {
    return;
  }
  Session& s = *session_;
  const GuideView& view = *shown_->view;
  cairo_surface_t* surface = cairo_xcb_surface_create(
      s.c, shown_->window, s.visual, static_cast<int>(kWidth), static_cast<int>(kHeight));
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.96, 0.96, 0.96);
  cairo_paint(cr);
  const std::array<double, 3> ink{0.1, 0.1, 0.1}, grey{0.35, 0.35, 0.35};
  draw_application_icon(cr, (kWidth - kIconSize) / 2, kIconTop, kIconSize);
  show_centred_text(cr, std::string(view.heading()), "Sans Bold 18", kHeadingTop, ink);
  show_centred_text(cr, std::string(view.explanation()), "Sans 11", kExplanationTop, grey);
  // The rows on their shared rounded background.
  const double rows_height = kRowHeight * static_cast<double>(view.rows().size()) + 8;
  rounded_rectangle(cr, kMargin, kRowsTop - 4, kWidth - 2 * kMargin, rows_height, 12);
  cairo_set_source_rgb(cr, 0.91, 0.91, 0.92);
  cairo_fill(cr);
  shown_->buttons.clear();
  double top = kRowsTop;
  const double left = kMargin + 14;
  const double text_left = left + kRowIconSize + 12;
  const double right = kWidth - kMargin - 14 - kButtonWidth;
  for (const GuideView::Row& row : view.rows()) {
    const double middle = top + kRowHeight / 2;
    draw_row_icon(cr, row.permission, left, middle - kRowIconSize / 2);
    // The text keeps well clear of the mark, so that the two read as apart.
    show_text(cr, row.title, "Sans Bold 12", text_left, top + 12, right - text_left - 40, ink);
    show_text(cr, row.text, "Sans 10", text_left, top + 32, right - text_left - 40, grey);
    if (row.allowed_visible) {
      draw_check_mark(cr, right + 4, middle - 9, 18);
      show_text(cr, std::string(GuideView::kAllowed), "Sans Bold 12", right + 28, middle - 10,
                kButtonWidth - 28, {0.1, 0.5, 0.2});
    } else if (row.allow_visible) {
      const double button_top = middle - kButtonHeight / 2;
      rounded_rectangle(cr, right, button_top, kButtonWidth, kButtonHeight, kButtonHeight / 2);
      if (row.allow_default) {
        cairo_set_source_rgb(cr, 0.15, 0.4, 0.85);
        cairo_fill(cr);
      } else {
        cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
      }
      show_text(cr, std::string(GuideView::kButton), "Sans 11", right + 22, button_top + 5,
                kButtonWidth - 22, row.allow_default ? std::array<double, 3>{1, 1, 1} : ink);
      shown_->buttons.push_back(
          {{right, button_top, kButtonWidth, kButtonHeight}, row.permission, row.allow_default});
    }
    top += kRowHeight;
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  xcb_flush(s.c);
}

void X11GuideHost::press_at(int32_t x, int32_t y, uint32_t root_x, uint32_t root_y) {
  if (!shown_ || closed_ || !session_) return;
  for (const auto& [box, permission, answers_return] : shown_->buttons) {
    if (x >= box[0] && x < box[0] + box[2] && y >= box[1] && y < box[1] + box[3]) {
      // The view lives on the guide; a click after the window closed does nothing.
      const_cast<GuideView*>(shown_->view)->allow(permission);
      return;
    }
  }
  // The background moves the window.
  xcb_ungrab_pointer(session_->c, XCB_CURRENT_TIME);
  ask("_NET_WM_MOVERESIZE", {root_x, root_y, kMoveResizeMove, 1, kSourceApplication});
}

void X11GuideHost::press_return() {
  if (!shown_ || closed_) return;
  for (const auto& [box, permission, answers_return] : shown_->buttons) {
    if (answers_return) {
      const_cast<GuideView*>(shown_->view)->allow(permission);
      return;
    }
  }
}

void X11GuideHost::ask(const char* type, std::vector<uint32_t> data) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = shown_->window;
  message.type = session_->atom(type);
  for (size_t i = 0; i < data.size() && i < 5; ++i) message.data.data32[i] = data[i];
  xcb_send_event(session_->c, 0, session_->screen->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(session_->c);
}

void X11GuideHost::set_states() {
  Session& s = *session_;
  const bool floating = shown_->level == Level::kFloating;
  const bool accessory = policy_ == ActivationPolicy::kAccessory;
  const bool everywhere = shown_->behaviour == Behaviour::kJoinsAllSpaces;
  if (!shown_->mapped) {
    // Read by the window manager when it maps the window.
    std::vector<xcb_atom_t> states;
    if (floating) states.push_back(s.atom("_NET_WM_STATE_ABOVE"));
    if (accessory) {
      states.push_back(s.atom("_NET_WM_STATE_SKIP_TASKBAR"));
      states.push_back(s.atom("_NET_WM_STATE_SKIP_PAGER"));
    }
    xcb_change_property(s.c, XCB_PROP_MODE_REPLACE, shown_->window, s.atom("_NET_WM_STATE"),
                        XCB_ATOM_ATOM, 32, static_cast<uint32_t>(states.size()), states.data());
    if (everywhere) {
      xcb_change_property(s.c, XCB_PROP_MODE_REPLACE, shown_->window, s.atom("_NET_WM_DESKTOP"),
                          XCB_ATOM_CARDINAL, 32, 1, &kAllDesktops);
    } else {
      xcb_delete_property(s.c, shown_->window, s.atom("_NET_WM_DESKTOP"));
    }
    xcb_flush(s.c);
    return;
  }
  ask("_NET_WM_STATE",
      {floating ? kStateAdd : kStateRemove, s.atom("_NET_WM_STATE_ABOVE"), 0, kSourceApplication});
  ask("_NET_WM_STATE", {accessory ? kStateAdd : kStateRemove, s.atom("_NET_WM_STATE_SKIP_TASKBAR"),
                        s.atom("_NET_WM_STATE_SKIP_PAGER"), kSourceApplication});
  if (everywhere) {
    ask("_NET_WM_DESKTOP", {kAllDesktops, kSourceApplication});
  } else {
    ask("_NET_WM_DESKTOP", {0, kSourceApplication});
  }
}

std::array<uint32_t, 4> X11GuideHost::frame_extents(bool ask_first) {
  xcb_connection_t* c = session_->c;
  const auto read = [&]() -> std::optional<std::array<uint32_t, 4>> {
    const auto reply =
        x11_reply(xcb_get_property_reply, c,
                  xcb_get_property(c, 0, shown_->window, session_->atom("_NET_FRAME_EXTENTS"),
                                   XCB_ATOM_CARDINAL, 0, 4));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16)
      return std::nullopt;
    std::array<uint32_t, 4> e{};
    std::memcpy(e.data(), xcb_get_property_value(reply.get()), 16);
    return e;
  };
  if (!ask_first) return read().value_or(std::array<uint32_t, 4>{});
  ask("_NET_REQUEST_FRAME_EXTENTS", {});
  // Without a window manager nobody answers: no frame.
  const auto deadline = std::chrono::steady_clock::now() + kExtentsWait;
  for (;;) {
    if (auto e = read()) return *e;
    if (std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Rect X11GuideHost::frame(WindowId window) {
  Shown* shown = this->shown(window);
  if (shown == nullptr) return Rect{};
  xcb_connection_t* c = session_->c;
  const auto geometry = x11_reply(xcb_get_geometry_reply, c, xcb_get_geometry(c, shown->window));
  const auto at =
      x11_reply(xcb_translate_coordinates_reply, c,
                xcb_translate_coordinates(c, shown->window, session_->screen->root, 0, 0));
  if (!geometry || !at) return Rect{};
  const std::array<uint32_t, 4> e = frame_extents(false);
  const auto [origin_x, origin_y] = origin();
  const double width = geometry->width + e[0] + e[1], height = geometry->height + e[2] + e[3];
  const double top = at->dst_y - static_cast<double>(e[2]) - origin_y;
  return Rect{at->dst_x - static_cast<double>(e[0]) - origin_x, first_height() - top - height,
              width, height};
}

void X11GuideHost::set_frame(WindowId window, const Rect& frame, bool animate) {
  Shown* shown = this->shown(window);
  if (shown == nullptr) return;
  const Rect now = this->frame(window);
  xcb_connection_t* c = session_->c;
  const auto geometry = x11_reply(xcb_get_geometry_reply, c, xcb_get_geometry(c, shown->window));
  if (!geometry) return;
  // A client's requested position is its frame's top left (the north-west gravity); the frame's
  // decoration stays as it is, the client takes the rest of the size.
  const auto [origin_x, origin_y] = origin();
  const double first = first_height();
  const auto move_to = [&](const Rect& to) {
    const uint32_t values[] = {
        static_cast<uint32_t>(static_cast<int32_t>(std::lround(to.x)) + origin_x),
        static_cast<uint32_t>(static_cast<int32_t>(std::lround(first - to.max_y())) + origin_y),
        static_cast<uint32_t>(std::max(1.0, geometry->width + to.width - now.width)),
        static_cast<uint32_t>(std::max(1.0, geometry->height + to.height - now.height))};
    xcb_configure_window(c, shown->window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    xcb_flush(c);
  };
  // Animated, the move eases out in steps and returns once the window is there, as the
  // platform's own animated moves do.
  const int steps = animate && shown->mapped && !(now == frame) ? kMoveSteps : 1;
  for (int step = 1; step <= steps; ++step) {
    const double t = static_cast<double>(step) / steps;
    const double eased = 1 - (1 - t) * (1 - t);
    const auto between = [eased](double from, double to) { return from + (to - from) * eased; };
    move_to(step == steps
                ? frame
                : Rect{between(now.x, frame.x), between(now.y, frame.y),
                       between(now.width, frame.width), between(now.height, frame.height)});
    if (step < steps) std::this_thread::sleep_for(kMoveTime / kMoveSteps);
  }
}

GuideHost::Level X11GuideHost::level(WindowId window) {
  Shown* shown = this->shown(window);
  return shown == nullptr ? Level::kNormal : shown->level;
}

void X11GuideHost::set_level(WindowId window, Level level) {
  Shown* shown = this->shown(window);
  if (shown != nullptr && shown->set_level(level)) set_states();
}

void X11GuideHost::set_behaviour(WindowId window, Behaviour behaviour) {
  Shown* shown = this->shown(window);
  if (shown != nullptr && shown->set_behaviour(behaviour)) set_states();
}

void X11GuideHost::map() {
  if (shown_->mapped) return;
  xcb_map_window(session_->c, shown_->window);
  xcb_flush(session_->c);
  shown_->mapped = true;
}

void X11GuideHost::stack(uint32_t mode) {
  xcb_configure_window(session_->c, shown_->window, XCB_CONFIG_WINDOW_STACK_MODE, &mode);
  xcb_flush(session_->c);
}

void X11GuideHost::make_key_and_order_front(WindowId window) {
  if (shown(window) == nullptr) return;
  map();
  stack(XCB_STACK_MODE_ABOVE);
  ask("_NET_ACTIVE_WINDOW", {kSourceApplication, XCB_CURRENT_TIME, 0});
}

void X11GuideHost::order_front_regardless(WindowId window) {
  if (shown(window) == nullptr) return;
  map();
  stack(XCB_STACK_MODE_ABOVE);
}

void X11GuideHost::order_back(WindowId window) {
  if (shown(window) == nullptr) return;
  map();
  stack(XCB_STACK_MODE_BELOW);
}

void X11GuideHost::close(WindowId window) {
  if (!shown_ || shown_->id != window) return;
  shown_->redraw.reset();
  // The view goes with the guide's window record, which will_close ends.
  std::function<void()> will_close = std::move(shown_->will_close);
  shown_->view = nullptr;
  shown_->buttons.clear();
  if (session_ && !session_->broken() && shown_->mapped) {
    // Kept, withdrawn: once the window manager has let it go (WM_STATE withdrawn or gone, at
    // most 0.5 s), its states are its own to set again.
    xcb_connection_t* c = session_->c;
    xcb_unmap_window(c, shown_->window);
    xcb_flush(c);
    shown_->mapped = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto state =
          x11_reply(xcb_get_property_reply, c,
                    xcb_get_property(c, 0, shown_->window, session_->atom("WM_STATE"),
                                     XCB_GET_PROPERTY_TYPE_ANY, 0, 1));
      if (!state || xcb_get_property_value_length(state.get()) < 4 ||
          *static_cast<const uint32_t*>(xcb_get_property_value(state.get())) == 0) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  closed_ = true;
  if (will_close) will_close();
  if (shown_ && closed_ && session_ && !session_->broken()) set_states();
}

void X11GuideHost::set_activation_policy(ActivationPolicy policy) {
  if (policy_ == policy) return;
  policy_ = policy;
  if (shown_ && session_ && !session_->broken()) set_states();
}

void X11GuideHost::activate() {
  if (!shown_ || closed_ || !shown_->mapped || !session_ || session_->broken()) return;
  ask("_NET_ACTIVE_WINDOW", {kSourceApplication, XCB_CURRENT_TIME, 0});
}

void X11GuideHost::terminate() {
  main_.terminate();
}

std::optional<GuideHost::Application> X11GuideHost::frontmost_application() {
  const std::optional<RunningApplication> front = workspace_.frontmost_application();
  if (!front) return std::nullopt;
  return Application{front->bundle_identifier, front->pid};
}

GuideHost::ObserverId X11GuideHost::observe_activation(std::function<void()> activated) {
  session();
  return observers_.add(std::move(activated));
}

void X11GuideHost::remove_activation_observer(ObserverId observer) {
  observers_.remove(observer);
}

void X11GuideHost::activated(int32_t pid) {
  if (active_pid_ == pid) return;
  active_pid_ = pid;
  observers_.notify();
}

std::vector<GuideHost::Screen> X11GuideHost::screens() {
  auto link = connection_.link();
  if (!link.ok()) return {};
  X11Link& l = **link;
  auto displays = read_displays(connection_, l);
  if (!displays.ok() || displays->displays.empty()) return {};
  xcb_connection_t* c = l.xcb();
  const auto workarea =
      x11_reply(xcb_get_property_reply, c,
                xcb_get_property(c, 0, l.root(), l.atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL, 0, 4));
  std::optional<Rect> work;
  if (workarea && workarea->format == 32 && xcb_get_property_value_length(workarea.get()) >= 16) {
    uint32_t w[4];
    std::memcpy(w, xcb_get_property_value(workarea.get()), 16);
    work = Rect{static_cast<double>(w[0]) - displays->origin_x,
                static_cast<double>(w[1]) - displays->origin_y, static_cast<double>(w[2]),
                static_cast<double>(w[3])};
  }
  const double height = displays->displays.front().frame.height;
  const auto host = [&](const Rect& r) { return Rect{r.x, height - r.max_y(), r.width, r.height}; };
  std::vector<Screen> out;
  for (const auto& display : displays->displays) {
    Rect visible = display.frame;
    if (work) {
      const double x0 = std::max(visible.min_x(), work->min_x());
      const double y0 = std::max(visible.min_y(), work->min_y());
      const double x1 = std::min(visible.max_x(), work->max_x());
      const double y1 = std::min(visible.max_y(), work->max_y());
      if (x1 > x0 && y1 > y0) visible = Rect{x0, y0, x1 - x0, y1 - y0};
    }
    out.push_back({host(display.frame), host(visible)});
  }
  return out;
}

std::vector<GuideHost::ListedWindow> X11GuideHost::window_list() {
  auto link = connection_.link();
  if (!link.ok()) return {};
  auto windows = read_ewmh_windows(connection_, **link);
  if (!windows.ok()) return {};
  std::vector<ListedWindow> out;
  for (auto it = windows->stacking.rbegin(); it != windows->stacking.rend(); ++it) {
    const EwmhWindow* w = windows->find(*it);
    if (w == nullptr || w->type == "desktop" || w->type == "dock") continue;
    out.push_back({w->pid, w->has_state("above") ? 3 : 0, w->frame});
  }
  return out;
}

}  // namespace tessavant::computer_use
