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
    // The longest decimal number at the start (after white space, as strtod skips it):
    // [sign] digits [. digits] [e [sign] digits]. Hexadecimal, "inf" and "nan" are no
    // decimal numbers and read as 0.
    size_t i = 0;
    auto at = [&](size_t k) -> char16_t { return k < text.size() ? text[k] : u'\0'; };
    auto digit = [&](size_t k) { return at(k) >= u'0' && at(k) <= u'9'; };
    while (at(i) == u' ' || (at(i) >= u'\t' && at(i) <= u'\r')) ++i;
    std::string number;
    if (at(i) == u'+' || at(i) == u'-') number.push_back(static_cast<char>(text[i++]));
    bool anyDigit = false;
    while (digit(i)) number.push_back(static_cast<char>(text[i++])), anyDigit = true;
    if (at(i) == u'.') {
        number.push_back('.');
        ++i;
        while (digit(i)) number.push_back(static_cast<char>(text[i++])), anyDigit = true;
    }
    if (!anyDigit) return 0.0;
    if (at(i) == u'e' || at(i) == u'E') {
        size_t k = i + 1;
        if (at(k) == u'+' || at(k) == u'-') ++k;
        if (digit(k)) {
            number.push_back('e');
            for (size_t j = i + 1; j < k; ++j) number.push_back(static_cast<char>(text[j]));
            while (digit(k)) number.push_back(static_cast<char>(text[k++]));
        }
    }
    // Numbers are read in the "C" locale (the window mode keeps LC_NUMERIC at "C").
    return std::strtod(number.c_str(), nullptr);
}
