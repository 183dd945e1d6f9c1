// Posting to the window thread on Linux: the message rides an idle callback of GLib's
// default main context, which the window thread runs.
#include <glib.h>

#include <atomic>

#include "platform/window.h"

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
    if (AppMessageHandler h = gHandler.load()) h(p->message, p->wParam, p->lParam);
    delete p;
    return G_SOURCE_REMOVE;
}

}  // namespace

void setAppMessageHandler(AppMessageHandler handler) { gHandler.store(handler); }

bool postAppMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (!window) return false;
    g_idle_add_full(G_PRIORITY_DEFAULT, deliver, new Posted{message, wParam, lParam}, nullptr);
    return true;
}

}  // namespace platform
