// A reader's measuring of its source against its writing of it: the same size, warnings and
// paragraphs, or the same error.
//
//   measured_source::expect_as_written(read::docx_source(package), read::docx_measure(package));
#pragma once

#include <gtest/gtest.h>

#include "base/result.h"
#include "formats/error.h"
#include "formats/import.h"

namespace tessavant::formats::measured_source {

// `Written` holds the source, the warnings and the paragraphs (DocxSource, Translated).
template <class Written>
void expect_as_written(const quom::Result<Written, Error>& written,
                       const quom::Result<read::Measured, Error>& measured) {
  ASSERT_EQ(measured.ok(), written.ok());
  if (!written.ok()) {
    EXPECT_EQ(measured.error().chain(), written.error().chain());
    return;
  }
  EXPECT_EQ(measured->size, written->source.size());
  EXPECT_EQ(measured->warnings, written->warnings);
  EXPECT_EQ(measured->paragraphs, written->paragraphs);
}

}  // namespace tessavant::formats::measured_source
