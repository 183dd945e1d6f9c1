#include "update/key_slot.h"

unsigned char updateKeySlot[kKeySlotSize] = "@@WENDLORF-UPDATE-KEY@@";

bool updateKey(uint8_t key[kUpdateKeySize]) {
    const volatile unsigned char* slot = updateKeySlot + kKeySlotKeyOffset;
    unsigned char any = 0;
    for (size_t i = 0; i < kUpdateKeySize; ++i) {
        key[i] = slot[i];
        any |= key[i];
    }
    return any != 0;
}

bool hasUpdateKey() {
    uint8_t key[kUpdateKeySize];
    return updateKey(key);
}
