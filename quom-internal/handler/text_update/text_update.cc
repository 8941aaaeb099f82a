// TextHandler::update: the whole-text diff applied through the handle's own insert and delete,
// each of which takes the document's transaction itself.
#include "quom-internal/handler/text_update/text_update.h"

#include <string>
#include <string_view>
#include <vector>

#include "base/byte_reader.h"
#include "quom-internal/diff/diff_hook.h"
#include "quom-internal/handler/text_handler.h"

namespace quom {
namespace {

// The diff's edit target. The diff has no way to stop on a refused edit, so the first refusal is
// kept, reported to the diff as done, and no further edit is made; update returns it.
class UpdateTarget {
 public:
  explicit UpdateTarget(const TextHandler& text) : text_(text) {}

  Result<void, QuomError> insert(size_t pos, std::string_view s) {
    if (!refusal_) keep(text_.insert(pos, s, richtext::PosType::kUnicode));
    return {};
  }
  Result<void, QuomError> del(size_t pos, size_t len) {
    if (!refusal_) keep(text_.delete_(pos, len, richtext::PosType::kUnicode));
    return {};
  }

  const std::optional<QuomError>& refusal() const { return refusal_; }

 private:
  void keep(const Result<void, QuomError>& r) {
    if (!r.ok()) refusal_ = r.error();
  }

  const TextHandler& text_;
  std::optional<QuomError> refusal_;
};

// The scalar values of valid UTF-8 text.
std::vector<char32_t> scalars(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto lead = static_cast<uint8_t>(s[i]);
    const size_t w = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = w == 1 ? lead : w == 2 ? (lead & 0x1F) : w == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (size_t k = 1; k < w; ++k) c = (c << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += w;
  }
  return out;
}

}  // namespace

Result<void, TextUpdateError> TextHandler::update(std::string_view text,
                                                  const TextUpdateOptions& options) const {
  if (!is_valid_utf8(BytesView(reinterpret_cast<const uint8_t*>(text.data()), text.size()))) {
    return err(TextUpdateError(QuomError::ArgErr{"The inserted text is not valid UTF-8"}));
  }
  const std::vector<char32_t> old_text = scalars(to_string());
  const std::vector<char32_t> new_text = scalars(text);
  UpdateTarget target(*this);
  const diff::DiffOutcome outcome = diff::update_text(
      target, old_text, new_text, options.time_limit_ms, options.refined, options.max_work);
  if (target.refusal()) return err(TextUpdateError(*target.refusal()));
  if (outcome == diff::DiffOutcome::kTimedOut) return err(TextUpdateError(UpdateTimeoutError{}));
  return {};
}

}  // namespace quom
