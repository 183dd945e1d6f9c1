#include "install/patch.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "install/lzms_buffer.h"
#include "platform/hash.h"
#include "update/download.h"

namespace {

using platform::FailureKind;
using platform::Status;

constexpr uint8_t kPatchMagic[4] = {'W', 'D', 'P', 'T'};
constexpr size_t kChunkFrameSize = 8;
// The digest follows the output in pieces of this size, while they are still in the cache.
constexpr size_t kHashStep = size_t{4} << 20;

Status damaged() { return Status::failure(FailureKind::DamagedBlock); }

// One stream of the patch, decoded a chunk at a time as its bytes are asked for.
class ChunkStream {
public:
    ChunkStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // Walks the chunks' frames without decoding anything: false when they do not fill the
    // stream exactly or a container cannot yield what its frame says; total is the sum of
    // their outputs.
    bool survey(uint64_t& total) const {
        total = 0;
        size_t pos = 0;
        while (pos < size_) {
            Frame f;
            if (!frameAt(pos, f)) return false;
            total += f.outSize;
            pos = f.end;
        }
        return true;
    }

    // Up to want bytes of the stream from where it stands: at least one unless the
    // stream has ended (then n is 0), never more than one chunk holds.
    Status next(size_t want, const uint8_t*& bytes, size_t& n) {
        n = 0;
        if (used_ == chunk_.size()) {
            if (pos_ == size_) return {};
            Frame f;
            if (!frameAt(pos_, f)) return damaged();
            chunk_.resize(f.outSize);
            if (Status decoded =
                    decompressLzmsBuffer(data_ + pos_ + kChunkFrameSize, f.containerSize, chunk_.data(), chunk_.size());
                !decoded)
                return decoded;
            pos_ = f.end;
            used_ = 0;
        }
        bytes = chunk_.data() + used_;
        n = std::min(want, chunk_.size() - used_);
        used_ += n;
        return {};
    }

    // Exactly n bytes, across chunks when they lie so.
    Status read(uint8_t* to, size_t n) {
        while (n > 0) {
            const uint8_t* p = nullptr;
            size_t got = 0;
            if (Status s = next(n, p, got); !s) return s;
            if (got == 0) return damaged();  // the stream ended early
            std::memcpy(to, p, got);
            to += got;
            n -= got;
        }
        return {};
    }

    bool atEnd() const { return used_ == chunk_.size() && pos_ == size_; }

private:
    struct Frame {
        size_t containerSize;
        size_t outSize;
        size_t end;
    };
    bool frameAt(size_t pos, Frame& f) const {
        if (size_ - pos < kChunkFrameSize) return false;
        const uint64_t containerSize = readLe(data_ + pos, 4);
        const uint64_t outSize = readLe(data_ + pos + 4, 4);
        if (containerSize == 0 || containerSize > size_ - pos - kChunkFrameSize) return false;
        if (outSize == 0 || outSize > kMaxPatchChunk) return false;
        f.containerSize = static_cast<size_t>(containerSize);
        f.outSize = static_cast<size_t>(outSize);
        f.end = pos + kChunkFrameSize + f.containerSize;
        return lzmsBufferMayYield(data_ + pos + kChunkFrameSize, f.containerSize, f.outSize);
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;   // the next chunk's frame
    GameBytes chunk_;  // the chunk being read; every byte is written by the decoder
    size_t used_ = 0;  // of chunk_
};

}  // namespace

bool readPatchHeader(const uint8_t* data, size_t size, PatchHeader& header) {
    if (data == nullptr || size < kPatchHeaderSize) return false;
    if (std::memcmp(data, kPatchMagic, 4) != 0 || readLe(data + 4, 4) != kPatchFormatVersion) return false;
    header.oldSize = readLe(data + 8, 8);
    header.newSize = readLe(data + 16, 8);
    std::memcpy(header.oldDigest, data + 24, 32);
    std::memcpy(header.newDigest, data + 56, 32);
    header.controlSize = readLe(data + 88, 8);
    header.diffSize = readLe(data + 96, 8);
    header.extraSize = readLe(data + 104, 8);
    // One unsigned test each: 0 wraps around and fails as well.
    if (header.oldSize - 1 > kMaxUnpackedSize - 1 || header.newSize - 1 > kMaxUnpackedSize - 1) return false;
    const uint64_t rest = size - kPatchHeaderSize;
    return header.controlSize <= rest && header.diffSize <= rest - header.controlSize &&
           header.extraSize == rest - header.controlSize - header.diffSize;
}

platform::Status applyPatch(const uint8_t* patch, size_t patchSize, const uint8_t* old, size_t oldSize,
                            const std::string& oldDigest, GameBytes& out, const std::string& expectedDigest) {
    PatchHeader h;
    if (!readPatchHeader(patch, patchSize, h) || h.oldSize != oldSize || sha256Text(h.oldDigest) != oldDigest)
        return damaged();
    const uint8_t* streams = patch + kPatchHeaderSize;
    ChunkStream control(streams, static_cast<size_t>(h.controlSize));
    ChunkStream diff(streams + h.controlSize, static_cast<size_t>(h.diffSize));
    ChunkStream extra(streams + h.controlSize + h.diffSize, static_cast<size_t>(h.extraSize));
    // Every byte of the new file comes from the difference or the extra stream, and the
    // control stream holds whole triples: checked before the output is allocated, so a
    // small patch that claims 2 GiB costs nothing.
    uint64_t controlBytes = 0, diffBytes = 0, extraBytes = 0;
    if (!control.survey(controlBytes) || !diff.survey(diffBytes) || !extra.survey(extraBytes)) return damaged();
    if (controlBytes % kPatchTripleSize != 0 || diffBytes + extraBytes != h.newSize) return damaged();
    try {
        const size_t newSize = static_cast<size_t>(h.newSize);
        out.resize(newSize);
        GrowingDigest hash(out.data());
        if (!hash.ok()) return Status::failure(FailureKind::Other);

        size_t newPos = 0;
        uint64_t oldPos = 0;
        for (bool first = true; newPos < newSize; first = false) {
            uint8_t triple[kPatchTripleSize];
            if (Status s = control.read(triple, sizeof triple); !s) return s;
            const uint64_t diffLength = readLe(triple, 8);
            const uint64_t extraLength = readLe(triple + 8, 8);
            const int64_t seek = static_cast<int64_t>(readLe(triple + 16, 8));
            if (diffLength == 0 && extraLength == 0 && !first) return damaged();
            if (diffLength > newSize - newPos || diffLength > oldSize - oldPos) return damaged();
            for (size_t left = static_cast<size_t>(diffLength); left > 0;) {
                const uint8_t* d = nullptr;
                size_t n = 0;
                if (Status s = diff.next(left, d, n); !s) return s;
                if (n == 0) return damaged();
                uint8_t* to = out.data() + newPos;
                const uint8_t* from = old + oldPos;
                for (size_t i = 0; i < n; ++i) to[i] = static_cast<uint8_t>(from[i] + d[i]);
                newPos += n;
                oldPos += n;
                left -= n;
            }
            if (extraLength > newSize - newPos) return damaged();
            if (Status s = extra.read(out.data() + newPos, static_cast<size_t>(extraLength)); !s) return s;
            newPos += static_cast<size_t>(extraLength);
            // The old position stays within the old file: 0 .. oldSize.
            if (seek < 0 ? static_cast<uint64_t>(-(seek + 1)) + 1 > oldPos
                         : static_cast<uint64_t>(seek) > oldSize - oldPos)
                return damaged();
            oldPos =
                seek < 0 ? oldPos - (static_cast<uint64_t>(-(seek + 1)) + 1) : oldPos + static_cast<uint64_t>(seek);
            if (newPos - hash.hashed() >= kHashStep && !hash.hashUpTo(newPos)) return Status::failure(FailureKind::Other);
        }
        if (!control.atEnd() || !diff.atEnd() || !extra.atEnd()) return damaged();
        uint8_t digest[32];
        if (!hash.hashUpTo(newSize) || !hash.finish(digest)) return Status::failure(FailureKind::Other);
        const std::string computed = sha256Text(digest);
        if (computed != sha256Text(h.newDigest)) return Status::failure(FailureKind::DigestMismatch);
        if (!expectedDigest.empty() && computed != expectedDigest) return Status::failure(FailureKind::DigestMismatch);
        return {};
    } catch (const std::bad_alloc&) {
        return Status::failure(FailureKind::OutOfMemory);
    }
}
