#include "quom-internal/sync/poison.h"

#include <string>

#include "base/panic.h"

namespace quom::sync {

void panic_poisoned(std::string_view kind, const std::source_location& where) {
  std::string message = "poisoned ";
  message += kind;
  panic(message, where);
}

}  // namespace quom::sync
