// Command-line scanning. Each option is looked for on its own over the whole vector and
// its first occurrence counts; argument 0 is never examined.
#pragma once

#include <string>
#include <vector>

#include "base/launcher_version.h"  // launcherVersion
#include "platform/startup.h"       // commandLineInformation

// An option without a value, at positions 1 to argc - 1.
bool hasOption(const std::vector<std::u16string>& args, const char16_t* name);

// An option with a value, at positions 1 to argc - 2; the value is the next argument,
// unchanged. nullptr when absent (also when the option stands last).
const std::u16string* optionValue(const std::vector<std::u16string>& args, const char16_t* name);

// commandLineInformation, which the entry point calls, is declared in
// platform/startup.h: --help or --version anywhere on the command line (--help first).

// A decimal floating-point number read from the start of the text, 0 when it does not
// begin with one (strtod semantics, "C" locale).
double parseLeadingDouble(const std::u16string& text);
