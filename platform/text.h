// Text conversion at the edge between the core (UTF-16) and the outside (UTF-8).
#pragma once

#include <string>
#include <string_view>

// The one UTF-8 conversion: well-formed input becomes the same characters, every
// ill-formed sequence becomes U+FFFD, empty gives empty. Never fails.
std::u16string utf8ToWide(std::string_view bytes);

namespace platform {
// For backends that speak UTF-8 to their libraries (file names, GTK, curl). Unpaired
// surrogates become U+FFFD.
std::string wideToUtf8(std::u16string_view text);
}  // namespace platform
