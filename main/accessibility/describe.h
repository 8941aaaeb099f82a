// Describing one element: the attributes fetched for it in one message, and the describe keys of
// its record made from them.
//
//   Attributes read = attributes(ax, element);
//   ElementRecord record = describe(read);
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/accessibility/records.h"
#include "main/geometry.h"
#include "main/platform/accessibility.h"

namespace tessavant::computer_use {

// Every message to another application waits at most this long.
inline constexpr double kMessagingTimeout = 1.5;

// Attribute name → value, holding only the attributes that came back as values.
using Attributes = std::map<std::string, AxValue, std::less<>>;

// Sets the element's messaging timeout and fetches, in one message, "AXRole", "AXSubrole",
// "AXTitle", "AXDescription", "AXValue", "AXPosition", "AXSize", "AXEnabled", "AXFocused",
// "AXChildren" and "AXPlaceholderValue"; empty when the message fails.
Attributes attributes(Accessibility& ax, const AxElement& element);
// The same of each element, asked together.
std::vector<Attributes> attributes_of_each(Accessibility& ax,
                                           const std::vector<AxElement>& elements);

// The describe keys of a record (role, name, description, value, checked, sensitive, enabled,
// focused and the frame).
ElementRecord describe(const Attributes& attributes);

// "AXPosition" and "AXSize"; 0 for what is missing or not a point or a size.
Rect frame(const Attributes& attributes);

// The name of the first static text below `element`, searched depth first through the first 20
// children of each element (read afresh), no deeper than depth 5; none when there is none.
std::optional<std::string> first_text(Accessibility& ax, const AxElement& element, int depth);

// The element's action names in the platform's order; empty when the call fails.
std::vector<std::string> action_names(Accessibility& ax, const AxElement& element);

// The names that start with "AX" and are not ordinary, without "AX" and in lower case, in order:
// "AXRaise" gives "raise".
std::vector<std::string> extra(const std::vector<std::string>& action_names);

// A number's decimal text: an integer without fraction, a floating-point number in the shortest
// form that reads back, a boolean as 1 or 0.
std::string number_text(const AxNumber& number);

// The value of `name` when it is text (none, or empty, otherwise), or a list of elements (empty
// otherwise).
const std::string* text_in(const Attributes& attributes, std::string_view name);
std::string text_of(const Attributes& attributes, std::string_view name);
std::vector<AxElement> elements_of(const Attributes& attributes, std::string_view name);
// A list-of-elements value's elements; empty for a value of any other kind.
std::vector<AxElement> elements_of(const quom::Result<AxValue, AxCode>& value);

}  // namespace tessavant::computer_use
