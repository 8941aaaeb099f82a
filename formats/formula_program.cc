#include "formats/formula_program.h"

#include "formula_program_bytes.h"

namespace tessavant::formats {

std::string_view formula_program() {
  return {formula_program_bytes::kText, sizeof(formula_program_bytes::kText) - 1};
}

}  // namespace tessavant::formats
