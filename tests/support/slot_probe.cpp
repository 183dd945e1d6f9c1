// Prints the update server address the program sees (with --key: the update key as 128
// hex digits, or nothing when there is none), so that a test can patch this program's
// file and check the slot took effect. Links the same slots as the launcher.
#include <cstdio>
#include <cstring>

#include "platform/text.h"
#include "update/key_slot.h"
#include "update/server_address.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--key") == 0) {
        uint8_t key[kUpdateKeySize];
        if (updateKey(key))
            for (uint8_t b : key) std::printf("%02x", b);
        std::fputc('\n', stdout);
        return 0;
    }
    std::string address = platform::wideToUtf8(updateServerUrl());
    std::fwrite(address.data(), 1, address.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}
