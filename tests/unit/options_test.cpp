#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/options.h"

namespace {

TEST(Options, LeadingDecimalNumber) {
    struct Case {
        const char16_t* text;
        double value;
    };
    const Case cases[] = {
        {u"1.5", 1.5},    {u"2", 2.0},       {u"0.45", 0.45},   {u"-3", -3.0},  {u"+2.25", 2.25},
        {u".5", 0.5},     {u"7.", 7.0},      {u"1e1", 10.0},    {u"2E-1", 0.2}, {u"3e", 3.0},
        {u"1.5x", 1.5},   {u"  2", 2.0},     {u"abc", 0.0},     {u"", 0.0},     {u".", 0.0},
        {u"-", 0.0},      {u"0x2", 0.0},     {u"inf", 0.0},     {u"nan", 0.0},  {u"1,5", 1.0},
        {u"\u0662", 0.0},  // an Arabic-Indic digit is no ASCII digit
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(parseLeadingDouble(c.text), c.value)
            << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
}

TEST(Options, FirstOccurrenceAndValuePositions) {
    const std::vector<std::u16string> args = {u"prog", u"--url", u"--silent-install", u"--url",
                                              u"b", u"--dir"};
    ASSERT_NE(optionValue(args, u"--url"), nullptr);
    EXPECT_EQ(*optionValue(args, u"--url"), u"--silent-install");  // first one, value unchanged
    EXPECT_TRUE(hasOption(args, u"--silent-install"));             // a value may spell an option
    EXPECT_EQ(optionValue(args, u"--dir"), nullptr);                // last: no value, absent
    EXPECT_TRUE(hasOption(args, u"--dir"));
    EXPECT_FALSE(hasOption({u"--noreg"}, u"--noreg"));  // argument 0 is never examined
}

// --help and --version wherever they stand (a value that spells one counts too); the
// help names every option the launcher reads, the version is the launcher's own.
TEST(Options, HelpAndVersion) {
    const std::string help = commandLineInformation({u"prog", u"--url", u"--help"});
    EXPECT_EQ(help.rfind("Aufruf:\n", 0), 0u);
    EXPECT_EQ(help.back(), '\n');
    for (const char* option : {"--url", "--dir", "--noreg", "--silent-install", "--shot", "--scale", "--state",
                               "--prog", "--hover", "--help", "--version"})
        EXPECT_NE(help.find(std::string("\n  ") + option + " "), std::string::npos) << option;
    EXPECT_EQ(commandLineInformation({u"prog", u"--version", u"--help"}), help);  // help first
    EXPECT_EQ(commandLineInformation({u"prog", u"--silent-install", u"--version"}),
              std::string("wendlorf-launcher ") + launcherVersion() + "\n");
    EXPECT_EQ(std::string(launcherVersion()).find_first_not_of("0123456789."), std::string::npos);
    // The version record holds it behind its marker; the platform is the program's own.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(launcherVersionRecord), kVersionRecordMarkerSize),
              "@@WENDLORF-LAUNCHER-VERSION@@");
#ifdef _WIN32
    EXPECT_STREQ(launcherPlatform(), "windows-x64");
#elif defined(__x86_64__)
    EXPECT_STREQ(launcherPlatform(), "linux-x64");
#endif
    for (const std::vector<std::u16string>& other :
         {std::vector<std::u16string>{u"prog"}, {u"--help"}, {u"prog", u"--hilfe", u"-h", u"--Version"}})
        EXPECT_EQ(commandLineInformation(other), "");
}

}  // namespace
