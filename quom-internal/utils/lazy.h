// LazyLoad<Src, Dst>: keeps a cheap loader and builds the real value on first mutable access.
// The text container state holds LazyLoad<RichtextStateLoader, RichtextState>, deferring the
// rich-text rope until the text is first touched.
//
//   LazyLoad<Loader, State> state(std::move(loader));
//   State& built = state.get_mut();   // State::from(loader), once
#pragma once

#include <concepts>
#include <utility>
#include <variant>

namespace quom {

// Dst is built from a consumed Src by `Dst::from`, which reports no failure.
template <class Dst, class Src>
concept BuiltFrom = requires(Src src) {
  { Dst::from(std::move(src)) } -> std::same_as<Dst>;
};

template <class Src, class Dst>
requires BuiltFrom<Dst, Src>
class LazyLoad {
 public:
  explicit LazyLoad(Src src) : value_(std::in_place_index<0>, std::move(src)) {}
  explicit LazyLoad(Dst dst) : value_(std::in_place_index<1>, std::move(dst)) {}

  bool is_loaded() const { return value_.index() == 1; }

  // The loader while nothing is built, else null; reading or adding to it builds nothing.
  const Src* loader() const { return std::get_if<0>(&value_); }
  Src* loader_mut() { return std::get_if<0>(&value_); }
  // The built value, or null while only the loader is held.
  const Dst* loaded() const { return std::get_if<1>(&value_); }

  // The built value, building it from the loader on the first call; the loader is released.
  Dst& get_mut() {
    if (Dst* built = std::get_if<1>(&value_)) [[likely]] {
      return *built;
    }
    return build();
  }

 private:
  // Kept out of line so that the built case of get_mut inlines into its callers.
  [[gnu::noinline]] Dst& build() {
    Dst built = Dst::from(std::move(std::get<0>(value_)));
    return value_.template emplace<1>(std::move(built));
  }

  std::variant<Src, Dst> value_;  // 0: the loader, 1: the built value
};

}  // namespace quom
