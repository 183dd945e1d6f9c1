#include <algorithm>
#include "render/main_screen.h"

#include <charconv>
#include <cmath>

#include "core/state.h"
#include "render/update_log_panel.h"
#include "render/controls.h"
#include "render/toolkit.h"

namespace {

std::u16string decimal(int64_t n) {
    const std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

// printf's "%.1f", independent of the C locale.
std::u16string fixed1(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    if (r.ec != std::errc()) return u"0.0";
    return std::u16string(buf, r.ptr);
}

// The texts are formatted into fixed buffers; keep the same bound.
std::u16string bounded(std::u16string s, size_t bufferChars) {
    if (s.size() > bufferChars - 1) s.resize(bufferChars - 1);
    return s;
}

bool busy() { return launcherState.jobKind != JobKind::None; }

// A job runs, or the game's start is being set up: the folder may not change meanwhile.
bool folderInUse() { return busy() || launcherState.gameSetUpRunning; }

// The left column ends at x 422; the picture begins at 470.
constexpr float kStatusX = 48;
constexpr float kStatusY = 564;
constexpr float kColumnRight = 422;
constexpr float kPercentGap = 12;

// The version line above the folder line: smallFont, and the same fitting a size or
// two smaller.
constexpr float kVersionY = 490;
constexpr float kVersionFontSize = 13;
constexpr float kVersionFloorSize = 11.5f;

// Drawn a little smaller by scaling the world around the text's origin, so that it is
// the same font and the measure matches what is drawn on either backend. fullSize is
// the font's own em size.
float measureScaledText(platform::Surface* s, const std::u16string& text, FontId font, float fullSize,
                        float emSize) {
    if (emSize == fullSize) return measureText(s, text, font);
    const float k = emSize / fullSize;
    const uint32_t saved = platform::saveState(s);
    platform::scaleWorld(s, k, k);
    const float w = measureText(s, text, font) * k;
    platform::restoreState(s, saved);
    return w;
}

void drawScaledText(platform::Surface* s, const std::u16string& text, FontId font, float fullSize, float emSize,
                    uint32_t color, float x, float y) {
    const float k = emSize / fullSize;
    const uint32_t saved = platform::saveState(s);
    platform::translateWorld(s, x, y);
    platform::scaleWorld(s, k, k);
    drawText(s, text, font, color, 0, 0);
    platform::restoreState(s, saved);
}

// The height of a line of font at emSize, as its two-line texts are set.
float scaledLineHeight(platform::Surface* s, FontId font, float fullSize, float emSize) {
    RectF box;
    const bool measured =
        platform::measureString(s, u"Hg", fontOf(font), {0, 0, 0, 0}, sharedTextFormat(), box) && box.height > 0;
    return (measured ? box.height : fullSize * 1.15f) * emSize / fullSize;
}

// Steps back over one character, keeping a surrogate pair together.
void dropLastChar(std::u16string& t) {
    if (t.empty()) return;
    const bool pair = t.size() >= 2 && (t.back() & 0xFC00) == 0xDC00 && (t[t.size() - 2] & 0xFC00) == 0xD800;
    t.resize(t.size() - (pair ? 2 : 1));
}

void drawInstallFolderLine(platform::Surface* s) {
    LauncherState& st = launcherState;
    const std::u16string shown =
        ellipsizePath(st.installDir, 304, [s](const std::u16string& t) { return measureText(s, t, smallFont); });
    drawText(s, shown, smallFont, st.palette.faint, 48, 512);

    const bool installed = st.installedVersion > 0;
    st.hitItems[ChangeFolderLink].enabled = !folderInUse();
    st.hitItems[OpenFolderLink].enabled = !folderInUse() && installed;
    st.hitItems[UninstallLink].enabled = !folderInUse() && installed;

    if (st.hitItems[ChangeFolderLink].enabled)
        drawLink(s, ChangeFolderLink, u"Ändern", 48 + measureText(s, shown, smallFont) + 12, 512, st.palette.accent);
    else
        st.hitItems[ChangeFolderLink].rect = {};
    if (st.hitItems[OpenFolderLink].enabled)
        drawLink(s, OpenFolderLink, u"Ordner öffnen", 48, 536, st.palette.accent);
    else
        st.hitItems[OpenFolderLink].rect = {};
    if (st.hitItems[UninstallLink].enabled)
        drawLink(s, UninstallLink, u"Deinstallieren", 48 + measureText(s, u"Ordner öffnen", smallFont) + 18, 536,
                 st.palette.muted);
    else
        st.hitItems[UninstallLink].rect = {};
}

}  // namespace

void drawVersionLine(platform::Surface* s) {
    const LauncherState& st = launcherState;
    const VersionLine line = versionLine();
    const float x = line.updateReady ? 62 : 48;
    const uint32_t color = line.updateReady ? st.palette.accentDark : st.palette.muted;
    // A long version name (15 capitals) would run into the picture: the line is fitted
    // to its column as the status line is.
    const StatusLayout layout =
        layoutFittedText(line.text, kColumnRight - x, kVersionFontSize, kVersionFloorSize,
                         [s](const std::u16string& t, float size) {
                             return measureScaledText(s, t, smallFont, kVersionFontSize, size);
                         });
    float y = kVersionY;
    const bool asBefore = layout.lines.size() == 1 && layout.emSize == kVersionFontSize;
    const float lineHeight = asBefore ? 0 : scaledLineHeight(s, smallFont, kVersionFontSize, layout.emSize);
    // Two lines stand where the one line stood, centred on it, clear of the buttons
    // above and the folder line below.
    if (layout.lines.size() > 1)
        y += (scaledLineHeight(s, smallFont, kVersionFontSize, kVersionFontSize) - 2 * lineHeight) / 2;
    if (line.updateReady)
        platform::fillEllipse(s, platform::Brush::solid(st.palette.accent), {48, y + 7, 7, 7});
    if (asBefore) {
        drawText(s, line.text, smallFont, color, x, y);
        return;
    }
    for (const auto& text : layout.lines) {
        drawScaledText(s, text, smallFont, kVersionFontSize, layout.emSize, color, x, y);
        y += lineHeight;
    }
}

PrimaryButtonLook primaryButtonLook() {
    const LauncherState& st = launcherState;
    if (st.jobKind == JobKind::Uninstall) return {u"Wird entfernt …", false};
    if (st.jobKind == JobKind::InstallOrUpdate)
        return {st.jobIsUpdate ? u"Wird aktualisiert …" : u"Wird installiert …", false};
    const int32_t I = st.installedVersion;
    if (I == 0) {
        if (availableVersion() > 0) return {u"Installieren", true};
        if (st.connectionState == ConnectionState::Connecting) return {u"Verbinden …", false};
        return {u"Erneut versuchen", true};
    }
    if (st.gameSetUpRunning) return {u"Spielen", false};  // the game is on its way
    return isUpToDate() ? PrimaryButtonLook{u"Spielen", true} : PrimaryButtonLook{u"Aktualisieren", true};
}

VersionLine versionLine() {
    const int32_t I = launcherState.installedVersion;
    const int32_t A = availableVersion();
    // The line is formatted C-style: a name holding a NUL ends there, the rest stays.
    std::u16string N = availableVersionLabel();
    N.resize(std::min(N.size(), N.find(u'\0')));
    VersionLine line;
    if (I == 0 && A == 0)
        line.text = u"Noch nicht installiert";
    else if (I == 0)
        line.text = u"Version " + N + u" · noch nicht installiert";
    else if (I >= 2 && I < A)
        line.text = u"Installiert: Version " + decimal(I) + u" · Update auf " + N + u" bereit";
    else if (I == 1 && A > 1)
        line.text = u"Ältere Version installiert · Update auf " + N + u" bereit";
    else if (A == 0)
        line.text = u"Version " + decimal(I) + u" · installiert";
    else if (I == A)
        line.text = u"Version " + N + u" · installiert und aktuell";
    else
        line.text = u"Version " + decimal(I) + u" · installiert";
    line.text = bounded(line.text, 160);
    line.updateReady = I >= 1 && I < A;
    return line;
}

StatusLine statusLine() {
    const LauncherState& st = launcherState;
    StatusLine line{st.statusText, st.palette.text};
    if (st.resultBanner == ResultBanner::Error) line.color = st.palette.error;
    if (st.resultBanner == ResultBanner::Success) line.color = st.palette.success;
    if (!busy()) return line;
    line.color = st.palette.text;
    if (st.jobKind == JobKind::Uninstall) {
        line.text = u"Spiel wird entfernt …";
    } else if (st.job.phase.load() == JobPhase::Downloading) {
        std::u16string t = bounded(u"Download … " + fixed1(static_cast<double>(st.job.bytesDone.load()) / 1048576) +
                                       u" von " + fixed1(static_cast<double>(st.job.bytesTotal.load()) / 1048576) +
                                       u" MB",
                                   96);
        for (auto& c : t)
            if (c == u'.') c = u',';
        line.text = t;
    } else if (st.shownProgress < 0.12f) {
        line.text = u"Spieldaten werden vorbereitet …";
    } else if (st.shownProgress < 0.88f) {
        line.text = st.jobIsUpdate ? u"Update wird installiert …" : u"Spiel wird installiert …";
    } else {
        line.text = u"Verknüpfungen werden angelegt …";
    }
    return line;
}

std::u16string ellipsizePath(const std::u16string& path, float maxWidth,
                             const std::function<float(const std::u16string&)>& measure) {
    if (!(measure(path) > maxWidth)) return path;
    std::u16string w = path;
    while (w.size() > 8 && measure(u"…" + w) > maxWidth) w.erase(0, 1);
    return u"…" + w;
}

StatusLayout layoutStatusText(const std::u16string& text, float maxWidth,
                              const std::function<float(const std::u16string&, float)>& measure) {
    return layoutFittedText(text, maxWidth, kStatusFontSize, kStatusFloorSize, measure);
}

StatusLayout layoutFittedText(const std::u16string& text, float maxWidth, float fullSize, float floorSize,
                              const std::function<float(const std::u16string&, float)>& measure) {
    StatusLayout layout;
    for (float size = fullSize; size >= floorSize; size -= 0.5f) {
        if (!(measure(text, size) > maxWidth)) {
            layout.emSize = size;
            layout.lines = {text};
            return layout;
        }
    }

    // Two lines at the floor size. Break at a space: after a dash when both halves fit
    // (the sentences read "what happened – what to do"), else as late as the first line
    // allows; a first word wider than the column breaks between characters.
    const float size = floorSize;
    layout.emSize = size;
    auto fits = [&](const std::u16string& t) { return !(measure(t, size) > maxWidth); };
    size_t late = std::u16string::npos, dash = std::u16string::npos;
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] != u' ' || text[i - 1] == u' ') continue;
        if (!fits(text.substr(0, i))) break;
        late = i;
        if (text[i - 1] == u'–' && fits(text.substr(i + 1))) dash = i;
    }
    std::u16string first, second;
    if (dash != std::u16string::npos || late != std::u16string::npos) {
        const size_t at = dash != std::u16string::npos ? dash : late;
        first = text.substr(0, at);
        second = text.substr(at + 1);
    } else {
        first = text;
        while (first.size() > 1 && !fits(first)) dropLastChar(first);
        second = text.substr(first.size());
    }
    while (!second.empty() && second.front() == u' ') second.erase(0, 1);
    // Only a text longer than any the launcher writes gets here: keep it in the column.
    if (!fits(second)) {
        while (!second.empty() && !fits(second + u"…")) dropLastChar(second);
        second += u"…";
    }
    layout.lines = {first, second};
    return layout;
}

void drawStatusLine(platform::Surface* s) {
    const LauncherState& st = launcherState;
    const StatusLine status = statusLine();
    const bool showPercent = busy() || st.readyToPlay;
    const std::u16string percent = showPercent ? percentText(st.shownProgress) : std::u16string();
    // The text keeps clear of the picture and of the percentage at the column's end.
    float maxWidth = kColumnRight - kStatusX;
    if (showPercent) maxWidth -= measureText(s, percent, statusFont) + kPercentGap;

    const StatusLayout layout = layoutStatusText(status.text, maxWidth, [s](const std::u16string& t, float size) {
        return measureScaledText(s, t, statusFont, kStatusFontSize, size);
    });
    if (layout.lines.size() == 1 && layout.emSize == kStatusFontSize) {
        drawText(s, status.text, statusFont, status.color, kStatusX, kStatusY);
    } else {
        const float lineHeight = scaledLineHeight(s, statusFont, kStatusFontSize, layout.emSize);
        float y = kStatusY;
        for (const auto& line : layout.lines) {
            drawScaledText(s, line, statusFont, kStatusFontSize, layout.emSize, status.color, kStatusX, y);
            y += lineHeight;
        }
    }

    if (showPercent) drawText(s, percent, statusFont, st.palette.muted, kColumnRight, kStatusY, TextAlign::Right);
}

std::u16string percentText(float shownProgress) {
    const float v = shownProgress * 100 + 0.5f;
    // Only a progress far outside 0..1 (a --prog of the user's choice) needs the bounds.
    int32_t n = 0;
    if (v >= 2147483520.0f)
        n = INT32_MAX;
    else if (v <= -2147483648.0f)
        n = INT32_MIN;
    else if (v == v)
        n = static_cast<int32_t>(v);
    return decimal(n) + u" %";
}

void drawMainScreen(platform::Surface* s) {
    drawMainScreenBody(s);
    drawMainScreenTail(s);
}

RectF mainScreenTailBounds() {
    const LauncherState& st = launcherState;
    // The status line keeps to the column (x 48 to 422, at most two lines from y 564),
    // the percentage ends at 422, the track with its stop sign and the success glow lie
    // between x 46 and 426 down to y 631; the bus, 0.6 of its 160 x 50 drawing, stands
    // on the track where it has got to. Each with a few pixels to spare for antialiasing
    // and glyphs that reach past their box.
    RectF r{36, 552, 400, 88};
    const float busX = kTrackRect.x + st.busPosition * kBusTravel;
    if (std::isfinite(busX)) {
        const float left = std::min(r.x, busX - 6), right = std::max(r.x + r.width, busX + 0.6f * 160 + 6);
        r.x = left;
        r.width = right - left;
    } else {
        r = {-1e6f, -1e6f, 2e6f, 2e6f};  // off every scale: anywhere
    }
    return r;
}

void drawMainScreenTail(platform::Surface* s) {
    drawStatusLine(s);
    drawProgressTrack(s);
}

void drawMainScreenBody(platform::Surface* s) {
    LauncherState& st = launcherState;
    const Palette& pal = st.palette;

    drawText(s, u"Wendlorf-Simulator", brandFont, pal.text, 48, 25);

    if (st.connectionState != ConnectionState::NotChecked) {
        const char16_t* text = st.connectionState == ConnectionState::Connecting ? u"Suche Updates …"
                               : st.connectionState == ConnectionState::Online   ? u"Online"
                                                                                 : u"Offline";
        drawText(s, text, smallFont, pal.muted, 422, 25, TextAlign::Right);
        const float w = measureText(s, text, smallFont);
        platform::fillEllipse(
            s, platform::Brush::solid(st.connectionState == ConnectionState::Online ? pal.success : pal.faint),
            {422 - w - 13, 31, 7, 7});
    }

    drawWindowButton(s, MinimizeButton);
    drawWindowButton(s, CloseButton);

    drawText(s, u"Wendlorf", titleFont, pal.ink, 45, 82);
    drawText(s, u"Simulator", titleFont, pal.ink, 45, 142);

    // The tagline wraps at word boundaries inside its box and is clipped to it.
    if (const platform::TextFormatHandle wrap = platform::cloneGenericTypographicFormat()) {
        platform::setStringFormatFlags(wrap.get(), 0);
        platform::drawString(s,
                             u"Ein Wendlorf im Stil des Vantor C2 – mit Innenraum, Cockpit und echter Fahrphysik, "
                             u"unterwegs durch Altstädte und Dörfer.",
                             fontOf(taglineFont), platform::Brush::solid(pal.text), {48, 230, 368, 80}, wrap.get());
    }

    static constexpr const char16_t* kFeatures[3][2] = {
        {u"Fahren", u"Lenkung, Federung, Bordsteine"},
        {u"Bus", u"Cockpit, Türen mit Hydraulik, Haltewunsch"},
        {u"Strecke", u"Städte, Dörfer, Ampeln, Verkehr"},
    };
    for (int i = 0; i < 3; ++i) {
        const float y = 318.0f + 30.0f * static_cast<float>(i);
        platform::fillRect(s, platform::Brush::solid(pal.line), {48, y, 374, 1});
        drawText(s, kFeatures[i][0], featureFont, pal.muted, 48, y + 7);
        drawText(s, kFeatures[i][1], featureFont, pal.text, 130, y + 7);
    }
    platform::fillRect(s, platform::Brush::solid(pal.line), {48, 408, 374, 1});

    const PrimaryButtonLook primary = primaryButtonLook();
    drawButton(s, PrimaryButton, primary.label, true, primary.enabled);
    drawButton(s, LogButton, st.logOpen ? u"Log schließen" : u"Update-Log", false, true);

    drawVersionLine(s);
    drawInstallFolderLine(s);

    if (st.installedVersion == 0 && !busy()) {
        st.hitItems[ShortcutCheckbox].enabled = true;
        drawCheckbox(s);
        drawText(s, u"Desktop-Verknüpfung anlegen", smallFont, pal.text, 75,
                 535 + platform::labelDrop(fontOf(smallFont)));
    } else {
        st.hitItems[ShortcutCheckbox].enabled = false;
    }

    drawUpdateLog(s);

    if (st.logAnim < 0.99f) {
        const uint32_t a = static_cast<uint32_t>(static_cast<int32_t>((1 - st.logAnim) * 235)) & 0xFF;
        const char16_t* caption = u"Linie 42 · Marktplatz, am frühen Abend";
        drawText(s, caption, captionFont, (a / 2) << 24, 495, 627);
        drawText(s, caption, captionFont, (a << 24) | 0x00FFFFFF, 494, 626);
    }
}
