#include "main/simulated/pasteboard.h"

#include <nlohmann/json.hpp>

#include "main/base64.h"
#include "main/unicode.h"

namespace tessavant::computer_use {
namespace {

using Entry = SimulatedPasteboard::Entry;
using Item = SimulatedPasteboard::Item;

// A snapshot of one item as the pasteboard listed it.
class ListedItem final : public PasteboardItem {
 public:
  explicit ListedItem(Item item) : item_(std::move(item)) {}

  std::vector<std::string> types() override {
    std::vector<std::string> types;
    for (const Entry& entry : item_) types.push_back(entry.type);
    return types;
  }
  std::optional<quom::Bytes> data(const std::string& type) override {
    for (const Entry& entry : item_) {
      if (entry.type == type) return entry.data;
    }
    return std::nullopt;
  }

 private:
  Item item_;
};

Decoded<Entry> parse_entry(const JsonValue& value) {
  const JsonObject object = QUOM_TRY(value.object());
  Entry entry;
  entry.type = QUOM_TRY(object["type"].string());
  if (QUOM_TRY(optional(object["promised"], &JsonValue::boolean)).value_or(false)) return entry;
  if (object["text"].present()) {
    const std::string text = QUOM_TRY(object["text"].string());
    entry.data = quom::Bytes(text.begin(), text.end());
    return entry;
  }
  if (!object["base64"].present())
    return quom::err(value.error("gives no \"text\", \"base64\" or \"promised\": true."));
  const std::string encoded = QUOM_TRY(object["base64"].string());
  entry.data = base64_decode(encoded);
  if (!entry.data) return quom::err(object["base64"].error("is not base64."));
  return entry;
}

Decoded<Item> parse_item(const JsonValue& value) {
  return list_of<Entry>(value, parse_entry);
}

nlohmann::json entry_json(const Entry& entry) {
  nlohmann::json out = {{"type", entry.type}};
  if (!entry.data) {
    out["promised"] = true;
    return out;
  }
  const std::string_view bytes = quom::as_chars(*entry.data);
  if (lossy_utf8(bytes) == bytes) {
    out["text"] = bytes;
  } else {
    out["base64"] = base64_encode(*entry.data);
  }
  return out;
}

}  // namespace

Decoded<std::vector<Item>> SimulatedPasteboard::parse(const JsonValue& section) {
  if (!section.present()) return std::vector<Item>();
  return list_of<Item>(section, parse_item);
}

std::vector<std::unique_ptr<PasteboardItem>> SimulatedPasteboard::items() {
  std::lock_guard lock(mutex_);
  std::vector<std::unique_ptr<PasteboardItem>> listed;
  for (const Item& item : items_) listed.push_back(std::make_unique<ListedItem>(item));
  return listed;
}

void SimulatedPasteboard::clear() {
  std::lock_guard lock(mutex_);
  items_.clear();
  changed();
}

void SimulatedPasteboard::set_string(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (items_.empty()) items_.emplace_back();
  Item& first = items_.front();
  std::erase_if(first, [](const Entry& entry) { return entry.type == kPlainText; });
  first.push_back(Entry{kPlainText, quom::Bytes(text.begin(), text.end())});
  changed();
}

bool SimulatedPasteboard::write(const std::vector<PasteboardItemData>& items) {
  if (writes_fail_) return false;
  std::lock_guard lock(mutex_);
  for (const PasteboardItemData& written : items) {
    Item& item = items_.emplace_back();
    for (const TypedData& typed : written) item.push_back(Entry{typed.type, typed.data});
  }
  changed();
  return true;
}

std::vector<Item> SimulatedPasteboard::contents() const {
  std::lock_guard lock(mutex_);
  return items_;
}

void SimulatedPasteboard::changed() {
  nlohmann::json items = nlohmann::json::array();
  for (const Item& item : items_) {
    nlohmann::json entries = nlohmann::json::array();
    for (const Entry& entry : item) entries.push_back(entry_json(entry));
    items.push_back(std::move(entries));
  }
  journal_.record({{"what", "pasteboard"}, {"items", std::move(items)}});
}

}  // namespace tessavant::computer_use
