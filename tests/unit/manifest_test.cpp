#include <gtest/gtest.h>

#include <string>

#include "core/state.h"
#include "test_util.h"
#include "update/manifest.h"

namespace {

const std::string kHashA(64, 'a');
const std::string kHashB = "bbbbbbbbccccccccddddddddeeeeeeeeffffffffaaaaaaaabbbbbbbbcccccccc";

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

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
    return s;
}

// A minimal valid manifest with one extra line.
std::string withLine(const std::string& extra, const std::string& part = "teil=a.bin;10;" + kHashA) {
    return "version=19\nname=19.0\nsha256=" + kHashA + "\n" + part + "\n" + extra + "\n";
}

void expectExample(const Manifest& m) {
    EXPECT_TRUE(m.loaded);
    EXPECT_EQ(m.version, 19);
    EXPECT_EQ(m.name, u"19.0");
    EXPECT_EQ(m.date, u"03.01.2027");
    ASSERT_EQ(m.notes.size(), 2u);
    EXPECT_EQ(m.notes[0], u"Neue Linie 7 durch die Altstadt");
    EXPECT_EQ(m.notes[1], u"Haltewunsch: Taste H = Glocke");
    ASSERT_EQ(m.parts.size(), 2u);
    EXPECT_EQ(m.parts[0].path, "daten/teil_01.bin");
    EXPECT_EQ(m.parts[0].size, 31457280u);
    EXPECT_EQ(m.parts[0].sha256, kHashB);
    EXPECT_EQ(m.parts[1].path, "daten/teil-02.bin");
    EXPECT_EQ(m.totalSize, 31981568u);
}

TEST(Manifest, ExampleWithLfCrLfAndTrailingSpaces) {
    expectExample(parseManifest(kExample));
    expectExample(parseManifest(replaceAll(kExample, "\n", "\r\n")));
    expectExample(parseManifest(replaceAll(kExample, "\n", "  \r \r\n")));
    // Last line without a line feed.
    std::string noFinal = kExample;
    noFinal.pop_back();
    expectExample(parseManifest(noFinal));
}

TEST(Manifest, LoadedRules) {
    struct Case {
        const char* what;
        std::string text;
        bool loaded;
    };
    const std::string part = "teil=a.bin;10;" + kHashA;
    std::string hundred, ninetyNine;
    for (int i = 0; i < 100; ++i) (i < 99 ? ninetyNine : hundred) += part + "\n";
    hundred = ninetyNine + hundred;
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
    EXPECT_EQ(parseManifest(withLine("version=99999999999")).version, 2147483647);
    EXPECT_EQ(parseManifest(withLine("version=-99999999999")).version, -2147483647 - 1);
    EXPECT_EQ(parseManifest(withLine("version=  +25abc")).version, 25);
    EXPECT_EQ(parseManifest(withLine("", "teil=a;99999999999999999999999;" + kHashA)).parts[0].size,
              UINT64_MAX);
    EXPECT_EQ(parseManifest(withLine("", "teil=a;-1;" + kHashA)).parts[0].size, UINT64_MAX);

    std::string notes;
    for (int i = 1; i <= 45; ++i) notes += "neu=" + std::to_string(i) + "\n";
    Manifest m = parseManifest(withLine(notes + "neu="));
    ASSERT_EQ(m.notes.size(), 40u);
    EXPECT_EQ(m.notes[39], u"40");
    Manifest e = parseManifest(withLine("neu=\nneu=x=y"));
    ASSERT_EQ(e.notes.size(), 2u);
    EXPECT_EQ(e.notes[0], u"");
    EXPECT_EQ(e.notes[1], u"x=y");
    // UTF-8 texts are converted, broken bytes become U+FFFD.
    EXPECT_EQ(parseManifest(withLine("datum=M\xC3\xA4rz \xFF")).date, u"M\u00e4rz \uFFFD");
}

TEST(Manifest, HostileInputNeverCrashes) {
    std::string binary;
    for (int i = 0; i < 65536; ++i) binary.push_back(static_cast<char>(i * 7919 >> 3));
    EXPECT_FALSE(parseManifest(binary).loaded);
    std::string longLine(10 * 1024 * 1024, 'x');
    EXPECT_FALSE(parseManifest(longLine).loaded);
    longLine[5'000'000] = '=';
    EXPECT_FALSE(parseManifest(longLine).loaded);
    std::string manyParts;
    for (int i = 0; i < 200000; ++i) manyParts += "teil=a;1;" + kHashA + "\n";
    Manifest m = parseManifest(withLine(manyParts));
    EXPECT_FALSE(m.loaded);
    EXPECT_LE(m.parts.size(), 100u);  // storage stays bounded
    EXPECT_FALSE(parseManifest(std::string("\0\0=\0", 4)).loaded);
}

class ApplyManifest : public testutil::StateTest {};

TEST_F(ApplyManifest, SetsConnectionState) {
    launcherState.connectionState = ConnectionState::Connecting;
    applyManifest(parseManifest(kExample));
    EXPECT_EQ(launcherState.connectionState, ConnectionState::Online);
    EXPECT_EQ(launcherState.remoteManifest.version, 19);
    EXPECT_EQ(launcherState.remoteManifest.parts.size(), 2u);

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
    const auto line = [&](const std::string& base, const std::string& rest) {
        return "deltateil=" + base + ";" + rest;
    };
    struct Case {
        const char* what;
        std::string lines;
        std::vector<std::pair<std::string, uint64_t>> patches;  // base, total size
    };
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += line(baseA, "p.bin;1;" + hashC) + "\n";
    std::string seventeenBases;
    for (int i = 0; i < 17; ++i) {
        std::string base = baseA;
        base[0] = "0123456789abcdefg"[i];
        seventeenBases += line(base, "p.bin;1;" + hashC) + "\n";
    }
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
        EXPECT_EQ(m.totalSize, 10u);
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
