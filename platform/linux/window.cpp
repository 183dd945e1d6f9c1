// The launcher window on GTK 3: one undecorated GtkWindow holding a drawing area. Its
// signals feed the same handlers as the Windows window procedure. No gdk/gdkx.h here:
// X11's None macro would clash with the core's enumerators.
#include <gtk/gtk.h>

#include <clocale>

#include "platform/owned.h"
#include "platform/linux/program_file.h"
#include "platform/resources.h"
#include "platform/window.h"

namespace platform {

namespace {

struct LauncherWindow {
    GtkWindow* window = nullptr;
    GtkWidget* area = nullptr;
    guint timer = 0;
    GdkCursor* hand = nullptr;
    bool handShown = false;
};
LauncherWindow gWin;

// An exception must never unwind through GTK's C frames; the window simply goes on.
template <typename F>
void guarded(F&& f) {
    try {
        f();
    } catch (...) {
    }
}

GdkMonitor* primaryMonitor(GdkDisplay* display) {
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    return m ? m : gdk_display_get_monitor(display, 0);
}

// GTK measures in application pixels; the core, like Windows, in device pixels.
int scaleOf(GtkWidget* w) { return gtk_widget_get_scale_factor(w); }

void updateCursor() {
    bool hand = windowWantsHandCursor();
    if (hand == gWin.handShown || !gWin.area) return;
    GdkWindow* gw = gtk_widget_get_window(gWin.area);
    if (!gw) return;
    if (hand && !gWin.hand) gWin.hand = gdk_cursor_new_from_name(gdk_window_get_display(gw), "pointer");
    gdk_window_set_cursor(gw, hand ? gWin.hand : nullptr);  // null: the parent's arrow
    gWin.handShown = hand;
}

gboolean onTick(gpointer) {
    guarded([] { windowTimerTick(); });
    return G_SOURCE_CONTINUE;
}

gboolean onDraw(GtkWidget* w, cairo_t* cr, gpointer) {
    guarded([&] {
        int sf = scaleOf(w);
        int width = gtk_widget_get_allocated_width(w) * sf;
        int height = gtk_widget_get_allocated_height(w) * sf;
        // The frame is drawn in device pixels, as on Windows.
        cairo_save(cr);
        cairo_scale(cr, 1.0 / sf, 1.0 / sf);
        windowPaint(cr, width, height);
        cairo_restore(cr);
    });
    return TRUE;
}

gboolean onMotion(GtkWidget* w, GdkEventMotion* e, gpointer) {
    guarded([&] {
        int sf = scaleOf(w);
        windowMouseMove(static_cast<float>(e->x * sf), static_cast<float>(e->y * sf));
        updateCursor();
    });
    return TRUE;
}

// Windows sends a mouse move when the window appears under the pointer or the pointer
// comes in; the enter event is GTK's counterpart.
gboolean onEnter(GtkWidget* w, GdkEventCrossing* e, gpointer) {
    guarded([&] {
        int sf = scaleOf(w);
        windowMouseMove(static_cast<float>(e->x * sf), static_cast<float>(e->y * sf));
        updateCursor();
    });
    return FALSE;
}

gboolean onLeave(GtkWidget*, GdkEventCrossing*, gpointer) {
    guarded([] {
        windowMouseLeave();
        updateCursor();
    });
    return FALSE;
}

gboolean onPress(GtkWidget* w, GdkEventButton* e, gpointer) {
    if (e->type != GDK_BUTTON_PRESS) return TRUE;  // the extra double/triple-click events
    guarded([&] {
        int sf = scaleOf(w);
        float x = static_cast<float>(e->x * sf);
        float y = static_cast<float>(e->y * sf);
        bool drag = windowIsDragPoint(x, y);
        if (e->button == GDK_BUTTON_PRIMARY) {
            // A press in the drag region belongs to the window manager, as a press on
            // the caption does on Windows: the launcher sees no button-down.
            if (drag)
                gtk_window_begin_move_drag(gWin.window, static_cast<gint>(e->button),
                                           static_cast<gint>(e->x_root), static_cast<gint>(e->y_root),
                                           e->time);
            else
                windowLeftButtonDown();
        } else if (e->button == GDK_BUTTON_SECONDARY && drag) {
            gdk_window_show_window_menu(gtk_widget_get_window(GTK_WIDGET(gWin.window)),
                                        reinterpret_cast<GdkEvent*>(e));
        }
    });
    return TRUE;
}

gboolean onRelease(GtkWidget* w, GdkEventButton* e, gpointer) {
    if (e->button != GDK_BUTTON_PRIMARY) return TRUE;
    guarded([&] {
        int sf = scaleOf(w);
        windowLeftButtonUp(static_cast<float>(e->x * sf), static_cast<float>(e->y * sf));
        updateCursor();
    });
    return TRUE;
}

gboolean onScroll(GtkWidget*, GdkEventScroll* e, gpointer) {
    guarded([&] {
        // Touchpads and smooth wheels report fractions of a notch; one notch is 120.
        // Steps that GTK emulates from such events are skipped so none counts twice.
        if (e->direction == GDK_SCROLL_SMOOTH) {
            int delta = static_cast<int>(-e->delta_y * 120.0);
            if (delta != 0) windowMouseWheel(delta);
        } else if (gdk_event_get_pointer_emulated(reinterpret_cast<GdkEvent*>(e))) {
            return;
        } else if (e->direction == GDK_SCROLL_UP) {
            windowMouseWheel(120);
        } else if (e->direction == GDK_SCROLL_DOWN) {
            windowMouseWheel(-120);
        }
    });
    return TRUE;
}

gboolean onKey(GtkWidget*, GdkEventKey* e, gpointer) {
    bool escape = e->keyval == GDK_KEY_Escape;
    guarded([&] { windowKeyDown(escape ? Key::Escape : Key::Other); });
    return escape;  // other keys keep their default handling
}

void onScaleChanged(GObject* object, GParamSpec*, gpointer) {
    guarded([&] {
        windowDpiChanged(static_cast<uint32_t>(scaleOf(GTK_WIDGET(object)) * 96));
        if (gWin.area) gtk_widget_queue_draw(gWin.area);
    });
}

void onAppMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    guarded([&] { windowAppMessage(message, wParam, lParam); });
}

void onDestroy(GtkWidget*, gpointer) {
    if (gWin.timer) g_source_remove(gWin.timer);
    // Posts still queued find no receiver; a manifest among them dies with the process.
    setAppMessageHandler(nullptr);
    if (gWin.hand) g_object_unref(gWin.hand);
    gWin = LauncherWindow{};
    gtk_main_quit();
}

}  // namespace

bool initWindowing() {
    // The WM class of every window is the program class: "WendlorfLauncher".
    g_set_prgname("WendlorfLauncher");
    gdk_set_program_class("WendlorfLauncher");
    // GTK takes the user's locale for its own texts; for one the C library lacks it
    // would only warn on the console and fall back, so it is not asked to.
    if (!std::setlocale(LC_ALL, "")) gtk_disable_setlocale();
    // Without a session bus, GSettings (the file chooser's settings) could not reach
    // dconf and would warn on every change; they then live in memory for this run.
    const char* bus = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    bool busSocket = false;
    if (runtime && *runtime) {
        gchar* socket = g_build_filename(runtime, "bus", nullptr);
        busSocket = g_file_test(socket, G_FILE_TEST_EXISTS);
        g_free(socket);
    }
    if ((!bus || !*bus) && !busSocket) g_setenv("GSETTINGS_BACKEND", "memory", FALSE);
    if (!gtk_init_check(nullptr, nullptr)) return false;
    // Numbers in the launcher's texts keep the "C" form whatever the locale.
    std::setlocale(LC_NUMERIC, "C");
    return true;
}

ScreenRect workArea() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? primaryMonitor(display) : nullptr;
    if (!monitor) return {};
    GdkRectangle r{};
    gdk_monitor_get_workarea(monitor, &r);
    int sf = gdk_monitor_get_scale_factor(monitor);
    return {r.x * sf, r.y * sf, (r.x + r.width) * sf, (r.y + r.height) * sf};
}

uint32_t systemDpi() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? primaryMonitor(display) : nullptr;
    return static_cast<uint32_t>((monitor ? gdk_monitor_get_scale_factor(monitor) : 1) * 96);
}

WindowHandle createLauncherWindow(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (gWin.window) return nullptr;  // one launcher window per process
    GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!top) return nullptr;
    GtkWindow* window = GTK_WINDOW(top);
    int sf = scaleOf(top);
    gtk_window_set_title(window, "Wendlorf-Simulator – Launcher");
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_resizable(window, FALSE);  // no sizing border, as on Windows
    gtk_window_move(window, x / sf, y / sf);

    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, width / sf, height / sf);
    gtk_widget_add_events(area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                    GDK_BUTTON_RELEASE_MASK | GDK_ENTER_NOTIFY_MASK |
                                    GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK |
                                    GDK_SMOOTH_SCROLL_MASK);
    gtk_widget_set_app_paintable(top, TRUE);
    gtk_container_add(GTK_CONTAINER(top), area);

    g_signal_connect(area, "draw", G_CALLBACK(onDraw), nullptr);
    g_signal_connect(area, "motion-notify-event", G_CALLBACK(onMotion), nullptr);
    g_signal_connect(area, "enter-notify-event", G_CALLBACK(onEnter), nullptr);
    g_signal_connect(area, "leave-notify-event", G_CALLBACK(onLeave), nullptr);
    g_signal_connect(area, "button-press-event", G_CALLBACK(onPress), nullptr);
    g_signal_connect(area, "button-release-event", G_CALLBACK(onRelease), nullptr);
    g_signal_connect(area, "scroll-event", G_CALLBACK(onScroll), nullptr);
    g_signal_connect(top, "key-press-event", G_CALLBACK(onKey), nullptr);
    g_signal_connect(top, "notify::scale-factor", G_CALLBACK(onScaleChanged), nullptr);
    g_signal_connect(top, "destroy", G_CALLBACK(onDestroy), nullptr);

    gWin.window = window;
    gWin.area = area;
    setAppMessageHandler(onAppMessage);
    // The frame timer runs from creation to destruction.
    gWin.timer = g_timeout_add(kFrameTimerMs, onTick, nullptr);
    return window;
}

uint32_t windowDpi(WindowHandle window) {
    return static_cast<uint32_t>(scaleOf(GTK_WIDGET(window)) * 96);
}

void resizeWindow(WindowHandle window, int32_t width, int32_t height) {
    if (!window || window != gWin.window) return;
    int sf = scaleOf(GTK_WIDGET(window));
    gtk_widget_set_size_request(gWin.area, width / sf, height / sf);
}

bool windowPosition(WindowHandle window, int32_t& x, int32_t& y) {
    if (!window || window != gWin.window) return false;
    const int sf = scaleOf(GTK_WIDGET(window));
    gint left = 0, top = 0;
    gtk_window_get_position(gWin.window, &left, &top);
    x = left * sf;
    y = top * sf;
    return true;
}

void setFrameAttributes(WindowHandle window) {
    if (!window) return;
    // A light frame: dialogs of the launcher follow the light theme variant. Set only
    // when it is not so already: each change loads the whole theme again, some 30 ms
    // before the first frame.
    if (GtkSettings* settings = gtk_settings_get_default()) {
        gboolean dark = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
        if (dark) g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
    }
    // Our bus as the window icon (task bar, window switcher).
    ResourceBytes png = windowIconPng();
    if (!png) return;
    const Owned<GdkPixbufLoader*, g_object_unref> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return;
    if (gdk_pixbuf_loader_write(loader.get(), png.data, png.size, nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr)) {
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader.get()))  // owned by the loader
            gtk_window_set_icon(GTK_WINDOW(window), icon);
    } else {
        gdk_pixbuf_loader_close(loader.get(), nullptr);
    }
}

void showWindow(WindowHandle window) {
    if (!window) return;
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_window_present(GTK_WINDOW(window));
}

void runMessageLoop() { gtk_main(); }

void invalidateWindow(WindowHandle window) {
    if (window && window == gWin.window) gtk_widget_queue_draw(gWin.area);
}

void minimizeWindow(WindowHandle window) {
    if (window && window == gWin.window) gtk_window_iconify(gWin.window);
}

void destroyWindow(WindowHandle window) {
    if (window && window == gWin.window) gtk_widget_destroy(GTK_WIDGET(gWin.window));
}

}  // namespace platform
