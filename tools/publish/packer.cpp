/*
 * Turns a byte buffer into an LZMS container and, for a game package, puts the package header
 * before it. compressInto() does the work in two phases: threads compress the blocks
 * independently, then the calling thread lays them out in order behind one header. An empty result
 * stands for a block to be stored, and compression, statistics and layout all rely on that.
 * LzmsCompressor builds containers of one block with the same helpers, but keeps its compressor
 * and scratch buffer between calls; create() has to succeed before appendContainer().
 */
#include "tools/publish/packer.h"

#include <openssl/evp.h>
#include <wimlib.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <thread>

#include "install/package.h"
#include "platform/owned.h"
#include "tools/publish/progress.h"

namespace publish {

namespace {

constexpr uint32_t kContainerMagic = 0xC0E5510A;
constexpr size_t kContainerHeaderSize = 24;
constexpr uint8_t kAlgorithmLzms = 5;
constexpr size_t kWimlibMaxBlock = size_t{1} << 30;

// Low byte first, whatever the machine's own order: putLe(p, 24, 2) writes 18 00 in hex. Higher
// bytes of v are dropped without notice, so the value must fit; block lengths do, as the block
// size checks keep them to 2^30 at most.
void putLe(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

using Compressor = platform::Owned<wimlib_compressor*, wimlib_free_compressor>;

// One block's bytes as they go into the container (compressed, or empty: stored).
struct BlockResult {
    std::vector<uint8_t> compressed;
};

// The block compressed into out, or out empty when it is to be stored: room for one byte
// less than the input, so that whatever does not fit is not worth compressing.
void compressBlock(const uint8_t* data, size_t n, wimlib_compressor* compressor, std::vector<uint8_t>& out) {
    out.clear();
    // Without this, n = 0 would wrap around in n - 1 below.
    if (n < 2) return;  // nothing smaller than one byte
    out.resize(n - 1);
    // wimlib returns 0 when the result does not fit the room given. For 1000 bytes there is room
    // for 999: a result of 700 leaves 700 bytes in out, a result of 0 empties it, and the block is
    // stored.
    const size_t got = wimlib_compress(data, n, out.data(), out.size(), compressor);
    out.resize(got);
}

void putContainerHeader(uint8_t* p, uint64_t size, uint64_t blockSize) {
    putLe(p, kContainerMagic, 4);
    putLe(p + 4, kContainerHeaderSize, 2);
    p[6] = 0;
    p[7] = kAlgorithmLzms;
    putLe(p + 8, size, 8);
    putLe(p + 16, blockSize, 8);
    // Last, because the check byte covers all the other fields.
    p[6] = containerCheckByte(p);
}

// The container is written after headroom bytes of out, so that a package needs no copy.
bool compressInto(const uint8_t* data, size_t size, const PackOptions& options, size_t headroom,
                  std::vector<uint8_t>& out, std::string& error, PackStats* stats) {
    if (options.blockSize == 0 || options.blockSize > kWimlibMaxBlock) {
        error = "Die Blockgröße muss zwischen 1 und 1073741824 Bytes liegen.";
        return false;
    }
    if (options.level == 0 || options.level > 1000) {
        error = "Die Kompressionsstufe muss zwischen 1 und 1000 liegen.";
        return false;
    }
    const size_t blockSize = options.blockSize;
    // Rounds up without the overflow that size + blockSize - 1 could have. 20000000 bytes in
    // blocks of 8388608 give 19999999 / 8388608 + 1 = 3 blocks, the last of 3222784 bytes.
    const size_t blocks = size == 0 ? 0 : (size - 1) / blockSize + 1;
    // The compressors are made for the largest block that really occurs, so 1000 bytes do not cost
    // the memory of an 8 MiB block. The container header still names the full block size. An empty
    // input counts as 1, since 0 is no valid size for a compressor.
    const size_t largest = std::min(blockSize, std::max<size_t>(size, 1));

    unsigned threads = options.threads;
    // hardware_concurrency() may return 0 when the number is unknown; the clamp makes that one
    // thread.
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxDefaultThreads);
    // More threads than blocks would only create compressors that get no work: 3 blocks use at
    // most 3 threads.
    threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(blocks, 1)));

    try {
        std::vector<BlockResult> results(blocks);
        // fetch_add hands each index to exactly one thread, so that thread alone writes results[b]
        // and needs no lock. The error texts have one slot per thread for the same reason.
        std::atomic<size_t> next{0};
        std::atomic<bool> failed{false};
        std::atomic<size_t> done{0};  // input bytes compressed
        std::vector<std::string> errors(threads);

        // An exception leaving a std::thread would end the process, so running out of memory
        // becomes a text and the failed flag here.
        auto work = [&](unsigned self) {
            try {
                wimlib_compressor* created = nullptr;
                const int status =
                    wimlib_create_compressor(WIMLIB_COMPRESSION_TYPE_LZMS, largest, options.level, &created);
                const Compressor compressor(created);
                if (status != 0 || !compressor) {
                    errors[self] = "Der LZMS-Kompressor lässt sich nicht anlegen (zu wenig Speicher?).";
                    failed = true;
                    return;
                }
                // The flag is looked at before an index is taken, so after a failure the other
                // threads finish their current block and stop.
                for (size_t b; !failed && (b = next.fetch_add(1)) < blocks;) {
                    const size_t offset = b * blockSize;
                    const size_t n = std::min(blockSize, size - offset);
                    if (options.progress) options.progress->show("Packen", done.load(), size);
                    compressBlock(data + offset, n, compressor.get(), results[b].compressed);
                    done += n;
                }
            } catch (const std::bad_alloc&) {
                errors[self] = "Zu wenig Speicher beim Komprimieren.";
                failed = true;
            }
        };
        // A stored package leaves every result empty: each block goes in as it is.
        if (!options.store) {
            std::vector<std::thread> pool;
            for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, t);
            // The calling thread is worker 0; with one thread, none is started.
            work(0);
            // The results and error texts may be read only after the joins, when no worker can
            // still be writing them.
            for (auto& t : pool) t.join();
        }
        if (options.progress) options.progress->show("Packen", size, size);
        if (failed) {
            for (const auto& e : errors)
                if (!e.empty()) error = e;
            return false;
        }

        // The exact size first, so that out is allocated once. 20000000 bytes stored in 3 blocks
        // take 24 + 3 * 4 + 20000000 = 20000036 bytes, plus the headroom.
        size_t total = headroom + kContainerHeaderSize;
        for (size_t b = 0; b < blocks; ++b) {
            const size_t n = std::min(blockSize, size - b * blockSize);
            total += 4 + (results[b].compressed.empty() ? n : results[b].compressed.size());
        }
        // Replaces whatever out held. data must not point into out, because stored blocks are
        // copied from data after this. The headroom stays zero for the caller to fill.
        out.assign(total, 0);
        uint8_t* p = out.data() + headroom;
        putContainerHeader(p, size, blockSize);

        PackStats counted;
        size_t pos = kContainerHeaderSize;
        for (size_t b = 0; b < blocks; ++b) {
            const size_t offset = b * blockSize;
            const size_t n = std::min(blockSize, size - offset);
            const auto& c = results[b].compressed;
            const uint8_t* src = c.empty() ? data + offset : c.data();
            const size_t len = c.empty() ? n : c.size();
            // A compressed block is at least one byte shorter than its input, so a length equal to
            // the block's own size can only mean a stored block.
            putLe(p + pos, len, 4);
            std::memcpy(p + pos + 4, src, len);
            pos += 4 + len;
            ++(c.empty() ? counted.storedBlocks : counted.compressedBlocks);
        }
        if (stats) *stats = counted;
        return true;
    } catch (const std::bad_alloc&) {
        error = "Zu wenig Speicher beim Komprimieren.";
        return false;
    } catch (const std::system_error&) {
        error = "Die Threads zum Komprimieren lassen sich nicht starten.";
        return false;
    }
}

}  // namespace

// Reused from call to call: the compressor because creating one is costly, the vector because
// clearing it keeps its allocation.
struct LzmsCompressor::State {
    Compressor compressor;
    size_t blockSize = 0;
    std::vector<uint8_t> block;  // the last block compressed, its room kept
};

LzmsCompressor::LzmsCompressor() = default;
LzmsCompressor::~LzmsCompressor() = default;

// The new state is built aside and replaces the old one only at the end, so a failed call leaves
// an earlier compressor usable.
bool LzmsCompressor::create(size_t blockSize, unsigned level, std::string& error) {
    if (blockSize == 0 || blockSize > kMaxBlockSize || level == 0 || level > 1000) {
        error = "Interner Fehler: Blockgröße oder Kompressionsstufe außerhalb dessen, was LZMS nimmt.";
        return false;
    }
    try {
        auto state = std::make_unique<State>();
        wimlib_compressor* created = nullptr;
        if (wimlib_create_compressor(WIMLIB_COMPRESSION_TYPE_LZMS, blockSize, level, &created) != 0 || !created) {
            error = "Der LZMS-Kompressor lässt sich nicht anlegen (zu wenig Speicher?).";
            return false;
        }
        state->compressor.reset(created);
        state->blockSize = blockSize;
        state_ = std::move(state);
        return true;
    } catch (const std::bad_alloc&) {
        error = "Zu wenig Speicher beim Komprimieren.";
        return false;
    }
}

// Each call appends a complete container with its own header, leaving the bytes already in out as
// they are. 1000 bytes that are stored add 24 + 4 + 1000 = 1028. The header names the block size
// given to create(), even when data is shorter.
bool LzmsCompressor::appendContainer(const uint8_t* data, size_t size, bool store, std::vector<uint8_t>& out,
                                     std::string& error) {
    // More than blockSize bytes would need a second block, which this layout does not write.
    if (!state_ || size == 0 || size > state_->blockSize) {
        error = "Interner Fehler: ein Block, für den der LZMS-Kompressor nicht angelegt ist.";
        return false;
    }
    try {
        std::vector<uint8_t>& c = state_->block;
        if (store)
            c.clear();
        else
            compressBlock(data, size, state_->compressor.get(), c);
        const uint8_t* src = c.empty() ? data : c.data();
        const size_t len = c.empty() ? size : c.size();
        // An offset and not a pointer, since the resize may move the buffer.
        const size_t at = out.size();
        out.resize(at + kContainerHeaderSize + 4 + len);
        putContainerHeader(out.data() + at, size, state_->blockSize);
        putLe(out.data() + at + kContainerHeaderSize, len, 4);
        std::memcpy(out.data() + at + kContainerHeaderSize + 4, src, len);
        return true;
    } catch (const std::bad_alloc&) {
        error = "Zu wenig Speicher beim Komprimieren.";
        return false;
    }
}

// Takes bytes 0 to 5 and 7 to 23, leaving out byte 6, where the result is kept. The value is
// therefore the same before and after that byte is filled in.
uint8_t containerCheckByte(const uint8_t header[24]) {
    // zlib's CRC-32 is the IEEE one the format uses.
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, header, 6);
    crc = crc32(crc, header + 7, 17);
    return static_cast<uint8_t>(crc & 0xFF);
}

bool sha256Raw(const uint8_t* data, size_t size, uint8_t digest[32]) {
    unsigned int len = 0;
    return EVP_Digest(data, size, digest, &len, EVP_sha256(), nullptr) == 1 && len == 32;
}

// With no headroom the container starts at out[0]. Empty input is allowed and gives the 24 header
// bytes alone.
bool compressLzmsBuffer(const uint8_t* data, size_t size, const PackOptions& options,
                        std::vector<uint8_t>& out, std::string& error, PackStats* stats) {
    return compressInto(data, size, options, 0, out, error, stats);
}

// The digest is of the uncompressed executable, not of the container. The header goes into the
// headroom once compressing has succeeded: 4 + 4 + 8 + 32 bytes fill its 48 exactly, so the
// container behind it never has to move.
bool makePackage(const uint8_t* exe, size_t size, const PackOptions& options,
                 std::vector<uint8_t>& out, std::string& error, PackStats* stats) {
    if (size == 0 || size > kMaxUnpackedSize) {
        error = "Das Spielprogramm muss 1 bis 2147483648 Bytes groß sein.";
        return false;
    }
    uint8_t digest[32];
    if (!sha256Raw(exe, size, digest)) {
        error = "SHA-256 ist fehlgeschlagen.";
        return false;
    }
    if (!compressInto(exe, size, options, kPackageHeaderSize, out, error, stats)) return false;
    std::memcpy(out.data(), "WDPK", 4);
    putLe(out.data() + 4, 1, 4);
    putLe(out.data() + 8, size, 8);
    std::memcpy(out.data() + 16, digest, 32);
    return true;
}

}  // namespace publish
