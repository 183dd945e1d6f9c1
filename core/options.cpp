/*
 * Looks up options in the argument vector and turns the decimal text that some of them carry into
 * numbers. Nothing is stored between calls: every lookup scans the vector afresh, so the order of
 * the options on the command line does not matter. The help and version text rests on the same
 * lookup as the other options.
 */
#include "core/options.h"

#include <cstdlib>
#include <string>

// Compares whole arguments, case included, so a form such as "--noreg=1" does not count as
// --noreg.
bool hasOption(const std::vector<std::u16string>& args, const char16_t* name) {
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i] == name) return true;
    return false;
}

// The result points into args itself, so it stays valid only while that vector lives and is not
// changed.
const std::u16string* optionValue(const std::vector<std::u16string>& args, const char16_t* name) {
    // The bound keeps args[i + 1] inside the vector. It is written as a sum because size() - 1
    // would wrap around for an empty vector. With {program, --dir} the test is 2 < 2, so the loop
    // never runs.
    for (size_t i = 1; i + 1 < args.size(); ++i)
        if (args[i] == name) return &args[i + 1];
    return nullptr;
}

std::string commandLineInformation(const std::vector<std::u16string>& args) {
    if (hasOption(args, u"--help"))
        return "Aufruf:\n"
               "  wendlorf-launcher [--noreg] [--noselfupdate] [--url ADRESSE] [--dir ORDNER]\n"
               "  wendlorf-launcher --silent-install [--noreg] [--noselfupdate] [--url ADRESSE]\n"
               "                    [--dir ORDNER]\n"
               "  wendlorf-launcher --shot DATEI.png [--scale S] [--state ZUSTAND] [--prog P] [--hover]\n"
               "                    [--url ADRESSE] [--dir ORDNER]\n"
               "  wendlorf-launcher --help | --version\n"
               "\n"
               "Installiert, aktualisiert und startet den Stadtbus-Simulator Wendlorf-Simulator.\n"
               "Ohne Option öffnet sich das Fenster des Launchers.\n"
               "\n"
               "  --url ADRESSE      Adresse des Update-Servers statt der im Programm hinterlegten\n"
               "  --dir ORDNER       Installationsordner; sonst der zuletzt installierte (InstallDir),\n"
               "                     sonst Programs/Wendlorf-Simulator in den lokalen Anwendungsdaten\n"
               "  --noreg            keine gespeicherten Werte und keine Verknüpfungen schreiben\n"
               "                     oder löschen\n"
               "  --noselfupdate     den Launcher diesmal nicht durch eine neuere Version ersetzen\n"
               "  --silent-install   ohne Fenster installieren oder aktualisieren; Exit-Code 0 fertig,\n"
               "                     1 fehlgeschlagen (kein Paket, Ordner oder Datei nicht beschreibbar,\n"
               "                     Spiel läuft), 3 Download fehlgeschlagen, 4 Paket beschädigt\n"
               "  --shot DATEI.png   das Fenster als PNG-Bild speichern; Exit-Code 0 geschrieben,\n"
               "                     2 kein PNG-Kodierer, 3 Speichern fehlgeschlagen (auch bei einem\n"
               "                     --scale, der keine positive Zahl bis 8 ist)\n"
               "  --scale S          Maßstab des Bildes\n"
               "  --state ZUSTAND    download, installing, updating, update, done oder log\n"
               "  --prog P           Fortschritt dieser Zustände (Vorgabe 0.45)\n"
               "  --hover            den Hauptknopf wie unter dem Mauszeiger zeichnen\n"
               "  --help             diese Hilfe zeigen\n"
               "  --version          die Version des Launchers zeigen\n";
    if (hasOption(args, u"--version")) return std::string("wendlorf-launcher ") + launcherVersion() + "\n";
    // Empty tells the caller that neither option was given.
    return {};
}

// Copies the accepted characters into a narrow string and leaves conversion and rounding to
// strtod. For " 1.5x" the copy is "1.5"; the rest of the text is ignored.
double parseLeadingDouble(const std::u16string& text) {
    // The longest decimal number at the start (after white space, as strtod skips it):
    // [sign] digits [. digits] [e [sign] digits]. Hexadecimal, "inf" and "nan" are no
    // decimal numbers and read as 0.
    size_t i = 0;
    // Reading past the end yields a zero character, which is neither digit, sign nor white space,
    // so the scans below stop there without bounds checks of their own.
    auto at = [&](size_t k) -> char16_t { return k < text.size() ? text[k] : u'\0'; };
    auto digit = [&](size_t k) { return at(k) >= u'0' && at(k) <= u'9'; };
    while (at(i) == u' ' || (at(i) >= u'\t' && at(i) <= u'\r')) ++i;
    // Only ASCII characters pass the tests, so the casts to char lose nothing.
    std::string number;
    if (at(i) == u'+' || at(i) == u'-') number.push_back(static_cast<char>(text[i++]));
    // Counts digits on both sides of the point: ".5" and "5." are numbers, "-." is not.
    bool anyDigit = false;
    while (digit(i)) number.push_back(static_cast<char>(text[i++])), anyDigit = true;
    if (at(i) == u'.') {
        number.push_back('.');
        ++i;
        while (digit(i)) number.push_back(static_cast<char>(text[i++])), anyDigit = true;
    }
    if (!anyDigit) return 0.0;
    if (at(i) == u'e' || at(i) == u'E') {
        // k looks ahead without moving i, because the exponent counts only if a digit follows:
        // "2e+" reads as 2, "2e+3" as 2000.
        size_t k = i + 1;
        if (at(k) == u'+' || at(k) == u'-') ++k;
        if (digit(k)) {
            number.push_back('e');
            // Copies the sign, if there is one; for "2e3" k equals i + 1 and nothing is copied.
            for (size_t j = i + 1; j < k; ++j) number.push_back(static_cast<char>(text[j]));
            while (digit(k)) number.push_back(static_cast<char>(text[k++]));
        }
    }
    // Numbers are read in the "C" locale (the window mode keeps LC_NUMERIC at "C").
    return std::strtod(number.c_str(), nullptr);
}
