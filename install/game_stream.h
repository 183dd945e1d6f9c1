// Making the new game file while its bytes arrive: the package's blocks (or a patch's
// chunks) are read from where they lie, a piece at a time, decoded on a few threads and
// written in order into the game file's temporary name, hashed on the way. Memory is
// bounded by the threads and the block size, never by the game.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <utility>

#include "install/buffer_container.h"
#include "platform/files.h"
#include "platform/hash.h"
#include "platform/status.h"

class PartStore;

// Where the bytes of a package or a patch come from, read at offsets.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Exactly n bytes from offset on; may wait for them to arrive.
    virtual platform::Status read(uint64_t offset, uint8_t* to, size_t n) = 0;
};

// Bytes in memory.
class MemorySource final : public ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t size() const override { return size_; }
    platform::Status read(uint64_t offset, uint8_t* to, size_t n) override;

private:
    const uint8_t* data_;
    size_t size_;
};

// A file on the disk, as the installed game file is read for a patch.
class FileSource final : public ByteSource {
public:
    explicit FileSource(const platform::InputFile& file) : file_(file) {}
    uint64_t size() const override { return file_.size(); }
    platform::Status read(uint64_t offset, uint8_t* to, size_t n) override { return file_.readAt(offset, to, n); }

private:
    const platform::InputFile& file_;
};

// The parts of a download while they arrive.
class StoreSource final : public ByteSource {
public:
    explicit StoreSource(PartStore& store) : store_(store) {}
    uint64_t size() const override;
    platform::Status read(uint64_t offset, uint8_t* to, size_t n) override;

private:
    PartStore& store_;
};

// The package the program file carries.
class EmbeddedSource final : public ByteSource {
public:
    explicit EmbeddedSource(uint64_t size) : size_(size) {}
    uint64_t size() const override { return size_; }
    platform::Status read(uint64_t offset, uint8_t* to, size_t n) override;

private:
    uint64_t size_;
};

// The new game file, written front to back and hashed as it goes: into the game file's
// temporary name, or for the publisher's own checks into memory.
class GameWriter {
public:
    using Write = std::function<platform::Status(const uint8_t* bytes, size_t n)>;
    explicit GameWriter(platform::OutputFile& out)
        : write_([&out](const uint8_t* bytes, size_t n) { return out.write(bytes, n); }) {}
    explicit GameWriter(Write write) : write_(std::move(write)) {}
    bool ok() const { return hash_.ok(); }
    // Told the bytes written so far after each write, on the thread that wrote.
    void onWritten(std::function<void(uint64_t written)> told) { told_ = std::move(told); }
    platform::Status add(const uint8_t* bytes, size_t n);
    uint64_t written() const { return written_; }
    // The digest of all bytes written, in text form; empty when hashing failed. Once.
    std::string digest();

private:
    Write write_;
    platform::Sha256Hash hash_;
    uint64_t written_ = 0;
    std::function<void(uint64_t)> told_;
};

// A writer that gathers the output in out (the publisher's checks and the tests); out
// must outlive it.
template <class Bytes>
GameWriter memoryWriter(Bytes& out) {
    return GameWriter([&out](const uint8_t* bytes, size_t n) {
        try {
            out.insert(out.end(), bytes, bytes + n);
            return platform::Status();
        } catch (const std::bad_alloc&) {
            return platform::Status::failure(platform::FailureKind::OutOfMemory);
        }
    });
}

// Which side a streamed unpack or patch failed on: the job tells them apart.
enum class StreamFailure {
    None,
    Source,   // the bytes did not come (the download failed, the program file unreadable)
    Damaged,  // they came but make no good game file (a digest mismatch included)
    Space,    // the game file would not fit on its volume (checked before it is written)
    Write,    // writing the game file failed
    Memory,
};

struct StreamResult {
    StreamFailure failure = StreamFailure::None;
    platform::Status status;
    bool ok() const { return failure == StreamFailure::None; }
};

// Told the new game file's size as soon as the header names it, before anything is
// written; false refuses it (as StreamFailure::Space).
using GameSizeCheck = std::function<bool(uint64_t size)>;

// The largest block the streaming decoder takes (what the Compression API takes, and
// the publisher's own limit): a package that claims more is damaged.
inline constexpr uint64_t kMaxStreamBlock = uint64_t{64} << 20;
// What the decoders' buffers may take at once; with large blocks, fewer threads.
inline constexpr uint64_t kStreamBufferBudget = uint64_t{112} << 20;

// The package of src (48-byte header, buffer container) into out: checks the header,
// decodes the blocks on up to min(hardware threads, 8) threads as their bytes come, and
// compares the result with the header's digest and, when not empty, expectedDigest.
StreamResult unpackPackageStream(ByteSource& src, GameWriter& out, const std::string& expectedDigest,
                                 const GameSizeCheck& sizeCheck = {});

// The buffer container at start in src (its header read already, as container) into out:
// its blocks read in order, decoded on the pipeline's threads, and handed to out in
// order. Used by the package above and by the whole-buffer decode (install/lzms_buffer.h).
StreamResult decodeContainerStream(ByteSource& src, uint64_t start, const BufferContainerHeader& container,
                                   const std::function<platform::Status(const uint8_t*, size_t)>& out);

// The patch of src (install/patch.h) applied to old (whose SHA-256 is oldDigest, as the
// caller computed it) into out, reading old at the positions the patch names and the
// patch's streams a chunk at a time as they come; the result compared with the header's
// new digest and, when not empty, expectedDigest.
StreamResult applyPatchStream(ByteSource& src, ByteSource& old, const std::string& oldDigest,
                              GameWriter& out, const std::string& expectedDigest, const GameSizeCheck& sizeCheck = {});

// SHA-256 of a source read a piece at a time, in text form; empty when it cannot be read.
std::string sourceSha256(ByteSource& src);

// Tests: the decoding threads and the buffer budget of the next streams (0: as shipped).
void setStreamLimitsForTests(unsigned threads, uint64_t budget);
