// ClientId: the number of one accepted connection, 1, 2, 3... in accept order, never reused.
#pragma once

#include <cstdint>

namespace tessavant::host {

enum class ClientId : uint64_t {};

}  // namespace tessavant::host
