#include "main/x11/clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tessavant::computer_use {
namespace {

// An owner silent this long gives nothing.
constexpr std::chrono::seconds kOwnerTimeout{2};
// Answers above this go by INCR, in chunks of this size.
constexpr size_t kIncrChunk = 256 * 1024;
constexpr const char* kProperty = "TESSAVANT_SELECTION";
// A MULTIPLE request's pairs served at most.
constexpr uint32_t kMaxMultiplePairs = 1024;

// The selection protocol's own targets, no data types.
constexpr const char* kProtocolTargets[] = {"TARGETS",        "MULTIPLE", "TIMESTAMP",
                                            "SAVE_TARGETS",   "DELETE",   "INSERT_SELECTION",
                                            "INSERT_PROPERTY"};

bool all_latin1(const std::string& utf8) {
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x80) continue;
    if ((byte == 0xc2 || byte == 0xc3) && i + 1 < utf8.size()) {
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

quom::Bytes latin1_of(const std::string& utf8) {
  quom::Bytes out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x80) {
      out.push_back(byte);
    } else {
      out.push_back(static_cast<uint8_t>(((byte & 0x03) << 6) | (utf8[++i] & 0x3f)));
    }
  }
  return out;
}

class ClipboardItem final : public PasteboardItem {
 public:
  ClipboardItem(X11Clipboard& clipboard, std::vector<std::string> types)
      : clipboard_(clipboard), types_(std::move(types)) {}
  std::vector<std::string> types() override { return types_; }
  std::optional<quom::Bytes> data(const std::string& type) override {
    return clipboard_.convert(type);
  }

 private:
  X11Clipboard& clipboard_;
  const std::vector<std::string> types_;
};

}  // namespace

struct X11Clipboard::Session {
  // An outgoing INCR transfer, waiting for its requestor to delete each chunk.
  struct Transfer {
    xcb_atom_t type;
    quom::Bytes data;
    size_t sent = 0;
  };

  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  xcb_window_t window = 0;
  std::thread thread;
  int wake[2] = {-1, -1};
  std::atomic<bool> broken{false};

  std::mutex mutex;
  std::condition_variable changed;
  // SelectionNotify and PropertyNotify events of our window, for the one conversion under way.
  std::deque<std::vector<uint8_t>> events;
  X11Atoms atoms;
  // What this session owns, while it owns CLIPBOARD.
  bool owning = false;
  xcb_timestamp_t owned_since = 0;
  std::vector<TypedData> owned;
  // Counts the ownerships taken.
  uint64_t generation = 0;
  std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers;

  // One conversion or ownership change at a time.
  std::mutex converting;

  ~Session() {
    if (wake[1] >= 0) (void)::write(wake[1], "x", 1);
    if (thread.joinable()) thread.join();
    if (wake[0] >= 0) ::close(wake[0]);
    if (wake[1] >= 0) ::close(wake[1]);
    if (c != nullptr) xcb_disconnect(c);
  }

  xcb_atom_t atom(std::string_view name) { return atoms.get(c, name); }

  std::optional<std::string> atom_name(xcb_atom_t atom) {
    const auto reply = x11_reply(xcb_get_atom_name_reply, c, xcb_get_atom_name(c, atom));
    if (!reply) return std::nullopt;
    return std::string(xcb_get_atom_name_name(reply.get()),
                       static_cast<size_t>(xcb_get_atom_name_name_length(reply.get())));
  }

  // The next event of our window that `matches`, waited for at most the owner timeout.
  template <class Matches>
  std::optional<std::vector<uint8_t>> wait_for(Matches matches) {
    std::unique_lock lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + kOwnerTimeout;
    while (true) {
      for (auto it = events.begin(); it != events.end(); ++it) {
        if (matches(it->data())) {
          std::vector<uint8_t> event = std::move(*it);
          events.erase(it);
          return event;
        }
      }
      if (broken || changed.wait_until(lock, deadline) == std::cv_status::timeout) {
        if (broken) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      }
    }
  }

  // A server time, from the PropertyNotify of an empty append to our window.
  std::optional<xcb_timestamp_t> server_time() {
    const xcb_atom_t property = atom(kProperty);
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, property, XCB_ATOM_STRING, 8, 0, "");
    xcb_flush(c);
    auto event = wait_for([&](const uint8_t* e) {
      const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(e);
      return (e[0] & 0x7f) == XCB_PROPERTY_NOTIFY && notify->atom == property;
    });
    if (!event) return std::nullopt;
    return reinterpret_cast<const xcb_property_notify_event_t*>(event->data())->time;
  }

  void send_chunk(xcb_window_t requestor, xcb_atom_t property, Transfer& transfer) {
    const size_t size = std::min(kIncrChunk, transfer.data.size() - transfer.sent);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, transfer.type, 8,
                        static_cast<uint32_t>(size), transfer.data.data() + transfer.sent);
    transfer.sent += size;
  }

  // Writes this owner's answer for `target` into `property` of `requestor`; false when it has
  // none.
  bool answer(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property,
              const std::vector<TypedData>& content, xcb_timestamp_t since) {
    if (target == atom("TARGETS")) {
      std::vector<xcb_atom_t> list{atom("TARGETS"), atom("MULTIPLE"), atom("TIMESTAMP")};
      for (const TypedData& d : content) list.push_back(atom(d.type));
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                          static_cast<uint32_t>(list.size()), list.data());
      return true;
    }
    if (target == atom("TIMESTAMP")) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1,
                          &since);
      return true;
    }
    for (const TypedData& d : content) {
      if (atom(d.type) != target) continue;
      // Text answers are typed as UTF-8 strings; every other type as itself.
      const xcb_atom_t type = d.type == "TEXT" ? atom("UTF8_STRING") : target;
      if (d.data.size() > kIncrChunk) {
        const uint32_t events_mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &events_mask);
        const uint32_t size = static_cast<uint32_t>(d.data.size());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, atom("INCR"), 32, 1,
                            &size);
        std::lock_guard guard(mutex);
        transfers[{requestor, property}] = Transfer{type, d.data};
      } else {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                            static_cast<uint32_t>(d.data.size()), d.data.data());
      }
      return true;
    }
    return false;
  }

  void serve(const xcb_selection_request_event_t& request) {
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = XCB_ATOM_NONE;
    const xcb_atom_t property =
        request.property != XCB_ATOM_NONE ? request.property : request.target;
    const xcb_atom_t clipboard = atom("CLIPBOARD");
    std::unique_lock lock(mutex);
    const bool ours = owning && request.selection == clipboard;
    const std::vector<TypedData> content = ours ? owned : std::vector<TypedData>{};
    const xcb_timestamp_t since = owned_since;
    lock.unlock();
    if (ours && request.target == atom("MULTIPLE")) {
      // The requestor's property holds (target, property) pairs; a pair not served has its
      // property replaced by None.
      if (request.property != XCB_ATOM_NONE) {
        const auto pairs =
            x11_reply(xcb_get_property_reply, c,
                      xcb_get_property(c, 0, request.requestor, request.property,
                                       XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxMultiplePairs * 2));
        if (pairs && pairs->format == 32) {
          const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(pairs.get()));
          std::vector<xcb_atom_t> list(
              values, values + xcb_get_property_value_length(pairs.get()) / 4 / 2 * 2);
          for (size_t i = 0; i < list.size(); i += 2) {
            if (list[i + 1] == XCB_ATOM_NONE || list[i] == atom("MULTIPLE") ||
                !answer(request.requestor, list[i], list[i + 1], content, since)) {
              list[i + 1] = XCB_ATOM_NONE;
            }
          }
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                              pairs->type, 32, static_cast<uint32_t>(list.size()), list.data());
          notify.property = request.property;
        }
      }
    } else if (ours && answer(request.requestor, request.target, property, content, since)) {
      notify.property = property;
    }
    xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
    xcb_flush(c);
  }

  void run() {
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake[0], POLLIN, 0}};
    while (true) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        handle(event);
        std::free(event);
      }
      if (xcb_connection_has_error(c)) break;
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
    }
    std::lock_guard lock(mutex);
    broken = true;
    changed.notify_all();
  }

  void handle(xcb_generic_event_t* event) {
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_SELECTION_REQUEST) {
      serve(*reinterpret_cast<xcb_selection_request_event_t*>(event));
    } else if (type == XCB_SELECTION_CLEAR) {
      // The notice of a change this session made itself (clearing before owning again) may come
      // after it owns again: only the server knows who owns now.
      const auto* clear = reinterpret_cast<xcb_selection_clear_event_t*>(event);
      uint64_t asked_in;
      {
        std::lock_guard lock(mutex);
        asked_in = generation;
      }
      const auto owner =
          x11_reply(xcb_get_selection_owner_reply, c, xcb_get_selection_owner(c, clear->selection));
      std::lock_guard lock(mutex);
      // An ownership taken since the question was asked is not the one this notice ended.
      if (generation == asked_in && (!owner || owner->owner != window)) owning = false;
    } else if (type == XCB_PROPERTY_NOTIFY) {
      const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
      if (notify->window != window) {
        // A requestor took a chunk of an INCR transfer: the next one, or the empty end.
        if (notify->state != XCB_PROPERTY_DELETE) return;
        std::lock_guard lock(mutex);
        auto found = transfers.find({notify->window, notify->atom});
        if (found == transfers.end()) return;
        if (found->second.sent >= found->second.data.size()) {
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, notify->window, notify->atom,
                              found->second.type, 8, 0, "");
          transfers.erase(found);
        } else {
          send_chunk(notify->window, notify->atom, found->second);
        }
        xcb_flush(c);
        return;
      }
      queue(event);
    } else if (type == XCB_SELECTION_NOTIFY) {
      queue(event);
    }
  }

  void queue(xcb_generic_event_t* event) {
    std::lock_guard lock(mutex);
    const auto* bytes = reinterpret_cast<const uint8_t*>(event);
    events.emplace_back(bytes, bytes + 32);
    changed.notify_all();
  }
};

X11Clipboard::X11Clipboard(size_t max_bytes) : max_bytes_(max_bytes) {}

X11Clipboard::~X11Clipboard() = default;

std::shared_ptr<X11Clipboard::Session> X11Clipboard::session() {
  std::lock_guard lock(mutex_);
  if (session_ && !session_->broken) return session_;
  session_.reset();
  auto fresh = std::make_shared<Session>();
  fresh->c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(fresh->c) || ::pipe2(fresh->wake, O_CLOEXEC) != 0) return nullptr;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(fresh->c)).data;
  fresh->root = screen->root;
  fresh->window = xcb_generate_id(fresh->c);
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(fresh->c, XCB_COPY_FROM_PARENT, fresh->window, screen->root, -10, -10, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  fresh->atom("CLIPBOARD");
  xcb_flush(fresh->c);
  Session* raw = fresh.get();
  fresh->thread = std::thread([raw] { raw->run(); });
  session_ = fresh;
  return fresh;
}

std::optional<std::vector<std::string>> X11Clipboard::targets() {
  const std::shared_ptr<Session> s = session();
  if (!s) return std::nullopt;
  const auto owner = x11_reply(xcb_get_selection_owner_reply, s->c,
                               xcb_get_selection_owner(s->c, s->atom("CLIPBOARD")));
  if (!owner || owner->owner == XCB_WINDOW_NONE) return std::nullopt;
  std::vector<std::string> types;
  const std::optional<quom::Bytes> list = convert("TARGETS");
  if (!list) return types;
  for (size_t at = 0; at + 4 <= list->size(); at += 4) {
    xcb_atom_t atom;
    std::memcpy(&atom, list->data() + at, 4);
    std::optional<std::string> name = s->atom_name(atom);
    if (!name || std::find(std::begin(kProtocolTargets), std::end(kProtocolTargets), *name) !=
                     std::end(kProtocolTargets)) {
      continue;
    }
    if (std::find(types.begin(), types.end(), *name) == types.end()) types.push_back(*name);
  }
  return types;
}

std::optional<quom::Bytes> X11Clipboard::convert(const std::string& type) {
  const std::shared_ptr<Session> s = session();
  if (!s) return std::nullopt;
  std::lock_guard converting(s->converting);
  xcb_connection_t* c = s->c;
  const xcb_atom_t property = s->atom(kProperty), target = s->atom(type);
  const xcb_atom_t incr = s->atom("INCR");
  {
    std::lock_guard lock(s->mutex);
    s->events.clear();
  }
  xcb_delete_property(c, s->window, property);
  xcb_convert_selection(c, s->window, s->atom("CLIPBOARD"), target, property, XCB_CURRENT_TIME);
  xcb_flush(c);
  auto notified = s->wait_for([&](const uint8_t* e) {
    const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
    return (e[0] & 0x7f) == XCB_SELECTION_NOTIFY && n->requestor == s->window &&
           n->target == target;
  });
  if (!notified ||
      reinterpret_cast<const xcb_selection_notify_event_t*>(notified->data())->property ==
          XCB_ATOM_NONE) {
    return std::nullopt;
  }
  // The property's whole value; none beyond the bound or on an error.
  const auto read_property = [&](xcb_atom_t* type_out) -> std::optional<quom::Bytes> {
    quom::Bytes value;
    uint32_t offset = 0;
    while (true) {
      const auto reply =
          x11_reply(xcb_get_property_reply, c,
                    xcb_get_property(c, 0, s->window, property, XCB_GET_PROPERTY_TYPE_ANY, offset,
                                     static_cast<uint32_t>(kIncrChunk / 4)));
      if (!reply) return std::nullopt;
      *type_out = reply->type;
      const auto* bytes = static_cast<const uint8_t*>(xcb_get_property_value(reply.get()));
      const size_t length = static_cast<size_t>(xcb_get_property_value_length(reply.get()));
      if (value.size() + length > max_bytes_) return std::nullopt;
      value.insert(value.end(), bytes, bytes + length);
      if (reply->bytes_after == 0) break;
      offset += static_cast<uint32_t>((length + 3) / 4);
    }
    return value;
  };
  xcb_atom_t kind = XCB_ATOM_NONE;
  std::optional<quom::Bytes> value = read_property(&kind);
  if (value && kind == incr) {
    // The notice of the INCR value itself came before the selection's answer; the first chunk
    // comes once the value is deleted.
    std::lock_guard lock(s->mutex);
    s->events.clear();
  }
  xcb_delete_property(c, s->window, property);
  xcb_flush(c);
  if (!value || kind != incr) return value;
  // INCR: each chunk arrives as a new value, taken by deleting it; an empty one ends it.
  quom::Bytes whole;
  while (true) {
    auto chunk = s->wait_for([&](const uint8_t* e) {
      const auto* n = reinterpret_cast<const xcb_property_notify_event_t*>(e);
      return (e[0] & 0x7f) == XCB_PROPERTY_NOTIFY && n->atom == property &&
             n->state == XCB_PROPERTY_NEW_VALUE;
    });
    if (!chunk) return std::nullopt;
    std::optional<quom::Bytes> part = read_property(&kind);
    if (part && kind == XCB_ATOM_NONE) continue;
    xcb_delete_property(c, s->window, property);
    xcb_flush(c);
    if (!part || whole.size() + part->size() > max_bytes_) return std::nullopt;
    if (part->empty()) return whole;
    whole.insert(whole.end(), part->begin(), part->end());
  }
}

std::vector<std::unique_ptr<PasteboardItem>> X11Clipboard::items() {
  std::vector<std::unique_ptr<PasteboardItem>> items;
  if (std::optional<std::vector<std::string>> types = targets())
    items.push_back(std::make_unique<ClipboardItem>(*this, std::move(*types)));
  return items;
}

bool X11Clipboard::own(std::vector<TypedData> content) {
  const std::shared_ptr<Session> s = session();
  if (!s) return false;
  std::lock_guard converting(s->converting);
  const std::optional<xcb_timestamp_t> time = s->server_time();
  if (!time) return false;
  {
    std::lock_guard lock(s->mutex);
    s->owned = std::move(content);
    s->owned_since = *time;
    ++s->generation;
  }
  const xcb_atom_t clipboard = s->atom("CLIPBOARD");
  xcb_set_selection_owner(s->c, s->window, clipboard, *time);
  const auto owner =
      x11_reply(xcb_get_selection_owner_reply, s->c, xcb_get_selection_owner(s->c, clipboard));
  const bool owned = owner && owner->owner == s->window;
  std::lock_guard lock(s->mutex);
  s->owning = owned;
  return owned;
}

void X11Clipboard::clear() {
  const std::shared_ptr<Session> s = session();
  if (!s) return;
  std::lock_guard converting(s->converting);
  const std::optional<xcb_timestamp_t> time = s->server_time();
  {
    std::lock_guard lock(s->mutex);
    s->owning = false;
    s->owned.clear();
  }
  xcb_set_selection_owner(s->c, XCB_WINDOW_NONE, s->atom("CLIPBOARD"),
                          time.value_or(XCB_CURRENT_TIME));
  std::free(xcb_get_input_focus_reply(s->c, xcb_get_input_focus(s->c), nullptr));
}

void X11Clipboard::set_string(const std::string& text) {
  const quom::Bytes utf8(text.begin(), text.end());
  std::vector<TypedData> content{
      {"UTF8_STRING", utf8}, {"text/plain;charset=utf-8", utf8}, {"TEXT", utf8}};
  if (all_latin1(text)) content.push_back({"STRING", latin1_of(text)});
  own(std::move(content));
}

void X11Clipboard::hand_over() {
  std::shared_ptr<Session> s;
  {
    std::lock_guard lock(mutex_);
    s = session_;
  }
  if (!s || s->broken) return;
  std::vector<std::string> types;
  {
    std::lock_guard lock(s->mutex);
    if (!s->owning) return;
    for (const TypedData& d : s->owned) types.push_back(d.type);
  }
  xcb_connection_t* c = s->c;
  const xcb_atom_t manager = s->atom("CLIPBOARD_MANAGER"), save = s->atom("SAVE_TARGETS");
  const auto owner =
      x11_reply(xcb_get_selection_owner_reply, c, xcb_get_selection_owner(c, manager));
  if (!owner || owner->owner == XCB_WINDOW_NONE) return;
  std::lock_guard converting(s->converting);
  const xcb_atom_t property = s->atom(kProperty);
  std::vector<xcb_atom_t> targets;
  for (const std::string& type : types) targets.push_back(s->atom(type));
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, s->window, property, XCB_ATOM_ATOM, 32,
                      static_cast<uint32_t>(targets.size()), targets.data());
  xcb_convert_selection(c, s->window, manager, save, property, XCB_CURRENT_TIME);
  xcb_flush(c);
  // Meanwhile the session's thread serves the manager's requests for the data.
  s->wait_for([&](const uint8_t* e) {
    const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
    return (e[0] & 0x7f) == XCB_SELECTION_NOTIFY && n->target == save;
  });
}

bool X11Clipboard::write(const std::vector<PasteboardItemData>& items) {
  // X holds one item a selection.
  if (items.size() != 1) return items.empty();
  return own(items[0]);
}

}  // namespace tessavant::computer_use
