// Frame composition on real bitmaps: the background layer with and without the
// picture, the cached background of the window paint, and the PNG export.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#elif defined(WL_HAS_GTK)
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/linux/surface_testing.h"
#endif

#include "platform/resources.h"
#include "platform/text.h"
#include "render/frame.h"
#include "render_test_util.h"

using rendertest::Canvas;
using testutil::TempDir;

namespace {

// Checks what the frame code draws by reading pixels back. The tests share one global,
// launcherState: a test puts a picture or a scale in it, calls drawBackground, renderShot or
// paintFrame, and compares the pixels with fixed colours or with a second drawing made another
// way. drawBackground goes to a Canvas, renderShot to a PNG that is decoded again, paintFrame to a
// WindowTarget that stands for the window. paintFrame leaves its cache and back buffer in
// launcherState, so the teardown has to release them between tests.
class FrameTest : public testutil::StateTest {
protected:
    // The frame resources go first, while launcherState still holds them, then the base class does
    // its own teardown. Otherwise a background cached by one test could serve the next.
    void TearDown() override {
        releaseFrameResources();
        StateTest::TearDown();
    }
    // The picture from the resources folder, as the program carries it.
    static platform::ImageHandle picture() {
        // Read from the source tree, not through backgroundJpeg(), because the Windows test
        // program carries no picture of its own. decodeImage answers bytes it cannot decode with
        // null, so the callers assert before they draw.
        const std::string jpeg = testutil::readFile(std::filesystem::path(WL_SOURCE_DIR) / "resources" / "background.jpg");
        return platform::decodeImage(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size());
    }
};

TEST_F(FrameTest, LoadBackgroundImageTakesTheProgramsPicture) {
    loadBackgroundImage();
#ifdef _WIN32
    // A test program has no RCDATA 11: the picture stays missing, nothing else happens.
    EXPECT_EQ(launcherState.backgroundImage, nullptr);
#elif defined(WL_HAS_GTK)
    // The Linux programs link the picture in.
    ASSERT_NE(launcherState.backgroundImage, nullptr);
    const SizeI size = platform::imageSize(launcherState.backgroundImage.get());
    EXPECT_EQ(size.width, 1400);
    EXPECT_EQ(size.height, 1421);
#endif
    loadBackgroundImage();  // again: the old picture is replaced, not leaked or kept twice
    // One line for both platforms: a picture is there exactly when the program has JPEG bytes to
    // decode.
    EXPECT_EQ(launcherState.backgroundImage != nullptr, platform::backgroundJpeg().size > 0);
}

TEST_F(FrameTest, UndecodableBytesGiveNoPicture) {
    // The cases have 0, 20, 4 and 4096 bytes, so the length in the failure message tells which one
    // failed. The 4 is passed explicitly with the escaped bytes.
    const std::string cases[] = {"", "not a picture at all", std::string("\xFF\xD8\xFF\xE0", 4),
                                 std::string(4096, '\x7F')};
    for (const auto& bytes : cases)
        EXPECT_EQ(platform::decodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), nullptr)
            << bytes.size() << " bytes";
}

TEST_F(FrameTest, PictureLeftFollowsTheScale) {
    // The left edge is 470 times the scale with the fraction cut off: 470 * 1.25 = 587.5 gives
    // 587, not 588.
    const std::pair<float, int32_t> cases[] = {{1.0f, 470}, {1.5f, 705}, {2.0f, 940}, {1.25f, 587}};
    for (const auto& [scale, left] : cases) {
        launcherState.uiScale = scale;
        EXPECT_EQ(pictureLeft(), left) << scale;
    }
}

TEST_F(FrameTest, WithoutPictureTheAreaIsFlat) {
    // Sizes and probes here are device pixels: 1680 x 990 is 1120 x 660 at 1.5, and the picture
    // area begins at 470 * 1.5 = 705. Columns 703 and 707 lie two pixels to either side of that
    // edge.
    launcherState.uiScale = 1.5f;
    Canvas canvas(1680, 990, 1);
    drawBackground(canvas.surface(), 1680, 990);
    canvas.finish();
    const uint32_t flat = 0xFFD6C8B6, panel = 0xFFF5F2EB;
    for (int y : {1, 400, 988}) {
        EXPECT_EQ(platform::imagePixel(canvas.image(), 10, y), panel) << y;
        EXPECT_EQ(platform::imagePixel(canvas.image(), 703, y), panel) << y;
        EXPECT_EQ(platform::imagePixel(canvas.image(), 707, y), flat) << y;
        EXPECT_EQ(platform::imagePixel(canvas.image(), 1678, y), flat) << y;  // no foot band
    }
}

TEST_F(FrameTest, PictureCoversTheAreaWithADarkerFoot) {
    launcherState.backgroundImage = picture();
    ASSERT_NE(launcherState.backgroundImage, nullptr);
    const SizeI size = platform::imageSize(launcherState.backgroundImage.get());
    EXPECT_EQ(size.width, 1400);
    EXPECT_EQ(size.height, 1421);

    Canvas plain(1120, 660);
    // The same interpolation is set on the bare canvas below, so a difference between the two
    // comes from what drawBackground adds and not from the scaling.
    platform::setInterpolationBicubic(plain.surface());
    drawBackground(plain.surface(), 1120, 660);
    plain.finish();
    // Two pixels left of the area's edge at 470, the panel colour must be untouched by the
    // picture.
    EXPECT_EQ(platform::imagePixel(plain.image(), 468, 300), 0xFFF5F2EBu);
    // Covered edge to edge, top to bottom: no flat colour, no letterbox.
    for (auto [x, y] : {std::pair{471, 1}, {1118, 1}, {471, 658}, {1118, 658}, {800, 330}}) {
        // The probes sit one pixel inside the corners of the area, where a picture fitted too
        // small would let the flat colour or the panel show, plus one in the middle.
        const uint32_t p = platform::imagePixel(plain.image(), x, y);
        EXPECT_EQ(p >> 24, 0xFFu);
        EXPECT_NE(p, 0xFFD6C8B6u);
        EXPECT_NE(p, 0xFFF5F2EBu);
    }
    // The band darkens towards the foot: compare with the same picture drawn without it.
    Canvas bare(1120, 660);
    platform::setInterpolationBicubic(bare.surface());
    // The picture is scaled to the full height and centred in the 650 px area. Its width becomes
    // 1400 * 660 / 1421 = 650.25, so it starts at about 469.88 and overhangs by an eighth of a
    // pixel on each side.
    platform::drawImage(bare.surface(), launcherState.backgroundImage.get(), 0, 0, 1400, 1421,
                        {470 + (650 - 1400 * 660.0f / 1421) / 2, 0, 1400 * 660.0f / 1421, 660});
    bare.finish();
    // The plain sum of the three channels, 0 to 765. No weighting is needed, since the same
    // picture is compared with itself.
    auto luma = [](uint32_t c) { return static_cast<int>(((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF)); };
    double above = 0, foot = 0;
    // x runs from 480 to 1100 in steps of 10, which makes the 63 samples that the sums are divided
    // by. The band starts at row 660 - 70 = 590: row 580 lies ten rows above it, row 655 five rows
    // from the bottom. Change the range and the divisor has to follow.
    for (int x = 480; x < 1110; x += 10) {
        above += luma(platform::imagePixel(plain.image(), x, 580)) - luma(platform::imagePixel(bare.image(), x, 580));
        foot += luma(platform::imagePixel(plain.image(), x, 655)) - luma(platform::imagePixel(bare.image(), x, 655));
    }
    EXPECT_NEAR(above / 63, 0, 6);  // above the 70 px band: untouched
    // Measured on the sum of three channels, -8 means a little under three levels per channel on
    // average.
    EXPECT_LT(foot / 63, -8);       // near the foot: darker
}

#ifdef WL_HAS_GTK
// Linux decodes a JPEG with libjpeg directly: the picture is gdk-pixbuf's, pixel for
// pixel, whole or cut short (gdk-pixbuf shows what arrived of a stream cut in the
// middle, and nothing of one cut in its header).
TEST_F(FrameTest, TheJpegDecodesAsGdkPixbufDecodesIt) {
    const std::string jpeg = testutil::readFile(std::filesystem::path(WL_SOURCE_DIR) / "resources" / "background.jpg");
    const auto* bytes = reinterpret_cast<const uint8_t*>(jpeg.data());
    // Opaque ARGB of every pixel, or nothing when gdk-pixbuf gives no picture.
    auto pixbufPixels = [&](size_t n) {
        std::vector<uint32_t> out;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        // The n bytes go in as one write. The close below stands first in its condition so that it
        // runs even after a failed write: gdk-pixbuf wants a loader closed before its last
        // reference goes.
        const bool written = gdk_pixbuf_loader_write(loader, bytes, n, nullptr);
        // The pixbuf belongs to the loader, no reference is taken here. Its pixels must therefore
        // be copied into out before g_object_unref.
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_close(loader, nullptr) && written ? gdk_pixbuf_loader_get_pixbuf(loader)
                                                                               : nullptr;
        if (pixbuf) {
            const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
            const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
            const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Rows are stride bytes apart, which can be more than w * channels because of
                    // padding, so the address is worked out per pixel and not by running on.
                    const guchar* p = pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * channels;
                    // Put together as 0xAARRGGBB with full alpha, the form imagePixel is compared
                    // in below.
                    out.push_back(0xFF000000u | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]);
                }
        }
        g_object_unref(loader);
        return out;
    };
    // The whole file, a stream cut in the middle, and 300 bytes that end within the header.
    for (size_t n : {jpeg.size(), jpeg.size() / 2, size_t{300}}) {
        SCOPED_TRACE(std::to_string(n) + " bytes of " + std::to_string(jpeg.size()));
        const std::vector<uint32_t> theirs = pixbufPixels(n);
        const platform::ImageHandle ours = platform::decodeImage(bytes, n);
        // Both decoders must agree on whether there is a picture at all. When neither gives one,
        // the size has passed and the loop goes on to the next.
        ASSERT_EQ(ours != nullptr, !theirs.empty());
        if (!ours) continue;
        const SizeI size = platform::imageSize(ours.get());
        ASSERT_EQ(static_cast<size_t>(size.width) * size.height, theirs.size());
        size_t differ = 0;
        // i is not reset per row: it walks theirs in the same row-by-row order in which
        // pixbufPixels filled it.
        for (int32_t y = 0, i = 0; y < size.height; ++y)
            for (int32_t x = 0; x < size.width; ++x, ++i)
                differ += platform::imagePixel(ours.get(), x, y) != theirs[static_cast<size_t>(i)];
        EXPECT_EQ(differ, 0u);
    }
}

// Linux scales the picture on several threads, each drawing some rows: the background
// must come out as one drawing makes it, pixel for pixel, at any size.
TEST_F(FrameTest, PictureScaledOnThreadsIsPixelForPixelOneDrawing) {
    launcherState.backgroundImage = picture();
    ASSERT_NE(launcherState.backgroundImage, nullptr);
    // Draws the background with a given number of threads and returns its pixels row by row. The
    // thread count is a setting outside the canvas, so it is set before drawing and put back to 0
    // at the end, or it would stay in force for later tests.
    auto draw = [](int32_t w, int32_t h, unsigned threads) {
        platform::setImageThreadsForTests(threads);
        Canvas c(w, h);
        platform::setInterpolationBicubic(c.surface());
        drawBackground(c.surface(), w, h);
        c.finish();
        std::vector<uint32_t> pixels;
        pixels.reserve(static_cast<size_t>(w) * h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) pixels.push_back(platform::imagePixel(c.image(), x, y));
        platform::setImageThreadsForTests(0);
        return pixels;
    };
    // At 1.25 there are 660 * 1.25 = 825 rows, at 2.25 there are 1485. These scales are exact in
    // binary, so the casts to whole pixels lose nothing.
    for (float scale : {1.0f, 1.25f, 2.0f, 2.25f}) {  // 1.25 and 2.25: an odd number of rows
        launcherState.uiScale = scale;
        const auto w = static_cast<int32_t>(scale * 1120), h = static_cast<int32_t>(scale * 660);
        const std::vector<uint32_t> one = draw(w, h, 1);
        for (unsigned threads : {3u, 8u}) {
            const std::vector<uint32_t> banded = draw(w, h, threads);
            size_t differ = 0;
            // Differences are counted and checked once: at 2.25 a frame has 2520 * 1485 pixels,
            // and a check per pixel could flood the log.
            for (size_t i = 0; i < one.size(); ++i) differ += one[i] != banded[i];
            EXPECT_EQ(differ, 0u) << "scale " << scale << ", " << threads << " threads";
        }
    }
}
#endif

// A scale and the pixel size the PNG must have at it: 1120 x 660 times the scale.
struct ShotCase {
    float scale;
    int32_t width, height;
};

TEST_F(FrameTest, RenderShotWritesAPngOfTheScaledLayout) {
    TempDir dir;
    const ShotCase cases[] = {{1.0f, 1120, 660}, {1.5f, 1680, 990}, {2.0f, 2240, 1320}, {0.5f, 560, 330}};
    // The accent probe below relies on the button's startup place. The rects are in logical units,
    // so one call before the loop serves the four scales.
    rendertest::setStartupRects();
    for (const auto& c : cases) {
        launcherState.uiScale = c.scale;
        // The same name each time, so renderShot must also replace the file of the case before.
        // The sizes differ from case to case, which would give a stale file away.
        const std::u16string path = dir.wide(u"shot.png");
        ASSERT_EQ(renderShot(path), 0) << c.scale;
        const std::string png = testutil::readFile(dir.path() / "shot.png");
        // A PNG starts with an eight-byte signature that has the letters "PNG" at offsets 1 to 3.
        // The length is asserted first because substr throws when the start lies past the end.
        ASSERT_GT(png.size(), 8u);
        EXPECT_EQ(png.substr(1, 3), "PNG");
        const platform::ImageHandle decoded =
            platform::decodeImage(reinterpret_cast<const uint8_t*>(png.data()), png.size());
        ASSERT_NE(decoded, nullptr);
        platform::Image* back = decoded.get();
        const SizeI size = platform::imageSize(back);
        EXPECT_EQ(size.width, c.width) << c.scale;
        EXPECT_EQ(size.height, c.height) << c.scale;
        // The left panel colour, and the primary button's accent under the scale.
        EXPECT_TRUE(rendertest::colorNear(platform::imagePixel(back, 5, 5), 0xFFF5F2EB, 2))
            << rendertest::hex(platform::imagePixel(back, 5, 5)) << " at " << c.scale;
        // (56, 468) is a logical point on the button, at scale 0.5 the pixel (28, 234).
        EXPECT_TRUE(rendertest::colorNear(
            platform::imagePixel(back, static_cast<int>(56 * c.scale), static_cast<int>(468 * c.scale)), 0xFFC96442,
            3))
            << rendertest::hex(platform::imagePixel(back, static_cast<int>(56 * c.scale), static_cast<int>(468 * c.scale)));
    }
}

TEST_F(FrameTest, RenderShotFailuresAreThree) {
    TempDir dir;
    struct Case {
        const char* name;
        float scale;
        std::u16string path;
    };
    // Apart from the missing folder, each case has a scale that gives no usable bitmap. NaN
    // compares false with everything, so a check that only looks for too small or too large would
    // let it through. At 0.0001 the width would be 0.112 px, and at 1e9 it would overflow 32 bits.
    const Case cases[] = {
        {"missing folder", 1.0f, dir.wide(u"nicht-da") + platform::kPathSep + u"shot.png"},
        {"zero scale", 0.0f, dir.wide(u"zero.png")},
        {"negative scale", -1.0f, dir.wide(u"negative.png")},
        {"not a number", std::nanf(""), dir.wide(u"nan.png")},
        {"infinite", INFINITY, dir.wide(u"inf.png")},
        {"absurdly large", 1e9f, dir.wide(u"huge.png")},
        {"just beyond the limit", kMaxShotScale * 1.01f, dir.wide(u"big.png")},
        {"too small for a pixel", 0.0001f, dir.wide(u"tiny.png")},
    };
    for (const auto& c : cases) {
        launcherState.uiScale = c.scale;
        EXPECT_EQ(renderShot(c.path), 3) << c.name;
    }
    // A refused shot leaves nothing behind: no empty or partial file, and the missing folder is
    // not created either.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The window's paint surface: an image-backed cairo context on Linux, a memory DC
// holding a DIB on Windows.
class WindowTarget {
public:
    WindowTarget(int32_t w, int32_t h) {
#ifdef _WIN32
        dc_ = CreateCompatibleDC(nullptr);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = w;
        // With row 0 at the top, rgb() can index y * width_ + x with the same y as on Linux.
        info.bmiHeader.biHeight = -h;  // top-down
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        // bits_ points into memory that belongs to the bitmap, so it is valid until the bitmap is
        // deleted and is never freed by itself.
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
        // The bitmap selected before is kept because GDI does not delete a bitmap while it is
        // selected: the destructor first selects old_ back.
        old_ = SelectObject(dc_, bitmap_);
        width_ = w;
#elif defined(WL_HAS_GTK)
        // RGB24 pixels take 32 bits with the top byte unused, which is why the readers mask with
        // 0xFFFFFF.
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        cr_ = cairo_create(surface_);
#endif
    }
    ~WindowTarget() {
#ifdef _WIN32
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
#elif defined(WL_HAS_GTK)
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
#endif
    }
    // The handle is lent for painting; the target still owns it and must outlive the call it is
    // passed to.
    platform::NativeHandle handle() const {
#ifdef _WIN32
        return dc_;
#elif defined(WL_HAS_GTK)
        return cr_;
#endif
    }
    uint32_t rgb(int32_t x, int32_t y) const {
#ifdef _WIN32
        // GDI may hold drawing calls back in a batch. They must be flushed before the DIB's memory
        // is read directly.
        GdiFlush();
        return static_cast<const uint32_t*>(bits_)[y * width_ + x] & 0xFFFFFF;
#elif defined(WL_HAS_GTK)
        cairo_surface_flush(surface_);
        const unsigned char* data = cairo_image_surface_get_data(surface_);
        // The stride is in bytes, so the offset is formed on the byte pointer before the cast to
        // 32-bit pixels.
        return *reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(surface_) + x * 4) &
               0xFFFFFF;
#endif
    }

    // Every pixel's RGB, row by row.
    std::vector<uint32_t> rgbAll(int32_t w, int32_t h) const {
        // w and h must be the size the target was made with: the Windows branch copies the pixels
        // as one run, which works because 32-bit rows have no padding.
        std::vector<uint32_t> out(static_cast<size_t>(w) * h);
#ifdef _WIN32
        GdiFlush();
        const auto* bits = static_cast<const uint32_t*>(bits_);
        for (size_t i = 0; i < out.size(); ++i) out[i] = bits[i] & 0xFFFFFF;
#elif defined(WL_HAS_GTK)
        cairo_surface_flush(surface_);
        const unsigned char* data = cairo_image_surface_get_data(surface_);
        const int stride = cairo_image_surface_get_stride(surface_);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                out[static_cast<size_t>(y) * w + x] =
                    *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4) & 0xFFFFFF;
#endif
        return out;
    }

private:
#ifdef _WIN32
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    void* bits_ = nullptr;
    int32_t width_ = 0;
#elif defined(WL_HAS_GTK)
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
#endif
};

TEST_F(FrameTest, PaintRendersTheBackgroundOncePerSize) {
    rendertest::setStartupRects();
    WindowTarget small(1120, 660);
    paintFrame(small.handle(), 1120, 660);
    // These raw pointers are kept for comparison only. The same address after the second paint
    // shows that the object was kept.
    platform::CachedImage* firstCache = launcherState.backgroundCache.get();
    platform::NativeHandle firstBuffer = launcherState.backBufferDC.get();
    ASSERT_NE(firstCache, nullptr);
    ASSERT_NE(firstBuffer, nullptr);
    EXPECT_EQ(launcherState.backgroundCacheSize.width, 1120);
    EXPECT_EQ(launcherState.backBufferSize.height, 660);
    // The whole frame reached the window: panel, picture area, the primary button.
    EXPECT_EQ(small.rgb(5, 5), 0xF5F2EBu);
    EXPECT_EQ(small.rgb(800, 300), 0xD6C8B6u);
    EXPECT_TRUE(rendertest::colorNear(small.rgb(56, 468), 0xC96442, 3)) << rendertest::hex(small.rgb(56, 468));

    // A second paint at the same size keeps both; the hover shows in the new frame.
    launcherState.hitItems[PrimaryButton].hover = 1;
    paintFrame(small.handle(), 1120, 660);
    EXPECT_EQ(launcherState.backgroundCache.get(), firstCache);
    EXPECT_EQ(launcherState.backBufferDC.get(), firstBuffer);
    // Full hover mixes the accent 75 % towards the darker colour: red goes from 201 towards 176
    // and lands at about 182. A frame left over from before would still show 201, far outside the
    // tolerance of 3.
    EXPECT_TRUE(rendertest::colorNear(small.rgb(56, 468), lerpColor(0xFFC96442, 0xFFB05234, 0.75f) & 0xFFFFFF, 3));

    // Another size renders the background anew into a new back buffer.
    WindowTarget large(1400, 825);
    // The scale changes together with the size: 1120 x 660 at 1.25 is 1400 x 825.
    launcherState.uiScale = 1.25f;
    paintFrame(large.handle(), 1400, 825);
    EXPECT_EQ(launcherState.backgroundCacheSize.width, 1400);
    EXPECT_EQ(launcherState.backgroundCacheSize.height, 825);
    EXPECT_EQ(launcherState.backBufferSize.width, 1400);
    EXPECT_EQ(large.rgb(586, 300), 0xF5F2EBu);  // pictureLeft 587 at 1.25
    EXPECT_EQ(large.rgb(589, 300), 0xD6C8B6u);

    // TearDown calls this once more, so it also has to work when nothing is left to release.
    releaseFrameResources();
    EXPECT_EQ(launcherState.backgroundCache, nullptr);
    EXPECT_EQ(launcherState.backBufferDC, nullptr);
    EXPECT_EQ(launcherState.backBufferBitmap, nullptr);
    EXPECT_EQ(launcherState.backgroundImage, nullptr);
}

// A frame that keeps the body of the one before draws only the tail again: whatever
// changes from frame to frame, it must be pixel for pixel the frame a whole drawing makes.
TEST_F(FrameTest, AFrameThatKeepsTheBodyIsTheWholeFrame) {
    WL_REQUIRE_FONTS();
    rendertest::setStartupRects();
    LauncherState& st = launcherState;
    // The bytes are kept for the whole test because releaseFrameResources drops the picture after
    // each scale and it is decoded again from them.
    const std::string jpeg = testutil::readFile(std::filesystem::path(WL_SOURCE_DIR) / "resources" / "background.jpg");
    st.backgroundImage = platform::decodeImage(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size());
    st.installDir = u"/home/spieler/.local/share/Programs/Wendlorf-Simulator";
    st.connectionState = ConnectionState::Online;
    st.jobKind = JobKind::InstallOrUpdate;
    st.job.phase = JobPhase::Downloading;
    st.job.bytesTotal = 11100000;
    st.job.bytesDone = 1000000;
    st.busPosition = st.shownProgress = 0.1f;
    st.logOpen = true;
    st.logAnim = 1;
    // The changes add up: a step alters a few fields and inherits the rest from the steps before
    // it, so their order is part of the test.
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    // Several steps come in pairs that grow something and then shrink it, such as the two-line
    // text and the short one. The second of a pair shows up leftovers of the first in a kept body.
    const Step steps[] = {
        {"first frame", [] {}},
        {"the bus bounces", [&] { st.animClock += 0.015f; }},
        {"the download goes on", [&] {
             st.job.bytesDone = 5600000;
             st.busPosition = st.shownProgress = 0.42f;
             st.busWheelAngle += 0.7f;
         }},
        {"nothing changes", [] {}},
        {"a status line of two lines", [&] {
             st.jobKind = JobKind::None;
             st.resultBanner = ResultBanner::Error;
             st.statusText = u"Die Spieldaten in diesem Launcher sind beschädigt, und das Installieren "
                             u"ist darum nicht möglich – bitte den Launcher neu laden.";
         }},
        {"a short one again", [&] { st.statusText = u"Fertig"; }},
        {"the success glow", [&] {
             st.resultBanner = ResultBanner::Success;
             st.successFlash = 0.8f;
             st.readyToPlay = true;
             st.busPosition = st.shownProgress = 1;
         }},
        {"the bus far off the track", [&] { st.busPosition = 2.5f; }},
        {"and back", [&] { st.busPosition = 0.3f; }},
        {"a hovered button", [&] { st.hitItems[PrimaryButton].hover = 0.6f; }},
        {"the log scrolled", [&] { st.logScroll = 40; }},
        {"the log fading out", [&] {
             // logAnim is set by hand: the test runs no animation, so half faded is simply 0.5.
             st.logOpen = false;
             st.logAnim = 0.5f;
         }},
        {"the log gone, the caption back", [&] { st.logAnim = 0; }},
        {"the bus bounces once more", [&] { st.animClock += 0.015f; }},
    };
#ifdef _WIN32
    const float scales[] = {1.0f};  // GDI+ under Wine takes its time
#else
    const float scales[] = {1.0f, 2.0f};
#endif
    for (float scale : scales) {
        st.uiScale = scale;
        const auto w = static_cast<int32_t>(1120 * scale), h = static_cast<int32_t>(660 * scale);
        WindowTarget window(w, h);
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(step.what) + " at scale " + std::to_string(scale));
            step.change();
            // Painted twice from the same state: first with the body kept where paintFrame can,
            // then with keeping switched off as the reference. The pixels are copied in between
            // because both paints go to the same window.
            paintFrame(window.handle(), w, h);
            const std::vector<uint32_t> kept = window.rgbAll(w, h);
            keepFrameBodiesForTests(false);
            paintFrame(window.handle(), w, h);
            // Switched on again before the next step, or that step would compare two whole
            // drawings and prove nothing.
            keepFrameBodiesForTests(true);
            const std::vector<uint32_t> whole = window.rgbAll(w, h);
            size_t differ = 0;
            for (size_t i = 0; i < kept.size(); ++i) differ += kept[i] != whole[i];
            EXPECT_EQ(differ, 0u);
        }
        // Cache and back buffer of this scale go, and the picture with them. It is decoded anew,
        // and the bus, log and hover go back to where the first steps expect them.
        releaseFrameResources();
        st.backgroundImage = platform::decodeImage(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size());
        st.busPosition = 0.1f;
        st.logOpen = true;
        st.logAnim = 1;
        st.logScroll = 0;
        st.hitItems[PrimaryButton].hover = 0;
    }
}

}  // namespace
