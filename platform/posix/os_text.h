// Names the system hands over as bytes (arguments, environment values, file names) need
// not be UTF-8: a folder made under an older encoding still has to be found again. These
// two convert them without loss, each ill-formed byte b standing in the text as the lone
// surrogate U+DC00 + b (U+DC80..U+DCFF) and turning back into b on the way out.
// Everything that is UTF-8 converts exactly as utf8ToWide / wideToUtf8 do.
#pragma once

#include <string>
#include <string_view>

namespace platform::posix {

std::u16string osToWide(std::string_view bytes);

// For paths handed to the system. Text shown to the user or sent elsewhere goes through
// wideToUtf8, which must produce UTF-8.
std::string wideToOs(std::u16string_view text);

}  // namespace platform::posix
