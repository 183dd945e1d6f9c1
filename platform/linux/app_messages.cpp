// Posting to the window thread on Linux: the message rides an idle callback of GLib's
// default main context, which the window thread runs.
#include <glib.h>

#include <atomic>

#include "platform/window.h"

// GLib hands the callback over through its own futexes, which ThreadSanitizer cannot
// see; in sanitizer builds the post and the delivery say that they order the message
// (and what the poster wrote before it, such as the manifest) themselves.
#if defined(__SANITIZE_THREAD__)
#define WL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define WL_TSAN 1
#endif
#endif

#ifdef WL_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace platform {

namespace {

std::atomic<AppMessageHandler> gHandler{nullptr};

struct Posted {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

gboolean deliver(gpointer data) {
    auto* p = static_cast<Posted*>(data);
#ifdef WL_TSAN
    __tsan_acquire(p);
#endif
    if (AppMessageHandler h = gHandler.load()) h(p->message, p->wParam, p->lParam);
    delete p;
    return G_SOURCE_REMOVE;
}

}  // namespace

void setAppMessageHandler(AppMessageHandler handler) { gHandler.store(handler); }

bool postAppMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (!window) return false;
    auto* p = new Posted{message, wParam, lParam};
#ifdef WL_TSAN
    __tsan_release(p);
#endif
    g_idle_add_full(G_PRIORITY_DEFAULT, deliver, p, nullptr);
    return true;
}

}  // namespace platform
