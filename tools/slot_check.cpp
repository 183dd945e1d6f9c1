// The configure step's check of WENDLORF_UPDATE_URL and WENDLORF_UPDATE_KEY: the rules
// of set-url and set-key, from the same code, before anything is built.
//
//   wendlorf-slot-check ADDRESS KEY     (an empty one is not given)
//
// Prints one German sentence per value a launcher should not carry; exit code 1 then.
#include <cstdio>
#include <string>

#include "tools/publish/signing.h"
#include "tools/slot_patch.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string address = argv[1], key = argv[2];
    int status = 0;
    if (const std::string problem = updateAddressProblem(address); !address.empty() && !problem.empty()) {
        std::printf("WENDLORF_UPDATE_URL '%s': %s\n", address.c_str(), problem.c_str());
        status = 1;
    }
    publish::PublicKey point{};
    if (const std::string problem = publish::publicKeyProblem(key, point); !key.empty() && !problem.empty()) {
        std::printf("WENDLORF_UPDATE_KEY: %s\n", problem.c_str());
        status = 1;
    }
    return status;
}
