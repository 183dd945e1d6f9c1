// One LZMS block at a time with wimlib's raw LZMS decompressor; the container around the
// blocks is read by the caller.
#include "platform/decompress.h"

#include <wimlib.h>

#include <algorithm>
#include <new>

#include "platform/owned.h"

namespace platform {

namespace {

// wimlib decodes no LZMS block larger than this.
constexpr uint64_t kWimlibMaxLzmsBlock = uint64_t{1} << 30;

using Decompressor = Owned<wimlib_decompressor*, wimlib_free_decompressor>;

}  // namespace

struct LzmsBlockDecoder::State {
    Decompressor decompressor;
    size_t maxBlockSize = 0;
};

LzmsBlockDecoder::LzmsBlockDecoder(size_t maxBlockSize) {
    // Made for no more than wimlib takes: a larger block then fails as damaged, as it
    // cannot be decoded here, rather than leaving no decoder at all.
    const size_t limit = static_cast<size_t>(std::min<uint64_t>(maxBlockSize, kWimlibMaxLzmsBlock));
    wimlib_decompressor* created = nullptr;
    if (wimlib_create_decompressor(WIMLIB_COMPRESSION_TYPE_LZMS, limit, &created) != 0) return;
    Decompressor owned(created);
    state_.reset(new (std::nothrow) State{std::move(owned), limit});
}

LzmsBlockDecoder::~LzmsBlockDecoder() = default;

bool LzmsBlockDecoder::ok() const { return state_ != nullptr; }

Status LzmsBlockDecoder::decode(const uint8_t* block, size_t storedSize, uint8_t* out, size_t outSize) {
    // wimlib fails only for want of memory when the size is within its limit.
    if (!state_) return Status::failure(FailureKind::OutOfMemory);
    // No LZMS block is empty or yields nothing; wimlib says no more than that a block did
    // not decode to exactly outSize bytes.
    if (storedSize == 0 || outSize == 0 || outSize > state_->maxBlockSize ||
        wimlib_decompress(block, storedSize, out, outSize, state_->decompressor.get()) != 0)
        return Status::failure(FailureKind::DamagedBlock);
    return {};
}

}  // namespace platform
