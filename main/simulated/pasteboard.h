// SimulatedPasteboard: the clipboard of the simulated desktop. Its items hold typed data, and a
// type may only promise data, which it then never gives. It journals
// {"what":"pasteboard","items":…} after each change, the items as the fixture writes them.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "main/json_read.h"
#include "main/platform/pasteboard.h"
#include "main/simulated/journal.h"

namespace tessavant::computer_use {

class SimulatedPasteboard final : public Pasteboard {
 public:
  // One type of an item, with its data, or none for a type that only promises data.
  struct Entry {
    std::string type;
    std::optional<quom::Bytes> data;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  using Item = std::vector<Entry>;

  // The type set_string gives its text.
  static constexpr const char* kPlainText = "text/plain;charset=utf-8";

  SimulatedPasteboard(std::vector<Item> items, Journal& journal)
      : journal_(journal), items_(std::move(items)) {}

  // The fixture's "pasteboard": a list of items, each a list of {"type", and "text" (its UTF-8
  // bytes), "base64" or "promised": true}. Absent or null: empty.
  static Decoded<std::vector<Item>> parse(const JsonValue& section);

  std::vector<std::unique_ptr<PasteboardItem>> items() override;
  void clear() override;
  // Into the first item, made when there is none, replacing the item's plain text.
  void set_string(const std::string& text) override;
  // False, and nothing written, while writes fail.
  bool write(const std::vector<PasteboardItemData>& items) override;

  void set_writes_fail(bool fail) { writes_fail_ = fail; }
  std::vector<Item> contents() const;

 private:
  // REQUIRES: mutex_ held.
  void changed();

  Journal& journal_;
  std::atomic<bool> writes_fail_ = false;
  mutable std::mutex mutex_;
  std::vector<Item> items_;
};

}  // namespace tessavant::computer_use
