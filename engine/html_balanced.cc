#include "engine/html_balanced.h"

#include <optional>

#include "engine/html_scanner.h"
#include "engine/internal/html_tag.h"

namespace tessavant::engine::html {
namespace {

// Raw text ends at the first "</" and its name, so every such place gets a backslash after its
// "<", also where the name only begins a longer word.
std::string balanced_raw_text(std::string_view name, std::string_view content) {
  std::string out;
  size_t copy = 0;
  for (size_t e = content.find("</"); e != std::string_view::npos; e = content.find("</", e + 2)) {
    if (!internal::starts_at(content, e + 2, name)) continue;
    out.append(content, copy, e + 1 - copy);
    out += '\\';
    copy = e + 1;
  }
  if (copy == 0) return std::string(content);
  out.append(content, copy);
  return out;
}

// The balancing of every element that is not raw text, as one pass of a scanner over the content.
class Balancer {
 public:
  Balancer(std::string_view name, std::string_view content)
      : name_(name), content_(content), scanner_(content), last_gt_(content.rfind('>')) {}

  std::string run() {
    for (;;) {
      const size_t p = content_.find('<', scanner_.pos);
      if (p == std::string_view::npos || !step(p)) break;
    }
    if (copy_ == 0 && suffix_.empty() && depth_ == 0) return std::string(content_);
    out_.append(content_, copy_);
    out_ += suffix_;
    for (size_t i = 0; i < depth_; ++i) out_.append("</").append(name_).append(">");
    return std::move(out_);
  }

 private:
  // Handles the "<" at `p`; false when the rest of the content is inside something left open,
  // which the suffix closes.
  bool step(size_t p) {
    switch (internal::markup_at(content_, p)) {
      case internal::Markup::kComment:
        return skip_to(p + 4, "-->");
      case internal::Markup::kCData:
        return skip_to(p + 9, "]]>");
      case internal::Markup::kDeclaration:
        return skip_to(p + 2, ">");
      case internal::Markup::kEndTag:
        end_tag(p);
        return true;
      case internal::Markup::kStartTag:
        return start_tag(p);
      case internal::Markup::kText:
        break;
    }
    scanner_.pos = p + 1;
    return true;
  }

  bool skip_to(size_t from, std::string_view close) {
    const size_t found = content_.find(close, from);
    if (found == std::string_view::npos) {
      suffix_ = close;
      return false;
    }
    scanner_.pos = found + close.size();
    return true;
  }

  bool start_tag(size_t p) {
    Tag tag;
    internal::TagRead read = internal::read_tag(content_, p, tag, marks_ ? &*marks_ : nullptr);
    if (read.outcome != internal::TagOutcome::kRead) {
      if (!marks_) {
        // From the first tag that cannot be read on, reads record their path (see TagMarks).
        marks_.emplace(content_.size());
        read = internal::read_tag(content_, p, tag, &*marks_);
      }
      escape(p);
      return true;
    }
    scanner_.pos = read.end;
    if (tag.self_closing || is_void(tag.name)) return true;
    if (is_raw_text(tag.name)) {
      if (!scanner_.raw_end(tag.name, p).ok()) {
        suffix_ = "</" + tag.name + ">";
        return false;
      }
    } else if (tag.name == name_) {
      ++depth_;
    }
    return true;
  }

  void end_tag(size_t p) {
    const size_t name_end = internal::name_end(content_, p + 2);
    if (last_gt_ == std::string_view::npos || last_gt_ < name_end) return escape(p);
    const size_t gt = content_.find('>', name_end);
    scanner_.pos = gt + 1;
    const bool own =
        name_end - (p + 2) == name_.size() && internal::starts_at(content_, p + 2, name_);
    if (!own) return;
    if (depth_ > 0) {
      --depth_;
      return;
    }
    // It would end the element early: drop it. A "<" of text just before it would now begin
    // whatever follows the dropped tag, so it is written as "&lt;".
    out_.append(content_, copy_, p - copy_);
    if (!out_.empty() && out_.back() == '<') out_.replace(out_.size() - 1, 1, "&lt;");
    copy_ = gt + 1;
  }

  // A "<" that begins a tag that never ends is written as "&lt;"; scanning goes on after it.
  void escape(size_t p) {
    out_.append(content_, copy_, p - copy_);
    out_ += "&lt;";
    copy_ = p + 1;
    scanner_.pos = p + 1;
  }

  std::string_view name_;
  std::string_view content_;
  Scanner scanner_;
  size_t last_gt_;  // a "</" after it has no ">" to end it
  std::optional<internal::TagMarks> marks_;
  std::string out_;
  size_t copy_ = 0;  // where the content not yet copied begins
  std::string suffix_;
  size_t depth_ = 0;  // start tags of name_ still open
};

}  // namespace

std::string balanced(std::string_view name, std::string_view content) {
  if (is_raw_text(name)) return balanced_raw_text(name, content);
  return Balancer(name, content).run();
}

}  // namespace tessavant::engine::html
