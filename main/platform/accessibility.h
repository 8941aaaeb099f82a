// The platform's accessibility service, as the tree, the application list and the element actions
// use it: one method for each call they make. Every call that sends a message to another
// application may block the calling thread until that application answers or the element's
// messaging timeout passes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "main/geometry.h"

namespace tessavant::computer_use {

// The service's result codes; any other value may come too.
using AxCode = int32_t;
inline constexpr AxCode kAxSuccess = 0;
inline constexpr AxCode kAxFailure = -25200;
inline constexpr AxCode kAxInvalidElement = -25202;  // the element no longer exists
inline constexpr AxCode kAxCannotComplete = -25204;  // the application did not answer in time
inline constexpr AxCode kAxAttributeUnsupported = -25205;
inline constexpr AxCode kAxActionUnsupported = -25206;
inline constexpr AxCode kAxNoValue = -25212;

// A reference to one element of another application's user interface. Copies are cheap. Two
// elements are equal when they refer to the same element, whatever their handles.
class AxElement {
 public:
  // The service's own reference; each implementation accepts only its own.
  class Handle {
   public:
    virtual ~Handle() = default;
    virtual bool refers_to_same(const Handle& other) const = 0;
  };

  explicit AxElement(std::shared_ptr<const Handle> handle) : handle_(std::move(handle)) {}

  const Handle& handle() const { return *handle_; }

  friend bool operator==(const AxElement& a, const AxElement& b) {
    return a.handle_->refers_to_same(*b.handle_);
  }

 private:
  std::shared_ptr<const Handle> handle_;
};

// A number as the service gives it: an integer, a floating-point number or a boolean.
struct AxNumber {
  std::variant<int64_t, double, bool> value;
  friend bool operator==(const AxNumber&, const AxNumber&) = default;
};

struct AxSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const AxSize&, const AxSize&) = default;
};

// A text range in UTF-16 code units.
struct AxRange {
  int64_t location = 0;
  int64_t length = 0;
  friend bool operator==(const AxRange&, const AxRange&) = default;
};

// A value of some kind the callers do not read.
struct AxOther {
  friend bool operator==(AxOther, AxOther) = default;
};

// An attribute's value: text, a number, a point, a size, a range, an element, a list of elements,
// or something else.
using AxValue = std::variant<std::string, AxNumber, Point, AxSize, AxRange, AxElement,
                             std::vector<AxElement>, AxOther>;

// One answer of a multiple-attribute request: the value, or the error the attribute came back as.
using AxAnswer = std::variant<AxValue, AxCode>;

class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // The element of the application with that process id; sends no message.
  virtual AxElement application(int32_t pid) = 0;
  // How long each later message to `element` may wait for an answer.
  virtual AxCode set_messaging_timeout(const AxElement& element, double seconds) = 0;
  // Every attribute of `names` in one message, one answer per name in their order.
  virtual quom::Result<std::vector<AxAnswer>, AxCode> copy_multiple(
      const AxElement& element, const std::vector<std::string>& names) = 0;
  // copy_multiple of each element, in their order; a service that can ask several elements at
  // once does, so that they cost about one wait together.
  virtual std::vector<quom::Result<std::vector<AxAnswer>, AxCode>> copy_multiple_each(
      const std::vector<AxElement>& elements, const std::vector<std::string>& names) {
    std::vector<quom::Result<std::vector<AxAnswer>, AxCode>> out;
    out.reserve(elements.size());
    for (const AxElement& element : elements) out.push_back(copy_multiple(element, names));
    return out;
  }
  virtual quom::Result<AxValue, AxCode> copy(const AxElement& element, const std::string& name) = 0;
  virtual quom::Result<bool, AxCode> is_settable(const AxElement& element,
                                                 const std::string& name) = 0;
  // The element's action names in the service's order.
  virtual quom::Result<std::vector<std::string>, AxCode> action_names(const AxElement& element) = 0;
  virtual AxCode perform(const AxElement& element, const std::string& action) = 0;
  virtual AxCode set(const AxElement& element, const std::string& name, const AxValue& value) = 0;
  // The window server's number of a window element (the service's private call).
  virtual quom::Result<uint32_t, AxCode> window_number(const AxElement& element) = 0;
};

}  // namespace tessavant::computer_use
