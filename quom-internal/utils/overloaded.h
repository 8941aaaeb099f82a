// Overloaded: one visitor from several lambdas, for std::visit over a tagged union.
//
//   std::visit(Overloaded{[](const A&) { ... }, [](const B&) { ... }}, variant);
#pragma once

namespace quom {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace quom
