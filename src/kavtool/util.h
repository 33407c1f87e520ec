#pragma once

#include <cstdint>

namespace kavtool {

// Divides rounding up.
constexpr std::uint32_t div_roundup(std::uint32_t a, std::uint32_t b) {
  return (a + b - 1) / b;
}

}  // namespace kavtool
