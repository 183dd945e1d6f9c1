// The part cache on real folders: what it keeps, what it takes back, and every kind of
// file it must not trust.
#include "update/part_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef WL_HAS_POSIX
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/cache.h"
#include "test_util.h"
#include "update/download.h"

namespace fs = std::filesystem;

namespace {

using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

// The i >> 9 term keeps the pattern from repeating throughout: i * 31 alone comes round every 256
// bytes, so byte 512 would equal byte 0. With the term it is one higher (15872 + seed + 1, cut to
// a byte), and a read from the wrong block shows up in a comparison. The same size and seed give
// the same bytes.
std::vector<uint8_t> bytesOf(size_t size, uint8_t seed) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 9));
    return v;
}

std::string text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Size and digest are taken from the bytes themselves, so a file holding them matches by
// construction. Tests that want a mismatch change the file or the digest afterwards.
ManifestPart partOf(const std::vector<uint8_t>& bytes, const std::string& path) {
    ManifestPart p;
    p.path = path;
    p.size = bytes.size();
    p.sha256 = sha256Hex(bytes.data(), bytes.size());
    return p;
}

// Stands in for a parsed manifest: loaded is set by hand, and totalSize is summed so that it
// agrees with the parts.
Manifest manifestOf(const std::vector<ManifestPart>& parts) {
    Manifest m;
    m.loaded = true;
    m.parts = parts;
    for (const ManifestPart& p : parts) m.totalSize += p.size;
    return m;
}

// Each test gets a fixture, and so a temporary folder, of its own. The cache folder inside it is
// only named here, not made: some tests need it missing, or something else in its place.
class PartCacheTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path folder() const { return dir.path() / "cache"; }
    std::u16string wideFolder() const { return dir.wide(u"cache"); }
    // Spells out the name of a finished part by hand, digest plus ".bin", instead of asking the
    // store. A test that writes here and reads through the store therefore checks the naming too.
    fs::path fileOf(const ManifestPart& p) const { return folder() / (p.sha256 + ".bin"); }
    // Sorted because a directory iterator promises no order; expected lists have to be sorted the
    // same way. Folders are listed along with files, and a missing cache folder throws.
    std::vector<std::string> names() const {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(folder())) v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }
};

// The store hands out the joined parts as they become ready: a read waits for the parts
// it spans, and a download that failed releases it with the download's failure.
TEST_F(PartCacheTest, ReadsWaitForTheirPartsAndEndWithTheDownload) {
    // Joined, the first part covers offsets 0 to 69999, the second only 70000, and the third 70001
    // to 75000. The one-byte part lets a short read cross a border and end exactly at the next.
    const std::vector<uint8_t> a = bytesOf(70000, 1), b = bytesOf(1, 2), c = bytesOf(5000, 3);
    const std::vector<ManifestPart> parts = {partOf(a, "teil_01.bin"), partOf(b, "teil_02.bin"),
                                             partOf(c, "teil_03.bin")};
    fs::create_directories(folder());
    PartStore store(wideFolder(), parts);
    EXPECT_EQ(store.totalSize(), 75001u);
    writeFile(fileOf(parts[0]), text(a));
    // The second file is complete on disk before its part is marked ready, so the wait further
    // down is for markReady and not for a file to appear.
    writeFile(fileOf(parts[1]), text(b));
    store.markReady(0);

    // Within the first part: at once.
    std::vector<uint8_t> out(100);
    // 69950 + 50 ends exactly at 70000, the border, so the second part must not be waited for. If
    // it were, this would hang, since nothing marks it ready until later.
    ASSERT_TRUE(store.read(69950, out.data(), 50));
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 50, a.end() - 50));

    // Across the first and the second: waits until the second is ready.
    std::atomic<bool> got{false};
    // 69990 + 11 takes the last ten bytes of the first part and the single byte of the second. The
    // thread writes into out, so the test looks at out again only after the join.
    std::thread reader([&] {
        EXPECT_TRUE(store.read(69990, out.data(), 11));
        got = true;
    });
    // Time for the reader to reach its wait. A thread that starts late still leaves got false, so
    // a slow machine cannot make the check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(got.load()) << "read before its part was ready";
    // Has to come before the join: the reader is released by this call, and joining first would
    // wait for ever.
    store.markReady(1);
    reader.join();
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 10, a.end() - 10));
    EXPECT_EQ(out[10], b[0]);

    // Beyond the parts, and a part that never comes: the download's failure.
    EXPECT_EQ(store.read(75000, out.data(), 2).kind(), platform::FailureKind::CutOff);
    // The delay lets the read below normally be waiting already when the failure arrives, so that
    // what is tested is the waking and not just a look at a failure already noted.
    std::thread failing([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        store.markFailed(platform::Status::failure(platform::FailureKind::HttpStatus, 404));
    });
    // 70001 is the first byte of the third part, which is never marked ready. Only markFailed can
    // end this read, and its kind and code must come through unchanged.
    const platform::Status third = store.read(70001, out.data(), 10);
    failing.join();
    EXPECT_EQ(third.kind(), platform::FailureKind::HttpStatus);
    EXPECT_EQ(third.code(), 404);

    // A ready part whose file is not what the store was told fails the read, never waits.
    PartStore other(wideFolder(), {parts[2]});
    // Without its first byte the file has 4999 bytes instead of 5000. The ten bytes asked for
    // below would still fit, so the read must fail over the file as a whole and not because it ran
    // out of data.
    writeFile(fileOf(parts[2]), text(c).substr(1));
    other.markReady(0);
    EXPECT_FALSE(other.read(0, out.data(), 10));
}

// Whatever lies under a part's name, only the right bytes count, and nothing is waited
// for or written through.
TEST_F(PartCacheTest, UntrustedFilesUnderAPartsName) {
    const std::vector<uint8_t> good = bytesOf(40000, 7);
    const ManifestPart p = partOf(good, "teil_01.bin");
    std::vector<uint8_t> flipped = good;
    // One bit changes and the size stays 40000, so only the digest can tell this file from the
    // right one.
    flipped[12345] ^= 0x01;
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    // The kinds are declared on every platform, though the links and the FIFO are only added to
    // the cases on POSIX. That way the switch below needs no conditions around its labels.
    enum class Kind { File, Folder, LinkToGood, DanglingLink, Fifo, LinkToDevice };
    // content is used only for Kind::File; the other kinds leave it empty.
    struct Case {
        const char* what;
        Kind kind;
        std::string content;
        bool holds;
    };
    std::vector<Case> cases = {
        {"the right bytes", Kind::File, text(good), true},
        {"one byte flipped", Kind::File, text(flipped), false},
        {"one byte short", Kind::File, text(good).substr(1), false},
        {"one byte long", Kind::File, text(longer), false},
        {"empty", Kind::File, "", false},
        {"a folder", Kind::Folder, "", false},
    };
#ifdef WL_HAS_POSIX
    // The target holds exactly the right bytes, so a refusal can only come from the name being a
    // link.
    cases.push_back({"a link to the right bytes elsewhere", Kind::LinkToGood, "", false});
    cases.push_back({"a link to nothing", Kind::DanglingLink, "", false});
    cases.push_back({"a FIFO nobody writes to", Kind::Fifo, "", false});
    // /dev/zero delivers zeros without end: whoever followed the link and read up to the end of
    // the file would not come back.
    cases.push_back({"a link to a device", Kind::LinkToDevice, "", false});
#endif
    // Lies beside the cache folder, not in it, so that clearing the folder between cases leaves it
    // alone.
    const fs::path outside = dir.path() / "elsewhere.bin";
    writeFile(outside, text(good));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes a link left by the case before, not its target, so the file outside survives
        // from case to case.
        fs::remove_all(folder());
        fs::create_directories(folder());
        const fs::path name = fileOf(p);
        switch (c.kind) {
            case Kind::File:
                writeFile(name, c.content);
                break;
            case Kind::Folder:
                fs::create_directories(name / "inhalt");
                break;
            case Kind::LinkToGood:
                fs::create_symlink(outside, name);
                break;
            case Kind::DanglingLink:
                fs::create_symlink(dir.path() / "fehlt", name);
                break;
            case Kind::LinkToDevice:
                fs::create_symlink("/dev/zero", name);
                break;
            // The label stays outside the condition and only the call is inside, because mkfifo
            // exists only on POSIX.
            case Kind::Fifo:
#ifdef WL_HAS_POSIX
                ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
#endif
                break;
        }
        // Started after the setup, so the limit covers the check of the part and not the making of
        // files.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(holdsPart(name.u16string(), p), c.holds);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "never waits";
        // Checked after every case, not just the links, since the one file outside serves them
        // all.
        EXPECT_EQ(readFile(outside), text(good)) << "a link's target is never touched";
    }
}

// A digest that is not 64 lower-case hex digits never becomes part of a path: the
// part's files get safe names of the cache's own kind, inside the folder.
TEST_F(PartCacheTest, DigestsThatCannotMatchNameNoFileOutside) {
    const std::vector<uint8_t> good = bytesOf(100, 3);
    ManifestPart p = partOf(good, "teil_01.bin");
    std::string upper = p.sha256;
    // By way of unsigned char, because toupper is undefined for negative values other than EOF,
    // and char may be signed.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string sep(1, static_cast<char>(platform::kPathSep));
    // Two dots, a separator, two dots, a separator and 58 letters make 64 characters. The length
    // is right, so only a look at the characters themselves can turn it down.
    const std::string sneaky = ".." + sep + ".." + sep + std::string(58, 'a');
    for (const std::string& digest : {upper, sneaky, std::string(63, 'a'), std::string()}) {
        SCOPED_TRACE(digest);
        ManifestPart q = p;
        q.sha256 = digest;
        PartStore store(wideFolder(), {q});
        // All three kinds of path are built from the digest, so each must stay in the folder. A
        // separator let through would change parent_path, and the search for ".." covers what is
        // left in the name.
        for (const std::u16string& path : {store.readyPath(0), store.partialPath(0), store.privatePath(0)}) {
            const fs::path f(path);
            EXPECT_EQ(f.parent_path(), folder());
            EXPECT_TRUE(isPartCacheFileName(f.filename().u16string()));
            EXPECT_EQ(f.filename().string().find(".."), std::string::npos);
        }
        fs::create_directories(folder());
        // The right bytes at the very path the store chose, with the right size in q: the digest
        // is the only thing left that can fail.
        writeFile(fs::path(store.readyPath(0)), text(good));
        EXPECT_FALSE(holdsPart(store.readyPath(0), q)) << "such a digest never matches";
        fs::remove_all(folder());
    }
}

// At the start of a download: cache files no part names go (finished parts and parts
// under way alike), the named ones stay, and what is not a cache file at all is left alone.
TEST_F(PartCacheTest, PreparingPrunesWhatTheManifestDoesNotName) {
    const std::vector<uint8_t> a = bytesOf(5000, 1), b = bytesOf(6000, 2), old = bytesOf(7000, 3);
    const ManifestPart pa = partOf(a, "teil_01.bin"), pb = partOf(b, "teil_02.bin"), po = partOf(old, "alt.bin");
    fs::create_directories(folder());
    writeFile(fileOf(pa), text(a));
    writeFile(folder() / (pb.sha256 + ".part"), text(b).substr(0, 100));  // under way
    writeFile(fileOf(po), text(old));                                       // an earlier release's part
    writeFile(folder() / (po.sha256 + ".part"), "half of it");
    // Goes although the manifest names its digest: being named keeps a part's .bin and .part
    // files, but not a private copy like this one.
    writeFile(folder() / (pb.sha256 + ".0123456789abcdef.neu"), "another launcher's");
    writeFile(folder() / "notizen.txt", "mine");
    // Capitals in both the digest and the ending make this a foreign name, so it has to outlast
    // the pruning and the emptying alike.
    const std::string upperName(64, 'A');  // names compare without case on Windows
    writeFile(folder() / (upperName + ".BIN"), "not ours");
    // Has the name of a finished part that no manifest names, so only its being a folder keeps it.
    fs::create_directories(folder() / (std::string(64, 'c') + ".bin"));  // a folder: not removed

    ASSERT_TRUE(preparePartCache(wideFolder(), manifestOf({pa, pb})));
    std::vector<std::string> expected = {pa.sha256 + ".bin", pb.sha256 + ".part", upperName + ".BIN",
                                         std::string(64, 'c') + ".bin", "notizen.txt"};
    // The place of the digests in the order is not known beforehand, so the list is sorted just as
    // names() does it.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(), expected);

    // A package that made no good game: its parts are forgotten, finished or not.
    forgetParts(wideFolder(), {pb});
    EXPECT_FALSE(fs::exists(folder() / (pb.sha256 + ".part")));

    // Emptying after an install takes every cache file and nothing else.
    emptyPartCache(wideFolder());
    // pa's finished file is gone now too: emptying asks no manifest, so being named no longer
    // protects it.
    expected = {upperName + ".BIN", std::string(64, 'c') + ".bin", "notizen.txt"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(), expected);
}

TEST_F(PartCacheTest, ACacheThatCannotBeMadeIsNone) {
    const Manifest m = manifestOf({partOf(bytesOf(10, 1), "teil_01.bin")});
    // A plain file takes the folder's name. Preparing must fail and leave its content as it was,
    // not clear the way for a folder.
    writeFile(folder(), "x");
    EXPECT_FALSE(preparePartCache(wideFolder(), m)) << "a file where the folder would be";
    EXPECT_EQ(readFile(folder()), "x");
    EXPECT_FALSE(preparePartCache(u"", m)) << "no folder at all";
}

#ifdef WL_HAS_POSIX
// A link in the cache folder's place is no cache: nothing is listed, written or deleted
// through it, and the link itself stays.
TEST_F(PartCacheTest, ALinkInTheFoldersPlaceIsNone) {
    const std::vector<uint8_t> a = bytesOf(10, 1);
    const ManifestPart pa = partOf(a, "teil_01.bin");
    const fs::path documents = dir.path() / "Dokumente";
    fs::create_directories(documents);
    // Both names are the cache's own. The manifest below names the first but not the second, so
    // pruning through the link would delete the second, and emptying would delete both.
    const std::vector<std::string> mine = {pa.sha256 + ".part", std::string(64, 'd') + ".bin"};
    for (const std::string& name : mine) writeFile(documents / name, "mine");
    fs::create_directory_symlink(documents, folder());

    EXPECT_FALSE(platform::createCacheFolder(wideFolder()));
    EXPECT_FALSE(preparePartCache(wideFolder(), manifestOf({pa})));
    EXPECT_EQ(platform::folderEntries(wideFolder()), std::vector<std::u16string>{});
    EXPECT_EQ(emptyPartCache(wideFolder()), 0u);
    const PartCacheRemoval removal = removePartCache(wideFolder());
    EXPECT_EQ(removal.files, 0u);
    EXPECT_FALSE(removal.folder);
    // is_symlink looks at the link itself, so this shows that it was neither removed nor replaced
    // by a real folder.
    EXPECT_TRUE(fs::is_symlink(folder()));
    for (const std::string& name : mine) {
        EXPECT_EQ(readFile(documents / name), "mine") << name;
    }
}
#endif

// An uninstall takes the cache and its folders, but never someone else's file.
TEST_F(PartCacheTest, RemovingTakesTheFoldersWhenNothingElseIsLeft) {
    const std::u16string sep(1, platform::kPathSep);
    const std::u16string product = dir.wide(u"Wendlorf-Simulator");
    const std::u16string inProduct = product + sep + u"cache";
    const std::u16string plain = dir.wide(u"Wendlorf-Simulator-cache");
    // A valid cache name over content that does not match the digest: removal goes by the name and
    // does not need the bytes to be right.
    const std::string name = std::string(64, 'a') + ".bin";
    struct Case {
        const char* what;
        std::u16string folder;
        const char* otherFile;   // in the cache folder
        const char* besideFile;  // in its parent
        // productGone means only that the folder is absent afterwards. In the last case it is
        // never made, so it is true there without anything having been removed.
        bool folderGone, productGone;
    } cases[] = {
        {"the cache below the product's folder", inProduct, nullptr, nullptr, true, true},
        {"the product's folder holds more", inProduct, nullptr, "einstellungen.ini", true, false},
        {"a file of someone else's in the cache", inProduct, "notizen.txt", nullptr, false, false},
        {"a parent with another name stays", plain, nullptr, nullptr, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder(c.folder);
        fs::create_directories(folder);
        writeFile(folder / name, "part");
        if (c.otherFile) writeFile(folder / c.otherFile, "mine");
        if (c.besideFile) writeFile(folder.parent_path() / c.besideFile, "mine");
        removePartCache(c.folder);
        EXPECT_FALSE(fs::exists(folder / name));
        EXPECT_EQ(!fs::exists(folder), c.folderGone);
        EXPECT_EQ(!fs::exists(fs::path(product)), c.productGone);
        // In the last case this is the cache folder's own parent and has nothing else of the
        // test's in it, so it does not stay merely for being full.
        EXPECT_TRUE(fs::exists(dir.path())) << "a parent of another name is never removed";
        if (c.otherFile) {
            EXPECT_EQ(readFile(folder / c.otherFile), "mine");
        }
        if (c.besideFile) {
            EXPECT_EQ(readFile(folder.parent_path() / c.besideFile), "mine");
        }
        // The first three cases share the product's folder. A file left over from one, such as
        // einstellungen.ini, would keep the folder in the next and change its result.
        fs::remove_all(fs::path(product));
        fs::remove_all(fs::path(plain));
    }
}

// ---- A part being received, kept from one run to the next ----

TEST(PartFile, KeepsItsBytesFromOneRunToTheNext) {
    TempDir dir;
    const std::u16string path = dir.wide(u"teil.part");
    const std::vector<uint8_t> a = bytesOf(70001, 4), b = bytesOf(3, 5);
    std::vector<uint8_t> both = a;
    both.insert(both.end(), b.begin(), b.end());
    {
        platform::PartFile f;
        ASSERT_TRUE(f.open(path));
        EXPECT_TRUE(f.isOpen());
        EXPECT_EQ(f.size(), 0u);
        EXPECT_TRUE(fs::is_regular_file(dir.path() / "teil.part")) << "made when missing";
        // Appending is a write at the current size: a goes to 0 and b to 70001, which makes 70004
        // bytes in all.
        EXPECT_TRUE(f.writeAt(f.size(), a.data(), a.size()));
        EXPECT_TRUE(f.writeAt(f.size(), b.data(), b.size()));
        EXPECT_EQ(f.size(), both.size());
        EXPECT_TRUE(f.flush());
    }  // closed as it goes
    EXPECT_EQ(readFile(dir.path() / "teil.part"), text(both));

    // Can open the same path only because the first object was closed at the end of its block;
    // while one is open, a second is refused as in use.
    platform::PartFile f;
    ASSERT_TRUE(f.open(path));
    ASSERT_EQ(f.size(), both.size()) << "opening never empties the file";
    // The file has 70004 bytes. 70000 + 4 ends exactly at the end and crosses the seam between a
    // and b. Starting two before the end and asking for three goes one byte too far, and fails as
    // a whole instead of giving a short read.
    struct Case {
        uint64_t offset;
        size_t n;
        bool ok;
    } cases[] = {{0, both.size(), true},      {70000, 4, true},
                 {both.size() - 1, 1, true},  {both.size(), 1, false},
                 {both.size() - 2, 3, false}, {uint64_t{1} << 40, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " + " + std::to_string(c.n));
        // Filled with a value beforehand, so that a read which reports success without delivering
        // shows up in the comparison.
        std::vector<uint8_t> out(c.n, 0x55);
        const platform::Status read = f.readAt(c.offset, out.data(), c.n);
        EXPECT_EQ(static_cast<bool>(read), c.ok) << platform::describe(read);
        if (c.ok) {
            EXPECT_TRUE(std::equal(out.begin(), out.end(), both.begin() + static_cast<std::ptrdiff_t>(c.offset)));
        } else {
            EXPECT_EQ(read.kind(), platform::FailureKind::CutOff) << platform::describe(read);
        }
    }

    // Cut back to what was checked, then go on from there.
    ASSERT_TRUE(f.truncate(1000));
    EXPECT_EQ(f.size(), 1000u);
    // One more than the current size is refused, and the size stays 1000, as the write that
    // follows shows by ending at 1003.
    EXPECT_FALSE(f.truncate(1001)) << "a part file is only ever cut";
    EXPECT_TRUE(f.writeAt(f.size(), b.data(), b.size()));
    EXPECT_EQ(f.size(), 1003u);
    f.close();
    EXPECT_FALSE(f.isOpen());
    // A closed file takes no writes. The comparison below also proves it, since three more bytes
    // would be found at the end.
    EXPECT_FALSE(f.writeAt(f.size(), b.data(), b.size()));
    std::vector<uint8_t> expected(a.begin(), a.begin() + 1000);
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(readFile(dir.path() / "teil.part"), text(expected));

    // Ranges of a part arrive out of order: a write beyond the end leaves zeros between,
    // one inside the file overwrites and keeps its size.
    ASSERT_TRUE(f.open(path));
    EXPECT_EQ(f.size(), 1003u);
    // Starts 997 bytes beyond the end at 1003, and ends at 2003. The gap must read as zeros.
    ASSERT_TRUE(f.writeAt(2000, b.data(), b.size()));
    EXPECT_EQ(f.size(), 2003u);
    // Falls into the gap, well before the end, so the size must not move.
    ASSERT_TRUE(f.writeAt(1500, a.data(), 2));
    EXPECT_EQ(f.size(), 2003u);
    std::vector<uint8_t> sparse = expected;
    // Builds the same result in memory, in the same steps: zeros up to 2000, then b, then the two
    // bytes at 1500.
    sparse.resize(2000, 0);
    sparse.insert(sparse.end(), b.begin(), b.end());
    sparse[1500] = a[0];
    sparse[1501] = a[1];
    std::vector<uint8_t> back(sparse.size());
    ASSERT_TRUE(f.readAt(0, back.data(), back.size()));
    EXPECT_EQ(back, sparse);
    EXPECT_TRUE(f.truncate(0));
    EXPECT_EQ(f.size(), 0u);
    f.close();
    EXPECT_EQ(fs::file_size(dir.path() / "teil.part"), 0u);
}

// Two launchers at once on one part: the second one keeps its hands off.
TEST(PartFile, ASecondOneOnTheSameFileIsInUse) {
    TempDir dir;
    const std::u16string path = dir.wide(u"teil.part");
    platform::PartFile first;
    ASSERT_TRUE(first.open(path));
    ASSERT_TRUE(first.writeAt(first.size(), reinterpret_cast<const uint8_t*>("abc"), 3));
    {
        // In a block of its own, so that the refused object is also destroyed while the first is
        // still open. The content checked afterwards shows that neither the attempt nor its end
        // touched the file.
        platform::PartFile second;
        const platform::Status refused = second.open(path);
        EXPECT_EQ(refused.kind(), platform::FailureKind::InUse) << platform::describe(refused);
        EXPECT_FALSE(second.isOpen());
    }
    first.close();
    EXPECT_EQ(readFile(dir.path() / "teil.part"), "abc");
    // Closing the first gives the file free again, and its three bytes are still there for the
    // next one.
    platform::PartFile next;
    ASSERT_TRUE(next.open(path));
    EXPECT_EQ(next.size(), 3u);
}

// Whatever else has a part's name is never written through, followed or waited on.
TEST(PartFile, RefusesWhatIsNotAFileOfItsOwn) {
    enum class Kind { Folder, HardLink, SymLink, DanglingLink, Fifo };
    struct Case {
        const char* what;
        Kind kind;
    };
    std::vector<Case> cases = {{"a folder", Kind::Folder}, {"a hard link to a file elsewhere", Kind::HardLink}};
#ifdef WL_HAS_POSIX
    cases.insert(cases.end(), {{"a link to a file elsewhere", Kind::SymLink},
                               {"a link to nothing", Kind::DanglingLink},
                               {"a FIFO nobody writes to", Kind::Fifo}});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // New for each case, so no link or FIFO is left under the name for the next.
        TempDir dir;
        const fs::path outside = dir.path() / "fremd.bin";
        writeFile(outside, "not a part");
        const fs::path name = dir.path() / "teil.part";
        switch (c.kind) {
            case Kind::Folder:
                fs::create_directories(name / "inhalt");
                break;
            case Kind::HardLink:
                // A hard link is a regular file by its type, with no target to look up, so asking
                // for the kind of file is not enough to turn it down.
                fs::create_hard_link(outside, name);
                break;
            case Kind::SymLink:
                fs::create_symlink(outside, name);
                break;
            case Kind::DanglingLink:
                // The target does not exist. Opening through the link with leave to create would
                // make neu.bin, which is looked for at the end.
                fs::create_symlink(dir.path() / "neu.bin", name);
                break;
            case Kind::Fifo:
#ifdef WL_HAS_POSIX
                // Opening one end of a FIFO normally blocks until someone opens the other, and
                // here nobody does. The alarm set below ends the test if that happens.
                ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
#endif
                break;
        }
#ifdef WL_HAS_POSIX
        ::alarm(20);  // a blocked open would hang the test for ever
#endif
        platform::PartFile f;
        EXPECT_FALSE(f.open(name.u16string()));
        EXPECT_FALSE(f.isOpen());
        // A refused open must leave the object as good as closed, so that a caller who goes on
        // regardless still changes nothing.
        EXPECT_FALSE(f.writeAt(f.size(), reinterpret_cast<const uint8_t*>("x"), 1));
        EXPECT_FALSE(f.truncate(0));
#ifdef WL_HAS_POSIX
        ::alarm(0);
#endif
        EXPECT_EQ(readFile(outside), "not a part");
        EXPECT_FALSE(fs::exists(dir.path() / "neu.bin"));
        // symlink_status asks about the name itself. A plain exists would follow the dangling link
        // and report it as missing.
        EXPECT_TRUE(fs::exists(fs::symlink_status(name))) << "refused, not removed";
    }
}

TEST(PartFile, RenamedOverWhatHadTheName) {
    TempDir dir;
    writeFile(dir.path() / "teil.part", "received");
    writeFile(dir.path() / "teil.bin", "old");
    EXPECT_TRUE(platform::renameCacheFile(dir.wide(u"teil.part"), dir.wide(u"teil.bin")));
    EXPECT_EQ(readFile(dir.path() / "teil.bin"), "received");
    EXPECT_FALSE(fs::exists(dir.path() / "teil.part"));
    // The source went with the first rename, so this one must fail, and failing must not cost the
    // file that already has the name.
    EXPECT_FALSE(platform::renameCacheFile(dir.wide(u"teil.part"), dir.wide(u"teil.bin")));
    EXPECT_EQ(readFile(dir.path() / "teil.bin"), "received");
    EXPECT_FALSE(platform::renameCacheFile(u"", dir.wide(u"teil.bin")));
}

TEST(PartCacheNames, OnlyTheCachesOwnNamesCount) {
    // Sixteen digits four times over make the 64 of a digest. The cases vary this by one digit
    // less, one more, or one capital.
    const std::u16string hex = u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // A .neu name needs a second group between the dots of exactly 16 lower-case hex digits:
    // fifteen, capitals, "bin", "part" or no group at all do not count. Endings are compared with
    // their case, so .BIN and .PART are foreign.
    struct Case {
        std::u16string name;
        bool ours;
    } cases[] = {
        {hex + u".bin", true},
        {hex + u".part", true},
        {hex + u".PART", false},
        {hex + u".part.neu", false},
        {hex + u".0123456789abcdef.neu", true},
        {hex + u".0123456789ABCDEF.neu", false},
        {hex + u".0123456789abcde.neu", false},
        {hex + u".bin.neu", false},
        {hex + u".BIN", false},
        {hex + u".bin.alt", false},
        {hex + u".neu", false},
        {hex.substr(1) + u".bin", false},
        {u"A" + hex.substr(1) + u".bin", false},
        {hex + u"0.bin", false},
        {u"VantorSim.exe", false},
        {u"", false},
    };
    for (const Case& c : cases) {
        // Copying character by character from UTF-16 is enough here, because the names in the
        // table are all ASCII.
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        EXPECT_EQ(isPartCacheFileName(c.name), c.ours);
    }
}

}  // namespace
