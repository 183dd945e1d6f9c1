// Prints the update server address the program sees, so that a test can patch this
// program's file and check the address took effect. Links the same slot as the launcher.
#include <cstdio>

#include "platform/text.h"
#include "update/server_address.h"

int main() {
    std::string address = platform::wideToUtf8(updateServerUrl());
    std::fwrite(address.data(), 1, address.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}
