// Simple value and attribute types for testing the delta rope, with the join rules of the text
// instance: slices of one shared buffer join when they adjoin; owned texts join when the first's
// reserved room holds both; the empty value is owned with room for 32 bytes. Lengths are bytes
// (tests use ASCII).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "quom-delta/delta_item.h"

namespace quom::delta::testing {

class TestText {
 public:
  TestText() : TestText(owned_with_room("", 32)) {}
  // An owned text without spare room.
  TestText(const char* text) : TestText(owned(text)) {}

  static TestText owned(std::string text) { return owned_with_room(std::move(text), 0); }
  static TestText owned_with_room(std::string text, size_t room) {
    TestText t(Kind::kOwned);
    t.room_ = std::max(room, text.size());
    t.owned_ = std::move(text);
    return t;
  }
  static TestText slice(std::shared_ptr<const std::string> buffer, size_t start, size_t end) {
    TestText t(Kind::kSlice);
    t.buffer_ = std::move(buffer);
    t.start_ = start;
    t.end_ = end;
    return t;
  }

  // Copies lose reserved room; moves keep it.
  TestText(const TestText& o)
      : kind_(o.kind_),
        owned_(o.owned_),
        room_(o.owned_.size()),
        buffer_(o.buffer_),
        start_(o.start_),
        end_(o.end_) {}
  TestText(TestText&&) = default;
  TestText& operator=(const TestText& o) {
    TestText copy(o);
    return *this = std::move(copy);
  }
  TestText& operator=(TestText&&) = default;

  std::string text() const {
    return kind_ == Kind::kOwned ? owned_ : buffer_->substr(start_, end_ - start_);
  }
  bool is_slice() const { return kind_ == Kind::kSlice; }
  size_t room() const { return room_; }

  size_t length() const { return kind_ == Kind::kOwned ? owned_.size() : end_ - start_; }
  static TestText empty_value() { return owned_with_room("", 32); }
  bool can_join(const TestText& next) const {
    if (kind_ != next.kind_) return false;
    if (kind_ == Kind::kSlice) return buffer_ == next.buffer_ && end_ == next.start_;
    return room_ >= owned_.size() + next.owned_.size();
  }
  void join(const TestText& next) {
    if (kind_ == Kind::kSlice) {
      end_ = next.end_;
    } else {
      owned_ += next.owned_;
    }
  }
  TestText slice(size_t from, size_t to) const {
    if (kind_ == Kind::kSlice) return slice(buffer_, start_ + from, start_ + to);
    return owned(owned_.substr(from, to - from));
  }
  bool can_insert(size_t at, const TestText& other) const {
    return kind_ == Kind::kOwned && at <= owned_.size() && room_ >= owned_.size() + other.length();
  }
  void insert(size_t at, const TestText& other) { owned_.insert(at, other.text()); }

  friend bool operator==(const TestText& a, const TestText& b) { return a.text() == b.text(); }
  friend std::ostream& operator<<(std::ostream& os, const TestText& t) {
    return os << "'" << t.text() << "'";
  }

 private:
  enum class Kind { kOwned, kSlice };
  explicit TestText(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string owned_;
  size_t room_ = 0;
  std::shared_ptr<const std::string> buffer_;
  size_t start_ = 0;
  size_t end_ = 0;
};

// Style attributes: key -> value, where an absent value stands for null.
struct TestAttr {
  std::map<std::string, std::optional<int>> map;

  TestAttr() = default;
  TestAttr(std::initializer_list<std::pair<const std::string, std::optional<int>>> entries)
      : map(entries) {}

  bool is_empty() const { return map.empty(); }
  void compose(const TestAttr& later) {
    for (const auto& [k, v] : later.map) map.insert_or_assign(k, v);
  }
  friend bool operator==(const TestAttr&, const TestAttr&) = default;
  friend std::ostream& operator<<(std::ostream& os, const TestAttr& a) {
    os << "{";
    bool first = true;
    for (const auto& [k, v] : a.map) {
      os << (first ? "" : ", ") << k << ": ";
      if (v) {
        os << *v;
      } else {
        os << "null";
      }
      first = false;
    }
    return os << "}";
  }
};

using TextItem = DeltaItem<TestText, TestAttr>;

}  // namespace quom::delta::testing
