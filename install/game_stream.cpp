#include "install/game_stream.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "install/buffer_container.h"
#include "install/lzms_buffer.h"
#include "install/package.h"
#include "install/patch.h"
#include "platform/decompress.h"
#include "platform/resources.h"
#include "update/download.h"
#include "update/part_cache.h"

using platform::FailureKind;
using platform::Status;

namespace {

constexpr unsigned kMaxStreamThreads = 8;
// Reading the old game file and handing the new one on: one piece at a time.
constexpr size_t kFilePiece = size_t{1} << 20;

std::atomic<unsigned> gThreadsForTests{0};
std::atomic<uint64_t> gBudgetForTests{0};

StreamResult failed(StreamFailure why, Status status) { return {why, status}; }
StreamResult damaged() { return failed(StreamFailure::Damaged, Status::failure(FailureKind::DamagedBlock)); }
StreamResult fromSource(Status status) { return failed(StreamFailure::Source, status); }
StreamResult noMemory() { return failed(StreamFailure::Memory, Status::failure(FailureKind::OutOfMemory)); }

// The verdict on the finished output: its size, its digest against the header's and
// the one the caller expects.
StreamResult checkResult(GameWriter& out, uint64_t size, const uint8_t headerDigest[32],
                         const std::string& expectedDigest) {
    if (out.written() != size) return damaged();
    const std::string computed = out.digest();
    if (computed.empty()) return failed(StreamFailure::Damaged, Status::failure(FailureKind::Other));
    if (computed != sha256Text(headerDigest) || (!expectedDigest.empty() && computed != expectedDigest))
        return failed(StreamFailure::Damaged, Status::failure(FailureKind::DigestMismatch));
    return {};
}

// Shorter than any header: damaged, once its bytes are there (a download that fails
// first is the download's failure).
StreamResult tooShort(ByteSource& src) {
    uint8_t bytes[kPatchHeaderSize];
    if (Status got = src.read(0, bytes, static_cast<size_t>(std::min<uint64_t>(src.size(), sizeof bytes))); !got)
        return fromSource(got);
    return damaged();
}

unsigned streamThreads() {
    unsigned n = gThreadsForTests.load();
    if (n == 0) n = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxStreamThreads);
    return n;
}

uint64_t streamBudget() {
    const uint64_t b = gBudgetForTests.load();
    return b == 0 ? kStreamBufferBudget : b;
}

// ---- the package ----

using Sink = std::function<Status(const uint8_t* bytes, size_t n)>;

// One block on its way: its stored bytes, then its output, until it is written.
struct Slot {
    uint64_t block = 0;  // which block it holds
    size_t outSize = 0;
    bool stored = false;  // kept as it is: the input is the output
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    enum class State { Free, Filled, Decoding, Decoded } state = State::Free;
};

// The blocks of one package: the calling thread reads each block's bytes into a free
// slot, the decoding threads decode them, and a thread of its own writes them in order,
// each slot free again once its block is written. Block k takes slot k % slots, so the
// reading runs at most that many blocks ahead of the writing.
class BlockPipeline {
public:
    BlockPipeline(const Sink& out, size_t slots, uint64_t blockSize) : out_(out), slots_(slots), blockSize_(blockSize) {}

    ~BlockPipeline() { stopThreads(); }

    // Starts up to n decoding threads and the one that writes. With none to be had (or
    // n 1), the calling thread decodes and writes each block as it hands it on.
    void start(unsigned n) {
        if (n <= 1) return;
        try {
            threads_.emplace_back([this] { writeLoop(); });
        } catch (...) {
            return;
        }
        for (unsigned k = 0; k < n; ++k) {
            try {
                threads_.emplace_back([this] { decodeLoop(); });
            } catch (...) {
                break;
            }
        }
        if (threads_.size() == 1) stopThreads();  // a writer alone: this thread does it all
    }

    // A free slot for block k, waiting for one; null when the pipeline failed.
    Slot* slotFor(uint64_t k) {
        Slot& s = slots_[k % slots_.size()];
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return failure_.failure != StreamFailure::None || s.state == Slot::State::Free; });
        if (failure_.failure != StreamFailure::None) return nullptr;
        s.block = k;
        return &s;
    }

    void hand(Slot& s) {
        if (threads_.empty()) {
            if (decodeOne(s, inlineDecoder_)) write(s);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            s.state = Slot::State::Filled;
            queue_.push_back(&s);
        }
        changed_.notify_all();
    }

    void fail(StreamResult why) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (failure_.failure == StreamFailure::None) failure_ = why;
        }
        changed_.notify_all();
    }

    // Waits until every block up to blocks is written, or the pipeline failed.
    StreamResult finish(uint64_t blocks) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return failure_.failure != StreamFailure::None || nextWrite_ == blocks; });
        return failure_;
    }

private:
    void decodeLoop() {
        std::unique_ptr<platform::LzmsBlockDecoder> decoder;
        for (;;) {
            Slot* s = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
                if (closing_) return;
                s = queue_.front();
                queue_.erase(queue_.begin());
                s->state = Slot::State::Decoding;
            }
            if (decodeOne(*s, decoder)) decoded(*s);
        }
    }

    // Decodes the block in s with decoder (made on first use); false after telling the
    // pipeline why not.
    bool decodeOne(Slot& s, std::unique_ptr<platform::LzmsBlockDecoder>& decoder) {
        if (s.stored) return true;
        try {
            if (!decoder) decoder = std::make_unique<platform::LzmsBlockDecoder>(static_cast<size_t>(blockSize_));
            if (!decoder->ok()) {
                decoder.reset();
                fail(noMemory());
                return false;
            }
            s.out.resize(s.outSize);
            if (Status d = decoder->decode(s.in.data(), s.in.size(), s.out.data(), s.outSize); !d) {
                fail(failed(StreamFailure::Damaged, d));
                return false;
            }
            return true;
        } catch (const std::bad_alloc&) {
            fail(noMemory());
            return false;
        }
    }

    // Block s is decoded: the writer takes it when it is the next in order.
    void decoded(Slot& s) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            s.state = Slot::State::Decoded;
        }
        changed_.notify_all();
    }

    // The writer: the blocks in order, each as soon as it is decoded, so that the decoders
    // never wait for the disk or the digest.
    void writeLoop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            Slot* next = &slots_[nextWrite_ % slots_.size()];
            changed_.wait(lock, [&] {
                next = &slots_[nextWrite_ % slots_.size()];
                return closing_ || failure_.failure != StreamFailure::None ||
                       (next->state == Slot::State::Decoded && next->block == nextWrite_);
            });
            if (closing_ || failure_.failure != StreamFailure::None) return;
            lock.unlock();
            const Status wrote = out_(next->stored ? next->in.data() : next->out.data(), next->outSize);
            lock.lock();
            if (!wrote) {
                if (failure_.failure == StreamFailure::None) failure_ = failed(StreamFailure::Write, wrote);
            } else {
                next->state = Slot::State::Free;
                ++nextWrite_;
            }
            changed_.notify_all();
        }
    }

    // Without threads: the block just decoded is the next in order.
    void write(Slot& s) {
        const Status wrote = out_(s.stored ? s.in.data() : s.out.data(), s.outSize);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!wrote) {
            if (failure_.failure == StreamFailure::None) failure_ = failed(StreamFailure::Write, wrote);
            return;
        }
        s.state = Slot::State::Free;
        ++nextWrite_;
    }

    void stopThreads() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : threads_) t.join();
        threads_.clear();
        closing_ = false;
    }

    const Sink& out_;
    std::vector<Slot> slots_;
    uint64_t blockSize_;
    std::vector<std::thread> threads_;
    std::unique_ptr<platform::LzmsBlockDecoder> inlineDecoder_;  // without threads

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Slot*> queue_;  // filled, in order
    uint64_t nextWrite_ = 0;
    bool closing_ = false;
    StreamResult failure_;
};

}  // namespace

uint64_t StoreSource::size() const { return store_.totalSize(); }

Status StoreSource::read(uint64_t offset, uint8_t* to, size_t n) { return store_.read(offset, to, n); }

Status MemorySource::read(uint64_t offset, uint8_t* to, size_t n) {
    if (offset > size_ || n > size_ - offset) return Status::failure(FailureKind::CutOff);
    if (n > 0) std::memcpy(to, data_ + offset, n);
    return {};
}

Status EmbeddedSource::read(uint64_t offset, uint8_t* to, size_t n) {
    if (offset > size_ || n > size_ - offset || !platform::readEmbeddedPackage(offset, to, n))
        return Status::failure(FailureKind::CutOff);
    return {};
}

Status GameWriter::add(const uint8_t* bytes, size_t n) {
    for (size_t done = 0; done < n;) {
        const size_t piece = std::min(n - done, platform::kMaxHashPiece);
        if (!hash_.update(bytes + done, piece)) return Status::failure(FailureKind::Other);
        done += piece;
    }
    if (Status wrote = write_(bytes, n); !wrote) return wrote;
    written_ += n;
    if (told_) told_(written_);
    return {};
}

std::string GameWriter::digest() {
    uint8_t bytes[32];
    if (!hash_.finish(bytes)) return {};
    return sha256Text(bytes);
}

void setStreamLimitsForTests(unsigned threads, uint64_t budget) {
    gThreadsForTests.store(threads);
    gBudgetForTests.store(budget);
}

StreamResult unpackPackageStream(ByteSource& src, GameWriter& out, const std::string& expectedDigest,
                                 const GameSizeCheck& sizeCheck) {
    if (!out.ok()) return failed(StreamFailure::Write, Status::failure(FailureKind::Other));
    const uint64_t size = src.size();
    uint8_t head[kPackageHeaderSize + kBufferContainerHeaderSize];
    if (size < sizeof head) return tooShort(src);
    if (Status got = src.read(0, head, sizeof head); !got) return fromSource(got);
    PackageHeader header{};
    BufferContainerHeader container;
    if (!readPackageHeader(head, kPackageHeaderSize, header) ||
        !readBufferContainerHeader(head + kPackageHeaderSize, kBufferContainerHeaderSize, container) ||
        container.uncompressedSize != header.unpackedSize ||
        !bufferContainerMayHold(container, static_cast<size_t>(size - kPackageHeaderSize)))
        return damaged();
    if (sizeCheck && !sizeCheck(header.unpackedSize))
        return failed(StreamFailure::Space, Status::failure(FailureKind::DiskFull));
    const StreamResult decoded = decodeContainerStream(
        src, kPackageHeaderSize, container, [&out](const uint8_t* bytes, size_t n) { return out.add(bytes, n); });
    if (!decoded.ok()) return decoded;
    return checkResult(out, header.unpackedSize, header.digest, expectedDigest);
}

StreamResult decodeContainerStream(ByteSource& src, uint64_t start, const BufferContainerHeader& container,
                                   const std::function<Status(const uint8_t*, size_t)>& out) {
    const uint64_t size = src.size();
    const uint64_t total = container.uncompressedSize;
    // Every block but the last has the block size; none may be larger than a decoder takes.
    const uint64_t blockSize = std::min(container.blockSize, total);
    if (total == 0 || blockSize > kMaxStreamBlock) return damaged();
    const uint64_t blocks = total / container.blockSize + (total % container.blockSize != 0);

    try {
        // Each slot holds a block's stored bytes and its output at most.
        const uint64_t perSlot = 2 * blockSize;
        const unsigned threads = static_cast<unsigned>(std::min<uint64_t>(streamThreads(), blocks));
        // A slot for each decoder and two for blocks waiting for the writer, as far as the
        // budget goes; with fewer slots, fewer decoders.
        const size_t slots = static_cast<size_t>(
            std::clamp<uint64_t>(streamBudget() / perSlot, 1, std::min<uint64_t>(threads + 2, blocks)));
        BlockPipeline pipeline(out, slots, blockSize);
        pipeline.start(static_cast<unsigned>(std::min<uint64_t>(threads, slots > 2 ? slots - 1 : slots)));

        uint64_t pos = start + kBufferContainerHeaderSize;
        uint64_t done = 0;
        for (uint64_t k = 0; k < blocks; ++k) {
            const uint64_t blockOut = std::min(container.blockSize, total - done);
            uint8_t sizeBytes[4];
            if (size < pos || size - pos < 4) {
                pipeline.fail(damaged());
                return damaged();
            }
            if (Status got = src.read(pos, sizeBytes, 4); !got) {
                pipeline.fail(fromSource(got));
                return fromSource(got);
            }
            pos += 4;
            const uint64_t stored = readLe(sizeBytes, 4);
            // As the container reader checks: within the data, and an LZMS block is
            // smaller than what it yields.
            if (stored > size - pos || (stored != blockOut && (stored == 0 || stored > blockOut))) {
                pipeline.fail(damaged());
                return damaged();
            }
            Slot* s = pipeline.slotFor(k);
            if (!s) break;  // the pipeline failed: finish() says why
            s->outSize = static_cast<size_t>(blockOut);
            s->stored = stored == blockOut;
            s->in.resize(static_cast<size_t>(stored));
            if (Status got = src.read(pos, s->in.data(), s->in.size()); !got) {
                pipeline.fail(fromSource(got));
                return fromSource(got);
            }
            pipeline.hand(*s);
            pos += stored;
            done += blockOut;
        }
        StreamResult written = pipeline.finish(blocks);
        if (!written.ok()) return written;
        if (pos != size) return damaged();  // nothing may follow the last block
        return {};
    } catch (const std::bad_alloc&) {
        return noMemory();
    }
}

// ---- the patch ----

namespace {

constexpr size_t kChunkFrameSize = 8;
// A chunk's container yields at most kMaxPatchChunk bytes; stored, with its framing, it
// is hardly larger. Anything beyond is no chunk the publisher writes.
constexpr uint64_t kMaxChunkContainer = 2 * uint64_t{kMaxPatchChunk} + 65536;

// One stream of the patch, read from the source and decoded a chunk at a time as its
// bytes are asked for.
class SourceChunks {
public:
    SourceChunks(ByteSource& src, uint64_t start, uint64_t size) : src_(src), pos_(start), end_(start + size) {}

    // Up to want bytes of the stream from where it stands: at least one unless the
    // stream has ended (then n is 0), never more than one chunk holds.
    StreamResult next(size_t want, const uint8_t*& bytes, size_t& n) {
        n = 0;
        if (used_ == chunk_.size()) {
            if (pos_ == end_) return {};
            if (end_ - pos_ < kChunkFrameSize) return damaged();
            uint8_t frame[kChunkFrameSize];
            if (Status got = src_.read(pos_, frame, sizeof frame); !got) return fromSource(got);
            const uint64_t containerSize = readLe(frame, 4);
            const uint64_t outSize = readLe(frame + 4, 4);
            if (containerSize == 0 || containerSize > end_ - pos_ - kChunkFrameSize ||
                containerSize > kMaxChunkContainer || outSize == 0 || outSize > kMaxPatchChunk)
                return damaged();
            container_.resize(static_cast<size_t>(containerSize));
            if (Status got = src_.read(pos_ + kChunkFrameSize, container_.data(), container_.size()); !got)
                return fromSource(got);
            if (!lzmsBufferMayYield(container_.data(), container_.size(), static_cast<size_t>(outSize)))
                return damaged();
            chunk_.resize(static_cast<size_t>(outSize));
            if (!decompressLzmsBuffer(container_.data(), container_.size(), chunk_.data(), chunk_.size()))
                return damaged();
            pos_ += kChunkFrameSize + containerSize;
            used_ = 0;
        }
        bytes = chunk_.data() + used_;
        n = std::min(want, chunk_.size() - used_);
        used_ += n;
        return {};
    }

    // Exactly n bytes, across chunks when they lie so.
    StreamResult read(uint8_t* to, size_t n) {
        while (n > 0) {
            const uint8_t* p = nullptr;
            size_t got = 0;
            if (StreamResult r = next(n, p, got); !r.ok()) return r;
            if (got == 0) return damaged();  // the stream ended early
            std::memcpy(to, p, got);
            to += got;
            n -= got;
        }
        return {};
    }

    bool atEnd() const { return used_ == chunk_.size() && pos_ == end_; }

private:
    ByteSource& src_;
    uint64_t pos_;  // the next chunk's frame
    uint64_t end_;
    std::vector<uint8_t> container_;
    GameBytes chunk_;  // the chunk being read; every byte is written by the decoder
    size_t used_ = 0;  // of chunk_
};

// The new file as the patch makes it: gathered into pieces, each written when full.
class PieceWriter {
public:
    explicit PieceWriter(GameWriter& out) : out_(out) { piece_.reserve(kFilePiece); }
    // Room for up to want bytes at the end of the piece; n says how many.
    uint8_t* room(size_t want, size_t& n) {
        n = std::min(want, kFilePiece - piece_.size());
        const size_t at = piece_.size();
        piece_.resize(at + n);
        return piece_.data() + at;
    }
    Status flushIfFull() { return piece_.size() == kFilePiece ? flush() : Status(); }
    Status flush() {
        if (piece_.empty()) return {};
        const Status wrote = out_.add(piece_.data(), piece_.size());
        piece_.clear();
        return wrote;
    }

private:
    GameWriter& out_;
    GameBytes piece_;
};

}  // namespace

std::string sourceSha256(ByteSource& src) {
    try {
        platform::Sha256Hash hash;
        if (!hash.ok()) return {};
        std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(kFilePiece, src.size())));
        for (uint64_t done = 0; done < src.size();) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), src.size() - done));
            if (!src.read(done, piece.data(), n) || !hash.update(piece.data(), n)) return {};
            done += n;
        }
        uint8_t digest[32];
        if (!hash.finish(digest)) return {};
        return sha256Text(digest);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

StreamResult applyPatchStream(ByteSource& src, ByteSource& old, const std::string& oldDigest,
                              GameWriter& out, const std::string& expectedDigest, const GameSizeCheck& sizeCheck) {
    if (!out.ok()) return failed(StreamFailure::Write, Status::failure(FailureKind::Other));
    const uint64_t patchSize = src.size();
    uint8_t head[kPatchHeaderSize];
    if (patchSize < kPatchHeaderSize) return tooShort(src);
    if (Status got = src.read(0, head, sizeof head); !got) return fromSource(got);
    PatchHeader h;
    const uint64_t oldSize = old.size();
    if (!readPatchHeader(head, static_cast<size_t>(patchSize), h) || h.oldSize != oldSize ||
        sha256Text(h.oldDigest) != oldDigest)
        return damaged();
    if (sizeCheck && !sizeCheck(h.newSize)) return failed(StreamFailure::Space, Status::failure(FailureKind::DiskFull));
    try {
        SourceChunks control(src, kPatchHeaderSize, h.controlSize);
        SourceChunks diff(src, kPatchHeaderSize + h.controlSize, h.diffSize);
        SourceChunks extra(src, kPatchHeaderSize + h.controlSize + h.diffSize, h.extraSize);
        PieceWriter writer(out);
        std::vector<uint8_t> oldPiece(kFilePiece);

        const uint64_t newSize = h.newSize;
        uint64_t newPos = 0;
        uint64_t oldPos = 0;
        for (bool first = true; newPos < newSize; first = false) {
            uint8_t triple[kPatchTripleSize];
            if (StreamResult r = control.read(triple, sizeof triple); !r.ok()) return r;
            const uint64_t diffLength = readLe(triple, 8);
            const uint64_t extraLength = readLe(triple + 8, 8);
            const int64_t seek = static_cast<int64_t>(readLe(triple + 16, 8));
            if (diffLength == 0 && extraLength == 0 && !first) return damaged();
            if (diffLength > newSize - newPos || diffLength > oldSize - oldPos) return damaged();
            for (uint64_t left = diffLength; left > 0;) {
                const uint8_t* d = nullptr;
                size_t n = 0;
                if (StreamResult r = diff.next(static_cast<size_t>(std::min<uint64_t>(left, kFilePiece)), d, n); !r.ok())
                    return r;
                if (n == 0) return damaged();
                // The old bytes under these: read where the patch points, in pieces.
                for (size_t k = 0; k < n;) {
                    size_t room = 0;
                    uint8_t* to = writer.room(n - k, room);
                    if (Status got = old.read(oldPos, oldPiece.data(), room); !got)
                        return failed(StreamFailure::Source, got);
                    for (size_t j = 0; j < room; ++j) to[j] = static_cast<uint8_t>(oldPiece[j] + d[k + j]);
                    if (Status wrote = writer.flushIfFull(); !wrote) return failed(StreamFailure::Write, wrote);
                    k += room;
                    oldPos += room;
                    newPos += room;
                    left -= room;
                }
            }
            if (extraLength > newSize - newPos) return damaged();
            for (uint64_t left = extraLength; left > 0;) {
                size_t room = 0;
                uint8_t* to = writer.room(static_cast<size_t>(std::min<uint64_t>(left, kFilePiece)), room);
                if (StreamResult r = extra.read(to, room); !r.ok()) return r;
                if (Status wrote = writer.flushIfFull(); !wrote) return failed(StreamFailure::Write, wrote);
                left -= room;
                newPos += room;
            }
            // The old position stays within the old file: 0 .. oldSize.
            if (seek < 0 ? static_cast<uint64_t>(-(seek + 1)) + 1 > oldPos
                         : static_cast<uint64_t>(seek) > oldSize - oldPos)
                return damaged();
            oldPos =
                seek < 0 ? oldPos - (static_cast<uint64_t>(-(seek + 1)) + 1) : oldPos + static_cast<uint64_t>(seek);
        }
        if (!control.atEnd() || !diff.atEnd() || !extra.atEnd()) return damaged();
        if (Status wrote = writer.flush(); !wrote) return failed(StreamFailure::Write, wrote);
        return checkResult(out, newSize, h.newDigest, expectedDigest);
    } catch (const std::bad_alloc&) {
        return noMemory();
    }
}
