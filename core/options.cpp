#include "core/options.h"

#include <cstdlib>
#include <string>

bool hasOption(const std::vector<std::u16string>& args, const char16_t* name) {
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i] == name) return true;
    return false;
}

const std::u16string* optionValue(const std::vector<std::u16string>& args, const char16_t* name) {
    for (size_t i = 1; i + 1 < args.size(); ++i)
        if (args[i] == name) return &args[i + 1];
    return nullptr;
}

double parseLeadingDouble(const std::u16string& text) {
    // Only ASCII can start a number; stop at the first other unit.
    std::string ascii;
    for (char16_t c : text) {
        if (c == 0 || c > 0x7F) break;
        ascii.push_back(static_cast<char>(c));
    }
    const char* begin = ascii.c_str();
    char* end = nullptr;
    double v = std::strtod(begin, &end);
    return end == begin ? 0.0 : v;
}
