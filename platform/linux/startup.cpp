// Linux has neither of these switches: GTK hands every window its monitor's scale
// without being asked, and the shell's calls need nothing set up on a thread. Both
// are therefore complete when they do nothing.
#include "platform/startup.h"

namespace platform {

void declareDpiAwareness() {}

ShellThreadScope::ShellThreadScope() = default;

ShellThreadScope::~ShellThreadScope() = default;

}  // namespace platform
