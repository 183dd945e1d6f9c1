/*
 * Checks the update manifest parser, the step that applies its result to the launcher state, and
 * the readers that take a version and a platform out of program files. Manifest texts are built in
 * memory and passed to parseManifest, whose result is compared field by field. Most tests are
 * tables: a row names a broken or borderline input and the outcome expected of it, and a trace or
 * message names the row that failed. ApplyManifest goes one step further and hands a parsed
 * Manifest to the global launcherState. The LauncherFile tests need no manifest; they build small
 * byte images and patch single fields in them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "base/launcher_version.h"
#include "core/state.h"
#include "pe_writer.h"
#include "test_util.h"
#include "update/launcher_file.h"
#include "update/manifest.h"

namespace {

// Exactly 64 lower-case hex digits, the length a digest must have; the rows with 63 and 65 digits
// are measured against this.
const std::string kHashA(64, 'a');
// Unlike kHashA its digits vary by position, so a digest that is shifted, cut or taken from
// another line does not compare equal. It is the digest of the first part in kExample.
const std::string kHashB = "bbbbbbbbccccccccddddddddeeeeeeeeffffffffaaaaaaaabbbbbbbbcccccccc";

// Besides valid lines this text holds what the parser must step over: a line without an equals
// sign, the unknown key "kanal" and a blank line. version and name appear twice, and the later
// value has to win, so 17 becomes 19. The second note contains an equals sign of its own.
const char* kExample =
    "version=17\n"
    "name=19.0 Vorschau\n"
    "Stand: Januar 2027\n"
    "kanal=stabil\n"
    "version=19\n"
    "name=19.0\n"
    "datum=03.01.2027\n"
    "sha256=aaaaaaaabbbbbbbbccccccccddddddddeeeeeeeeffffffffaaaaaaaabbbbbbbb\n"
    "neu=Neue Linie 7 durch die Altstadt\n"
    "neu=Haltewunsch: Taste H = Glocke\n"
    "\n"
    "teil=daten/teil_01.bin;31457280;bbbbbbbbccccccccddddddddeeeeeeeeffffffffaaaaaaaabbbbbbbbcccccccc\n"
    "teil=daten/teil-02.bin;524288;ccccccccddddddddeeeeeeeeffffffffaaaaaaaabbbbbbbbccccccccdddddddd\n";

// Replaces each occurrence of from, left to right. from must not be empty: find would then match
// at every position and the loop would not end.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text. Turning "\n" into "\r\n" puts a new "\n" into
    // the string, and without the skip the loop would find that one again forever. In "a\nb" the
    // match is at 1 and the search goes on at 3, the "b".
    for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
    return s;
}

// A minimal valid manifest with one extra line.
std::string withLine(const std::string& extra, const std::string& part = "teil=a.bin;10;" + kHashA) {
    // The extra line comes last, so a repeated key in it overrides the valid value above:
    // withLine("name=") tests an emptied name, not a missing one. A broken part is passed as the
    // second argument instead, because teil lines add up and do not replace each other.
    return "version=19\nname=19.0\nsha256=" + kHashA + "\n" + part + "\n" + extra + "\n";
}

// An ASSERT in here leaves only this helper, so the caller goes on with its next variant. The size
// checks must stay ahead of the indexing below them.
void expectExample(const Manifest& m) {
    EXPECT_TRUE(m.loaded);
    EXPECT_EQ(m.version, 19);
    EXPECT_EQ(m.name, u"19.0");
    EXPECT_EQ(m.date, u"03.01.2027");
    ASSERT_EQ(m.notes.size(), 2u);
    // Notes keep their file order, and a line is split at its first equals sign only, so the one
    // in the second note stays in the text.
    EXPECT_EQ(m.notes[0], u"Neue Linie 7 durch die Altstadt");
    EXPECT_EQ(m.notes[1], u"Haltewunsch: Taste H = Glocke");
    ASSERT_EQ(m.parts.size(), 2u);
    EXPECT_EQ(m.parts[0].path, "daten/teil_01.bin");
    EXPECT_EQ(m.parts[0].size, 31457280u);
    EXPECT_EQ(m.parts[0].sha256, kHashB);
    EXPECT_EQ(m.parts[1].path, "daten/teil-02.bin");
    // The sum of both parts: 31457280 + 524288 = 31981568.
    EXPECT_EQ(m.totalSize, 31981568u);
}

TEST(Manifest, ExampleWithLfCrLfAndTrailingSpaces) {
    expectExample(parseManifest(kExample));
    expectExample(parseManifest(replaceAll(kExample, "\n", "\r\n")));
    // A line now ends like "version=19  \r \r\n". Spaces and carriage returns must be stripped as
    // a mixed run from the end; removing one "\r" would leave blanks in the name and make the
    // digests too long.
    expectExample(parseManifest(replaceAll(kExample, "\n", "  \r \r\n")));
    // Last line without a line feed.
    std::string noFinal = kExample;
    // Drops the closing "\n", so the second part ends with the text itself and must still be
    // counted.
    noFinal.pop_back();
    expectExample(parseManifest(noFinal));
}

// What makes a manifest count as loaded: a version above 0, a name of 1 to 15 characters without
// control or direction characters, a digest of 64 hex digits, and 1 to 99 parts that each have a
// valid path, size and digest. Limits are tested from both sides, such as 31457280 bytes against
// 31457281.
TEST(Manifest, LoadedRules) {
    struct Case {
        const char* what;
        std::string text;
        bool loaded;
    };
    // For the rows that spell out the whole text because a required line itself is changed or left
    // out.
    const std::string part = "teil=a.bin;10;" + kHashA;
    std::string hundred, ninetyNine;
    // The conditional picks the string to append to: rounds 0 to 98 fill ninetyNine, and round 99
    // puts one line into hundred. The next statement sets the 99 in front, which gives exactly 100
    // lines.
    for (int i = 0; i < 100; ++i) (i < 99 ? ninetyNine : hundred) += part + "\n";
    hundred = ninetyNine + hundred;
    // Some outcomes follow from how keys and numbers are read. "version =19" has the key "version
    // " with a blank, which is unknown, so no version is set; "version\t=1" is ignored likewise,
    // but there version=19 already stands above it. "12ab" reads as 12. Among the names, U+202F,
    // U+2065 and U+206A lie just outside the refused ranges U+202A to U+202E and U+2066 to U+2069,
    // so they pass.
    const Case cases[] = {
        {"minimal", withLine(""), true},
        {"no teil", "version=19\nname=19.0\nsha256=" + kHashA + "\n", false},
        {"99 parts", "version=19\nname=19.0\nsha256=" + kHashA + "\n" + ninetyNine, true},
        {"100 parts", "version=19\nname=19.0\nsha256=" + kHashA + "\n" + hundred, false},
        {"path 120", withLine("", "teil=" + std::string(120, 'p') + ";10;" + kHashA), true},
        {"path 121", withLine("", "teil=" + std::string(121, 'p') + ";10;" + kHashA), false},
        {"path ..", withLine("", "teil=a/../b;10;" + kHashA), false},
        {"path /", withLine("", "teil=/a;10;" + kHashA), false},
        {"path space", withLine("", "teil=a b;10;" + kHashA), false},
        {"path non-ascii", withLine("", "teil=\xC3\xA4.bin;10;" + kHashA), false},
        {"path all chars", withLine("", "teil=Az09-_./x;10;" + kHashA), true},
        {"size 0", withLine("", "teil=a;0;" + kHashA), false},
        {"size max", withLine("", "teil=a;31457280;" + kHashA), true},
        {"size max+1", withLine("", "teil=a;31457281;" + kHashA), false},
        {"size -1", withLine("", "teil=a;-1;" + kHashA), false},
        {"size digits+letters", withLine("", "teil=a;12ab;" + kHashA), true},
        {"third ;", withLine("", "teil=a;10;" + kHashA + ";x"), false},
        {"no ;", withLine("", "teil=abc"), false},
        {"first ; last", withLine("", "teil=abc;"), false},
        {"one ;", withLine("", "teil=abc;10"), false},
        {"empty teil", withLine("", "teil="), false},
        {"version 0", "version=0\nname=19.0\nsha256=" + kHashA + "\n" + part, false},
        {"version no digits", "version=x\nname=19.0\nsha256=" + kHashA + "\n" + part, false},
        {"no version", "name=19.0\nsha256=" + kHashA + "\n" + part, false},
        {"space after =", "version= 19\nname=19.0\nsha256=" + kHashA + "\n" + part, true},
        {"space before =", "version =19\nname=19.0\nsha256=" + kHashA + "\n" + part, false},
        {"name 15", withLine("name=" + std::string(15, 'n')), true},
        {"name 16", withLine("name=" + std::string(16, 'n')), false},
        {"name emptied", withLine("name="), false},
        {"name with ESC and BEL", withLine("name=19\x1b]0;x\x07"), false},
        {"name with NUL", withLine(std::string("name=19\0", 8)), false},
        {"name with tab", withLine("name=19\t0"), false},
        {"name with CR inside", withLine("name=19\r0"), false},
        {"name with DEL", withLine("name=19\x7f"), false},
        {"name with C1 CSI", withLine("name=19\xc2\x9bm"), false},
        {"name with U+202E", withLine("name=19\xe2\x80\xaeX"), false},
        {"name with U+202A", withLine("name=\xe2\x80\xaaV19"), false},
        {"name with U+2066", withLine("name=\xe2\x81\xa6V19"), false},
        {"name with U+2069", withLine("name=19\xe2\x81\xa9"), false},
        {"name with umlaut, NBSP, dash, U+202F", withLine("name=\xc3\xa4\xc2\xa0\xe2\x80\x93\xe2\x80\xaf"), true},
        {"name with U+2065 and U+206A", withLine("name=\xe2\x81\xa5\xe2\x81\xaa"), true},
        {"sha 63", withLine("sha256=" + std::string(63, 'a')), false},
        {"sha 65", withLine("sha256=" + std::string(65, 'a')), false},
        {"sha upper", withLine("sha256=" + std::string(64, 'A')), true},
        {"bom", "\xEF\xBB\xBFversion=19\nname=19.0\nsha256=" + kHashA + "\n" + part, false},
        {"empty", "", false},
        {"tab kept in key", withLine("version\t=1"), true},
    };
    for (const Case& c : cases) EXPECT_EQ(parseManifest(c.text).loaded, c.loaded) << c.what;
}

TEST(Manifest, NumbersAndNotes) {
    // Versions outside the 32-bit range are clamped to its ends, not wrapped. A wrapped value
    // could turn a huge number into a small, plausible version.
    EXPECT_EQ(parseManifest(withLine("version=99999999999")).version, 2147483647);
    // Written as a subtraction because 2147483648 does not fit in an int, so its negation would
    // not be an int constant.
    EXPECT_EQ(parseManifest(withLine("version=-99999999999")).version, -2147483647 - 1);
    // Leading blanks and a plus sign are accepted, and reading stops at the first character that
    // is no digit.
    EXPECT_EQ(parseManifest(withLine("version=  +25abc")).version, 25);
    // The part is stored although its size is far above the limit and the manifest is not loaded.
    // Callers must therefore look at loaded before they use parts.
    EXPECT_EQ(parseManifest(withLine("", "teil=a;99999999999999999999999;" + kHashA)).parts[0].size,
              UINT64_MAX);
    // A size of -1 comes out as the largest unsigned value, so the upper size limit refuses it
    // without a separate rule for signs.
    EXPECT_EQ(parseManifest(withLine("", "teil=a;-1;" + kHashA)).parts[0].size, UINT64_MAX);

    std::string notes;
    // 45 numbered notes and an empty one are offered. The first 40 are kept, so the last one kept
    // reads "40", and the surplus does no harm to the rest.
    for (int i = 1; i <= 45; ++i) notes += "neu=" + std::to_string(i) + "\n";
    Manifest m = parseManifest(withLine(notes + "neu="));
    ASSERT_EQ(m.notes.size(), 40u);
    EXPECT_EQ(m.notes[39], u"40");
    // An empty note still counts as a note, unlike an empty name, which spoils the manifest.
    Manifest e = parseManifest(withLine("neu=\nneu=x=y"));
    ASSERT_EQ(e.notes.size(), 2u);
    EXPECT_EQ(e.notes[0], u"");
    EXPECT_EQ(e.notes[1], u"x=y");
    // UTF-8 texts are converted, broken bytes become U+FFFD.
    EXPECT_EQ(parseManifest(withLine("datum=M\xC3\xA4rz \xFF")).date, u"M\u00e4rz \uFFFD");
}

TEST(Manifest, HostileInputNeverCrashes) {
    std::string binary;
    // A fixed byte pattern, the same on each run, so a failure can be repeated. The largest
    // product, 65535 * 7919, still fits in an int.
    for (int i = 0; i < 65536; ++i) binary.push_back(static_cast<char>(i * 7919 >> 3));
    EXPECT_FALSE(parseManifest(binary).loaded);
    std::string longLine(10 * 1024 * 1024, 'x');
    EXPECT_FALSE(parseManifest(longLine).loaded);
    // The same 10 MiB line now has a key of five million characters and a value of about the same
    // length, so both sides of the split are tried with extreme lengths.
    longLine[5'000'000] = '=';
    EXPECT_FALSE(parseManifest(longLine).loaded);
    std::string manyParts;
    // Each of these lines is valid by itself; only their number rules the manifest out. The limit
    // on storage has to hold while parsing, not just in the final verdict.
    for (int i = 0; i < 200000; ++i) manyParts += "teil=a;1;" + kHashA + "\n";
    Manifest m = parseManifest(withLine(manyParts));
    EXPECT_FALSE(m.loaded);
    EXPECT_LE(m.parts.size(), 100u);  // storage stays bounded
    // The explicit length keeps the zero bytes. Without it the string would end at the first one
    // and the parser would see an empty text.
    EXPECT_FALSE(parseManifest(std::string("\0\0=\0", 4)).loaded);
}

// applyManifest writes to the global launcherState, so this test needs the state fixture; the
// parser tests above work on values alone and use plain TEST.
class ApplyManifest : public testutil::StateTest {};

// Goes from Connecting to Online and then to Offline. The order matters: the second half shows
// that a manifest applied earlier is not kept.
TEST_F(ApplyManifest, SetsConnectionState) {
    launcherState.connectionState = ConnectionState::Connecting;
    applyManifest(parseManifest(kExample));
    EXPECT_EQ(launcherState.connectionState, ConnectionState::Online);
    EXPECT_EQ(launcherState.remoteManifest.version, 19);
    EXPECT_EQ(launcherState.remoteManifest.parts.size(), 2u);

    // A manifest that is not loaded means Offline, and it replaces the stored one completely. If
    // the old parts stayed, an install could still be offered for a server that no longer answers
    // properly.
    applyManifest(Manifest{});
    EXPECT_EQ(launcherState.connectionState, ConnectionState::Offline);
    EXPECT_FALSE(launcherState.remoteManifest.loaded);
    EXPECT_TRUE(launcherState.remoteManifest.parts.empty());
    EXPECT_FALSE(manifestWins());
}

}  // namespace

// Patch lines: grouped by their base in file order, and a line that breaks a rule spoils
// only its own patch. A launcher that knows no patches reads the same manifest, since an
// unknown key is ignored: these lines never change `loaded` or any other field.
TEST(Manifest, PatchLines) {
    const std::string baseA(64, 'a'), baseB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    const std::string hashC(64, 'c');
    // Adds no line feed, so rows join their lines with "\n" themselves; withLine ends the last
    // one.
    const auto line = [&](const std::string& base, const std::string& rest) {
        return "deltateil=" + base + ";" + rest;
    };
    struct Case {
        const char* what;
        std::string lines;
        std::vector<std::pair<std::string, uint64_t>> patches;  // base, total size
    };
    std::string hundred;
    // One byte per part makes the total size equal to the number of parts, so the row with 99
    // parts expects 99.
    for (int i = 0; i < 100; ++i) hundred += line(baseA, "p.bin;1;" + hashC) + "\n";
    std::string seventeenBases;
    for (int i = 0; i < 17; ++i) {
        std::string base = baseA;
        base[0] = "0123456789abcdefg"[i];
        seventeenBases += line(base, "p.bin;1;" + hashC) + "\n";
    }
    // In the second row the lines of baseA stand around one of baseB, yet they form one patch of
    // 1000 + 24 = 1024 bytes, listed first because its base came first. In the third row the bad
    // path comes before a valid line of the same base; the later line must not revive the patch,
    // while baseB is untouched. The row with 99 parts is the text of 100 with its first line cut
    // off.
    const Case cases[] = {
        {"none", "", {}},
        {"two patches, one of two parts",
         line(baseA, "d/a1.bin;1000;" + hashC) + "\n" + line(baseB, "b.bin;7;" + hashC) + "\n" +
             line(baseA, "d/a2.bin;24;" + hashC),
         {{baseA, 1024}, {baseB, 7}}},
        {"a bad path spoils its patch only",
         line(baseA, "a/../b;10;" + hashC) + "\n" + line(baseA, "ok.bin;10;" + hashC) + "\n" +
             line(baseB, "b.bin;7;" + hashC),
         {{baseB, 7}}},
        {"a part of 30 MiB and one byte", line(baseA, "a.bin;31457281;" + hashC), {}},
        {"a part of no bytes", line(baseA, "a.bin;0;" + hashC), {}},
        {"a short digest", line(baseA, "a.bin;10;" + std::string(63, 'c')), {}},
        {"no size", line(baseA, "a.bin"), {}},
        {"a base in upper case matches no game file", line(std::string(64, 'A'), "a.bin;10;" + hashC), {}},
        {"a base of 63 digits", line(std::string(63, 'a'), "a.bin;10;" + hashC), {}},
        {"no base at all", "deltateil=a.bin;10;" + hashC, {}},
        {"99 parts", hundred.substr(hundred.find('\n') + 1), {{baseA, 99}}},
        {"100 parts", hundred, {}},
        {"16 bases are kept, the 17th is not", seventeenBases, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Manifest m = parseManifest(withLine(c.lines));
        EXPECT_TRUE(m.loaded);
        ASSERT_EQ(m.parts.size(), 1u);
        // Still the 10 bytes of a.bin: patch parts have a total of their own and must not enter
        // the package's.
        EXPECT_EQ(m.totalSize, 10u);
        // This row is recognised by its name, so renaming it would send it to the general check,
        // where its empty list does not fit. It is checked by count and last base instead.
        if (std::string(c.what).rfind("16 bases", 0) == 0) {
            ASSERT_EQ(m.patches.size(), kMaxManifestPatches);
            EXPECT_EQ(m.patches.back().base[0], 'f');
            continue;
        }
        ASSERT_EQ(m.patches.size(), c.patches.size());
        for (size_t i = 0; i < c.patches.size(); ++i) {
            EXPECT_EQ(m.patches[i].base, c.patches[i].first);
            EXPECT_EQ(m.patches[i].totalSize, c.patches[i].second);
        }
    }
    // The parts of a patch in file order, as they join.
    const Manifest m = parseManifest(withLine(cases[1].lines));
    ASSERT_EQ(m.patches[0].parts.size(), 2u);
    EXPECT_EQ(m.patches[0].parts[0].path, "d/a1.bin");
    EXPECT_EQ(m.patches[0].parts[1].path, "d/a2.bin");
    EXPECT_EQ(m.patches[0].parts[1].sha256, hashC);
}

TEST(Manifest, LauncherLines) {
    const std::string hashC(64, 'c');
    // Ends its line with a line feed, unlike the helper in PatchLines, so rows here simply add
    // lines together.
    const auto line = [&](const std::string& fields) { return "launcher=" + fields + "\n"; };
    std::string seventeen;
    // Platforms p0 to p16, each different, so the rule that the first line of a platform counts
    // does not reduce their number.
    for (int i = 0; i < 17; ++i) seventeen += line("p" + std::to_string(i) + ";2.0;l.bin;10;" + hashC);
    struct Case {
        const char* what;
        std::string lines;
        std::vector<std::string> kept;  // "platform version size" of each launcher kept
    };
    // A platform is taken only by a line that passes all rules. With "2..0" first and "3.0.0"
    // second the latter is kept, but with two valid lines the earlier one stays, even if the later
    // version is higher. The size limit is 64 * 1048576 = 67108864 bytes, more than a package part
    // may have. Digests must be lower case here, while the manifest's own sha256 line also accepts
    // upper case.
    const Case cases[] = {
        {"none", "", {}},
        {"one per platform",
         line("linux-x64;2.0.0;19-a/launcher-linux-x64-2.0.0.bin;1000;" + hashC) +
             line("windows-x64;2.1;19-a/launcher-windows-x64-2.1.bin;2000;" + hashC),
         {"linux-x64 2.0.0 1000", "windows-x64 2.1 2000"}},
        {"the first line of a platform counts",
         line("linux-x64;2.0.0;a.bin;10;" + hashC) + line("linux-x64;3.0.0;b.bin;10;" + hashC),
         {"linux-x64 2.0.0 10"}},
        {"a line that breaks a rule leaves the next of its platform",
         line("linux-x64;2..0;a.bin;10;" + hashC) + line("linux-x64;3.0.0;b.bin;10;" + hashC),
         {"linux-x64 3.0.0 10"}},
        {"64 MiB", line("linux-x64;2.0;a.bin;67108864;" + hashC), {"linux-x64 2.0 67108864"}},
        {"64 MiB and one byte", line("linux-x64;2.0;a.bin;67108865;" + hashC), {}},
        {"no bytes", line("linux-x64;2.0;a.bin;0;" + hashC), {}},
        {"a platform in upper case", line("Linux-x64;2.0;a.bin;10;" + hashC), {}},
        {"no platform", line(";2.0;a.bin;10;" + hashC), {}},
        {"a platform with a space", line("linux x64;2.0;a.bin;10;" + hashC), {}},
        {"five numbers", line("linux-x64;1.2.3.4.5;a.bin;10;" + hashC), {}},
        {"a number above 65535", line("linux-x64;65536;a.bin;10;" + hashC), {}},
        {"a letter in the version", line("linux-x64;v2;a.bin;10;" + hashC), {}},
        {"no version", line("linux-x64;;a.bin;10;" + hashC), {}},
        {"a path that climbs", line("linux-x64;2.0;../a.bin;10;" + hashC), {}},
        {"a digest in upper case", line("linux-x64;2.0;a.bin;10;" + std::string(64, 'C')), {}},
        {"a digest of 63 digits", line("linux-x64;2.0;a.bin;10;" + std::string(63, 'c')), {}},
        {"no file", line("linux-x64;2.0"), {}},
        {"16 platforms are kept, the 17th is not", seventeen, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Manifest m = parseManifest(withLine(c.lines));
        EXPECT_TRUE(m.loaded);  // a launcher line never spoils the manifest
        ASSERT_EQ(m.parts.size(), 1u);
        if (std::string(c.what).rfind("16 platforms", 0) == 0) {
            ASSERT_EQ(m.launchers.size(), kMaxManifestLaunchers);
            // Counting starts at p0, so the sixteenth platform is p15.
            EXPECT_EQ(m.launchers.back().platform, "p15");
            continue;
        }
        std::vector<std::string> kept;
        // Each launcher is flattened to one string, so a single comparison covers count, order and
        // fields, and a failure prints both lists readably.
        for (const ManifestLauncher& l : m.launchers)
            kept.push_back(l.platform + " " + l.version + " " + std::to_string(l.file.size));
        EXPECT_EQ(kept, c.kept);
    }
    // Also taken by position: the row with one launcher per platform has to stay second.
    const Manifest m = parseManifest(withLine(cases[1].lines));
    EXPECT_EQ(m.launchers[0].file.path, "19-a/launcher-linux-x64-2.0.0.bin");
    EXPECT_EQ(m.launchers[0].file.sha256, hashC);
    EXPECT_EQ(m.totalSize, 10u);  // the package's bytes only
}

TEST(LauncherFile, VersionsCompareAsNumbersPartByPart) {
    struct Case {
        const char* a;
        const char* b;
        int order;  // of a against b
    } cases[] = {
        {"1.0.0", "1.0.0", 0},      {"1.0", "1.0.0", 0},           {"1", "1.0.0.0", 0},  {"1.0.1", "1.0.0", 1},
        {"1.10", "1.9", 1},         {"2", "1.65535", 1},           {"0.9", "1.0.0", -1}, {"01.2", "1.2", 0},
        {"1.2.3.4", "1.2.3.5", -1}, {"65535.0", "65534.65535", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " against " + c.b);
        LauncherVersion a, b;
        ASSERT_TRUE(parseLauncherVersion(c.a, a));
        ASSERT_TRUE(parseLauncherVersion(c.b, b));
        EXPECT_EQ(compareLauncherVersions(a, b), c.order);
        // Swapping the sides must flip the sign. The test relies on results of exactly -1, 0 and
        // 1, not just any negative or positive number.
        EXPECT_EQ(compareLauncherVersions(b, a), -c.order);
    }
    LauncherVersion v;
    for (const char* bad : {"", ".", "1.", ".1", "1..2", "1.2.3.4.5", "65536", "123456", "-1", "+1", "1 ", " 1", "1,2",
                            "v1", "1.0-beta"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseLauncherVersion(bad, v));
    }
    // The build's own version is one.
    EXPECT_TRUE(parseLauncherVersion(launcherVersion(), v));
}

TEST(LauncherFile, PlatformOfAProgramFile) {
    using testutil::put16;
    using testutil::put32;
    // A Windows program as a linker writes its headers: PE32+, AMD64, an executable
    // image, the GUI subsystem.
    std::vector<uint8_t> pe = testutil::peFile({});
    // The PE signature begins at 0x80 and takes 4 bytes, so the COFF header is at 0x84. That
    // header is 20 bytes long and the optional header follows it.
    const size_t coff = 0x84, opt = coff + 20;
    put16(pe, coff + 18, 0x0022);  // executable, large addresses
    put16(pe, opt + 68, 2);        // IMAGE_SUBSYSTEM_WINDOWS_GUI
    // 64 bytes is the size of a 64-bit ELF header and the least that is recognised; the row with
    // 63 bytes is refused.
    std::vector<uint8_t> elf(64, 0);
    // The ELF magic, then class 2 for 64-bit, data 1 for little-endian and version 1. The rows
    // below change the class at offset 4 and the byte order at offset 5.
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
    std::copy(std::begin(ident), std::end(ident), elf.begin());
    put16(elf, 16, 3);   // a position-independent program
    put16(elf, 18, 62);  // x86-64
    // Takes the file by value and returns the changed copy, so each row differs from the valid
    // image in one field and the rows do not affect each other.
    const auto with = [](std::vector<uint8_t> f, size_t at, uint32_t v, int bytes) {
        if (bytes == 1) f[at] = static_cast<uint8_t>(v);
        if (bytes == 2) put16(f, at, v);
        return f;
    };
    // An empty platform means the file is not recognised. 0x2022 is the valid 0x0022 plus the DLL
    // flag 0x2000, and 0x0020 lacks the executable flag 0x0002. The cut at opt + 60 ends the file
    // before the subsystem field at opt + 68, so a reader that does not check the length would
    // read past the end.
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        const char* platform;
    } cases[] = {
        {"a Windows program", pe, "windows-x64"},
        {"a console program", with(pe, opt + 68, 3, 2), ""},
        {"a DLL", with(pe, coff + 18, 0x2022, 2), ""},
        {"no executable image", with(pe, coff + 18, 0x0020, 2), ""},
        {"for ARM64", with(pe, coff, 0xAA64, 2), ""},
        {"PE32", testutil::peFile({}, false), ""},
        {"the signature elsewhere", with(pe, 0x3C, 0x90, 1), ""},
        {"cut in its optional header", std::vector<uint8_t>(pe.begin(), pe.begin() + opt + 60), ""},
        {"a Linux program", elf, "linux-x64"},
        {"an executable of a fixed address", with(elf, 16, 2, 2), "linux-x64"},
        {"an object file", with(elf, 16, 1, 2), ""},
        {"32-bit", with(elf, 4, 1, 1), ""},
        {"big-endian", with(elf, 5, 2, 1), ""},
        {"for AArch64", with(elf, 18, 183, 2), ""},
        {"63 bytes", std::vector<uint8_t>(elf.begin(), elf.end() - 1), ""},
        {"nothing", {}, ""},
        {"text", {'M', 'Z', ' ', 'h', 'i'}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(programPlatform(c.file), c.platform);
    }
}

TEST(LauncherFile, TheVersionAProgramFileCarries) {
    // The marker is copied from this program's own record, so the test follows if the marker
    // changes. The length is given because the bytes are not a terminated string.
    const std::string marker(reinterpret_cast<const char*>(launcherVersionRecord), kVersionRecordMarkerSize);
    const auto file = [](const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); };
    // A string of one zero byte. Adding the literal "\0" would append nothing, since it counts as
    // an empty C string.
    const std::string z(1, '\0');
    // A record is the marker, a valid version and a zero byte. Two records are refused even when
    // they name the same version, and a missing zero byte is not made up for by the end of the
    // file.
    struct Case {
        const char* what;
        std::string bytes;
        const char* version;  // null: none
    } cases[] = {
        {"a record", "ELF..." + marker + "2.1.0" + z + z + "rest", "2.1.0"},
        {"at the end of the file", "ELF" + marker + "1.0" + z, "1.0"},
        {"no record", "ELF 2.1.0", nullptr},
        {"two records", marker + "2.0" + z + marker + "2.0" + z, nullptr},
        {"no zero byte before the end", "ELF" + marker + "1.0", nullptr},
        {"a text longer than a record holds", marker + std::string(31, '1') + z, nullptr},
        {"no version", marker + "2.x" + z, nullptr},
        {"an empty version", marker + z, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The preset text shows that a failed read leaves the output as it was.
        std::string version = "before";
        EXPECT_EQ(carriedLauncherVersion(file(c.bytes), version), c.version != nullptr);
        EXPECT_EQ(version, c.version ? c.version : "before");
    }
    // This program's own record.
    std::string own;
    // The span covers just the record, so the reader must manage with no bytes before or after it.
    ASSERT_TRUE(carriedLauncherVersion(std::span<const uint8_t>(launcherVersionRecord, kVersionRecordSize), own));
    EXPECT_EQ(own, launcherVersion());
}
