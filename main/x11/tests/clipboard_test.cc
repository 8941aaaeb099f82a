#include "main/x11/clipboard.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "main/paste.h"
#include "main/x11/tests/test_desktop.h"

namespace tessavant::computer_use {
namespace {
namespace clipboard_test_local {

using x11_test::DesktopSuite;

quom::Bytes pattern(size_t size, uint8_t seed) {
  quom::Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + seed) ^ (i >> 9));
  return bytes;
}

// What `command` writes on its output.
std::string output_of(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[1 << 16];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

class X11ClipboardTest : public DesktopSuite {
 protected:
  // x11_test_window owning CLIPBOARD with `item` (written to files), with `mode` ("--refuse" …).
  x11_test::TestWindow owner_of(const PasteboardItemData& item,
                                const std::vector<std::string>& mode = {}) {
    std::vector<std::string> arguments = mode;
    for (size_t i = 0; i < item.size(); ++i) {
      const std::string path = desktop().scratch() + "/owned-" + std::to_string(i);
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(item[i].data.data()),
                 static_cast<std::streamsize>(item[i].data.size()));
      arguments.insert(arguments.end(), {"--own", item[i].type + "=" + path});
    }
    return x11_test::open_test_window(arguments);
  }
  // The window owning CLIPBOARD now.
  static xcb_window_t clipboard_owner() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const auto atom = x11_reply(xcb_intern_atom_reply, c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"));
    const auto owner =
        x11_reply(xcb_get_selection_owner_reply, c, xcb_get_selection_owner(c, atom->atom));
    const xcb_window_t window = owner ? owner->owner : xcb_window_t{XCB_WINDOW_NONE};
    xcb_disconnect(c);
    return window;
  }
};

TEST_F(X11ClipboardTest, AnItemOfSeveralTypesComesBackWhole) {
  const PasteboardItemData item{{"image/png", pattern(1 << 20, 7)},
                                {"text/html", quom::Bytes{'<', 'b', '>', 'h', 'i'}},
                                {"UTF8_STRING", quom::Bytes{'h', 'i'}}};
  const x11_test::TestWindow owner = owner_of(item);
  ASSERT_EQ(clipboard_owner(), owner.id);
  X11Clipboard clipboard;
  auto saved = save_clipboard(clipboard);
  ASSERT_TRUE(saved.ok());
  ASSERT_EQ(saved->size(), 1u);
  EXPECT_TRUE((*saved)[0] == item);
  // The paste's text goes on, then the item comes back, served by this process.
  clipboard.set_string("pasted");
  EXPECT_EQ(output_of("xclip -selection clipboard -o"), "pasted");
  ASSERT_TRUE(restore_clipboard(clipboard, *saved).ok());
  for (const TypedData& typed : item) {
    SCOPED_TRACE(typed.type);
    EXPECT_EQ(output_of("xclip -selection clipboard -o -t " + typed.type),
              std::string(typed.data.begin(), typed.data.end()));
  }
  EXPECT_FALSE(clipboard.write({item, item})) << "X holds one item";
  clipboard.clear();
  EXPECT_TRUE(clipboard.items().empty());
}

TEST_F(X11ClipboardTest, OwnersThatGiveNothingLoseNothing) {
  const PasteboardItemData text{{"UTF8_STRING", quom::Bytes{'h', 'i'}}};
  const PasteboardItemData large{{"image/png", pattern(2 << 20, 3)}};
  struct Case {
    const char* what;
    PasteboardItemData item;
    std::vector<std::string> mode;
    size_t bound;
    bool owner_stays;
  } const cases[] = {
      {"refuses every type", text, {"--refuse"}, X11Clipboard::kDefaultMaxBytes, true},
      {"never answers", text, {"--silent"}, X11Clipboard::kDefaultMaxBytes, true},
      {"over the bound", large, {}, 1 << 20, true},
      {"killed after its first chunk",
       large,
       {"--exit-after-chunk"},
       X11Clipboard::kDefaultMaxBytes,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    x11_test::TestWindow owner = owner_of(c.item, c.mode);
    ASSERT_EQ(clipboard_owner(), owner.id);
    X11Clipboard clipboard(c.bound);
    const auto started = std::chrono::steady_clock::now();
    auto saved = save_clipboard(clipboard);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().message,
              "Pasting would lose what the clipboard holds; type() the text instead.");
    if (c.owner_stays) {
      EXPECT_EQ(clipboard_owner(), owner.id);
    }
    // And the clipboard serves on.
    clipboard.set_string("after");
    EXPECT_EQ(output_of("xclip -selection clipboard -o"), "after");
    clipboard.clear();
    owner.process->stop();
  }
}

TEST_F(X11ClipboardTest, ServesSeveralTargetsAtOnce) {
  X11Clipboard clipboard;
  clipboard.set_string("h\u00e9");
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const auto atom = [&](const std::string& name) {
    const auto reply =
        x11_reply(xcb_intern_atom_reply, c,
                  xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data()));
    return reply->atom;
  };
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_atom_t pairs = atom("PAIRS"), first = atom("FIRST"), second = atom("SECOND");
  const xcb_atom_t list[] = {atom("UTF8_STRING"), first, atom("image/png"), second};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, pairs, atom("ATOM_PAIR"), 32, 4, list);
  xcb_convert_selection(c, window, atom("CLIPBOARD"), atom("MULTIPLE"), pairs, XCB_CURRENT_TIME);
  xcb_flush(c);
  xcb_atom_t answered = XCB_ATOM_NONE;
  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
    const bool done = (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
    if (done) answered = reinterpret_cast<xcb_selection_notify_event_t*>(event)->property;
    std::free(event);
    if (done) break;
  }
  EXPECT_EQ(answered, pairs);
  const auto value = [&](xcb_atom_t property) {
    const auto reply =
        x11_reply(xcb_get_property_reply, c,
                  xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024));
    const auto* bytes = static_cast<const uint8_t*>(xcb_get_property_value(reply.get()));
    return quom::Bytes(bytes, bytes + xcb_get_property_value_length(reply.get()));
  };
  EXPECT_EQ(value(first), (quom::Bytes{'h', 0xc3, 0xa9}));
  const quom::Bytes pairs_after = value(pairs);
  ASSERT_EQ(pairs_after.size(), 16u);
  xcb_atom_t after[4];
  std::memcpy(after, pairs_after.data(), 16);
  EXPECT_EQ(after[1], first);
  EXPECT_EQ(after[3], XCB_ATOM_NONE) << "a type the clipboard lacks";
  xcb_disconnect(c);
}

TEST_F(X11ClipboardTest, ALargeTextGoesBothWaysByIncrements) {
  const std::string path = desktop().scratch() + "/large.txt";
  std::string text;
  while (text.size() < 26'700'000) text += "Tessavant moves large clipboards in increments. ";
  std::ofstream(path) << text;
  const auto xclip =
      x11_test::Child::start({"xclip", "-selection", "clipboard", "-i", "-quiet", path});
  X11Clipboard clipboard;
  std::optional<quom::Bytes> read;
  for (int attempt = 0; attempt < 200 && !read; ++attempt) {
    auto items = clipboard.items();
    if (!items.empty()) read = items[0]->data("UTF8_STRING");
    if (!read) usleep(50'000);
  }
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(*read == quom::Bytes(text.begin(), text.end()));
  ASSERT_TRUE(clipboard.write({{{"UTF8_STRING", *read}}}));
  xclip->stop();
  EXPECT_TRUE(output_of("xclip -selection clipboard -o") == text);
}

// A clipboard manager of its own connection: it owns CLIPBOARD_MANAGER and, asked to save the
// clipboard, keeps its UTF8_STRING.
class Manager {
 public:
  Manager() : c_(xcb_connect(nullptr, nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_set_selection_owner(c_, window_, atom("CLIPBOARD_MANAGER"), XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    thread_ = std::thread([this] { serve(); });
  }
  ~Manager() {
    thread_.join();
    xcb_disconnect(c_);
  }
  // What it kept, once asked.
  std::string kept() {
    thread_.join();
    thread_ = std::thread([] {});
    return kept_;
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto reply = x11_reply(xcb_intern_atom_reply, c_,
                           xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }
  void serve() {
    const xcb_atom_t save = atom("SAVE_TARGETS"), kept = atom("KEPT");
    while (xcb_generic_event_t* event = xcb_wait_for_event(c_)) {
      const uint8_t type = event->response_type & 0x7f;
      if (type == XCB_SELECTION_REQUEST) {
        const auto request = *reinterpret_cast<xcb_selection_request_event_t*>(event);
        std::free(event);
        if (request.target != save) continue;
        // Take the text from the owner, then answer.
        xcb_convert_selection(c_, window_, atom("CLIPBOARD"), atom("UTF8_STRING"), kept,
                              XCB_CURRENT_TIME);
        xcb_flush(c_);
        while (xcb_generic_event_t* answer = xcb_wait_for_event(c_)) {
          const bool done = (answer->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
          std::free(answer);
          if (done) break;
        }
        auto value = x11_reply(
            xcb_get_property_reply, c_,
            xcb_get_property(c_, 1, window_, kept, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20));
        if (value) {
          kept_.assign(static_cast<const char*>(xcb_get_property_value(value.get())),
                       static_cast<size_t>(xcb_get_property_value_length(value.get())));
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = request.property;
        notify.time = request.time;
        xcb_send_event(c_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
        xcb_flush(c_);
        return;
      }
      std::free(event);
    }
  }

  xcb_connection_t* const c_;
  xcb_window_t window_ = 0;
  std::thread thread_;
  std::string kept_;
};

TEST_F(X11ClipboardTest, AClipboardManagerIsAskedToKeepTheContent) {
  Manager manager;
  {
    X11Clipboard clipboard;
    clipboard.set_string("keep me");
    clipboard.hand_over();
  }
  EXPECT_EQ(manager.kept(), "keep me");
}

}  // namespace clipboard_test_local
}  // namespace
}  // namespace tessavant::computer_use
