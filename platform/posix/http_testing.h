// What the Linux tests change in the HTTP backend, and nothing else calls.
#pragma once

#include <string>

#include "platform/http.h"

namespace platform {

// Server certificates are then checked against the certificates in pemFile alone,
// instead of the system's (empty: the system's again). Names are still checked.
void trustOnlyCertificatesForTests(const std::string& pemFile);

}  // namespace platform
