// What one document may hold. A native file or an import past one of these is refused with its
// message, so that every file the host takes loads within bounded time and memory (each element
// costs the engine about a kilobyte, a slide element several). Each bound lies far above what real
// documents hold: a thousand-page book is some 20,000 paragraphs and 400,000 marks, a large deck a
// few hundred slides of some thousands of shapes.
//
//   if (paragraphs > bounds::kParagraphs) return err(bounds::kTooManyParagraphs);
#pragma once

#include <cstdint>
#include <string_view>

namespace tessavant::engine::bounds {

// A text document's paragraphs.
inline constexpr uint64_t kParagraphs = 500'000;
inline constexpr std::string_view kTooManyParagraphs = "document exceeds 500,000 paragraphs";

// A text document's formatting marks: each mark of a span and of a paragraph (its block, its
// newline's marks, its id) that the body stores.
inline constexpr uint64_t kMarks = 1'000'000;
inline constexpr std::string_view kTooManyMarks = "document exceeds 1,000,000 formatting marks";

// A deck's slides, and the elements of all its slides together. An element is some ten engine
// operations and three containers: under the sanitizers, on a loaded machine, a slide of 40,960
// elements took 9 to 12 s to import and one of 20,000 5 to 7 s, so the bound is 15,000; no real
// deck comes near it (a large one is a few hundred slides of some thousands of shapes in all).
inline constexpr uint64_t kSlides = 10'000;
inline constexpr std::string_view kTooManySlides = "deck exceeds 10,000 slides";
inline constexpr uint64_t kSlideElements = 15'000;
inline constexpr std::string_view kTooManySlideElements = "deck exceeds 15,000 slide elements";

// The elements of an XML source (a text document's or a workbook's), which its reader holds as a
// tree of a few hundred bytes each before the document is made.
inline constexpr uint64_t kXmlElements = 2'000'000;
inline constexpr std::string_view kTooManyXmlElements = "source exceeds 2,000,000 XML elements";

// A workbook's cells, as the workbook import counts them.
inline constexpr uint64_t kCells = 1'000'000;
inline constexpr std::string_view kTooManyCells = "workbook exceeds one million nonempty cells";

}  // namespace tessavant::engine::bounds
