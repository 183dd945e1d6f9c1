// Linux has neither of these switches: GTK hands every window its monitor's scale
// without being asked, and there is no COM whose apartment a thread must enter. Both
// are therefore complete when they do nothing.
#include "platform/startup.h"

namespace platform {

void declareDpiAwareness() {}

ComApartment::ComApartment() = default;

ComApartment::~ComApartment() = default;

}  // namespace platform
