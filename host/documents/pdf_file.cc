#include "host/documents/pdf_file.h"

#include <fmt/format.h>

#include <zlib.h>

#include <cmath>

namespace tessavant::host::documents {
namespace {

// zlib's level: its default, most of the best size at a fraction of the time.
constexpr int kLevel = Z_DEFAULT_COMPRESSION;

}  // namespace

PdfFile::PdfFile() : bytes_("%PDF-1.7\n%\x80\x80\x80\x80\n") {}

void PdfFile::object(uint32_t number, std::string_view body) {
  if (offsets_.size() < number) offsets_.resize(number, 0);
  offsets_[number - 1] = bytes_.size();
  fmt::format_to(std::back_inserter(bytes_), "{} 0 obj\n{}\nendobj\n", number, body);
}

void PdfFile::stream(uint32_t number, std::string_view content, std::string_view entries) {
  uLongf size = compressBound(static_cast<uLong>(content.size()));
  std::string deflated(size, '\0');
  // Only running out of memory fails: the stream is then written as it is.
  if (compress2(reinterpret_cast<Bytef*>(deflated.data()), &size,
                reinterpret_cast<const Bytef*>(content.data()), static_cast<uLong>(content.size()),
                kLevel) != Z_OK) {
    object(number, fmt::format("<< {}/Length {} >>\nstream\n{}\nendstream", entries, content.size(),
                               content));
    return;
  }
  deflated.resize(size);
  object(number, fmt::format("<< {}/Length {} /Filter /FlateDecode >>\nstream\n{}\nendstream",
                             entries, deflated.size(), deflated));
}

std::string PdfFile::finish(uint32_t root) && {
  const size_t table = bytes_.size();
  fmt::format_to(std::back_inserter(bytes_), "xref\n0 {}\n0000000000 65535 f \n",
                 offsets_.size() + 1);
  for (const size_t offset : offsets_) {
    fmt::format_to(std::back_inserter(bytes_), "{:010} 00000 n \n", offset);
  }
  fmt::format_to(std::back_inserter(bytes_),
                 "trailer\n<< /Size {} /Root {} 0 R >>\nstartxref\n{}\n%%EOF\n",
                 offsets_.size() + 1, root, table);
  return std::move(bytes_);
}

std::string pdf_number(double v) {
  std::string text = fmt::format("{:.4f}", v);
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text == "-0" ? "0" : text;
}

}  // namespace tessavant::host::documents
