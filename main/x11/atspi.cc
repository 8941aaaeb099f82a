#include "main/x11/atspi.h"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "main/x11/atspi_roles.h"
#include "main/x11/monitors.h"
#include "main/x11/windows.h"

namespace tessavant::computer_use {
namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr double kDefaultTimeout = 1.5;
// Calls sent ahead and not yet answered, at most.
constexpr size_t kCallsAtOnce = 64;
// Whether the bus answers is asked before requests: briefly.
constexpr int kPingTimeoutMs = 500;
// How far below a window its menu bar may lie.
constexpr int kMenuBarDepth = 3;
// How long a window's activation is awaited.
constexpr auto kMainWindowWait = std::chrono::milliseconds(500);
// A window's frame matches an element's extents this closely.
constexpr double kFrameSlack = 2;

// AT-SPI state bits.
constexpr uint32_t kStateActive = 1, kStateChecked = 4, kStateEditable = 7, kStateEnabled = 8,
                   kStateFocusable = 11, kStateFocused = 12, kStateMultiLine = 17,
                   kStateSelected = 23, kStateSensitive = 24, kStateShowing = 25;

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

AxCode code_of(GError* error) {
  AxCode code = kAxFailure;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    code = kAxCannotComplete;
  } else if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
             g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED)) {
    code = kAxInvalidElement;
  } else if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY)) {
    code = kAxAttributeUnsupported;
  }
  g_error_free(error);
  return code;
}

// UTF-8 text as code points.
std::u32string code_points(std::string_view utf8) {
  std::u32string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const size_t n = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
    char32_t c = n == 1 ? b : b & (0x3f >> (n - 1));
    for (size_t k = 1; k < n && i + k < utf8.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
    out.push_back(c);
    i += n;
  }
  return out;
}

// UTF-16 units before code point `offset` of `text`.
int64_t utf16_before(const std::u32string& text, int64_t offset) {
  int64_t units = 0;
  for (int64_t i = 0; i < offset && i < static_cast<int64_t>(text.size()); ++i)
    units += text[static_cast<size_t>(i)] >= 0x10000 ? 2 : 1;
  return units;
}

// The code point at UTF-16 unit `units` of `text`; an offset inside a surrogate pair is the pair's
// own.
int32_t code_point_at(const std::u32string& text, int64_t units) {
  int64_t seen = 0;
  int32_t i = 0;
  for (; i < static_cast<int32_t>(text.size()); ++i) {
    const int64_t width = text[static_cast<size_t>(i)] >= 0x10000 ? 2 : 1;
    if (seen + width > units) break;
    seen += width;
  }
  return i;
}

// Action names as GTK gives them ("Click") in lower case.
std::string lower_ascii(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string words_capitalised(std::string_view name) {
  std::string out = "AX";
  bool start = true;
  for (char c : name) {
    if (c == ' ' || c == '-' || c == '_') {
      start = true;
      continue;
    }
    out += start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    start = false;
  }
  return out;
}

}  // namespace

struct X11Accessibility::Element final : AxElement::Handle {
  std::string name;
  std::string path;
  int32_t pid = 0;
  // The application's own element, whose children are its windows.
  bool application = false;
  // The path of the window the element lies in; empty for an application.
  std::string window;
  // What reads ask of an element again and again (a flag beside each list: g++ 12 warns falsely
  // of an optional vector here).
  struct Facts {
    std::optional<uint32_t> role;
    bool states_read = false;
    std::vector<uint32_t> states;
    bool interfaces_read = false;
    std::vector<std::string> interfaces;
    bool actions_read = false;
    std::vector<std::string> actions;  // as the application names them
  };
  // Shared by the elements reached from one application(): the messaging timeout, in seconds,
  // and whether a call timed out (its application is stuck: the later calls fail at once).
  struct State {
    std::atomic<double> timeout{kDefaultTimeout};
    std::atomic<bool> stuck{false};
    // The facts learnt of the elements, by (bus name, path), and the screens' origin. Each
    // request asks application() afresh, so they last one request; a write forgets them, as it
    // may change them.
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, Facts> facts;
    std::optional<std::pair<int32_t, int32_t>> origin;
    // Where each window's toolkit puts its elements' origin, by window path: in root pixels,
    // (0, 0) for a toolkit that gives screen coordinates.
    std::map<std::string, std::pair<int32_t, int32_t>> placements;
  };
  std::shared_ptr<State> state;

  bool refers_to_same(const Handle& other) const override {
    const auto* o = dynamic_cast<const Element*>(&other);
    return o != nullptr && o->name == name && o->path == path;
  }
  AxElement child(std::string child_name, std::string child_path) const {
    auto e = std::make_shared<Element>();
    e->name = std::move(child_name);
    e->path = std::move(child_path);
    e->pid = pid;
    e->window = application ? e->path : window;
    e->state = state;
    return AxElement(std::move(e));
  }
};

namespace {

using Element = X11Accessibility::Element;

const Element& element_of(const AxElement& element) {
  static const Element none = [] {
    Element e;
    e.state = std::make_shared<Element::State>();
    return e;
  }();
  const auto* e = dynamic_cast<const Element*>(&element.handle());
  return e != nullptr ? *e : none;
}

// One element's calls, each fact asked once.
class Reader {
 public:
  Reader(GDBusConnection* bus, const Element& element, X11Connection& display)
      : bus_(bus), element_(element), display_(display) {
    std::lock_guard lock(element_.state->mutex);
    if (const auto found = element_.state->facts.find({element_.name, element_.path});
        found != element_.state->facts.end())
      facts_ = found->second;
  }

  quom::Result<Variant, AxCode> call(const char* interface, const char* method,
                                     GVariant* parameters, const char* reply_type) {
    if (parameters != nullptr) g_variant_ref_sink(parameters);
    const Variant owned_parameters(parameters);
    if (bus_ == nullptr || element_.name.empty()) return quom::err(kAxInvalidElement);
    const std::string key = call_key(interface, method, parameters);
    if (const auto found = answered_.find(key); found != answered_.end()) {
      if (found->second.code != kAxSuccess) return quom::err(found->second.code);
      return Variant(g_variant_ref(found->second.reply.get()));
    }
    if (element_.state->stuck) return quom::err(kAxCannotComplete);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, element_.name.c_str(), element_.path.c_str(), interface, method, parameters,
        G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms(), nullptr, &error);
    if (reply == nullptr) return quom::err(failed(error));
    return Variant(reply);
  }

  // One call a later read will make.
  struct Ahead {
    const char* interface;
    const char* method;
    GVariant* parameters;  // floating, or none
    const char* reply_type;
  };
  // Sends `calls` at once and waits for all their answers, which the later reads then take
  // instead of asking again: an element's facts cost about one round trip.
  void ask_ahead(const std::vector<Ahead>& calls) {
    std::vector<std::pair<Reader*, Ahead>> batch;
    for (const Ahead& a : calls) batch.emplace_back(this, a);
    ask_all(batch);
  }
  // The same over the calls of several readers.
  static void ask_all(const std::vector<std::pair<Reader*, Ahead>>& calls) {
    struct Pending {
      Reader* reader;
      std::string key;
      size_t* left;
    };
    std::vector<Variant> parameters;
    parameters.reserve(calls.size());
    for (const auto& call : calls) {
      if (call.second.parameters != nullptr) g_variant_ref_sink(call.second.parameters);
      parameters.emplace_back(call.second.parameters);
    }
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    size_t left = 0;
    size_t next = 0;
    // A bounded number at once: each call waiting has its timeout among the context's sources,
    // which every turn of the context visits.
    while (next < calls.size() || left > 0) {
      for (; next < calls.size() && left < kCallsAtOnce; ++next) {
        const auto& [reader, a] = calls[next];
        const Element& element = reader->element_;
        if (reader->bus_ == nullptr || element.name.empty() || element.state->stuck) continue;
        if (reader->knows(a)) continue;
        std::string key = call_key(a.interface, a.method, a.parameters);
        if (reader->answered_.count(key) != 0) continue;
        reader->answered_[key] = Answer{nullptr, kAxCannotComplete};
        ++left;
        g_dbus_connection_call(
            reader->bus_, element.name.c_str(), element.path.c_str(), a.interface, a.method,
            a.parameters, G_VARIANT_TYPE(a.reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START,
            reader->timeout_ms(), nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
              std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
              GError* error = nullptr;
              GVariant* reply =
                  g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
              Answer& answer = pending->reader->answered_[pending->key];
              answer.reply.reset(reply);
              answer.code = reply != nullptr ? kAxSuccess : pending->reader->failed(error);
              --*pending->left;
            },
            new Pending{reader, std::move(key), &left});
      }
      if (left > 0) g_main_context_iteration(context, TRUE);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
  // The calls behind `names`, in two rounds: those the element's role, state and interfaces
  // decide come second.
  std::vector<Ahead> first_calls_for(const std::vector<std::string>& names) {
    std::vector<Ahead> calls = {{kAccessible, "GetRole", nullptr, "(u)"},
                                {kAccessible, "GetState", nullptr, "(au)"},
                                {kAccessible, "GetInterfaces", nullptr, "(as)"}};
    if (wants(names, {"AXTitle", "AXValue"})) calls.push_back(property_call(kAccessible, "Name"));
    if (wants(names, {"AXDescription"})) calls.push_back(property_call(kAccessible, "Description"));
    if (wants(names, {"AXChildren"}))
      calls.push_back({kAccessible, "GetChildren", nullptr, "(a(so))"});
    if (wants(names, {"AXPlaceholderValue"}))
      calls.push_back({kAccessible, "GetAttributes", nullptr, "(a{ss})"});
    // Asked of every element: one without these interfaces answers with an error, which the
    // reads never look at, as they check the interface first.
    if (wants(names, {"AXPosition", "AXSize"})) calls.push_back(extents_call());
    return calls;
  }
  std::vector<Ahead> second_calls_for(const std::vector<std::string>& names) {
    std::vector<Ahead> calls;
    const auto r = role();
    if (!r.ok()) return calls;
    const bool text = has("Text").value_or(false);
    if (wants(names, {"AXValue"}) && !is_static_text_role(*r)) {
      if (text) calls.push_back(text_call());
      if (!is_checkable_role(*r) && has("Value").value_or(false))
        calls.push_back(property_call("org.a11y.atspi.Value", "CurrentValue"));
    }
    if (wants(names, {"AXRole", "AXSubrole"}) && *r == kAtspiTableRow)
      calls.push_back(property_call(kAccessible, "Parent"));
    // Whoever reads an element's attributes asks its actions next: one round trip for both.
    if (has("Action").value_or(false)) calls.push_back(actions_call());
    return calls;
  }
  void ask_ahead_for(const std::vector<std::string>& names) {
    ask_ahead(first_calls_for(names));
    ask_ahead(second_calls_for(names));
  }

  static Ahead property_call(const char* interface, const char* name) {
    return {"org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name),
            "(v)"};
  }
  static Ahead text_call() {
    return {"org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, -1), "(s)"};
  }
  static Ahead actions_call() {
    return {"org.a11y.atspi.Action", "GetActions", nullptr, "(a(sss))"};
  }
  static Ahead extents_call() {
    return {"org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", 0u), "((iiii))"};
  }
  // Readers of `elements`, in their order.
  static std::vector<std::unique_ptr<Reader>> readers_of(GDBusConnection* bus,
                                                         const std::vector<AxElement>& elements,
                                                         X11Connection& display) {
    std::vector<std::unique_ptr<Reader>> out;
    out.reserve(elements.size());
    for (const AxElement& e : elements)
      out.push_back(std::make_unique<Reader>(bus, element_of(e), display));
    return out;
  }
  std::vector<std::unique_ptr<Reader>> readers_of(const std::vector<AxElement>& elements) const {
    return readers_of(bus_, elements, display_);
  }
  // The calls `calls_of` gives for each reader, sent at once.
  template <class Calls>
  static void ask_each(const std::vector<std::unique_ptr<Reader>>& readers, Calls calls_of) {
    std::vector<std::pair<Reader*, Ahead>> calls;
    for (const auto& r : readers) {
      for (const Ahead& a : calls_of(*r)) calls.emplace_back(r.get(), a);
    }
    ask_all(calls);
  }
  quom::Result<Variant, AxCode> call(const Ahead& a) {
    return call(a.interface, a.method, a.parameters, a.reply_type);
  }

  quom::Result<Variant, AxCode> property(const char* interface, const char* name) {
    Variant reply = QUOM_TRY(call(property_call(interface, name)));
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    return Variant(value);
  }

  quom::Result<uint32_t, AxCode> role() {
    if (!facts_.role) {
      Variant reply = QUOM_TRY(call(kAccessible, "GetRole", nullptr, "(u)"));
      uint32_t r = 0;
      g_variant_get(reply.get(), "(u)", &r);
      facts_.role = r;
      remember();
    }
    return *facts_.role;
  }
  quom::Result<bool, AxCode> state(uint32_t bit) {
    if (!facts_.states_read) {
      Variant reply = QUOM_TRY(call(kAccessible, "GetState", nullptr, "(au)"));
      GVariantIter* it = nullptr;
      g_variant_get(reply.get(), "(au)", &it);
      uint32_t word = 0;
      while (g_variant_iter_next(it, "u", &word)) facts_.states.push_back(word);
      g_variant_iter_free(it);
      facts_.states_read = true;
      remember();
    }
    const size_t at = bit / 32;
    return at < facts_.states.size() && (facts_.states[at] >> (bit % 32) & 1) != 0;
  }
  // GTK 3 marks a widget that takes input ENABLED and SENSITIVE, GTK 4 only SENSITIVE.
  quom::Result<bool, AxCode> enabled() {
    return QUOM_TRY(state(kStateEnabled)) || QUOM_TRY(state(kStateSensitive));
  }
  quom::Result<bool, AxCode> has(std::string_view interface) {
    if (!facts_.interfaces_read) {
      Variant reply = QUOM_TRY(call(kAccessible, "GetInterfaces", nullptr, "(as)"));
      GVariantIter* it = nullptr;
      g_variant_get(reply.get(), "(as)", &it);
      const char* name = nullptr;
      while (g_variant_iter_next(it, "&s", &name)) facts_.interfaces.push_back(name);
      g_variant_iter_free(it);
      facts_.interfaces_read = true;
      remember();
    }
    return std::find(facts_.interfaces.begin(), facts_.interfaces.end(),
                     "org.a11y.atspi." + std::string(interface)) != facts_.interfaces.end();
  }
  // The Action interface's names, as the application gives them.
  quom::Result<std::vector<std::string>, AxCode> actions() {
    if (!facts_.actions_read) {
      Variant reply = QUOM_TRY(call(actions_call()));
      GVariantIter* it = nullptr;
      g_variant_get(reply.get(), "(a(sss))", &it);
      const char* name = nullptr;
      while (g_variant_iter_next(it, "(&s&s&s)", &name, nullptr, nullptr))
        facts_.actions.push_back(name);
      g_variant_iter_free(it);
      facts_.actions_read = true;
      remember();
    }
    return facts_.actions;
  }
  quom::Result<std::string, AxCode> text_property(const char* name) {
    Variant value = QUOM_TRY(property(kAccessible, name));
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return std::string();
    return std::string(g_variant_get_string(value.get(), nullptr));
  }
  quom::Result<std::vector<AxElement>, AxCode> children() {
    Variant reply = QUOM_TRY(call(kAccessible, "GetChildren", nullptr, "(a(so))"));
    GVariantIter* it = nullptr;
    g_variant_get(reply.get(), "(a(so))", &it);
    std::vector<AxElement> out;
    const char* name = nullptr;
    const char* path = nullptr;
    while (g_variant_iter_next(it, "(&s&o)", &name, &path))
      out.push_back(element_.child(name, path));
    g_variant_iter_free(it);
    return out;
  }
  // Screen extents in global points.
  quom::Result<Rect, AxCode> extents() {
    if (!QUOM_TRY(has("Component"))) return quom::err(kAxAttributeUnsupported);
    return asked_extents();
  }
  // The same, the interface not checked first: an element without it answers with an error.
  quom::Result<Rect, AxCode> asked_extents() {
    const Rect r = QUOM_TRY(toolkit_extents());
    const auto [px, py] = placement();
    const auto [ox, oy] = origin();
    return Rect{r.x + px - ox, r.y + py - oy, r.width, r.height};
  }
  // The extents as the toolkit gives them, asked in screen coordinates; kAxNoValue for GTK's
  // frame of an element not on screen (x and y the least integer, 1 × 1) and for a negative size.
  quom::Result<Rect, AxCode> toolkit_extents() {
    Variant reply = QUOM_TRY(call(extents_call()));
    int32_t x = 0, y = 0, w = 0, h = 0;
    g_variant_get(reply.get(), "((iiii))", &x, &y, &w, &h);
    if (x == std::numeric_limits<int32_t>::min() || y == std::numeric_limits<int32_t>::min() ||
        w < 0 || h < 0) {
      return quom::err(kAxNoValue);
    }
    return Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(w),
                static_cast<double>(h)};
  }
  // A window's X client, and whether its frame is the toolkit's: whether the toolkit gives screen
  // coordinates.
  struct Client {
    EwmhWindow window;
    bool placed = false;
  };
  // The X client of a window with the toolkit frame `toolkit` (root pixels) and `title`: by frame,
  // or, for a toolkit that knows no screen position (its window at the origin), by title, else
  // the pid's only client. None when there is none.
  static std::optional<Client> client_of(const EwmhWindows& windows, int32_t pid,
                                         const Rect& toolkit, std::pair<int32_t, int32_t> origin,
                                         const std::string& title) {
    const Rect at{toolkit.x - origin.first, toolkit.y - origin.second, toolkit.width,
                  toolkit.height};
    const auto near = [](double a, double b) { return std::abs(a - b) <= kFrameSlack; };
    const EwmhWindow* found = nullptr;
    for (const EwmhWindow& w : windows.clients) {
      const Rect& f = w.frame;
      if (w.pid != pid || !near(f.x, at.x) || !near(f.y, at.y) || !near(f.width, at.width) ||
          !near(f.height, at.height)) {
        continue;
      }
      if (found == nullptr || w.title == title) found = &w;
      if (w.title == title) break;
    }
    if (found != nullptr) return Client{*found, true};
    // A window of a toolkit that places its windows never matches another by its title alone: a
    // menu popped up is a window of its own.
    if (toolkit.x != 0 || toolkit.y != 0) return std::nullopt;
    const EwmhWindow* only = nullptr;
    int clients = 0;
    for (const EwmhWindow& w : windows.clients) {
      if (w.pid != pid) continue;
      if (w.title == title) return Client{w, false};
      only = &w;
      ++clients;
    }
    if (clients != 1) return std::nullopt;
    return Client{*only, false};
  }
  // The window's X client, by its toolkit frame and title; none when there is none.
  std::optional<Client> client() {
    ask_ahead({extents_call(), property_call(kAccessible, "Name")});
    const auto toolkit = toolkit_extents();
    if (!toolkit.ok()) return std::nullopt;
    const std::string title = text_property("Name").value_or("");
    auto link = display_.link();
    if (!link.ok()) return std::nullopt;
    const auto windows = read_ewmh_windows(display_, **link);
    if (!windows.ok()) return std::nullopt;
    return client_of(*windows, element_.pid, *toolkit, origin(), title);
  }
  quom::Result<std::string, AxCode> text() {
    Variant reply = QUOM_TRY(call(text_call()));
    const char* value = nullptr;
    g_variant_get(reply.get(), "(&s)", &value);
    return std::string(value);
  }
  quom::Result<std::string, AxCode> attribute(const char* key) {
    Variant reply = QUOM_TRY(call(kAccessible, "GetAttributes", nullptr, "(a{ss})"));
    GVariant* map = g_variant_get_child_value(reply.get(), 0);
    const char* value = nullptr;
    const bool found = g_variant_lookup(map, key, "&s", &value);
    std::string out = found ? value : "";
    g_variant_unref(map);
    if (!found) return quom::err(kAxNoValue);
    return out;
  }

  quom::Result<AxValue, AxCode> read(const std::string& name);

  // Keeps the facts among the answers of the calls sent ahead for the request's later reads.
  void learn() {
    const auto answered = [&](const Ahead& a) {
      const auto found = answered_.find(call_key(a.interface, a.method, a.parameters));
      return found != answered_.end() && found->second.code == kAxSuccess;
    };
    if (answered({kAccessible, "GetRole", nullptr, "(u)"})) (void)role();
    if (answered({kAccessible, "GetState", nullptr, "(au)"})) (void)state(0);
    if (answered({kAccessible, "GetInterfaces", nullptr, "(as)"})) (void)has("");
    if (answered(actions_call())) (void)actions();
  }
  // A write may change any element's facts.
  void forget() {
    std::lock_guard lock(element_.state->mutex);
    element_.state->facts.clear();
  }

 private:
  static bool wants(const std::vector<std::string>& names,
                    std::initializer_list<std::string_view> any) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
      return std::find(any.begin(), any.end(), n) != any.end();
    });
  }
  // The fact a call would bring is known already.
  bool knows(const Ahead& a) const {
    const std::string_view method = a.method;
    if (method == "GetActions") return facts_.actions_read;
    if (std::string_view(a.interface) != kAccessible) return false;
    return method == "GetRole"         ? facts_.role.has_value()
           : method == "GetState"      ? facts_.states_read
           : method == "GetInterfaces" ? facts_.interfaces_read
                                       : false;
  }
  void remember() {
    std::lock_guard lock(element_.state->mutex);
    Element::Facts& kept = element_.state->facts[{element_.name, element_.path}];
    if (facts_.role) kept.role = facts_.role;
    if (facts_.states_read && !kept.states_read) {
      kept.states_read = true;
      kept.states = facts_.states;
    }
    if (facts_.interfaces_read && !kept.interfaces_read) {
      kept.interfaces_read = true;
      kept.interfaces = facts_.interfaces;
    }
    if (facts_.actions_read && !kept.actions_read) {
      kept.actions_read = true;
      kept.actions = facts_.actions;
    }
  }

  struct Answer {
    Variant reply;
    AxCode code = kAxSuccess;
  };
  static std::string call_key(const char* interface, const char* method, GVariant* parameters) {
    std::string key = std::string(interface) + "." + method;
    if (parameters != nullptr) {
      gchar* printed = g_variant_print(parameters, FALSE);
      key += printed;
      g_free(printed);
    }
    return key;
  }
  int timeout_ms() const {
    return static_cast<int>(std::lround(element_.state->timeout.load() * 1000));
  }
  // The code of a failed call; a timeout marks the application stuck.
  AxCode failed(GError* error) {
    const AxCode code = code_of(error);
    if (code == kAxCannotComplete) element_.state->stuck = true;
    return code;
  }
  // Where the element's toolkit puts the origin of its extents, in root pixels: (0, 0) for one
  // that gives screen coordinates; the window's drawn content for one whose window lies at the
  // origin although X has it elsewhere (GTK 4 gives only window coordinates on X11).
  std::pair<int32_t, int32_t> placement() {
    if (element_.window.empty()) return {0, 0};
    Element::State& state = *element_.state;
    {
      std::lock_guard lock(state.mutex);
      if (const auto found = state.placements.find(element_.window);
          found != state.placements.end())
        return found->second;
    }
    Element window;
    window.name = element_.name;
    window.path = element_.window;
    window.pid = element_.pid;
    window.state = element_.state;
    Reader r(bus_, window, display_);
    std::pair<int32_t, int32_t> found{0, 0};
    // A window away from the origin has its screen place from its toolkit: X need not be asked.
    const auto toolkit = r.toolkit_extents();
    const bool at_origin = toolkit.ok() && toolkit->x == 0 && toolkit->y == 0;
    if (const std::optional<Client> client = at_origin ? r.client() : std::nullopt;
        client && !client->placed) {
      const auto [ox, oy] = origin();
      found = {static_cast<int32_t>(std::lround(client->window.content.x)) + ox,
               static_cast<int32_t>(std::lround(client->window.content.y)) + oy};
    }
    std::lock_guard lock(state.mutex);
    state.placements[element_.window] = found;
    return found;
  }
  std::pair<int32_t, int32_t> origin() {
    Element::State& state = *element_.state;
    {
      std::lock_guard lock(state.mutex);
      if (state.origin) return *state.origin;
    }
    std::pair<int32_t, int32_t> found{0, 0};
    if (auto link = display_.link(); link.ok()) {
      if (auto displays = read_displays(display_, **link); displays.ok())
        found = std::pair{displays->origin_x, displays->origin_y};
    }
    std::lock_guard lock(state.mutex);
    state.origin = found;
    return found;
  }
  quom::Result<AxValue, AxCode> value() {
    const uint32_t r = QUOM_TRY(role());
    if (is_static_text_role(r)) return AxValue(QUOM_TRY(text_property("Name")));
    if (is_text_role(r) && QUOM_TRY(has("Text"))) return AxValue(QUOM_TRY(text()));
    if (is_checkable_role(r))
      return AxValue(AxNumber{int64_t{QUOM_TRY(state(kStateChecked)) ? 1 : 0}});
    if (QUOM_TRY(has("Value"))) {
      Variant current = QUOM_TRY(property("org.a11y.atspi.Value", "CurrentValue"));
      if (g_variant_is_of_type(current.get(), G_VARIANT_TYPE_DOUBLE))
        return AxValue(AxNumber{g_variant_get_double(current.get())});
    }
    if (QUOM_TRY(has("Text"))) return AxValue(QUOM_TRY(text()));
    return quom::err(kAxNoValue);
  }
  quom::Result<AxValue, AxCode> windows(bool focused_only) {
    const std::vector<AxElement> all = QUOM_TRY(children());
    const std::vector<std::unique_ptr<Reader>> readers = readers_of(all);
    ask_each(readers, [](Reader&) {
      return std::vector<Ahead>{{kAccessible, "GetRole", nullptr, "(u)"},
                                {kAccessible, "GetState", nullptr, "(au)"}};
    });
    std::vector<AxElement> out;
    for (size_t i = 0; i < all.size(); ++i) {
      const AxElement& child = all[i];
      Reader& r = *readers[i];
      const auto role = r.role();
      if (!role.ok()) {
        if (role.error() == kAxCannotComplete) return quom::err(kAxCannotComplete);
        continue;
      }
      if (!is_window_role(*role)) continue;
      if (focused_only) {
        if (r.state(kStateActive).value_or(false)) return AxValue(child);
        continue;
      }
      out.push_back(child);
    }
    if (focused_only) return quom::err(kAxNoValue);
    return AxValue(std::move(out));
  }
  quom::Result<AxValue, AxCode> menu_bar() {
    const AxValue focused = QUOM_TRY(windows(true));
    std::vector<AxElement> level{std::get<AxElement>(focused)};
    // A level at a time: the children of all its elements together, then all their roles.
    for (int depth = 0; depth < kMenuBarDepth && !level.empty(); ++depth) {
      const std::vector<std::unique_ptr<Reader>> parents = readers_of(level);
      ask_each(parents, [](Reader&) {
        return std::vector<Ahead>{{kAccessible, "GetChildren", nullptr, "(a(so))"}};
      });
      std::vector<AxElement> next;
      for (const auto& r : parents) {
        for (AxElement& child : r->children().value_or(std::vector<AxElement>{}))
          next.push_back(std::move(child));
      }
      const std::vector<std::unique_ptr<Reader>> readers = readers_of(next);
      ask_each(readers, [](Reader&) {
        return std::vector<Ahead>{{kAccessible, "GetRole", nullptr, "(u)"}};
      });
      for (size_t i = 0; i < next.size(); ++i) {
        if (readers[i]->role().value_or(0) == kAtspiMenuBar) return AxValue(next[i]);
      }
      level = std::move(next);
    }
    return quom::err(kAxNoValue);
  }
  quom::Result<AxValue, AxCode> visible_children() {
    ask_ahead({extents_call(), {kAccessible, "GetChildren", nullptr, "(a(so))"}});
    const Rect parent = QUOM_TRY(extents());
    const std::vector<AxElement> children = QUOM_TRY(this->children());
    // A long list's children are asked together: their frames, then the states of those that
    // meet the parent's, which are few (a row without a frame answers with an error).
    const std::vector<std::unique_ptr<Reader>> readers = readers_of(children);
    ask_each(readers, [](Reader&) { return std::vector<Ahead>{extents_call()}; });
    std::vector<std::pair<Reader*, Ahead>> calls;
    std::vector<size_t> meeting;
    for (size_t i = 0; i < children.size(); ++i) {
      const auto at = readers[i]->asked_extents();
      if (!at.ok() || !at->intersects(parent)) continue;
      meeting.push_back(i);
      calls.push_back({readers[i].get(), {kAccessible, "GetState", nullptr, "(au)"}});
    }
    ask_all(calls);
    std::vector<AxElement> out;
    for (const size_t i : meeting) {
      if (readers[i]->state(kStateShowing).value_or(false)) out.push_back(children[i]);
    }
    return AxValue(std::move(out));
  }
  quom::Result<AxValue, AxCode> selected_range() {
    if (!QUOM_TRY(has("Text"))) return quom::err(kAxAttributeUnsupported);
    const std::u32string all = code_points(QUOM_TRY(text()));
    Variant caret = QUOM_TRY(property("org.a11y.atspi.Text", "CaretOffset"));
    int64_t start = g_variant_is_of_type(caret.get(), G_VARIANT_TYPE_INT32)
                        ? g_variant_get_int32(caret.get())
                        : 0;
    int64_t end = start;
    Variant count = QUOM_TRY(call("org.a11y.atspi.Text", "GetNSelections", nullptr, "(i)"));
    int32_t n = 0;
    g_variant_get(count.get(), "(i)", &n);
    if (n > 0) {
      Variant first =
          QUOM_TRY(call("org.a11y.atspi.Text", "GetSelection", g_variant_new("(i)", 0), "(ii)"));
      int32_t s = 0, e = 0;
      g_variant_get(first.get(), "(ii)", &s, &e);
      start = std::min(s, e);
      end = std::max(s, e);
    }
    const int64_t location = utf16_before(all, start);
    return AxValue(AxRange{location, utf16_before(all, end) - location});
  }
  quom::Result<bool, AxCode> in_outline() {
    Variant parent = QUOM_TRY(property(kAccessible, "Parent"));
    const char* name = nullptr;
    const char* path = nullptr;
    g_variant_get(parent.get(), "(&s&o)", &name, &path);
    const AxElement parent_element = element_.child(name, path);
    Reader r(bus_, element_of(parent_element), display_);
    const uint32_t role = r.role().value_or(0);
    return role == kAtspiTree || role == kAtspiTreeTable;
  }

  GDBusConnection* const bus_;
  const Element& element_;
  X11Connection& display_;
  // Read once each, and kept for the request.
  Element::Facts facts_;
  // The answers of the calls sent ahead, by call.
  std::map<std::string, Answer> answered_;
};

quom::Result<AxValue, AxCode> Reader::read(const std::string& name) {
  if (name == "AXRole" || name == "AXSubrole") {
    const uint32_t r = QUOM_TRY(role());
    AtspiRoleFacts facts;
    facts.editable = QUOM_TRY(state(kStateEditable));
    facts.multi_line = QUOM_TRY(state(kStateMultiLine));
    if (r == kAtspiTableRow) facts.in_outline = in_outline().value_or(false);
    const PlatformRole platform = platform_role(r, facts);
    if (name == "AXRole") return AxValue(platform.role);
    if (platform.subrole.empty()) return quom::err(kAxNoValue);
    return AxValue(platform.subrole);
  }
  if (name == "AXTitle") {
    if (is_static_text_role(QUOM_TRY(role()))) return quom::err(kAxNoValue);
    return AxValue(QUOM_TRY(text_property("Name")));
  }
  if (name == "AXDescription") return AxValue(QUOM_TRY(text_property("Description")));
  if (name == "AXValue") return value();
  if (name == "AXPosition") {
    const Rect r = QUOM_TRY(extents());
    return AxValue(Point{r.x, r.y});
  }
  if (name == "AXSize") {
    const Rect r = QUOM_TRY(extents());
    return AxValue(AxSize{r.width, r.height});
  }
  if (name == "AXEnabled") return AxValue(AxNumber{QUOM_TRY(enabled())});
  if (name == "AXFocused") return AxValue(AxNumber{QUOM_TRY(state(kStateFocused))});
  if (name == "AXSelected") return AxValue(AxNumber{QUOM_TRY(state(kStateSelected))});
  if (name == "AXChildren") return AxValue(QUOM_TRY(children()));
  if (name == "AXPlaceholderValue") return AxValue(QUOM_TRY(attribute("placeholder-text")));
  if (name == "AXWindows") return windows(false);
  if (name == "AXFocusedWindow") return windows(true);
  if (name == "AXMenuBar") return menu_bar();
  if (name == "AXVisibleRows" || name == "AXVisibleChildren") return visible_children();
  if (name == "AXSelectedTextRange") return selected_range();
  return quom::err(kAxAttributeUnsupported);
}

// What the request learnt goes once a write is done: the write may have changed it.
struct ForgetAfter {
  explicit ForgetAfter(Reader& r) : reader(r) {}
  ~ForgetAfter() { reader.forget(); }
  Reader& reader;
};

}  // namespace

X11Accessibility::X11Accessibility(X11Connection& display) : display_(display) {}

X11Accessibility::~X11Accessibility() {
  if (bus_ != nullptr) g_object_unref(bus_);
  for (GDBusConnection* c : closed_) g_object_unref(c);
}

GDBusConnection* X11Accessibility::bus() {
  std::lock_guard lock(mutex_);
  if (bus_ != nullptr && !g_dbus_connection_is_closed(bus_)) return bus_;
  // Kept until the end: a read on another thread may still hold it.
  if (bus_ != nullptr) closed_.push_back(bus_);
  bus_ = nullptr;
  GError* error = nullptr;
  GDBusConnection* user = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (user == nullptr) {
    g_error_free(error);
    return nullptr;
  }
  // The bus is started on demand by the first program that asks for it, which may be this one.
  // A bus that went away took the applications' registrations with it: one started again now
  // would answer without them, so a later connection waits for the desktop to start it.
  const auto flags = connected_once_ ? G_DBUS_CALL_FLAGS_NO_AUTO_START : G_DBUS_CALL_FLAGS_NONE;
  GVariant* reply = g_dbus_connection_call_sync(
      user, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), flags, static_cast<int>(kDefaultTimeout * 1000), nullptr, &error);
  g_object_unref(user);
  if (reply == nullptr) {
    g_error_free(error);
    return nullptr;
  }
  const char* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  bus_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_variant_unref(reply);
  if (bus_ == nullptr) {
    g_error_free(error);
  } else {
    connected_once_ = true;
  }
  return bus_;
}

bool X11Accessibility::bus_answers() {
  GDBusConnection* connection = bus();
  if (connection == nullptr) return false;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer",
      "Ping", nullptr, G_VARIANT_TYPE("()"), G_DBUS_CALL_FLAGS_NONE, kPingTimeoutMs, nullptr,
      &error);
  if (reply == nullptr) {
    g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

AxElement X11Accessibility::application(int32_t pid) {
  auto app = std::make_shared<Element>();
  app->pid = pid;
  app->state = std::make_shared<Element::State>();
  GDBusConnection* connection = bus();
  if (connection == nullptr) return AxElement(std::move(app));
  Element registry;
  registry.name = kRegistry;
  registry.path = kRootPath;
  registry.state = std::make_shared<Element::State>();
  Reader reader(connection, registry, display_);
  const std::vector<AxElement> candidates = reader.children().value_or(std::vector<AxElement>{});
  // The owners of the candidates' connections, asked of the bus all at once.
  Element daemon;
  daemon.name = "org.freedesktop.DBus";
  daemon.path = "/org/freedesktop/DBus";
  daemon.state = std::make_shared<Element::State>();
  Reader owners(connection, daemon, display_);
  const auto owner_call = [](const Element& candidate) {
    return Reader::Ahead{"org.freedesktop.DBus", "GetConnectionUnixProcessID",
                         g_variant_new("(s)", candidate.name.c_str()), "(u)"};
  };
  std::vector<Reader::Ahead> calls;
  for (const AxElement& child : candidates) calls.push_back(owner_call(element_of(child)));
  owners.ask_ahead(calls);
  for (const AxElement& child : candidates) {
    const Element& candidate = element_of(child);
    const auto reply = owners.call(owner_call(candidate));
    if (!reply.ok()) continue;
    uint32_t owner = 0;
    g_variant_get(reply->get(), "(u)", &owner);
    if (static_cast<int32_t>(owner) == pid) {
      app->name = candidate.name;
      app->path = candidate.path;
      app->application = true;
      break;
    }
  }
  return AxElement(std::move(app));
}

AxCode X11Accessibility::set_messaging_timeout(const AxElement& element, double seconds) {
  if (!(seconds >= 0) || !std::isfinite(seconds)) return kAxFailure;
  const Element& e = element_of(element);
  if (e.name.empty()) return kAxInvalidElement;
  e.state->timeout.store(seconds == 0 ? kDefaultTimeout : seconds);
  return kAxSuccess;
}

namespace {

// The answers to `names` of a reader whose calls were sent ahead.
quom::Result<std::vector<AxAnswer>, AxCode> answers_of(Reader& reader,
                                                       const std::vector<std::string>& names) {
  std::vector<AxAnswer> out;
  for (const std::string& name : names) {
    auto value = reader.read(name);
    if (value.ok()) {
      out.emplace_back(std::move(value).value());
    } else if (value.error() == kAxCannotComplete || value.error() == kAxInvalidElement) {
      // The element or its application is gone or stuck: no later call would fare better.
      return quom::err(value.error());
    } else {
      out.emplace_back(value.error());
    }
  }
  reader.learn();
  return out;
}

}  // namespace

quom::Result<std::vector<AxAnswer>, AxCode> X11Accessibility::copy_multiple(
    const AxElement& element, const std::vector<std::string>& names) {
  Reader reader(bus(), element_of(element), display_);
  reader.ask_ahead_for(names);
  return answers_of(reader, names);
}

std::vector<quom::Result<std::vector<AxAnswer>, AxCode>> X11Accessibility::copy_multiple_each(
    const std::vector<AxElement>& elements, const std::vector<std::string>& names) {
  const std::vector<std::unique_ptr<Reader>> readers =
      Reader::readers_of(bus(), elements, display_);
  Reader::ask_each(readers, [&](Reader& r) { return r.first_calls_for(names); });
  Reader::ask_each(readers, [&](Reader& r) { return r.second_calls_for(names); });
  std::vector<quom::Result<std::vector<AxAnswer>, AxCode>> out;
  out.reserve(readers.size());
  for (const auto& r : readers) out.push_back(answers_of(*r, names));
  return out;
}

quom::Result<AxValue, AxCode> X11Accessibility::copy(const AxElement& element,
                                                     const std::string& name) {
  Reader reader(bus(), element_of(element), display_);
  return reader.read(name);
}

quom::Result<bool, AxCode> X11Accessibility::is_settable(const AxElement& element,
                                                         const std::string& name) {
  Reader r(bus(), element_of(element), display_);
  if (name == "AXValue") {
    if (QUOM_TRY(r.has("EditableText")) && QUOM_TRY(r.state(kStateEditable))) return true;
    return QUOM_TRY(r.has("Value")) && QUOM_TRY(r.enabled());
  }
  if (name == "AXSelectedTextRange")
    return QUOM_TRY(r.has("Text")) && QUOM_TRY(r.state(kStateFocusable));
  if (name == "AXFocused") return QUOM_TRY(r.state(kStateFocusable));
  if (name == "AXSelected") {
    Variant parent = QUOM_TRY(r.property(kAccessible, "Parent"));
    const char* bus_name = nullptr;
    const char* path = nullptr;
    g_variant_get(parent.get(), "(&s&o)", &bus_name, &path);
    const AxElement up = element_of(element).child(bus_name, path);
    Reader p(bus(), element_of(up), display_);
    return QUOM_TRY(p.has("Selection"));
  }
  return false;
}

quom::Result<std::vector<std::string>, AxCode> X11Accessibility::action_names(
    const AxElement& element) {
  Reader r(bus(), element_of(element), display_);
  if (!QUOM_TRY(r.has("Action"))) return std::vector<std::string>{};
  std::vector<std::string> out;
  for (const std::string& name : QUOM_TRY(r.actions())) {
    const std::string n = lower_ascii(name);
    const std::string mapped = n == "click" || n == "press" || n == "activate" || n == "toggle"
                                   ? std::string("AXPress")
                                   : words_capitalised(n);
    if (std::find(out.begin(), out.end(), mapped) == out.end()) out.push_back(mapped);
  }
  return out;
}

AxCode X11Accessibility::perform(const AxElement& element, const std::string& action) {
  Reader r(bus(), element_of(element), display_);
  const ForgetAfter forget(r);
  const auto code = [](const auto& result) { return result.ok() ? kAxSuccess : result.error(); };
  if (action == "AXRaise") {
    const auto number = window_number(element);
    if (!number.ok()) return number.error();
    if (*number == 0) return kAxCannotComplete;
    auto link = display_.link();
    if (!link.ok()) return kAxCannotComplete;
    // Asked of the window manager as a pager asks: the client's frame above the others.
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window((*link)->xcb(), *number, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    std::free(
        xcb_get_input_focus_reply((*link)->xcb(), xcb_get_input_focus((*link)->xcb()), nullptr));
    return (*link)->broken() ? kAxCannotComplete : kAxSuccess;
  }
  const auto has = r.has("Action");
  if (!has.ok()) return has.error();
  if (!*has) return kAxActionUnsupported;
  const auto names = r.actions();
  if (!names.ok()) return names.error();
  std::optional<int32_t> index;
  for (int32_t i = 0; std::cmp_less(i, names->size()); ++i) {
    const std::string n = lower_ascii((*names)[static_cast<size_t>(i)]);
    const bool press = n == "click" || n == "press" || n == "activate" || n == "toggle";
    if (!index && (action == "AXPress" ? press : !press && words_capitalised(n) == action))
      index = i;
  }
  if (!index) return kAxActionUnsupported;
  // An insensitive element answers a press with success and does nothing.
  const auto sensitive = r.state(kStateSensitive);
  if (!sensitive.ok()) return sensitive.error();
  if (!*sensitive) return kAxFailure;
  auto done = r.call("org.a11y.atspi.Action", "DoAction", g_variant_new("(i)", *index), "(b)");
  if (!done.ok()) return code(done);
  gboolean ok = FALSE;
  g_variant_get(done->get(), "(b)", &ok);
  return ok ? kAxSuccess : kAxFailure;
}

AxCode X11Accessibility::set(const AxElement& element, const std::string& name,
                             const AxValue& value) {
  Reader r(bus(), element_of(element), display_);
  const ForgetAfter forget(r);
  // A boolean reply: true is success.
  const auto answered = [](quom::Result<Variant, AxCode> reply) {
    if (!reply.ok()) return reply.error();
    gboolean ok = FALSE;
    g_variant_get(reply->get(), "(b)", &ok);
    return ok ? kAxSuccess : kAxFailure;
  };
  const auto truth = [&] {
    const auto* number = std::get_if<AxNumber>(&value);
    return number != nullptr &&
           std::visit([](auto v) { return v != decltype(v){}; }, number->value);
  };
  if (name == "AXValue") {
    const auto* text = std::get_if<std::string>(&value);
    if (text == nullptr) return kAxFailure;
    const auto editable = r.has("EditableText");
    if (!editable.ok()) return editable.error();
    if (*editable) {
      return answered(r.call("org.a11y.atspi.EditableText", "SetTextContents",
                             g_variant_new("(s)", text->c_str()), "(b)"));
    }
    const auto numeric = r.has("Value");
    if (!numeric.ok()) return numeric.error();
    if (!*numeric) return kAxAttributeUnsupported;
    char* end = nullptr;
    const double number = std::strtod(text->c_str(), &end);
    if (text->empty() || end != text->c_str() + text->size() || !std::isfinite(number))
      return kAxFailure;
    auto reply = r.call("org.freedesktop.DBus.Properties", "Set",
                        g_variant_new("(ssv)", "org.a11y.atspi.Value", "CurrentValue",
                                      g_variant_new_double(number)),
                        "()");
    return reply.ok() ? kAxSuccess : reply.error();
  }
  if (name == "AXFocused") {
    if (!truth()) return kAxFailure;
    return answered(r.call("org.a11y.atspi.Component", "GrabFocus", nullptr, "(b)"));
  }
  if (name == "AXMain") {
    if (!truth()) return kAxFailure;
    const auto number = window_number(element);
    if (!number.ok()) return number.error();
    auto link = display_.link();
    if (*number == 0 || !link.ok()) return kAxCannotComplete;
    // A pager's request. Awaited briefly: a later look at the stacking order (to activate the
    // application's top window) must not see the order from before it.
    ask_window_manager(**link, *number, "_NET_ACTIVE_WINDOW", {2, XCB_CURRENT_TIME});
    const auto deadline = std::chrono::steady_clock::now() + kMainWindowWait;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto now = read_ewmh_windows(display_, **link);
      if (!now.ok() || now->active == *number) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return kAxSuccess;
  }
  if (name == "AXSelected") {
    if (!truth()) return kAxFailure;
    auto parent = r.property(kAccessible, "Parent");
    if (!parent.ok()) return parent.error();
    const char* bus_name = nullptr;
    const char* path = nullptr;
    g_variant_get(parent->get(), "(&s&o)", &bus_name, &path);
    auto index = r.call(kAccessible, "GetIndexInParent", nullptr, "(i)");
    if (!index.ok()) return index.error();
    int32_t i = 0;
    g_variant_get(index->get(), "(i)", &i);
    const AxElement up = element_of(element).child(bus_name, path);
    Reader p(bus(), element_of(up), display_);
    return answered(
        p.call("org.a11y.atspi.Selection", "SelectChild", g_variant_new("(i)", i), "(b)"));
  }
  if (name == "AXSelectedTextRange") {
    const auto* range = std::get_if<AxRange>(&value);
    if (range == nullptr || range->location < 0 || range->length < 0) return kAxFailure;
    const auto text = r.text();
    if (!text.ok()) return text.error();
    const std::u32string all = code_points(*text);
    const int32_t start = code_point_at(all, range->location);
    const int32_t end = code_point_at(all, range->location + range->length);
    if (range->length == 0) {
      return answered(
          r.call("org.a11y.atspi.Text", "SetCaretOffset", g_variant_new("(i)", start), "(b)"));
    }
    auto count = r.call("org.a11y.atspi.Text", "GetNSelections", nullptr, "(i)");
    if (!count.ok()) return count.error();
    int32_t n = 0;
    g_variant_get(count->get(), "(i)", &n);
    if (n > 0) {
      return answered(r.call("org.a11y.atspi.Text", "SetSelection",
                             g_variant_new("(iii)", 0, start, end), "(b)"));
    }
    return answered(
        r.call("org.a11y.atspi.Text", "AddSelection", g_variant_new("(ii)", start, end), "(b)"));
  }
  return kAxAttributeUnsupported;
}

quom::Result<uint32_t, AxCode> X11Accessibility::window_number(const AxElement& element) {
  Reader r(bus(), element_of(element), display_);
  r.ask_ahead({{kAccessible, "GetInterfaces", nullptr, "(as)"},
               Reader::extents_call(),
               Reader::property_call(kAccessible, "Name")});
  if (!QUOM_TRY(r.has("Component"))) return quom::err(kAxAttributeUnsupported);
  QUOM_TRY(r.toolkit_extents());
  const auto client = r.client();
  return client ? client->window.id : uint32_t{0};
}

}  // namespace tessavant::computer_use
