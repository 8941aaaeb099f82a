// PdfFile: a PDF 1.7 file of numbered objects, written whole in memory.
//
//   PdfFile pdf;
//   pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
//   pdf.stream(4, "0 0 m");
//   std::string bytes = std::move(pdf).finish(1);
//
// Layout: "%PDF-1.7", a line with "%" and four bytes 0x80 (so that tools take the file for
// binary), each object as "N 0 obj", its body and "endobj" on lines of their own, in the order
// given, then the cross-reference table of every object (one 20-byte entry each, object 0 the
// free list's head), the trailer with /Size and /Root, "startxref", the table's offset and
// "%%EOF".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessavant::host::documents {

class PdfFile {
 public:
  PdfFile();

  // Appends object `number` with `body` (a dictionary, array or other PDF value).
  // REQUIRES: numbers are given once each, from 1 without gaps when the file is finished.
  void object(uint32_t number, std::string_view body);
  // Appends object `number` as a stream holding `content` compressed with FlateDecode (zlib),
  // its dictionary's own `entries` ("/Key value " each) before /Length and /Filter.
  void stream(uint32_t number, std::string_view content, std::string_view entries = {});

  // The whole file, its trailer naming object `root` as the catalog.
  std::string finish(uint32_t root) &&;

 private:
  std::string bytes_;
  std::vector<size_t> offsets_;  // of object n at n − 1
};

// A number as PDF writes reals: fixed notation with at most four decimals, trailing zeros and a
// trailing point dropped, "0" for anything that rounds to zero. REQUIRES: `v` is finite.
std::string pdf_number(double v);

}  // namespace tessavant::host::documents
