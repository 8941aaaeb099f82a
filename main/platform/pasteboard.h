// The platform's general pasteboard (the clipboard): a list of items, each offering its data in
// one or more types.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace tessavant::computer_use {

// One item on the pasteboard as the pasteboard lists it.
class PasteboardItem {
 public:
  virtual ~PasteboardItem() = default;

  virtual std::vector<std::string> types() = 0;
  // The item's data in `type`, or none when it gives none (a type that only promised data).
  virtual std::optional<quom::Bytes> data(const std::string& type) = 0;
};

// Data of one type, for writing.
struct TypedData {
  std::string type;
  quom::Bytes data;
  friend bool operator==(const TypedData&, const TypedData&) = default;
};

// An item to write: its data of each type, in order.
using PasteboardItemData = std::vector<TypedData>;

// Any thread.
class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  // The items on the pasteboard now, in order.
  virtual std::vector<std::unique_ptr<PasteboardItem>> items() = 0;
  // Empties the pasteboard.
  virtual void clear() = 0;
  // Puts `text` on the pasteboard in the platform's plain-text type.
  virtual void set_string(const std::string& text) = 0;
  // Adds the items; false when the pasteboard refused them.
  virtual bool write(const std::vector<PasteboardItemData>& items) = 0;
};

}  // namespace tessavant::computer_use
