#include "quom-kv-store/compression.h"

#include <lz4.h>
#include <lz4frame.h>

#include <algorithm>
#include <memory>
#include <string>

#include "base/panic.h"

namespace quom::kv {
namespace {

// Legacy frames: this magic, then blocks of (u32 compressed size, LZ4 block) that each decode to
// at most 8 MiB, with no end mark: the frame ends with the input, or where a size word is too
// large to be a block size (it is then the next frame's magic number). liblz4's frame decoder
// does not read them, so they are read here.
constexpr uint32_t kLegacyMagic = 0x184C2102;
constexpr size_t kLegacyBlockSize = size_t{8} << 20;
constexpr size_t kLegacyMaxCompressed = LZ4_COMPRESSBOUND(kLegacyBlockSize);

// The first output step of a frame, from its compressed size: small blocks should not pay for
// zero-filling a large buffer. Later steps double the output.
size_t first_step(size_t compressed) {
  return std::clamp<size_t>(4 * compressed, 256, 64 << 10);
}

uint32_t load_u32_le(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

QuomError decode_error(std::string text) {
  return QuomError::DecodeError{std::move(text)};
}

QuomError limit_error(size_t max_size) {
  return decode_error("LZ4 data decodes to more than " + std::to_string(max_size) + " bytes");
}

struct CctxFree {
  void operator()(LZ4F_cctx* c) const { LZ4F_freeCompressionContext(c); }
};
struct DctxFree {
  void operator()(LZ4F_dctx* d) const { LZ4F_freeDecompressionContext(d); }
};

// One context of each kind per thread: creating them costs more than coding a small block.
LZ4F_cctx* thread_cctx() {
  thread_local std::unique_ptr<LZ4F_cctx, CctxFree> cctx = [] {
    LZ4F_cctx* c = nullptr;
    QUOM_CHECK(!LZ4F_isError(LZ4F_createCompressionContext(&c, LZ4F_VERSION)));
    return std::unique_ptr<LZ4F_cctx, CctxFree>(c);
  }();
  return cctx.get();
}
// A decoder left by a failed or abandoned frame is replaced, not reset: a reset keeps some of
// the old frame's state (its remaining content size), which would fail the next frame.
std::unique_ptr<LZ4F_dctx, DctxFree>& thread_dctx_slot() {
  thread_local std::unique_ptr<LZ4F_dctx, DctxFree> dctx;
  if (!dctx) {
    LZ4F_dctx* d = nullptr;
    QUOM_CHECK(!LZ4F_isError(LZ4F_createDecompressionContext(&d, LZ4F_VERSION)));
    dctx.reset(d);
  }
  return dctx;
}

void compress_lz4(Bytes& out, BytesView data) {
  // Every setting is explicit: the one-shot compressor would shrink the block size to the input,
  // and the descriptor bytes are part of the format.
  LZ4F_preferences_t prefs = LZ4F_INIT_PREFERENCES;
  prefs.frameInfo.blockSizeID = data.size() <= (64 << 10)    ? LZ4F_max64KB
                                : data.size() <= (256 << 10) ? LZ4F_max256KB
                                                             : LZ4F_max4MB;
  prefs.frameInfo.blockMode = LZ4F_blockIndependent;
  prefs.frameInfo.contentChecksumFlag = LZ4F_noContentChecksum;
  prefs.frameInfo.frameType = LZ4F_frame;
  prefs.frameInfo.contentSize = 0;
  prefs.frameInfo.dictID = 0;
  prefs.frameInfo.blockChecksumFlag = LZ4F_noBlockChecksum;
  prefs.compressionLevel = 0;
  prefs.autoFlush = 1;

  LZ4F_cctx* cctx = thread_cctx();
  size_t capacity = LZ4F_HEADER_SIZE_MAX + LZ4F_compressBound(data.size(), &prefs);
  size_t start = out.size();
  out.resize(start + capacity);
  uint8_t* dst = out.data() + start;
  size_t n = LZ4F_compressBegin(cctx, dst, capacity, &prefs);
  QUOM_CHECK(!LZ4F_isError(n));
  size_t m = LZ4F_compressUpdate(cctx, dst + n, capacity - n, data.data(), data.size(), nullptr);
  QUOM_CHECK(!LZ4F_isError(m));
  size_t e = LZ4F_compressEnd(cctx, dst + n + m, capacity - n - m, nullptr);
  QUOM_CHECK(!LZ4F_isError(e));
  out.resize(start + n + m + e);
}

// Decodes a run of frames within a budget of `max_size` output bytes. The output grows by
// doubling and is trimmed once at the end, so zero-filling costs at most twice what is decoded
// however the input is cut into frames and blocks.
class Lz4Reader {
 public:
  Lz4Reader(Bytes& out, BytesView data, size_t max_size)
      : out_(out), data_(data), max_size_(max_size), start_(out.size()) {}

  Result<void, QuomError> read_all() {
    Result<void, QuomError> r;
    while (r.ok() && pos_ < data_.size()) {
      bool legacy = data_.size() - pos_ >= 4 && load_u32_le(&data_[pos_]) == kLegacyMagic;
      r = legacy ? read_legacy_frame() : read_frame();
    }
    out_.resize(r.ok() ? start_ + produced_ : start_);
    return r;
  }

 private:
  size_t budget_left() const { return max_size_ - produced_; }

  // Room for at least min(wanted, budget + 1) bytes after the output so far: one byte past the
  // budget lets a decoder show that it would exceed it. Sets `room` to the space handed out.
  uint8_t* room_for(size_t wanted, size_t& room) {
    size_t cap = max_size_ == kUnlimited ? kUnlimited : budget_left() + 1;
    wanted = std::min(wanted, cap);
    size_t written = start_ + produced_;
    if (out_.size() - written < wanted) {
      out_.resize(written + std::max(wanted, std::min(out_.size() - start_, cap)));
    }
    room = std::min(out_.size() - written, cap);
    return out_.data() + written;
  }

  // A standard or skippable frame, through liblz4's frame decoder.
  Result<void, QuomError> read_frame() {
    auto& slot = thread_dctx_slot();
    auto fail = [&](QuomError e) {
      slot.reset();
      return err(std::move(e));
    };
    while (true) {
      size_t room = 0;
      uint8_t* dst = room_for(first_step(data_.size() - pos_), room);
      size_t src_size = data_.size() - pos_;
      size_t hint = LZ4F_decompress(slot.get(), dst, &room, &data_[pos_], &src_size, nullptr);
      pos_ += src_size;
      produced_ += room;
      if (LZ4F_isError(hint)) return fail(decode_error(LZ4F_getErrorName(hint)));
      if (produced_ > max_size_) return fail(limit_error(max_size_));
      if (hint == 0) return {};
      if (pos_ == data_.size() && room == 0) return fail(decode_error("LZ4 frame is truncated"));
    }
  }

  Result<void, QuomError> read_legacy_frame() {
    pos_ += 4;
    while (pos_ < data_.size()) {
      if (data_.size() - pos_ < 4) return err(decode_error("LZ4 legacy frame is truncated"));
      uint32_t compressed = load_u32_le(&data_[pos_]);
      if (compressed > kLegacyMaxCompressed) return {};  // the next frame starts here
      pos_ += 4;
      if (compressed > data_.size() - pos_) {
        return err(decode_error("LZ4 legacy frame is truncated"));
      }
      // An LZ4 block expands at most 255 times (a run of 255-length bytes).
      size_t most = std::min(kLegacyBlockSize, size_t{255} * compressed + 64);
      size_t room = 0;
      uint8_t* dst = room_for(most, room);
      bool clipped = room < most;
      int n = LZ4_decompress_safe(reinterpret_cast<const char*>(&data_[pos_]),
                                  reinterpret_cast<char*>(dst), static_cast<int>(compressed),
                                  static_cast<int>(std::min(room, most)));
      if (n < 0) {
        return err(decode_error(clipped ? "LZ4 legacy block is malformed or decodes to more than " +
                                              std::to_string(max_size_) + " bytes"
                                        : "LZ4 legacy block is malformed"));
      }
      produced_ += static_cast<size_t>(n);
      if (produced_ > max_size_) return err(limit_error(max_size_));
      pos_ += compressed;
    }
    return {};
  }

  Bytes& out_;
  BytesView data_;
  size_t max_size_;
  size_t start_;  // where the decoded bytes begin in `out_`
  size_t pos_ = 0;
  size_t produced_ = 0;
};

}  // namespace

std::string_view debug_text(CompressionType type) {
  return type == CompressionType::kNone ? "None" : "LZ4";
}

void compress(Bytes& out, BytesView data, CompressionType type) {
  if (type == CompressionType::kLz4) {
    compress_lz4(out, data);
  } else {
    out.insert(out.end(), data.begin(), data.end());
  }
}

Result<void, QuomError> decompress(Bytes& out, BytesView data, CompressionType type,
                                   size_t max_size) {
  if (type == CompressionType::kNone) {
    if (data.size() > max_size) return err(limit_error(max_size));
    out.insert(out.end(), data.begin(), data.end());
    return {};
  }
  return Lz4Reader(out, data, max_size).read_all();
}

}  // namespace quom::kv
