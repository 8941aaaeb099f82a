// X11Clipboard: the pasteboard of an X display, its CLIPBOARD selection. The clipboard holds one
// item: the owner's targets (less the selection protocol's own). Its data is converted into a
// property of this object's unmapped window, INCR transfers followed chunk by chunk; an owner that
// refuses, stays silent for 2 s or gives more than the size bound gives none.
//
// X keeps a selection's data in its owner: what this object puts on the clipboard is served by
// its own connection and thread until another client takes the selection, and ends with the
// process, unless a clipboard manager takes it over (hand_over). PRIMARY is left alone.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "main/platform/pasteboard.h"
#include "main/x11/connection.h"

namespace tessavant::computer_use {

class X11Clipboard final : public Pasteboard {
 public:
  static constexpr size_t kDefaultMaxBytes = size_t{256} << 20;

  // The clipboard of the display DISPLAY names; data beyond `max_bytes` a type is none.
  explicit X11Clipboard(size_t max_bytes = kDefaultMaxBytes);
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;
  ~X11Clipboard() override;

  std::vector<std::unique_ptr<PasteboardItem>> items() override;
  // The selection's owner becomes None.
  void clear() override;
  // Owned and served as UTF8_STRING, text/plain;charset=utf-8 and TEXT, and STRING when every
  // character is Latin-1.
  void set_string(const std::string& text) override;
  // One item: owned and served under each type; more than one: false.
  bool write(const std::vector<PasteboardItemData>& items) override;

  // When input ends: while this process owns the clipboard and a clipboard manager owns
  // CLIPBOARD_MANAGER, asks the manager to keep the content (SAVE_TARGETS), waiting at most 2 s.
  // Without one the content ends with the process.
  void hand_over();

  // The data of `type` from the current owner; none as described above. Used by the items.
  std::optional<quom::Bytes> convert(const std::string& type);
  // The owner's types, the protocol's own left out; none without an owner.
  std::optional<std::vector<std::string>> targets();

 private:
  struct Session;
  // The live session (connection, window, thread), made afresh after the display was lost.
  std::shared_ptr<Session> session();
  bool own(std::vector<TypedData> content);

  const size_t max_bytes_;
  std::mutex mutex_;
  std::shared_ptr<Session> session_;
};

}  // namespace tessavant::computer_use
