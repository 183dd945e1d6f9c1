// wendlorf-publish: what a game's publisher needs to ship a release of the launcher's game.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "install/package.h"
#include "tools/publish/delta.h"
#include "tools/publish/embed.h"
#include "tools/publish/file_io.h"
#include "tools/publish/packer.h"
#include "tools/publish/release.h"
#include "tools/publish/signing.h"
#include "tools/publish/verify.h"
#include "tools/slot_patch.h"
#include "update/manifest.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Bounds on what is read into memory: a package is never larger than 99 full parts.
constexpr uint64_t kMaxPackageFile = kMaxManifestParts * kMaxPartSize;
constexpr uint64_t kMaxProgramFile = uint64_t{4} << 30;

const char kUsage[] =
    "Aufruf: wendlorf-publish BEFEHL ARGUMENTE...\n"
    "\n"
    "Befehle:\n"
    "  pack SPIEL.exe PAKET\n"
    "      Macht ein Spielpaket: den 48-Byte-Kopf und das Spielprogramm, LZMS-komprimiert\n"
    "      im Pufferformat der Windows Compression API.\n"
    "        --level N           Kompressionsstufe 1..1000 (Vorgabe 50)\n"
    "        --block-size BYTES  LZMS-Blockgröße 65536..67108864 (Vorgabe 8388608)\n"
    "        --threads N         Threads zum Komprimieren (Vorgabe: einer je Kern, höchstens 8)\n"
    "        --store             jeden Block unkomprimiert ablegen (kein LZMS): ein echtes Paket,\n"
    "                            das die Compression API annimmt, schnell gemacht, aber so groß\n"
    "                            wie das Spiel; für schnelle Test-Releases\n"
    "\n"
    "  release PAKET ORDNER --version N --name NAME [--date TEXT] [--note TEXT]...\n"
    "      Schreibt einen Release-Ordner für den Update-Server: das Paket in Teilen\n"
    "      teil_01.bin, teil_02.bin, ... und manifest.txt. ORDNER muss neu oder leer sein.\n"
    "        --version N         Versionsnummer, ab 1\n"
    "        --name NAME         Versionsname für die Spieler, 1..15 UTF-16-Einheiten\n"
    "        --date TEXT         Datum der Version (Vorgabe: heute als TT.MM.JJJJ)\n"
    "        --note TEXT         ein Hinweis im Update-Log; mehrfach angeben, höchstens 40\n"
    "        --part-size BYTES   größter Teil, 1..31457280 (Vorgabe 31457280)\n"
    "        --sign SCHLÜSSEL    signiert manifest.txt mit dem privaten Schlüssel aus\n"
    "                            SCHLÜSSEL (von keygen) und schreibt manifest.sig dazu\n"
    "        --delta-from ALT    auch einen Patch von ALT (einer älteren Spieldatei oder einem\n"
    "                            älteren Paket) auf die neue Spieldatei: seine Teile\n"
    "                            delta-<SHA-256>.bin kommen dazu; ein Launcher mit genau dieser\n"
    "                            Spieldatei lädt nur sie. Mehrfach angeben für mehrere ältere\n"
    "                            Versionen. Ein Patch, der nicht kleiner als 0,8 × das Paket ist,\n"
    "                            wird weggelassen.\n"
    "        --delta-store       die Patches unkomprimiert ablegen, wie pack --store (für\n"
    "                            Tests); dann zählt nur, dass der Patch kleiner als das Paket ist\n"
    "\n"
    "  embed LAUNCHER PAKET AUSGABE\n"
    "      Schreibt AUSGABE: den Linux-Launcher mit angehängtem Paket, das er ohne\n"
    "      Server als Version 18 installiert. Ein Paket, das er schon trägt, wird ersetzt.\n"
    "      (Ein Windows-Launcher bekommt sein Paket beim Bauen:\n"
    "      cmake -DWENDLORF_EMBED_PACKAGE=PAKET.)\n"
    "\n"
    "  set-url PROGRAMM ADRESSE\n"
    "      Schreibt die Adresse des Update-Servers (https://..., höchstens 200 Bytes) in\n"
    "      einen gebauten Launcher (Linux oder Windows). Eine leere Adresse macht einen\n"
    "      Launcher, der nie online geht.\n"
    "\n"
    "  keygen SCHLÜSSEL\n"
    "      Erzeugt ein Schlüsselpaar (ECDSA P-256). Der private Schlüssel kommt in die\n"
    "      neue Datei SCHLÜSSEL (nur für Sie lesbar; eine vorhandene Datei bleibt, wie sie\n"
    "      ist), der öffentliche wird als 128 Hex-Ziffern ausgegeben.\n"
    "\n"
    "  set-key PROGRAMM HEX | set-key PROGRAMM --none\n"
    "      Schreibt den öffentlichen Schlüssel in einen gebauten Launcher (Linux oder\n"
    "      Windows). Ein solcher Launcher nimmt nur noch signierte Releases an und nie\n"
    "      eine ältere Version als die installierte. --none entfernt den Schlüssel.\n"
    "\n"
    "  verify ORDNER [HEX] [--base ALT]...\n"
    "      Prüft einen Release-Ordner vor dem Hochladen, ohne Server: manifest.txt, jeden\n"
    "      Teil (Größe, SHA-256), das entpackte Paket, die Patches und, mit HEX, die Signatur.\n"
    "        --base ALT          prüft auch, dass ein Patch ALT (eine ältere Spieldatei oder\n"
    "                            ein älteres Paket) zur neuen Spieldatei macht; mehrfach möglich\n"
    "      Eine Zeile je Problem; Rückgabewert 0 in Ordnung, 1 Probleme.\n"
    "\n"
    "  help, --help   Zeigt diesen Text.\n"
    "\n"
    "Signierte Releases: einmal 'keygen release.key' (die Datei sicher aufbewahren, sie\n"
    "verlässt nie Ihren Rechner), den ausgegebenen Schlüssel mit 'set-key' in den Launcher\n"
    "schreiben, dann jedes Release mit 'release ... --sign release.key' machen, mit\n"
    "'verify ORDNER HEX' prüfen und den ganzen Ordner hochladen, manifest.sig zuletzt.\n"
    "Wer ein Release zurückziehen muss, veröffentlicht eine höhere Version.\n"
    "\n"
    "Rückgabewert: 0 erledigt, 1 fehlgeschlagen (eine Datei nicht lesbar, ungeeignet\n"
    "oder nicht geschrieben), 2 falsche Argumente.\n";

void fail(const std::string& message) { std::fprintf(stderr, "wendlorf-publish: %s\n", message.c_str()); }

int failed(const std::string& message) {
    fail(message);
    return kExitFailed;
}

int usageError(const std::string& message) {
    fail(message);
    std::fprintf(stderr, "'wendlorf-publish --help' zeigt die Befehle und ihre Optionen.\n");
    return kExitUsage;
}

// Arguments of one command: positionals in order, options by name (repeatable ones keep
// every value). "--" ends the options.
struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::vector<std::string>> options;
    bool help = false;

    const std::string* last(const std::string& name) const {
        auto it = options.find(name);
        return it == options.end() || it->second.empty() ? nullptr : &it->second.back();
    }
};

bool parseArgs(int argc, char** argv, int first, const std::vector<std::string>& known,
               const std::vector<std::string>& flags, Args& args, std::string& error) {
    bool optionsEnded = false;
    for (int i = first; i < argc; ++i) {
        const std::string a = argv[i];
        if (!optionsEnded && a == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (a == "--help" || a == "-h")) {
            args.help = true;
        } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
            bool isFlag = false;
            for (const auto& f : flags) isFlag = isFlag || f == a;
            if (isFlag) {
                args.options[a].push_back(std::string());
                continue;
            }
            std::string name = a, value;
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
                if (i + 1 >= argc) {
                    error = "Option '" + name + "' braucht einen Wert";
                    return false;
                }
                value = argv[++i];
            }
            args.options[name].push_back(value);
        } else {
            args.positional.push_back(a);
        }
    }
    return true;
}

// A whole decimal number within [lo, hi], digits only.
bool parseNumber(const std::string& text, uint64_t lo, uint64_t hi, uint64_t& value) {
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value >= lo && value <= hi;
}

// Leaves value alone when the option is absent.
bool numberOption(const Args& args, const std::string& name, uint64_t lo, uint64_t hi, uint64_t& value,
                  std::string& error) {
    const std::string* text = args.last(name);
    if (!text || parseNumber(*text, lo, hi, value)) return true;
    error = "Option " + name + " nimmt eine ganze Zahl von " + std::to_string(lo) + " bis " + std::to_string(hi) +
            ", nicht '" + *text + "'";
    return false;
}

std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    localtime_r(&now, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%d.%m.%Y", &tm);
    return buf;
}

int runPack(const Args& args) {
    if (args.positional.size() != 2) return usageError("pack braucht SPIEL.exe und PAKET");
    std::string error;
    publish::PackOptions options;
    uint64_t v = options.level;
    if (!numberOption(args, "--level", 1, 1000, v, error)) return usageError(error);
    options.level = static_cast<unsigned>(v);
    v = options.blockSize;
    if (!numberOption(args, "--block-size", publish::kMinBlockSize, publish::kMaxBlockSize, v, error)) return usageError(error);
    options.blockSize = static_cast<size_t>(v);
    v = 0;
    if (!numberOption(args, "--threads", 1, 256, v, error)) return usageError(error);
    options.threads = static_cast<unsigned>(v);
    options.store = args.last("--store") != nullptr;

    std::vector<uint8_t> exe;
    if (!publish::readWholeFile(args.positional[0], kMaxUnpackedSize, exe, error)) return failed(error);
    if (exe.empty()) return failed("Die Datei '" + args.positional[0] + "' ist leer.");

    const auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> package;
    publish::PackStats stats;
    if (!publish::makePackage(exe.data(), exe.size(), options, package, error, &stats))
        return failed(error);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    {
        // The launcher's own check, before anything is written.
        std::vector<uint8_t> check;
        if (!unpackPackage(package.data(), package.size(), check, ""))
            return failed("Interner Fehler: Das neue Paket lässt sich nicht entpacken.");
    }
    if (!publish::writeFileReplacing(args.positional[1], package.data(), package.size(), false, error))
        return failed(error);
    const size_t blocks = stats.compressedBlocks + stats.storedBlocks;
    std::printf("%s: %zu Bytes -> %zu Bytes (%.1f %%), %zu %s (%zu unkomprimiert), %.2f s, %.1f MB/s\n",
                args.positional[1].c_str(), exe.size(), package.size(), 100.0 * package.size() / exe.size(),
                blocks, blocks == 1 ? "Block" : "Blöcke", stats.storedBlocks, seconds,
                seconds > 0 ? exe.size() / seconds / 1e6 : 0.0);
    return 0;
}

// The patches of --delta-from, into info. Their progress goes to a terminal only.
bool makePatchesFor(const Args& args, const std::vector<uint8_t>& package, publish::ReleaseInfo& info,
                    std::string& error) {
    const auto it = args.options.find("--delta-from");
    if (it == args.options.end() || it->second.empty()) return true;
    std::vector<uint8_t> game;
    if (!unpackPackage(package.data(), package.size(), game, "")) {
        error = "Das Paket ist beschädigt: Es entpackt sich nicht zu den Daten, die sein Kopf nennt.";
        return false;
    }
    publish::DeltaOptions options;
    options.store = args.last("--delta-store") != nullptr;
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    if (terminal)
        options.progress = [](const char* step, double done) {
            std::fprintf(stderr, "\r\033[K  Patch: %s %3.0f %%", step, 100.0 * done);
            std::fflush(stderr);
        };
    const auto say = [terminal](const std::string& line) {
        if (terminal) std::fprintf(stderr, "\r\033[K");
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    const std::vector<std::filesystem::path> alternatives(it->second.begin(), it->second.end());
    return publish::makeReleasePatches(game, package.size(), alternatives, options, info.patches, say, error);
}

int runRelease(const Args& args) {
    if (args.positional.size() != 2) return usageError("release braucht PAKET und ORDNER");
    std::string error;
    publish::ReleaseInfo info;
    uint64_t v = 0;
    if (!args.last("--version")) return usageError("release braucht --version N");
    if (!numberOption(args, "--version", 1, INT32_MAX, v, error)) return usageError(error);
    info.version = static_cast<int32_t>(v);
    if (!args.last("--name")) return usageError("release braucht --name NAME");
    info.name = *args.last("--name");
    info.date = args.last("--date") ? *args.last("--date") : today();
    if (auto it = args.options.find("--note"); it != args.options.end()) info.notes = it->second;
    v = info.partSize;
    if (!numberOption(args, "--part-size", 1, kMaxPartSize, v, error)) return usageError(error);
    info.partSize = v;

    // Refuse what the launcher would before reading a large file.
    struct stat st {};
    const std::string& packagePath = args.positional[0];
    const bool haveSize = ::stat(packagePath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const std::string problem = publish::releaseProblem(info, haveSize ? static_cast<uint64_t>(st.st_size) : kPackageHeaderSize);
    if (!problem.empty()) {
        // The values given are at fault unless it is the package's size.
        const bool packageAtFault = publish::releaseProblem(info, kPackageHeaderSize).empty();
        return packageAtFault ? failed(problem) : usageError(problem);
    }

    // The key first: a key file that cannot sign stops the release before anything is written.
    publish::SigningKey key;
    const std::string* keyPath = args.last("--sign");
    if (keyPath && !key.load(*keyPath, error)) return failed(error);

    std::vector<uint8_t> package;
    if (!publish::readWholeFile(packagePath, kMaxPackageFile, package, error)) return failed(error);
    if (!makePatchesFor(args, package, info, error)) return failed(error);
    if (!publish::makeRelease(package, args.positional[1], info, error, keyPath ? &key : nullptr))
        return failed(error);
    const size_t parts = (package.size() - 1) / info.partSize + 1;
    const std::string signedWith = keyPath ? " und manifest.sig (Schlüssel " + publish::keyHex(key.publicKey()) + ")" : "";
    const std::string patches = info.patches.empty() ? ""
                                                     : ", " + std::to_string(info.patches.size()) +
                                                           (info.patches.size() == 1 ? " Patch" : " Patches");
    std::printf("%s: Version %d \"%s\", %zu %s%s und manifest.txt%s\n", args.positional[1].c_str(), info.version,
                info.name.c_str(), parts, parts == 1 ? "Teil" : "Teile", patches.c_str(), signedWith.c_str());
    return 0;
}

int runEmbed(const Args& args) {
    if (args.positional.size() != 3) return usageError("embed braucht LAUNCHER, PAKET und AUSGABE");
    std::string error;
    std::vector<uint8_t> program, package, out;
    if (!publish::readWholeFile(args.positional[0], kMaxProgramFile, program, error)) return failed(error);
    if (!publish::readWholeFile(args.positional[1], kMaxPackageFile, package, error)) return failed(error);
    bool replaced = false;
    if (!publish::embedPackage(program, package, out, error, &replaced)) return failed(error);
    if (!publish::writeFileReplacing(args.positional[2], out.data(), out.size(), true, error))
        return failed(error);
    std::printf("%s: Launcher mit einem Paket von %zu Bytes%s\n", args.positional[2].c_str(), package.size(),
                replaced ? " (ersetzt das bisherige)" : "");
    return 0;
}

int runSetUrl(const Args& args) {
    if (args.positional.size() != 2) return usageError("set-url braucht PROGRAMM und ADRESSE");
    const std::string& path = args.positional[0];
    std::string error, previous;
    std::vector<uint8_t> program;
    if (!publish::readWholeFile(path, kMaxProgramFile, program, error)) return failed(error);
    if (!readUpdateUrl(program, previous, error) || !patchUpdateUrl(program, args.positional[1], error))
        return failed(path + ": " + error);
    struct stat st {};
    const bool executable = ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0111) != 0;
    if (!publish::writeFileReplacing(path, program.data(), program.size(), executable, error)) return failed(error);
    std::printf("%s: Server-Adresse '%s' (bisher '%s')\n", path.c_str(), args.positional[1].c_str(),
                previous.c_str());
    return 0;
}

int runKeygen(const Args& args) {
    if (args.positional.size() != 1) return usageError("keygen braucht SCHLÜSSEL (die neue Datei)");
    publish::PublicKey key{};
    std::string error;
    if (!publish::generateKey(args.positional[0], key, error)) return failed(error);
    // Only the public half is shown; the private one is in its file and nowhere else.
    std::printf("%s\n", publish::keyHex(key).c_str());
    std::fprintf(stderr,
                 "wendlorf-publish: privater Schlüssel in '%s' (nur für Sie lesbar); der öffentliche steht oben.\n",
                 args.positional[0].c_str());
    return 0;
}

// A public key from the command line: 128 hex digits of a point of the curve.
bool keyArgument(const std::string& text, publish::PublicKey& key, std::string& error) {
    if (!publish::parseKeyHex(text, key)) {
        error = "Der Schlüssel muss aus 128 Hex-Ziffern bestehen (wie keygen ihn ausgibt).";
        return false;
    }
    if (!publish::validPublicKey(key)) {
        error = "Die 128 Hex-Ziffern sind kein öffentlicher P-256-Schlüssel.";
        return false;
    }
    return true;
}

int runSetKey(const Args& args) {
    const bool none = args.last("--none") != nullptr;
    if (args.positional.size() != (none ? 1u : 2u)) return usageError("set-key braucht PROGRAMM und HEX oder --none");
    std::string error;
    publish::PublicKey key{};
    if (!none && !keyArgument(args.positional[1], key, error)) return usageError(error);
    const std::string& path = args.positional[0];
    std::vector<uint8_t> program;
    if (!publish::readWholeFile(path, kMaxProgramFile, program, error)) return failed(error);
    std::array<uint8_t, 64> previous{};
    bool hadKey = false;
    if (!readUpdateKey(program, previous, hadKey, error) ||
        !patchUpdateKey(program, none ? nullptr : key.data(), error))
        return failed(path + ": " + error);
    struct stat st {};
    const bool executable = ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0111) != 0;
    if (!publish::writeFileReplacing(path, program.data(), program.size(), executable, error)) return failed(error);
    const std::string before = hadKey ? publish::keyHex(previous) : "keiner";
    if (none)
        std::printf("%s: kein Schlüssel, Releases ohne Signatur (bisher %s)\n", path.c_str(), before.c_str());
    else
        std::printf("%s: Schlüssel %s (bisher %s)\n", path.c_str(), publish::keyHex(key).c_str(), before.c_str());
    return 0;
}

int runVerify(const Args& args) {
    if (args.positional.empty() || args.positional.size() > 2) return usageError("verify braucht ORDNER und optional HEX");
    std::string error, summary;
    publish::PublicKey key{};
    const bool withKey = args.positional.size() == 2;
    if (withKey && !keyArgument(args.positional[1], key, error)) return usageError(error);
    std::vector<std::filesystem::path> bases;
    if (auto it = args.options.find("--base"); it != args.options.end())
        bases.assign(it->second.begin(), it->second.end());
    const std::vector<std::string> problems =
        publish::verifyRelease(args.positional[0], withKey ? &key : nullptr, summary, bases);
    for (const auto& p : problems) std::printf("%s: %s\n", args.positional[0].c_str(), p.c_str());
    if (!problems.empty()) return kExitFailed;
    std::printf("%s: in Ordnung, %s%s\n", args.positional[0].c_str(), summary.c_str(),
                withKey ? ", Signatur gültig" : " (Signatur nicht geprüft)");
    return 0;
}

struct Command {
    const char* name;
    int (*run)(const Args&);
    std::vector<std::string> options;
    std::vector<std::string> flags = {};  // options without a value
};

const Command kCommands[] = {
    {"pack", runPack, {"--level", "--block-size", "--threads"}, {"--store"}},
    {"release",
     runRelease,
     {"--version", "--name", "--date", "--note", "--part-size", "--sign", "--delta-from"},
     {"--delta-store"}},
    {"embed", runEmbed, {}},
    {"set-url", runSetUrl, {}},
    {"keygen", runKeygen, {}},
    {"set-key", runSetKey, {}, {"--none"}},
    {"verify", runVerify, {"--base"}},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usageError("kein Befehl angegeben");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    for (const auto& c : kCommands) {
        if (command != c.name) continue;
        Args args;
        std::string error;
        if (!parseArgs(argc, argv, 2, c.options, c.flags, args, error)) return usageError(error);
        if (args.help) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        try {
            return c.run(args);
        } catch (const std::bad_alloc&) {
            fail("Zu wenig Speicher.");
            return kExitFailed;
        }
    }
    return usageError("unbekannter Befehl '" + command + "'");
}
