#include "update/url_slot.h"

// The default names a reserved .example host, so an unpatched build never reaches a
// stranger's server.
unsigned char updateUrlSlot[kUrlSlotSize] = "@@WENDLORF-UPDATE-URL@@https://updates.wendlorf.example";

std::string urlSlotAddress() {
    const volatile unsigned char* slot = updateUrlSlot;
    std::string address;
    for (size_t i = kUrlSlotAddressOffset; i < kUrlSlotAddressOffset + kUrlSlotAddressMax; ++i) {
        unsigned char c = slot[i];
        if (c == 0) break;
        address.push_back(static_cast<char>(c));
    }
    return address;
}
