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

class X11ClipboardTest : public DesktopSuite {};

TEST_F(X11ClipboardTest, AnItemOfSeveralTypesComesBackWhole) {
  X11Clipboard owner, reader;
  const PasteboardItemData item{{"image/png", pattern(1 << 20, 7)},
                                {"text/html", quom::Bytes{'<', 'b', '>', 'h', 'i'}},
                                {"UTF8_STRING", quom::Bytes{'h', 'i'}}};
  ASSERT_TRUE(owner.write({item}));
  EXPECT_FALSE(owner.write({item, item})) << "X holds one item";
  auto items = reader.items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->types(), (std::vector<std::string>{"image/png", "text/html", "UTF8_STRING"}));
  for (const TypedData& typed : item) {
    SCOPED_TRACE(typed.type);
    EXPECT_EQ(items[0]->data(typed.type), typed.data);
    // Another client reads the same bytes.
    EXPECT_EQ(output_of("xclip -selection clipboard -o -t " + typed.type),
              std::string(typed.data.begin(), typed.data.end()));
  }
  owner.clear();
  EXPECT_TRUE(reader.items().empty());
}

TEST_F(X11ClipboardTest, OwnersThatGiveNothingLoseNothing) {
  X11Clipboard owner;
  ASSERT_TRUE(owner.write({{{"image/png", pattern(2 << 20, 3)}}}));
  // Beyond the reader's bound.
  X11Clipboard bounded(1 << 20);
  auto saved = save_clipboard(bounded);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message,
            "Pasting would lose what the clipboard holds; type() the text instead.");

  // An owner that never answers.
  xcb_connection_t* silent = xcb_connect(nullptr, nullptr);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(silent)).data;
  const xcb_window_t window = xcb_generate_id(silent);
  xcb_create_window(silent, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  const auto atom =
      x11_reply(xcb_intern_atom_reply, silent, xcb_intern_atom(silent, 0, 9, "CLIPBOARD"));
  xcb_set_selection_owner(silent, window, atom->atom, XCB_CURRENT_TIME);
  std::free(xcb_get_input_focus_reply(silent, xcb_get_input_focus(silent), nullptr));
  X11Clipboard reader;
  saved = save_clipboard(reader);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message,
            "Pasting would lose what the clipboard holds; type() the text instead.");
  const auto still =
      x11_reply(xcb_get_selection_owner_reply, silent, xcb_get_selection_owner(silent, atom->atom));
  EXPECT_EQ(still->owner, window);
  xcb_disconnect(silent);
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
