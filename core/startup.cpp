#include "core/startup.h"

#include "core/state.h"

int launcherMain(const std::vector<std::u16string>& args) {
    (void)args;
    refreshStatus();
    return 0;
}
