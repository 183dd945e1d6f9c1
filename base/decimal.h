// Number reading shared by the manifest and version.txt: leading white space and one
// sign accepted, digits up to the first non-digit, no digits gives 0, clamped.
#pragma once

#include <cstdint>
#include <string_view>

int32_t parseSignedDecimal(std::string_view text);
uint64_t parseUnsignedDecimal(std::string_view text);
