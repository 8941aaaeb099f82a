#include "host/json_reader.h"

#include <fmt/format.h>

#include <vector>

namespace tessavant::host {
namespace {

using Tree = nlohmann::ordered_json;

// Builds the tree of a SAX parse, appending object members without merging repeated keys.
class TreeBuilder {
 public:
  bool null() { return put(Tree(nullptr)); }
  bool boolean(bool value) { return put(Tree(value)); }
  bool number_integer(Tree::number_integer_t value) { return put(Tree(value)); }
  bool number_unsigned(Tree::number_unsigned_t value) { return put(Tree(value)); }
  bool number_float(Tree::number_float_t value, const std::string&) { return put(Tree(value)); }
  bool string(std::string& value) { return put(Tree(std::move(value))); }
  bool binary(Tree::binary_t&) { return false; }  // not produced by JSON text
  bool start_object(std::size_t) { return open(Tree::object()); }
  bool start_array(std::size_t) { return open(Tree::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& key) {
    auto& members = open_.back()->get_ref<Tree::object_t&>();
    members.emplace_back(std::move(key), nullptr);
    member_ = &members.back().second;
    return true;
  }

  bool parse_error(std::size_t, const std::string& last_token,
                   const nlohmann::detail::exception& error) {
    error_ = syntax_message(error.what(), last_token);
    return false;
  }

  Tree take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  // nlohmann writes "[json.exception.parse_error.101] parse error at line 1, column 2: <what>;
  // last read: '<token>'". The token is the client's own text, which may hold a secret, so it is
  // cut out; the rest reads "<what> at line 1, column 2".
  static std::string syntax_message(std::string_view what, const std::string& last_token) {
    const size_t at = what.find("parse error at ");
    const size_t colon = what.find(": ", at);
    if (at == std::string_view::npos || colon == std::string_view::npos) return "invalid JSON";
    const std::string_view where = what.substr(at + 12, colon - at - 12);
    std::string description(what.substr(colon + 2));
    const std::string quoted = "; last read: '" + last_token + "'";
    if (const size_t q = description.find(quoted); q != std::string::npos) {
      description.erase(q, quoted.size());
    }
    return fmt::format("{} {}", description, where);
  }

  Tree* place(Tree value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Tree& parent = *open_.back();
    if (parent.is_array()) {
      auto& items = parent.get_ref<Tree::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    *member_ = std::move(value);
    return member_;
  }

  bool put(Tree value) {
    place(std::move(value));
    return true;
  }

  bool open(Tree container) {
    if (open_.size() == kMaxJsonDepth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    open_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  Tree root_;
  std::vector<Tree*> open_;  // the containers being filled, innermost last
  Tree* member_ = nullptr;   // the value slot of the object member whose key came last
  std::string error_;
};

}  // namespace

quom::Result<Tree, HostError> read_json(std::string_view text) {
  TreeBuilder builder;
  if (!Tree::sax_parse(text, &builder)) {
    return quom::err(HostError(builder.error().empty() ? "invalid JSON" : builder.error()));
  }
  return builder.take_root();
}

}  // namespace tessavant::host
