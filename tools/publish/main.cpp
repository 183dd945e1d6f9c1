// wendlorf-publish: what a game's publisher needs to ship a release of the launcher's game.
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/product.h"
#include "install/package.h"
#include "platform/posix/http_testing.h"
#include "tools/publish/delta.h"
#include "tools/publish/embed.h"
#include "tools/publish/file_io.h"
#include "tools/publish/json.h"
#include "tools/publish/packer.h"
#include "tools/publish/progress.h"
#include "tools/publish/release.h"
#include "tools/publish/signing.h"
#include "tools/publish/verify.h"
#include "tools/slot_patch.h"
#include "update/download.h"
#include "update/launcher_file.h"
#include "update/manifest.h"

namespace {

// The two codes separate work that failed from a command line that was wrong, so a script can tell
// them apart. verify also returns kExitFailed when it ran to its end and found problems.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Bounds on what is read into memory: a package is never larger than 99 full parts.
constexpr uint64_t kMaxPackageFile = kMaxManifestParts * kMaxPartSize;
// 4 GiB, the bound for launchers that embed, set-url, set-key and show read whole. The shift is
// done in uint64_t because 4 << 30 does not fit an int.
constexpr uint64_t kMaxProgramFile = uint64_t{4} << 30;

// Ranges and defaults are spelled out in this text, not taken from the constants the commands
// check against. Whoever changes a range in runPack or runRelease, or a row of kCommands, has to
// change the sentence here too. The text is printed with fputs, so a percent sign in it would need
// no doubling.
const char kUsage[] =
    "Aufruf: wendlorf-publish BEFEHL ARGUMENTE...\n"
    "\n"
    "Befehle:\n"
    "  pack SPIEL.exe PAKET\n"
    "      Macht ein Spielpaket: den 48-Byte-Kopf und das Spielprogramm, LZMS-komprimiert\n"
    "      im Pufferformat der Windows Compression API. Ein vorhandenes PAKET bleibt,\n"
    "      wie es ist, außer mit --force.\n"
    "        --level N           Kompressionsstufe 1..1000 (Vorgabe 50)\n"
    "        --block-size GRÖSSE LZMS-Blockgröße 64K..64M (Vorgabe 8M)\n"
    "        --threads N         Threads zum Komprimieren (Vorgabe: einer je Kern, höchstens 8)\n"
    "        --store             jeden Block unkomprimiert ablegen (kein LZMS): ein echtes Paket,\n"
    "                            das die Compression API annimmt, schnell gemacht, aber so groß\n"
    "                            wie das Spiel; für schnelle Test-Releases\n"
    "        --force             ein vorhandenes PAKET ersetzen\n"
    "\n"
    "  release PAKET ORDNER --version N --name NAME [--date TEXT] [--note TEXT]...\n"
    "      Schreibt einen Release-Ordner für den Update-Server: das Paket in Teilen\n"
    "      teil_01.bin, teil_02.bin, ... in einem eigenen Ordner VERSION-PRÜFSUMME/, den\n"
    "      kein anderes Release benutzt, und daneben manifest.txt. ORDNER muss neu oder\n"
    "      leer sein. Hochladen: erst den Ordner der Teile, dann manifest.sig, zuletzt\n"
    "      manifest.txt; so ersetzt ein Upload nur diese beiden Dateien.\n"
    "        --version N         Versionsnummer, ab 1\n"
    "        --name NAME         Versionsname für die Spieler, 1..15 UTF-16-Einheiten\n"
    "        --date TEXT         Datum der Version (Vorgabe: heute als TT.MM.JJJJ)\n"
    "        --note TEXT         ein Hinweis im Update-Log; mehrfach angeben, höchstens 40\n"
    "        --part-size GRÖSSE  größter Teil, 1..30M (Vorgabe 30M = 31457280 Bytes)\n"
    "        --sign SCHLÜSSEL    signiert manifest.txt mit dem privaten Schlüssel aus\n"
    "                            SCHLÜSSEL (von keygen) und schreibt manifest.sig dazu;\n"
    "                            mehrfach angeben für eine Signatur je Schlüssel (beim\n"
    "                            Wechsel des Schlüssels: der alte und der neue)\n"
    "        --launcher DATEI    bietet den Launcher DATEI (Windows- oder Linux-Programm,\n"
    "                            höchstens 64 MiB) für seine Plattform an: er kommt in den\n"
    "                            Ordner der Teile, und Launcher älterer Version ersetzen sich\n"
    "                            durch ihn. Plattform und Version liest das Werkzeug aus der\n"
    "                            Datei. Braucht --sign, und DATEI muss einen der Schlüssel\n"
    "                            tragen, mit denen das Release signiert ist. Einmal je\n"
    "                            Plattform angeben\n"
    "        --delta-from ALT    auch einen Patch von ALT (einer älteren Spieldatei oder einem\n"
    "                            älteren Paket) auf die neue Spieldatei: seine Teile\n"
    "                            delta-<SHA-256>.bin kommen in den Ordner der Teile; ein\n"
    "                            Launcher mit genau dieser Spieldatei lädt nur sie. Mehrfach\n"
    "                            angeben für mehrere ältere Versionen. Ein Patch kommt in jeder\n"
    "                            Größe mit, wenn er kleiner als 0,8 × das Paket ist und in\n"
    "                            höchstens 99 Teile zu --part-size passt; sonst wird er\n"
    "                            weggelassen. Solange die Patches entstehen, liegen sie und die\n"
    "                            entpackte Spieldatei in namenlosen Dateien in TMPDIR (Vorgabe\n"
    "                            /tmp).\n"
    "        --delta-store       die Patches unkomprimiert ablegen, wie pack --store (für\n"
    "                            Tests); dann zählt nur, dass der Patch kleiner als das Paket ist\n"
    "        --json              das Ergebnis als ein JSON-Objekt\n"
    "\n"
    "  embed LAUNCHER PAKET AUSGABE\n"
    "      Schreibt AUSGABE: den Linux-Launcher mit angehängtem Paket, das er ohne\n"
    "      Server als Version 18 installiert. Ein Paket, das er schon trägt, wird ersetzt.\n"
    "      Eine vorhandene AUSGABE bleibt, wie sie ist, außer mit --force.\n"
    "      (Ein Windows-Launcher bekommt sein Paket beim Bauen:\n"
    "      cmake -DWENDLORF_EMBED_PACKAGE=PAKET.)\n"
    "        --force             eine vorhandene AUSGABE ersetzen\n"
    "\n"
    "  set-url PROGRAMM ADRESSE | set-url --check ADRESSE\n"
    "      Schreibt die Adresse des Update-Servers in einen gebauten Launcher (Linux oder\n"
    "      Windows): https://SERVER[/PFAD], höchstens 200 Bytes, ohne '/' am Ende, ohne\n"
    "      '?', '#', Benutzernamen und Passwort; http:// nur für 127.0.0.1. Eine leere\n"
    "      Adresse macht einen Launcher, der nie online geht. --check prüft nur.\n"
    "\n"
    "  keygen SCHLÜSSEL\n"
    "      Erzeugt ein Schlüsselpaar (ECDSA P-256). Der private Schlüssel kommt in die\n"
    "      neue Datei SCHLÜSSEL (nur für Sie lesbar; eine vorhandene Datei bleibt, wie sie\n"
    "      ist), der öffentliche wird als 128 Hex-Ziffern ausgegeben.\n"
    "\n"
    "  pubkey SCHLÜSSEL\n"
    "      Gibt den öffentlichen Schlüssel (128 Hex-Ziffern) zur Schlüsseldatei aus.\n"
    "\n"
    "  set-key PROGRAMM HEX | set-key PROGRAMM --none | set-key --check HEX\n"
    "      Schreibt den öffentlichen Schlüssel in einen gebauten Launcher (Linux oder\n"
    "      Windows). Ein solcher Launcher nimmt nur noch signierte Releases an und nie\n"
    "      eine ältere Version als die installierte. --none entfernt den Schlüssel,\n"
    "      --check prüft nur.\n"
    "\n"
    "  show PROGRAMM\n"
    "      Zeigt, was ein gebauter Launcher (Linux oder Windows) trägt: seine Version und\n"
    "      Plattform (Windows: auch die Dateiversion), die Adresse des Update-Servers, den\n"
    "      Schlüssel und das eingebaute Paket (Version, Größe, SHA-256).\n"
    "        --json              als ein JSON-Objekt\n"
    "\n"
    "  verify ORDNER [HEX] | verify https://SERVER[/PFAD] [HEX]\n"
    "      Prüft ein Release, wie der Launcher es nimmt: manifest.txt, jeden Teil (Größe,\n"
    "      SHA-256), das entpackte Paket, die Patches, die angebotenen Launcher (Datei,\n"
    "      Plattform, Version, ihr Schlüssel passt zu manifest.sig) und, mit HEX, die\n"
    "      Signatur. Ein ORDNER wird vor dem Hochladen gelesen; eine Adresse wird mit dem\n"
    "      HTTP-Code des Launchers und den Zertifikaten des Systems geladen (SSL_CERT_FILE\n"
    "      nennt stattdessen eine Datei mit den Zertifikaten, denen zu trauen ist).\n"
    "      Eine Zeile je Problem; Rückgabewert 0 in Ordnung, 1 Probleme.\n"
    "        --base ALT          prüft auch, dass ein Patch ALT (eine ältere Spieldatei oder\n"
    "                            ein älteres Paket) zur neuen Spieldatei macht; mehrfach möglich\n"
    "        --json              das Ergebnis als ein JSON-Objekt\n"
    "\n"
    "  help, --help   Zeigt diesen Text.\n"
    "\n"
    "GRÖSSE: Bytes, oder mit Einheit K, M, G (auch KiB, MiB, GiB: 1024, 1024², 1024³)\n"
    "oder kB, MB, GB (1000, 1000², 1000³), etwa 30M, 30MiB oder 64K.\n"
    "\n"
    "Keine Ausgabe eines Befehls ist eine seiner Eingaben. Auf einem Terminal zeigen\n"
    "pack, release und verify ihren Fortschritt auf der Fehlerausgabe.\n"
    "\n"
    "Signierte Releases: einmal 'keygen release.key' (die Datei sicher aufbewahren, sie\n"
    "verlässt nie Ihren Rechner), den ausgegebenen Schlüssel mit 'set-key' in den Launcher\n"
    "schreiben, dann jedes Release mit 'release ... --sign release.key' machen, mit\n"
    "'verify ORDNER HEX' prüfen und hochladen: die Teile, dann manifest.sig, zuletzt\n"
    "manifest.txt. Wer ein Release zurückziehen muss, veröffentlicht eine höhere Version.\n"
    "\n"
    "Rückgabewert: 0 erledigt, 1 fehlgeschlagen (eine Datei nicht lesbar, ungeeignet\n"
    "oder nicht geschrieben), 2 falsche Argumente.\n";

// Messages go to stderr, so that stdout carries only results and can be piped or captured.
void fail(const std::string& message) { std::fprintf(stderr, "wendlorf-publish: %s\n", message.c_str()); }

// Returns the exit code so that a command can report and leave in one statement, as in return
// failed(error).
int failed(const std::string& message) {
    fail(message);
    return kExitFailed;
}

// For wrong arguments only. It prints no JSON object, not even with --json: a command that stops
// here has not begun its work.
int usageError(const std::string& message) {
    fail(message);
    std::fprintf(stderr, "'wendlorf-publish --help' zeigt die Befehle und ihre Optionen.\n");
    return kExitUsage;
}

// Arguments of one command: positionals in order, options by name (repeatable ones keep
// every value). "--" ends the options.
struct Args {
    // The number of positionals is not checked while parsing; each command compares it with what
    // it needs and words its own message.
    std::vector<std::string> positional;
    // Keyed by the name with its dashes. A flag is stored with an empty string as its value, so
    // that it counts as present for last() and flag().
    std::map<std::string, std::vector<std::string>> options;
    // Set when --help or -h stands where an option may stand; main then prints the help text and
    // does not run the command.
    bool help = false;

    // The last value given, so that --level 10 --level 20 means 20; null when the option is
    // absent. The pointer leads into options and holds only while that entry stays unchanged.
    // Repeatable options such as --note are read from the map directly, to get all of their
    // values.
    const std::string* last(const std::string& name) const {
        auto it = options.find(name);
        return it == options.end() || it->second.empty() ? nullptr : &it->second.back();
    }
};

// Sorts argv from index first on into args. known names the options that take a value, flags those
// that take none; anything else beginning with a dash is refused with its name in error. Values
// are kept as text here, and the commands check them later with numberOption and sizeOption.
bool parseArgs(int argc, char** argv, int first, const std::vector<std::string>& known,
               const std::vector<std::string>& flags, Args& args, std::string& error) {
    bool optionsEnded = false;
    for (int i = first; i < argc; ++i) {
        const std::string a = argv[i];
        // Only the first "--" is swallowed; a second one is a positional like any other. This is
        // how a file whose name begins with a dash can be given: pack -- -a.exe b.
        if (!optionsEnded && a == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (a == "--help" || a == "-h")) {
            // Parsing goes on after this, so a later unknown option is still an error and wins
            // over the help text.
            args.help = true;
        } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
            // Flags are compared with the whole argument. --force=1 is therefore no flag; it falls
            // through to the options with values, where --force is not listed, and is refused as
            // unknown.
            bool isFlag = false;
            for (const auto& f : flags) isFlag = isFlag || f == a;
            if (isFlag) {
                args.options[a].push_back(std::string());
                continue;
            }
            std::string name = a, value;
            // The split is at the first equals sign, so --name=a=b gives the value a=b, and
            // --name= gives an empty value that still counts as given.
            const bool inlineValue = a.find('=') != std::string::npos;
            if (inlineValue) {
                name = a.substr(0, a.find('='));
                value = a.substr(a.find('=') + 1);
            }
            bool isKnown = false;
            for (const auto& k : known) isKnown = isKnown || k == name;
            if (!isKnown) {
                error = "unbekannte Option '" + name + "'";
                return false;
            }
            if (!inlineValue) {
                // An option at the very end of the command line has no next argument to take;
                // without this test the read below would go past the arguments.
                if (i + 1 >= argc) {
                    error = "Option '" + name + "' braucht einen Wert";
                    return false;
                }
                // The next argument is taken whatever it looks like, also when it begins with a
                // dash: --note -x stores -x, and --note --help stores --help and does not ask for
                // help.
                value = argv[++i];
            }
            args.options[name].push_back(value);
        } else {
            // A lone "-" and an empty argument end up here as well, since an option needs more
            // than one character. set-url depends on the empty one: it is the address of a
            // launcher that never goes online.
            args.positional.push_back(a);
        }
    }
    return true;
}

// A whole decimal number within [lo, hi], digits only.
bool parseNumber(const std::string& text, uint64_t lo, uint64_t hi, uint64_t& value) {
    // Nineteen digits are at most 9999999999999999999, which is below 2^64, so the loop below
    // cannot overflow and needs no test of its own. Leading zeros count towards the nineteen.
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // On false, value may already hold a number out of range or only the first digits of one, so a
    // caller must not use it then.
    return value >= lo && value <= hi;
}

// A size: digits and an optional unit. K, M, G and KiB, MiB, GiB count in powers of
// 1024 (30M is the largest part, 31457280 bytes), kB, KB, MB, GB in powers of 1000, and
// B or nothing in bytes.
bool parseSize(const std::string& text, uint64_t lo, uint64_t hi, uint64_t& value) {
    // When the text is digits only, the position is npos: substr then takes all of it as the
    // number and the unit is empty. Text without a leading digit, such as K or nothing at all,
    // leaves number empty, which parseNumber refuses.
    const size_t digits = text.find_first_not_of("0123456789");
    const std::string number = text.substr(0, digits);
    const std::string unit = digits == std::string::npos ? "" : text.substr(digits);
    // Units are matched exactly, upper and lower case included: 64K is 65536 and 64kB is 64000,
    // while 64k is refused. A space between number and unit is refused too.
    static const std::pair<const char*, uint64_t> kUnits[] = {
        {"", 1},        {"B", 1},         {"K", 1024},       {"KiB", 1024},
        {"M", 1048576}, {"MiB", 1048576}, {"G", 1073741824}, {"GiB", 1073741824},
        {"kB", 1000},   {"KB", 1000},     {"MB", 1000000},   {"GB", 1000000000},
    };
    uint64_t count = 0;
    if (!parseNumber(number, 0, UINT64_MAX, count)) return false;
    for (const auto& [name, factor] : kUnits) {
        if (unit != name) continue;
        // Dividing the limit avoids the multiplication that would wrap around. For G the highest
        // count let through is 17179869183; 17179869184G would be exactly 2^64 and come out as 0.
        if (count > UINT64_MAX / factor) return false;
        value = count * factor;
        return value >= lo && value <= hi;
    }
    // Reached only by a unit that is not in the table.
    return false;
}

// Leaves value alone when the option is absent.
bool numberOption(const Args& args, const std::string& name, uint64_t lo, uint64_t hi, uint64_t& value,
                  std::string& error) {
    // The caller puts its default into value before the call. An absent option and a good one both
    // return true; only a value that was given and does not fit returns false, with the range in
    // error. An option that must be there needs its own test with last(), as --version has in
    // runRelease.
    const std::string* text = args.last(name);
    if (!text || parseNumber(*text, lo, hi, value)) return true;
    error = "Option " + name + " nimmt eine ganze Zahl von " + std::to_string(lo) + " bis " + std::to_string(hi) +
            ", nicht '" + *text + "'";
    return false;
}

bool sizeOption(const Args& args, const std::string& name, uint64_t lo, uint64_t hi, uint64_t& value,
                std::string& error) {
    // The same contract as numberOption. The limits in the message are plain bytes, whatever unit
    // was typed: a --part-size of 31M is answered with 31457280 as the upper end.
    const std::string* text = args.last(name);
    if (!text || parseSize(*text, lo, hi, value)) return true;
    error = "Option " + name + " nimmt eine Größe von " + std::to_string(lo) + " bis " + std::to_string(hi) +
            " Bytes (auch mit Einheit wie 30M, 30MiB, 64K), nicht '" + *text + "'";
    return false;
}

// Works for flags because parseArgs stores an empty string for each one it meets, so last() has
// something to point to.
bool flag(const Args& args, const std::string& name) { return args.last(name) != nullptr; }

std::string today() {
    // The date is that of the local time zone, so two machines can fill in different days for the
    // same moment. Two digits, two digits and a four-digit year with their dots take ten
    // characters, and buf has room for sixteen.
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    localtime_r(&now, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%d.%m.%Y", &tm);
    return buf;
}

// An output must never be one of the inputs: writing it would destroy what it is made
// from. The same file also when reached through a link or another spelling.
bool outputIsInput(const std::string& output, const std::vector<std::string>& inputs, std::string& error) {
    // True is the bad case here, with error filled, unlike most helpers in this file. An output
    // that does not exist yet never matches, because sameFile is false when either name is
    // missing.
    for (const auto& input : inputs) {
        if (publish::sameFile(output, input)) {
            error = "Die Ausgabe '" + output + "' ist dieselbe Datei wie die Eingabe '" + input +
                    "'; sie würde dabei zerstört";
            return true;
        }
    }
    return false;
}

// pack and embed leave a file that is there alone unless told otherwise, and what is
// not a file (a link, a device, a FIFO) also then: before the work, not after it.
bool existingOutput(const Args& args, const std::string& output, std::string& error) {
    // True means stop, with the reason in error. This look only saves the work; a name taken
    // afterwards is caught by writeNewFile when it moves the file into place.
    if (!publish::nameTaken(output)) return false;
    // replaceable fills error itself when it says no, for instance for a link, so the negated
    // result and the message fit together.
    if (flag(args, "--force")) return !publish::replaceable(output, error);
    error = "Die Datei '" + output + "' gibt es schon; sie bleibt, wie sie ist ('--force' ersetzt sie).";
    return true;
}

// Must follow the same --force rule as existingOutput. Without the flag, writeNewFile leaves alone
// even a file that appeared under this name while the package was being compressed.
bool writeOutput(const Args& args, const std::string& path, const std::vector<uint8_t>& bytes, bool executable,
                 std::string& error) {
    return flag(args, "--force") ? publish::writeFileReplacing(path, bytes.data(), bytes.size(), executable, error)
                                 : publish::writeNewFile(path, bytes.data(), bytes.size(), executable, error);
}

std::string hexBytes(const uint8_t* bytes, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // High half first: the byte 0x3f gives 3 and then f. Two lowercase digits per byte keep
        // leading zeros, so a 32-byte digest always has 64 characters.
        s += kHex[bytes[i] >> 4];
        s += kHex[bytes[i] & 15];
    }
    return s;
}

// With --json a command that got as far as its work prints one object on stdout, also
// when it fails (ok false and its problems); the sentences go to stderr as always.
int jsonFailure(const std::string& message) {
    // The object has the form {"ok":false,"problems":["..."]}, with the same two members that a
    // successful --json run also prints. The message then goes to stderr too, and the exit code is
    // the one failed gives.
    std::printf("%s\n", publish::JsonObject().boolean("ok", false).texts("problems", {message}).str().c_str());
    return failed(message);
}

// Goes from cheap checks to costly work: arguments, then the output name, then reading,
// compressing, a trial unpacking and only at the end the write. A run that fails before the write
// has not touched PAKET.
int runPack(const Args& args) {
    if (args.positional.size() != 2) return usageError("pack braucht SPIEL.exe und PAKET");
    const std::string& exePath = args.positional[0];
    const std::string& packagePath = args.positional[1];
    std::string error;
    publish::PackOptions options;
    // v carries each option in turn, because the parsers deal in uint64_t while the fields are
    // narrower. It is loaded with the field's default first, so an absent option writes the same
    // value back; the range check comes before each cast.
    uint64_t v = options.level;
    if (!numberOption(args, "--level", 1, 1000, v, error)) return usageError(error);
    options.level = static_cast<unsigned>(v);
    v = options.blockSize;
    if (!sizeOption(args, "--block-size", publish::kMinBlockSize, publish::kMaxBlockSize, v, error))
        return usageError(error);
    options.blockSize = static_cast<size_t>(v);
    // Zero can only mean that --threads was not given, since the allowed range starts at 1. It is
    // passed on as it is, and the packer picks the number.
    v = 0;
    if (!numberOption(args, "--threads", 1, 256, v, error)) return usageError(error);
    options.threads = static_cast<unsigned>(v);
    // Goes to the packer with the other options; the trial unpacking below is done for stored
    // packages as well.
    options.store = flag(args, "--store");
    // This has to come before the look at --force: the game file is an ordinary file and would
    // pass as replaceable, and the package would then overwrite it. The same file given twice is
    // an argument error, code 2; an output that is already there is a failure, code 1.
    if (outputIsInput(packagePath, {exePath}, error)) return usageError(error);
    if (existingOutput(args, packagePath, error)) return failed(error);

    std::vector<uint8_t> exe;
    if (!publish::readWholeFile(exePath, kMaxUnpackedSize, exe, error)) return failed(error);
    // From here on the size is not zero, which the percentage in the closing line divides by.
    if (exe.empty()) return failed("Die Datei '" + exePath + "' ist leer.");

    publish::Progress& progress = publish::Progress::terminal();
    options.progress = &progress;
    // The clock covers makePackage alone. Reading the game before it and the trial unpacking after
    // it are left out of the seconds and the MB/s that are printed.
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> package;
    publish::PackStats stats;
    if (!publish::makePackage(exe.data(), exe.size(), options, package, error, &stats)) {
        // The progress display shares stderr with the messages, so it is ended before one is
        // written; the code below does the same after the trial unpacking.
        progress.finish();
        return failed(error);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    {
        // The launcher's own check, before anything is written.
        progress.show("Paket prüfen");
        // A second full copy of the game, held beside exe and package. The inner block ends its
        // life before the package is written.
        std::vector<uint8_t> check;
        const bool unpacks = static_cast<bool>(unpackPackage(package.data(), package.size(), check, ""));
        progress.finish();
        if (!unpacks) return failed("Interner Fehler: Das neue Paket lässt sich nicht entpacken.");
    }
    if (!writeOutput(args, packagePath, package, false, error)) return failed(error);
    // Stored blocks are counted in the total and named again on their own: with 10 compressed and
    // 2 stored the line says 12 Blöcke (2 unkomprimiert).
    const size_t blocks = stats.compressedBlocks + stats.storedBlocks;
    // MB here are 1000000 bytes of the unpacked game, not of the package. A measured time of zero
    // prints a speed of 0.0 and does not divide.
    std::printf("%s: %zu Bytes -> %zu Bytes (%.1f %%), %zu %s (%zu unkomprimiert), %.2f s, %.1f MB/s\n",
                packagePath.c_str(), exe.size(), package.size(), 100.0 * package.size() / exe.size(), blocks,
                blocks == 1 ? "Block" : "Blöcke", stats.storedBlocks, seconds,
                seconds > 0 ? exe.size() / seconds / 1e6 : 0.0);
    return 0;
}

// The patches of --delta-from, into info, their progress on a terminal. What became of
// each older file is a line on stdout, or with --json on stderr, where the sentences go.
// The new game file is unpacked once into a scratch file, whose pages the patches take as
// they go.
bool makePatchesFor(const Args& args, const publish::MappedFile& package, bool json, publish::ReleaseInfo& info,
                    std::string& error) {
    // Without --delta-from there is nothing to do, and that is success: info.patches stays as it
    // was and the package is not unpacked.
    const auto it = args.options.find("--delta-from");
    if (it == args.options.end() || it->second.empty()) return true;
    publish::Progress& progress = publish::Progress::terminal();
    publish::MappedFile game;
    {
        publish::ScratchFile file;
        // The whole game is in memory only inside this block. At its end the buffer is freed and
        // file goes out of scope, while game, the mapping made from it, keeps the scratch file
        // alive for the patches.
        GameBytes unpacked;
        progress.show("Paket entpacken");
        const bool ok = static_cast<bool>(unpackPackage(package.data(), package.size(), unpacked, ""));
        progress.finish();
        package.evictAll();
        // Tested only after the progress has ended and the package's pages have been given back,
        // so both happen on failure too.
        if (!ok) {
            error = "Das Paket ist beschädigt: Es entpackt sich nicht zu den Daten, die sein Kopf nennt.";
            return false;
        }
        // The empty folder stands for the system's folder for temporary files. The three steps
        // depend on each other in this order; the first one that fails stops the chain and leaves
        // its reason in error.
        if (!file.create({}, error) || !file.append(unpacked.data(), unpacked.size(), error) || !file.map(game, error))
            return false;
    }
    publish::DeltaOptions options;
    options.store = flag(args, "--delta-store");
    options.progress = &progress;
    // Ends the progress display before each line so that the two do not run into each other. With
    // --json the line must stay off stdout, which is to hold one object and nothing else. The
    // flush makes it appear at once even when the stream is a pipe and patches take long.
    const auto say = [&](const std::string& line) {
        progress.finish();
        std::fprintf(json ? stderr : stdout, "%s\n", line.c_str());
        std::fflush(json ? stderr : stdout);
    };
    const std::vector<std::filesystem::path> alternatives(it->second.begin(), it->second.end());
    // info.partSize must already hold the value of --part-size, since a patch is cut into parts by
    // it. package.size() is what a patch is measured against. The result lands in info.patches,
    // where makeRelease finds it.
    return publish::makeReleasePatches(game, package.size(), info.partSize, alternatives, options, info.patches, say,
                                       error);
}

// Collects everything in info and keys first and leaves the release folder to makeRelease, the one
// call that is given both. Before it come the values, the package's size, the keys, the launchers
// and the patches, in that order, so that a mistake in a cheap step is reported before a costly
// one starts.
int runRelease(const Args& args) {
    if (args.positional.size() != 2) return usageError("release braucht PAKET und ORDNER");
    const bool json = flag(args, "--json");
    std::string error;
    publish::ReleaseInfo info;
    uint64_t v = 0;
    // Asked for separately because numberOption takes an absent option for a good one; without
    // this line a release could go on with version 0.
    if (!args.last("--version")) return usageError("release braucht --version N");
    // The upper limit is what makes the cast to int32_t on the next line exact.
    if (!numberOption(args, "--version", 1, INT32_MAX, v, error)) return usageError(error);
    info.version = static_cast<int32_t>(v);
    if (!args.last("--name")) return usageError("release braucht --name NAME");
    info.name = *args.last("--name");
    info.date = args.last("--date") ? *args.last("--date") : today();
    // Here every value counts, in the order given, while --name and --date use only the last.
    if (auto it = args.options.find("--note"); it != args.options.end()) info.notes = it->second;
    // The default comes from ReleaseInfo, so it stays in place when --part-size is absent.
    v = info.partSize;
    if (!sizeOption(args, "--part-size", 1, kMaxPartSize, v, error)) return usageError(error);
    info.partSize = v;

    // Refuse what the launcher would before reading a large file.
    struct stat st {};
    const std::string& packagePath = args.positional[0];
    const std::string& outDir = args.positional[1];
    // stat follows a symbolic link and looks at what it names. A missing file or one that is not
    // regular is no error yet: the size of a bare header is used in its place, so that the other
    // values can still be judged, and opening the package further down reports the file.
    const bool haveSize = ::stat(packagePath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const std::string problem = publish::releaseProblem(info, haveSize ? static_cast<uint64_t>(st.st_size) : kPackageHeaderSize);
    if (!problem.empty()) {
        // The values given are at fault unless it is the package's size.
        const bool packageAtFault = publish::releaseProblem(info, kPackageHeaderSize).empty();
        // The same values were judged a second time with the smallest package. If they are still
        // refused, the arguments are wrong and the code is 2. If they now pass, only the size was
        // the trouble, which is a failure of the file: code 1, and an object with --json.
        if (!packageAtFault) return usageError(problem);
        return json ? jsonFailure(problem) : failed(problem);
    }
    // Hides the function of the same name for the rest of runRelease: this one returns the exit
    // code and adds the JSON object when it is asked for.
    auto fail = [&](const std::string& message) { return json ? jsonFailure(message) : failed(message); };

    // The keys first: a key file that cannot sign stops the release before anything is
    // written. Each --sign adds a signature (a key rotation signs with the old and the new).
    std::vector<publish::SigningKey> keys;
    std::vector<std::string> keyPaths;
    if (auto it = args.options.find("--sign"); it != args.options.end()) keyPaths = it->second;
    for (const std::string& path : keyPaths) {
        // The key is loaded in its place at the end of the vector, so keys.back() is the new one
        // in the comparison that follows.
        if (!keys.emplace_back().load(path, error)) return fail(error);
        // Runs over the keys before the new one: with three loaded, k is 0 and 1. Written as k + 1
        // < size, so there is no subtraction that could wrap. Public keys are compared, not paths,
        // so a copy of a key file under another name is found as well.
        for (size_t k = 0; k + 1 < keys.size(); ++k)
            if (keys[k].publicKey() == keys.back().publicKey())
                return usageError("Der Schlüssel aus '" + path + "' ist schon mit --sign angegeben.");
    }
    // The launchers next, the same way: their platform and version from the files.
    if (auto it = args.options.find("--launcher"); it != args.options.end()) {
        for (const std::string& path : it->second) {
            std::vector<uint8_t> bytes;
            // The limit is the one for launcher files, far below the 4 GiB the commands on built
            // programs allow.
            if (!publish::readWholeFile(path, kMaxLauncherFileSize, bytes, error)) return fail(error);
            publish::ReleaseLauncher launcher;
            // The bytes are moved in, not copied, and must not be used afterwards. The returned
            // text is the reason the file is unfit; empty means that launcher has been filled in.
            if (const std::string unfit = publish::readReleaseLauncher(path, std::move(bytes), launcher);
                !unfit.empty())
                return fail(unfit);
            info.launchers.push_back(std::move(launcher));
        }
    }
    // Needs the complete lists of launchers and keys, because a launcher must carry one of the
    // keys the release is signed with. That is why it stands after both loops and not inside one.
    if (const std::string unfit = publish::launcherProblem(info, keys); !unfit.empty()) return fail(unfit);

    // Mapped, not read, so a large package need not be in memory as a whole. It stays mapped to
    // the end of the function, since its size is asked for again in the JSON output.
    publish::MappedFile package;
    if (!package.open(packagePath, kMaxPackageFile, error)) return fail(error);
    // Has to run before makeRelease, which takes the patches out of info.
    if (!makePatchesFor(args, package, json, info, error)) return fail(error);
    publish::ReleaseResult made;
    if (!publish::makeRelease({package.data(), package.size()}, outDir, info, error, keys, &made,
                              &publish::Progress::terminal()))
        return fail(error);
    const size_t parts = made.parts.size();
    const std::string folder = (std::filesystem::path(outDir) / made.partsFolder).string();
    // path is the name within the release folder and file the same with outDir in front, ready to
    // open. Used for the package's parts and for those of each patch, so both lists look alike.
    const auto partObjects = [&](const std::vector<publish::ReleasePart>& list) {
        std::vector<publish::JsonObject> objects;
        for (const auto& p : list)
            objects.push_back(publish::JsonObject()
                                  .text("path", p.path)
                                  .text("file", (std::filesystem::path(outDir) / p.path).string())
                                  .number("size", p.size)
                                  .text("sha256", p.sha256));
        return objects;
    };
    if (json) {
        std::vector<publish::JsonObject> patches;
        for (const auto& p : made.patches)
            patches.push_back(publish::JsonObject()
                                  .text("from", p.from)
                                  .text("base", p.base)
                                  .number("size", p.size)
                                  .objects("parts", partObjects(p.parts)));
        // Size and digest of the manifest are computed from the text makeRelease handed back; the
        // file is not read again.
        const std::string& text = made.manifest;
        publish::JsonObject out;
        // The cast of the version picks one of the two number overloads. An int32_t converts to
        // int64_t and uint64_t equally well, and the call would be ambiguous without it.
        out.boolean("ok", true)
            .text("folder", outDir)
            .number("version", static_cast<int64_t>(info.version))
            .text("name", info.name)
            .text("date", info.date)
            .object("package", publish::JsonObject()
                                   .text("file", packagePath)
                                   .number("size", static_cast<uint64_t>(package.size()))
                                   .text("sha256", made.packageSha256))
            .text("game_sha256", made.gameSha256)
            .text("parts_folder", folder)
            .objects("parts", partObjects(made.parts))
            .objects("patches", patches)
            .object("manifest",
                    publish::JsonObject()
                        .text("file", (std::filesystem::path(outDir) / "manifest.txt").string())
                        .number("size", static_cast<uint64_t>(text.size()))
                        .text("sha256", sha256Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
        std::vector<publish::JsonObject> launchers;
        for (const auto& l : made.launchers)
            launchers.push_back(publish::JsonObject()
                                    .text("from", l.from)
                                    .text("platform", l.platform)
                                    .text("version", l.version)
                                    .text("path", l.file.path)
                                    .text("file", (std::filesystem::path(outDir) / l.file.path).string())
                                    .number("size", l.file.size)
                                    .text("sha256", l.file.sha256));
        out.objects("launchers", launchers);
        if (!keys.empty()) {
            // The keys appear in the order of the --sign options. "key" holds the first one and
            // "keys" all of them, so a reader that expects a single key still finds one after a
            // key change.
            std::vector<std::string> keyTexts;
            for (const auto& k : keys) keyTexts.push_back(publish::keyHex(k.publicKey()));
            out.object("signature", publish::JsonObject()
                                        .text("file", (std::filesystem::path(outDir) / "manifest.sig").string())
                                        .text("key", keyTexts.front())
                                        .texts("keys", keyTexts));
        } else {
            // Written as null and not left out, so that the object has the same members for signed
            // and unsigned releases.
            out.null("signature");
        }
        // The empty list keeps the member that a failure fills, so a reader can look at problems
        // in either case.
        out.texts("problems", {});
        std::printf("%s\n", out.str().c_str());
        return 0;
    }
    std::string signedWith;
    // Builds the end of the sentence: with two keys it reads " und manifest.sig (Schlüssel A, B)",
    // with none it stays empty. The closing bracket is added after the loop, and only if one was
    // opened.
    for (size_t k = 0; k < keys.size(); ++k)
        signedWith += (k == 0 ? " und manifest.sig (Schlüssel " : ", ") + publish::keyHex(keys[k].publicKey());
    if (!keys.empty()) signedWith += ")";
    std::string launchers;
    for (const auto& l : made.launchers) launchers += ", Launcher " + l.platform + " " + l.version;
    // Empty without patches, so the sentence has no gap; otherwise ", 1 Patch" or ", 2 Patches".
    // The comma belongs to the piece, as it does for the launchers above.
    const std::string patches = made.patches.empty() ? ""
                                                     : ", " + std::to_string(made.patches.size()) +
                                                           (made.patches.size() == 1 ? " Patch" : " Patches");
    std::printf("%s: Version %d \"%s\", %zu %s%s%s in %s/ und manifest.txt%s\n", outDir.c_str(), info.version,
                info.name.c_str(), parts, parts == 1 ? "Teil" : "Teile", patches.c_str(), launchers.c_str(),
                made.partsFolder.c_str(), signedWith.c_str());
    return 0;
}

// Neither input is changed: the launcher is read, the package is joined to it in memory, and the
// result goes to a third file.
int runEmbed(const Args& args) {
    if (args.positional.size() != 3) return usageError("embed braucht LAUNCHER, PAKET und AUSGABE");
    const std::string& output = args.positional[2];
    std::string error;
    // Compared with both inputs, and before --force is looked at, for the same reason as in
    // runPack.
    if (outputIsInput(output, {args.positional[0], args.positional[1]}, error)) return usageError(error);
    if (existingOutput(args, output, error)) return failed(error);
    std::vector<uint8_t> program, package, out;
    if (!publish::readWholeFile(args.positional[0], kMaxProgramFile, program, error)) return failed(error);
    if (!publish::readWholeFile(args.positional[1], kMaxPackageFile, package, error)) return failed(error);
    // Set by embedPackage when the launcher already carried a package; only the closing sentence
    // uses it.
    bool replaced = false;
    if (!publish::embedPackage(program, package, out, error, &replaced)) return failed(error);
    // The one output written as executable, because it is a program; pack passes false.
    if (!writeOutput(args, output, out, true, error)) return failed(error);
    std::printf("%s: Launcher mit einem Paket von %zu Bytes%s\n", output.c_str(), package.size(),
                replaced ? " (ersetzt das bisherige)" : "");
    return 0;
}

int runSetUrl(const Args& args) {
    const bool check = flag(args, "--check");
    // With --check the address stands alone; otherwise the program comes before it.
    if (args.positional.size() != (check ? 1u : 2u))
        return usageError("set-url braucht PROGRAMM und ADRESSE oder --check ADRESSE");
    // The address is last in both forms, and the count checked above guarantees that there is a
    // last one.
    const std::string& address = args.positional.back();
    // Judged before the program is looked at, so a bad address is an argument error and the
    // launcher stays as it is.
    if (const std::string problem = updateAddressProblem(address); !problem.empty())
        return usageError("'" + address + "': " + problem);
    if (check) {
        std::printf("'%s': eine Adresse, die der Launcher nimmt\n", address.c_str());
        return 0;
    }
    const std::string& path = args.positional[0];
    std::string error, previous;
    std::vector<uint8_t> program;
    // Before reading: a FIFO would block the read.
    if (!publish::replaceable(path, error)) return failed(error);
    if (!publish::readWholeFile(path, kMaxProgramFile, program, error)) return failed(error);
    // The old address must be read first, since the patch overwrites it in the same buffer.
    // Everything up to here happens in memory; the file is rewritten only when both steps have
    // worked.
    if (!readUpdateUrl(program, previous, error) || !patchUpdateUrl(program, address, error))
        return failed(path + ": " + error);
    if (!publish::rewriteFile(path, program.data(), program.size(), error)) return failed(error);
    std::printf("%s: Server-Adresse '%s' (bisher '%s')\n", path.c_str(), address.c_str(), previous.c_str());
    return 0;
}

int runKeygen(const Args& args) {
    if (args.positional.size() != 1) return usageError("keygen braucht SCHLÜSSEL (die neue Datei)");
    publish::PublicKey key{};
    std::string error;
    // There is no --force for this command and no check here for an existing file: generateKey
    // gets just the name and reports why it could not make the key.
    if (!publish::generateKey(args.positional[0], key, error)) return failed(error);
    // Only the public half is shown; the private one is in its file and nowhere else.
    std::printf("%s\n", publish::keyHex(key).c_str());
    // This sentence goes to stderr so that stdout holds the 128 digits alone and can be captured
    // and given to set-key or verify.
    std::fprintf(stderr,
                 "wendlorf-publish: privater Schlüssel in '%s' (nur für Sie lesbar); der öffentliche steht oben.\n",
                 args.positional[0].c_str());
    return 0;
}

// Derives the public half again from the key file, for when the line keygen printed is no longer
// at hand. The file is only read.
int runPubkey(const Args& args) {
    if (args.positional.size() != 1) return usageError("pubkey braucht SCHLÜSSEL (eine Datei von keygen)");
    publish::SigningKey key;
    std::string error;
    if (!key.load(args.positional[0], error)) return failed(error);
    std::printf("%s\n", publish::keyHex(key.publicKey()).c_str());
    return 0;
}

// A public key from the command line: 128 hex digits of a point of the curve.
bool keyArgument(const std::string& text, publish::PublicKey& key, std::string& error) {
    // publicKeyProblem parses the digits into key and returns a message; this turns it into the
    // form the other helpers have, true for good and otherwise false with error filled.
    error = publish::publicKeyProblem(text, key);
    return error.empty();
}

int runSetKey(const Args& args) {
    const bool none = flag(args, "--none");
    const bool check = flag(args, "--check");
    if (none && check) return usageError("set-key braucht PROGRAMM und HEX, PROGRAMM --none oder --check HEX");
    // Both --none and --check leave one positional, the program or the digits; without them both
    // are needed.
    if (args.positional.size() != (none || check ? 1u : 2u))
        return usageError("set-key braucht PROGRAMM und HEX, PROGRAMM --none oder --check HEX");
    std::string error;
    publish::PublicKey key{};
    // Skipped with --none, where the last positional is the program's path and not a key. A bad
    // key is refused here before any file is opened.
    if (!none && !keyArgument(args.positional.back(), key, error)) return usageError(error);
    if (check) {
        std::printf("%s: ein öffentlicher P-256-Schlüssel\n", publish::keyHex(key).c_str());
        return 0;
    }
    const std::string& path = args.positional[0];
    std::vector<uint8_t> program;
    // Comes before the read for the reason given in runSetUrl. rewriteFile also refuses a link, so
    // one is turned away here before the work.
    if (!publish::replaceable(path, error)) return failed(error);
    if (!publish::readWholeFile(path, kMaxProgramFile, program, error)) return failed(error);
    std::array<uint8_t, 64> previous{};
    bool hadKey = false;
    // Reads the old key before the patch replaces it, as the closing line names it. A null pointer
    // asks patchUpdateKey to remove the key. If either step fails, the file on disk is unchanged.
    if (!readUpdateKey(program, previous, hadKey, error) ||
        !patchUpdateKey(program, none ? nullptr : key.data(), error))
        return failed(path + ": " + error);
    if (!publish::rewriteFile(path, program.data(), program.size(), error)) return failed(error);
    // previous means something only when hadKey is true; otherwise its zero bytes would be printed
    // as if they were a key.
    const std::string before = hadKey ? publish::keyHex(previous) : "keiner";
    if (none)
        std::printf("%s: kein Schlüssel, Releases ohne Signatur (bisher %s)\n", path.c_str(), before.c_str());
    else
        std::printf("%s: Schlüssel %s (bisher %s)\n", path.c_str(), publish::keyHex(key).c_str(), before.c_str());
    return 0;
}

// Only reads. It gathers every fact first and then prints them either as one object or as lines,
// so both forms come from the same values.
int runShow(const Args& args) {
    if (args.positional.size() != 1) return usageError("show braucht PROGRAMM");
    const bool json = flag(args, "--json");
    auto fail = [&](const std::string& message) { return json ? jsonFailure(message) : failed(message); };
    const std::string& path = args.positional[0];
    std::string error, address;
    std::vector<uint8_t> program;
    if (!publish::readWholeFile(path, kMaxProgramFile, program, error)) return fail(error);
    std::array<uint8_t, 64> key{};
    bool hasKey = false;
    publish::BuiltInPackage builtIn;
    // All three lookups must work, or nothing is shown. Carrying no key or no package is not a
    // failure; hasKey and builtIn.found say so.
    if (!readUpdateUrl(program, address, error) || !readUpdateKey(program, key, hasKey, error) ||
        !publish::findBuiltInPackage(program, builtIn, error))
        return fail(path + ": " + error);
    // The one distinction made here: what is not a Windows program is shown as a Linux one.
    const bool windows = publish::programKind(program) == publish::ProgramKind::Windows;

    PackageHeader header{};
    const uint8_t* packageBytes = program.data() + builtIn.offset;
    // A package can be there with a header that cannot be read. Its size and digest are then still
    // shown, and only the facts about the game inside are missing.
    const bool headerGood = builtIn.found && readPackageHeader(packageBytes, builtIn.size, header);
    const std::string packageDigest = builtIn.found ? sha256Hex(packageBytes, builtIn.size) : "";
    // The digest of the unpacked game is taken from the header as it stands; the package is not
    // unpacked to confirm it. The digest of the package one line up is computed from its bytes.
    const std::string gameDigest = headerGood ? hexBytes(header.digest, sizeof header.digest) : "";
    const std::string keyText = hasKey ? publish::keyHex(key) : "";
    // The launcher's own version, as a release line and a launcher replacing itself read
    // it, and on Windows the one its VERSIONINFO says.
    std::string version, fileVersion;
    const bool versioned = carriedLauncherVersion(program, version);
    // Asked only for Windows programs, so it stays false for a Linux launcher.
    const bool fileVersioned = windows && publish::windowsFileVersion(program, fileVersion);
    const std::string platformName = programPlatform(program);

    if (json) {
        publish::JsonObject out;
        // The address is a text even when the launcher has none: it is then the empty string,
        // while a missing version, platform, key or package is null.
        out.boolean("ok", true).text("file", path).text("kind", windows ? "windows" : "linux").text("address", address);
        if (versioned)
            out.text("version", version);
        else
            out.null("version");
        if (platformName.empty())
            out.null("platform");
        else
            out.text("platform", platformName);
        if (fileVersioned)
            out.text("file_version", fileVersion);
        else
            out.null("file_version");
        if (hasKey)
            out.text("key", keyText);
        else
            out.null("key");
        if (builtIn.found) {
            publish::JsonObject pkg;
            // The version of a built-in package is the fixed kBuiltInVersion; it is not read from
            // the program.
            pkg.number("version", static_cast<int64_t>(kBuiltInVersion))
                .number("size", static_cast<uint64_t>(builtIn.size))
                .text("sha256", packageDigest);
            if (headerGood)
                pkg.number("game_size", header.unpackedSize).text("game_sha256", gameDigest);
            else
                pkg.null("game_size").null("game_sha256");
            out.object("package", pkg);
        } else {
            out.null("package");
        }
        out.texts("problems", {});
        std::printf("%s\n", out.str().c_str());
        return 0;
    }
    std::printf("%s: %s-Launcher\n", path.c_str(), windows ? "Windows" : "Linux");
    // In the text form, platform and file version are shown only together with a launcher version.
    // The JSON object gives each of the three on its own.
    if (versioned)
        std::printf("  Version: %s (%s%s%s)\n", version.c_str(),
                    platformName.empty() ? "keine Plattform, die eine Launcher-Zeile nennt" : platformName.c_str(),
                    fileVersioned ? ", Dateiversion " : "", fileVersion.c_str());
    else
        std::printf("  Version: keine (der Launcher ersetzt sich nicht selbst und kein Release ersetzt ihn)\n");
    if (address.empty())
        std::printf("  Server-Adresse: keine (der Launcher geht nie online)\n");
    else
        std::printf("  Server-Adresse: %s\n", address.c_str());
    if (hasKey)
        std::printf("  Schlüssel: %s\n", keyText.c_str());
    else
        std::printf("  Schlüssel: keiner (der Launcher nimmt Releases ohne Signatur)\n");
    if (!builtIn.found) {
        std::printf("  Eingebautes Paket: keins\n");
    } else {
        std::printf("  Eingebautes Paket: Version %d, %zu Bytes, SHA-256 %s\n", kBuiltInVersion, builtIn.size,
                    packageDigest.c_str());
        if (headerGood)
            std::printf("  Spiel darin: %llu Bytes, SHA-256 %s\n", static_cast<unsigned long long>(header.unpackedSize),
                        gameDigest.c_str());
        else
            std::printf("  Spiel darin: kein gültiger Paketkopf (der Launcher lehnt das Paket ab)\n");
    }
    return 0;
}

// "scheme://...": an address (which the address rule then takes or refuses), not a folder.
bool isAddress(const std::string& text) {
    const size_t colon = text.find("://");
    if (colon == std::string::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i)
        if (!std::isalpha(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// Runs the check on a folder or a server and prints one report. Both ways fill the same
// VerifyReport, so everything after the check is shared and does not ask where the release came
// from.
int runVerify(const Args& args) {
    if (args.positional.empty() || args.positional.size() > 2)
        return usageError("verify braucht ORDNER oder ADRESSE und optional HEX");
    const bool json = flag(args, "--json");
    const std::string& target = args.positional[0];
    std::string error;
    publish::PublicKey key{};
    // Without HEX a null key is passed on, and the output says that the signature was not checked.
    const bool withKey = args.positional.size() == 2;
    if (withKey && !keyArgument(args.positional[1], key, error)) return usageError(error);
    // Stays empty without --base; the check is then given no older files to try the patches on.
    std::vector<std::filesystem::path> bases;
    if (auto it = args.options.find("--base"); it != args.options.end())
        bases.assign(it->second.begin(), it->second.end());
    publish::VerifyReport report;
    if (isAddress(target)) {
        if (const std::string problem = updateAddressProblem(target); !problem.empty())
            return usageError("'" + target + "': " + problem);
        // As OpenSSL's tools do: SSL_CERT_FILE names the certificates to trust instead of
        // the system's (a test server's, a company's own authority).
        if (const char* certificates = std::getenv("SSL_CERT_FILE"); certificates && *certificates)
            platform::trustOnlyCertificatesForTests(certificates);
        // The certificates must be chosen before this call, which connects to the server. An empty
        // SSL_CERT_FILE counts as not set, and for a folder the variable is not looked at.
        report = publish::verifyServer(target, withKey ? &key : nullptr, bases, &publish::Progress::terminal());
    } else {
        report = publish::verifyRelease(target, withKey ? &key : nullptr, bases, &publish::Progress::terminal());
    }
    // The list of problems alone decides the result: "ok", the exit code and the closing sentence
    // all follow from it.
    const bool good = report.problems.empty();
    if (json) {
        publish::JsonObject out;
        out.boolean("ok", good).text("source", target);
        // When the manifest could not be used, its version, name and sizes have no meaning, so the
        // whole member is null.
        if (report.manifestUsable)
            out.object("manifest", publish::JsonObject()
                                       .number("version", static_cast<int64_t>(report.version))
                                       .text("name", report.name)
                                       .number("size", report.totalSize)
                                       .text("sha256", report.manifestSha256)
                                       .text("game_sha256", report.gameSha256));
        else
            out.null("manifest");
        // Three states, so that a signature nobody asked about is not mistaken for a good or a bad
        // one. "game" below works the same way.
        out.text("signature", !report.signatureChecked ? "not checked" : report.signatureValid ? "valid" : "invalid");
        // Differs from the list in runRelease: each part has its own verdict, and there is no
        // local file name, since the release may be on a server.
        const auto partObjects = [](const std::vector<publish::VerifiedPart>& list) {
            std::vector<publish::JsonObject> objects;
            for (const auto& p : list)
                objects.push_back(publish::JsonObject()
                                      .text("path", p.path)
                                      .number("size", p.size)
                                      .text("sha256", p.sha256)
                                      .boolean("good", p.good));
            return objects;
        };
        out.objects("parts", partObjects(report.parts));
        out.text("game", !report.gameChecked ? "not checked" : report.gameGood ? "good" : "bad");
        std::vector<publish::JsonObject> patches, checkedBases;
        for (const auto& p : report.patches)
            patches.push_back(publish::JsonObject()
                                  .text("base", p.base)
                                  .number("size", p.size)
                                  .objects("parts", partObjects(p.parts))
                                  .boolean("good", p.good));
        out.objects("patches", patches);
        for (const auto& b : report.bases) {
            publish::JsonObject o;
            o.text("file", b.file);
            // An empty digest becomes null. patch_found and good are separate answers: whether the
            // release has a patch for this older file, and whether that patch worked out.
            if (b.sha256.empty())
                o.null("sha256");
            else
                o.text("sha256", b.sha256);
            checkedBases.push_back(o.boolean("patch_found", b.patchFound).boolean("good", b.good));
        }
        out.objects("bases", checkedBases);
        std::vector<publish::JsonObject> launchers;
        for (const auto& l : report.launchers)
            launchers.push_back(publish::JsonObject()
                                    .text("platform", l.platform)
                                    .text("version", l.version)
                                    .text("path", l.file.path)
                                    .number("size", l.file.size)
                                    .text("sha256", l.file.sha256)
                                    .boolean("good", l.good));
        out.objects("launchers", launchers);
        out.texts("problems", report.problems);
        std::printf("%s\n", out.str().c_str());
        // The exit code repeats "ok", so a script need not parse the object to learn the outcome.
        return good ? 0 : kExitFailed;
    }
    // Each problem is a line on stdout, as it is the result of the command and not an error of the
    // tool. The target in front tells releases apart when the output of several runs is collected.
    for (const auto& p : report.problems) std::printf("%s: %s\n", target.c_str(), p.c_str());
    if (!good) return kExitFailed;
    const std::string patches = report.patches.empty() ? ""
                                                       : ", " + std::to_string(report.patches.size()) +
                                                             (report.patches.size() == 1 ? " Patch" : " Patches");
    std::string launchers;
    for (const auto& l : report.launchers) launchers += ", Launcher " + l.platform + " " + l.version;
    // Reached only without problems. The words about the signature depend on withKey alone, so
    // they rely on the check listing a signature that does not fit among the problems.
    std::printf("%s: in Ordnung, Version %d \"%s\", %zu %s, %llu Bytes%s%s%s\n", target.c_str(), report.version,
                report.name.c_str(), report.parts.size(), report.parts.size() == 1 ? "Teil" : "Teile",
                static_cast<unsigned long long>(report.totalSize), patches.c_str(), launchers.c_str(),
                withKey ? ", Signatur gültig" : " (Signatur nicht geprüft)");
    return 0;
}

struct Command {
    // Compared with the first argument exactly; there are no abbreviations.
    const char* name;
    // Returns the exit code of the process. The number of positionals has not been checked when it
    // is called.
    int (*run)(const Args&);
    // Options that take a value, with their dashes, as parseArgs compares them.
    std::vector<std::string> options;
    std::vector<std::string> flags = {};  // options without a value
};

// An option works only if its row lists it, since parseArgs refuses the rest, and it must be in
// the right list. If --force stood among the options with values, pack --force a.exe b would take
// a.exe as its value and be left with one positional. help is not in the table because main
// answers it first.
const Command kCommands[] = {
    {"pack", runPack, {"--level", "--block-size", "--threads"}, {"--store", "--force"}},
    {"release",
     runRelease,
     {"--version", "--name", "--date", "--note", "--part-size", "--sign", "--delta-from", "--launcher"},
     {"--delta-store", "--json"}},
    {"embed", runEmbed, {}, {"--force"}},
    {"set-url", runSetUrl, {}, {"--check"}},
    {"keygen", runKeygen, {}},
    {"pubkey", runPubkey, {}},
    {"set-key", runSetKey, {}, {"--none", "--check"}},
    {"show", runShow, {}, {"--json"}},
    {"verify", runVerify, {"--base"}, {"--json"}},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usageError("kein Befehl angegeben");
    const std::string command = argv[1];
    // Help that was asked for is a result: it goes to stdout with code 0. A missing command is an
    // error with code 2.
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    for (const auto& c : kCommands) {
        if (command != c.name) continue;
        Args args;
        std::string error;
        // Parsing starts at 2, after the program's name and the command. Options before the
        // command are therefore not possible: the first argument is always taken as the command.
        if (!parseArgs(argc, argv, 2, c.options, c.flags, args, error)) return usageError(error);
        // Any command with --help prints the whole text, before its positionals are counted, so
        // pack --help works without files.
        if (args.help) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Whole programs and packages are read into memory, up to gigabytes, so running out is an
        // ordinary failure here: it gets a sentence and code 1 where an uncaught exception would
        // end the process. Other exceptions are not caught.
        try {
            return c.run(args);
        } catch (const std::bad_alloc&) {
            fail("Zu wenig Speicher.");
            return kExitFailed;
        }
    }
    // Only a name that matched no row gets here, because the loop returns from inside once one
    // does.
    return usageError("unbekannter Befehl '" + command + "'");
}
