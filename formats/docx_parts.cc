#include "formats/docx_parts.h"

#include <array>

#include "formats/xml_walk.h"

namespace tessavant::formats::read {
namespace {
namespace docx_parts_local {

// A value Style::word never writes: it marks a key the run properties leave alone.
constexpr std::string_view kUntouched = "\x01";

// The keys Style::word writes.
constexpr std::array<std::string_view, 7> kRunKeys = {
    "bold", "italic", "underline", "strike", "size", "color", "family",
};

}  // namespace docx_parts_local
}  // namespace

DocxStyles::DocxStyles(pugi::xml_node root) {
  using docx_parts_local::kUntouched;
  each_element_below(root, "style", [&](pugi::xml_node style) {
    const std::optional<std::string_view> id = attribute(style, "styleId");
    if (!id || by_id_.contains(*id)) return;
    Entry entry;
    if (auto parent = attribute(child(style, "basedOn"), "val")) entry.based_on.emplace(*parent);
    // Folding the run properties into a style holding every key as kUntouched shows, per key,
    // whether they set it, remove it or leave it alone; applying that effect later costs a few
    // key updates however long the properties are, which keeps long chains over one large style
    // linear.
    for (std::string_view key : docx_parts_local::kRunKeys) entry.effect.set(key, kUntouched);
    entry.effect.word(child(style, "rPr"));
    by_id_.emplace(std::string(*id), entries_.size());
    entries_.push_back(std::move(entry));
  });
  for (Entry& entry : entries_) {
    // The chain of the style itself, so resolve() at depth 0.
    entry.resolved = resolve_entry(entry, 0);
  }
}

Style DocxStyles::resolve_entry(const Entry& first, int depth) const {
  std::vector<const Entry*> chain;
  for (const Entry* entry = &first; entry && depth <= kMaxDepth; ++depth) {
    chain.push_back(entry);
    if (!entry->based_on) break;
    auto next = by_id_.find(*entry->based_on);
    entry = next == by_id_.end() ? nullptr : &entries_[next->second];
  }
  Style style;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) apply((*it)->effect, style);
  return style;
}

Style DocxStyles::resolve(std::string_view id, int depth) const {
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return {};
  return resolve_entry(entries_[it->second], depth);
}

const Style* DocxStyles::find(std::string_view id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : &entries_[it->second].resolved;
}

void DocxStyles::apply(const Style& effect, Style& style) {
  for (std::string_view key : docx_parts_local::kRunKeys) {
    const std::optional<std::string_view> value = effect.get(key);
    if (!value) {
      style.remove(key);
    } else if (*value != docx_parts_local::kUntouched) {
      style.set(key, *value);
    }
  }
}

DocxNumbering::DocxNumbering(pugi::xml_node root) {
  // One walk for both kinds: each table still takes its elements in document order.
  each_below(root, [&](pugi::xml_node node) {
    if (node.type() != pugi::node_element) return true;
    const std::string_view name = local_name(node.name());
    if (name == "num") {
      const std::optional<std::string_view> id = attribute(node, "numId");
      const std::optional<std::string_view> abstract =
          attribute(child(node, "abstractNumId"), "val");
      // A num without an abstract list still hides later nums of its id.
      if (id && !abstract_of_.contains(*id)) abstract_of_.emplace(std::string(*id), abstract);
    } else if (name == "abstractNum") {
      const std::optional<std::string_view> id = attribute(node, "abstractNumId");
      if (!id || bullet_levels_.contains(*id)) return true;
      DocxTextMap<bool>& levels = bullet_levels_[std::string(*id)];
      for (pugi::xml_node level : node.children()) {
        if (level.type() != pugi::node_element || local_name(level.name()) != "lvl") continue;
        const std::optional<std::string_view> ilvl = attribute(level, "ilvl");
        if (!ilvl || levels.contains(*ilvl)) continue;
        levels.emplace(std::string(*ilvl), attribute(child(level, "numFmt"), "val") == "bullet");
      }
    }
    return true;
  });
}

std::string_view DocxNumbering::kind(std::string_view num_id, std::string_view level) const {
  auto abstract = abstract_of_.find(num_id);
  if (abstract == abstract_of_.end() || !abstract->second) return "number";
  auto levels = bullet_levels_.find(*abstract->second);
  if (levels == bullet_levels_.end()) return "number";
  auto bullet = levels->second.find(level);
  return bullet != levels->second.end() && bullet->second ? "bullet" : "number";
}

DocxTextMap<std::string> docx_relationships(pugi::xml_node root) {
  DocxTextMap<std::string> targets;
  each_element_below(root, "Relationship", [&](pugi::xml_node relationship) {
    const std::optional<std::string_view> id = attribute(relationship, "Id");
    const std::optional<std::string_view> target = attribute(relationship, "Target");
    if (id && target && !targets.contains(*id)) {
      targets.emplace(std::string(*id), std::string(*target));
    }
  });
  return targets;
}

}  // namespace tessavant::formats::read
