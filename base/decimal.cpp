#include "base/decimal.h"

#include <limits>

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Skips leading white space and an optional sign; returns whether the sign was '-'.
bool skipToDigits(std::string_view text, size_t& i) {
    while (i < text.size() && isSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    return negative;
}

}  // namespace

int32_t parseSignedDecimal(std::string_view text) {
    size_t i = 0;
    bool negative = skipToDigits(text, i);
    // Accumulate in 64 bits and clamp once past the 32-bit range, like strtol would.
    int64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        if (!overflow) {
            value = value * 10 + (text[i] - '0');
            if (value > int64_t{1} << 32) overflow = true;
        }
    }
    if (negative) value = -value;
    if (overflow || value > std::numeric_limits<int32_t>::max())
        return negative ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

uint64_t parseUnsignedDecimal(std::string_view text) {
    size_t i = 0;
    bool negative = skipToDigits(text, i);
    uint64_t value = 0;
    bool any = false;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        any = true;
        uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return std::numeric_limits<uint64_t>::max();  // out of range: largest value
        value = value * 10 + digit;
    }
    if (!any) return 0;
    // strtoull semantics: a negative number is negated in unsigned arithmetic, so "-1"
    // reads as the largest value.
    return negative ? uint64_t{0} - value : value;
}
