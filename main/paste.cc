#include "main/paste.h"

#include "main/input.h"

namespace tessavant::computer_use {
namespace {

// Time for the frontmost application to read the clipboard before it is put back.
constexpr double kPastePause = 0.5;

}  // namespace

quom::Result<std::vector<PasteboardItemData>, Failure> save_clipboard(Pasteboard& pasteboard) {
  std::vector<PasteboardItemData> saved;
  for (const auto& item : pasteboard.items()) {
    PasteboardItemData copy;
    for (const std::string& type : item->types()) {
      if (std::optional<quom::Bytes> data = item->data(type))
        copy.push_back(TypedData{type, std::move(*data)});
    }
    if (copy.empty()) {
      return quom::err(
          Failure{"Pasting would lose what the clipboard holds; type() the text instead."});
    }
    saved.push_back(std::move(copy));
  }
  return saved;
}

quom::Result<void, Failure> restore_clipboard(Pasteboard& pasteboard,
                                              const std::vector<PasteboardItemData>& saved) {
  pasteboard.clear();
  if (!saved.empty() && !pasteboard.write(saved))
    return quom::err(Failure{"The text went in, but the clipboard could not be put back."});
  return {};
}

quom::Result<void, Failure> Input::paste(const std::string& text) {
  std::lock_guard lock(state_.posting);
  const std::vector<PasteboardItemData> saved = QUOM_TRY(save_clipboard(pasteboard_));
  pasteboard_.clear();
  pasteboard_.set_string(text);
  // The platform's paste shortcut: its modifier and "v", pressed and released.
  post_key(paste_modifier_, true);
  post_key("v", true);
  post_key("v", false);
  post_key(paste_modifier_, false);
  clock_.sleep(kPastePause);
  return restore_clipboard(pasteboard_, saved);
}

}  // namespace tessavant::computer_use
