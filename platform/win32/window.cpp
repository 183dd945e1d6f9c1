// The launcher window on user32: a borderless popup whose procedure hands every message
// of interest to the portable handlers of core/window.h.
#include <windows.h>
#include <windowsx.h>
#include <dwmapi.h>

#include "platform/win32/wide.h"
#include "platform/window.h"

namespace platform {

namespace {

using win32::W;

constexpr UINT_PTR kFrameTimerId = 1;

// Attribute ids newer than the SDK headers of the cross compiler.
constexpr DWORD kDwmUseImmersiveDarkMode = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE
constexpr DWORD kDwmWindowCornerPreference = 33;  // DWMWA_WINDOW_CORNER_PREFERENCE
constexpr DWORD kDwmBorderColor = 34;  // DWMWA_BORDER_COLOR
constexpr DWORD kDwmCornerRound = 2;  // DWMWCP_ROUND
constexpr DWORD kFrameBorderColour = 0x00C3CFD6;  // COLORREF: red 214, green 207, blue 195

// An exception must never unwind through user32's frames.
template <typename F>
void guarded(F&& f) {
    try {
        f();
    } catch (...) {
    }
}

float lparamX(LPARAM l) { return static_cast<float>(GET_X_LPARAM(l)); }
float lparamY(LPARAM l) { return static_cast<float>(GET_Y_LPARAM(l)); }

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            SetTimer(window, kFrameTimerId, kFrameTimerMs, nullptr);  // no callback: WM_TIMER
            return 0;
        case WM_DESTROY:
            KillTimer(window, kFrameTimerId);
            PostQuitMessage(0);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps{};
            HDC dc = BeginPaint(window, &ps);
            RECT client{};
            GetClientRect(window, &client);
            guarded([&] { windowPaint(dc, client.right - client.left, client.bottom - client.top); });
            EndPaint(window, &ps);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;  // the frame covers the whole client area
        case WM_TIMER:
            guarded([] { windowTimerTick(); });
            return 0;
        case WM_NCHITTEST: {
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            ScreenToClient(window, &pt);
            bool drag = false;
            guarded([&] { drag = windowIsDragPoint(static_cast<float>(pt.x), static_cast<float>(pt.y)); });
            return drag ? HTCAPTION : HTCLIENT;
        }
        case WM_SETCURSOR:
            if (LOWORD(lParam) == HTCLIENT) {
                SetCursor(LoadCursorW(nullptr, windowWantsHandCursor() ? IDC_HAND : IDC_ARROW));
                return TRUE;
            }
            break;
        case WM_MOUSEMOVE: {
            guarded([&] { windowMouseMove(lparamX(lParam), lparamY(lParam)); });
            TRACKMOUSEEVENT track{};
            track.cbSize = sizeof(track);
            track.dwFlags = TME_LEAVE;
            track.hwndTrack = window;
            track.dwHoverTime = 0;
            TrackMouseEvent(&track);  // WM_MOUSELEAVE when the pointer leaves the client area
            return 0;
        }
        case WM_MOUSELEAVE:
            windowMouseLeave();
            return 0;
        case WM_LBUTTONDOWN:
            windowLeftButtonDown();
            SetCapture(window);  // the release comes here even outside the window
            return 0;
        case WM_LBUTTONUP:
            ReleaseCapture();
            guarded([&] { windowLeftButtonUp(lparamX(lParam), lparamY(lParam)); });
            return 0;
        case WM_MOUSEWHEEL:
            guarded([&] { windowMouseWheel(GET_WHEEL_DELTA_WPARAM(wParam)); });
            return 0;
        case WM_KEYDOWN:
            guarded([&] { windowKeyDown(wParam == VK_ESCAPE ? Key::Escape : Key::Other); });
            return 0;
        case WM_DPICHANGED: {
            windowDpiChanged(HIWORD(wParam));
            const RECT* r = reinterpret_cast<const RECT*>(lParam);
            SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case kAppWorkerStatus:
            return 0;  // only wakes the loop; completion is found by the frame animation
        case kAppManifestReady:
        case kAppLauncherUpdating:
        case kAppLauncherReady:
            guarded([&] { windowAppMessage(message, wParam, lParam); });
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);

// Looked up once per process; the static's initialisation is thread-safe.
GetDpiForWindowFn getDpiForWindow() {
    static const GetDpiForWindowFn fn = [] {
        HMODULE user32 = GetModuleHandleW(L"user32.dll");
        return user32 ? reinterpret_cast<GetDpiForWindowFn>(
                            reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")))
                      : nullptr;
    }();
    return fn;
}

uint32_t deviceDpi(HWND window) {
    HDC dc = GetDC(window);
    int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
    if (dc) ReleaseDC(window, dc);
    return dpi > 0 ? static_cast<uint32_t>(dpi) : 96u;
}

}  // namespace

bool initWindowing() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_DROPSHADOW;
    wc.lpfnWndProc = windowProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(100));
    wc.hIconSm = wc.hIcon;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = nullptr;  // WM_ERASEBKGND paints nothing
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = W(kWindowClass);
    // A failed registration shows up as a failed CreateWindowExW.
    RegisterClassExW(&wc);
    return true;
}

ScreenRect workArea() {
    RECT r{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
    return {r.left, r.top, r.right, r.bottom};
}

uint32_t systemDpi() { return deviceDpi(nullptr); }

WindowHandle createLauncherWindow(int32_t x, int32_t y, int32_t width, int32_t height) {
    return CreateWindowExW(WS_EX_APPWINDOW, W(kWindowClass), W(kWindowTitle),
                           WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, x, y, width, height,
                           nullptr,  // no parent
                           nullptr,  // no menu
                           GetModuleHandleW(nullptr),
                           nullptr);  // no creation parameter
}

uint32_t windowDpi(WindowHandle window) {
    HWND hwnd = static_cast<HWND>(window);
    if (GetDpiForWindowFn fn = getDpiForWindow()) return fn(hwnd);
    return deviceDpi(hwnd);
}

void resizeWindow(WindowHandle window, int32_t width, int32_t height) {
    SetWindowPos(static_cast<HWND>(window), nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOMOVE);
}

bool windowPosition(WindowHandle window, int32_t& x, int32_t& y) {
    RECT r{};
    if (!window || !GetWindowRect(static_cast<HWND>(window), &r)) return false;
    x = r.left;
    y = r.top;
    return true;
}

void setFrameAttributes(WindowHandle window) {
    HWND hwnd = static_cast<HWND>(window);
    // Each takes a 4-byte value; older systems refuse the attribute, which is fine.
    DWORD corner = kDwmCornerRound;
    DwmSetWindowAttribute(hwnd, kDwmWindowCornerPreference, &corner, sizeof(corner));
    DWORD dark = 0;  // light frame
    DwmSetWindowAttribute(hwnd, kDwmUseImmersiveDarkMode, &dark, sizeof(dark));
    DWORD border = kFrameBorderColour;
    DwmSetWindowAttribute(hwnd, kDwmBorderColor, &border, sizeof(border));
}

void showWindow(WindowHandle window) {
    HWND hwnd = static_cast<HWND>(window);
    ShowWindow(hwnd, SW_SHOW);  // the entry point's show command is not used
    UpdateWindow(hwnd);
}

void runMessageLoop() {
    MSG msg{};
    // GetMessageW returns -1 on error and 0 on WM_QUIT; both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void invalidateWindow(WindowHandle window) {
    InvalidateRect(static_cast<HWND>(window), nullptr, FALSE);  // whole client area, no erase
}

void minimizeWindow(WindowHandle window) { ShowWindow(static_cast<HWND>(window), SW_MINIMIZE); }

void destroyWindow(WindowHandle window) {
    if (window) DestroyWindow(static_cast<HWND>(window));
}

}  // namespace platform
