#include "quom-common/internal_string.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "quom-common/text_helpers.h"

namespace quom {

static_assert(std::endian::native == std::endian::little, "inline InternalString layout");
static_assert(alignof(InternalStringData) >= 2, "bit 0 of the pointer marks the inline form");

InternalStringData* InternalStringData::create(std::string_view text, size_t hash) {
  void* mem = ::operator new(sizeof(InternalStringData) + text.size());
  auto* data = new (mem) InternalStringData(text.size(), hash, false);
  std::memcpy(data->chars(), text.data(), text.size());
  return data;
}

void InternalStringData::destroy(InternalStringData* data) {
  data->~InternalStringData();
  ::operator delete(data);
}

// A text to look up, hashed once by the caller.
struct HashedText {
  std::string_view text;
  size_t hash;
};

// The process-wide set of interned texts. It holds one reference to each text it contains.
struct InternalStringSet {
  struct Hash {
    using is_transparent = void;
    size_t operator()(const HashedText& t) const { return t.hash; }
    size_t operator()(const InternalStringData* d) const { return d->hash(); }
  };
  // The set holds each text once, so two entries are equal only when they are one entry.
  struct Eq {
    using is_transparent = void;
    bool operator()(const InternalStringData* a, const InternalStringData* b) const {
      return a == b;
    }
    bool operator()(const HashedText& t, const InternalStringData* d) const {
      return t.hash == d->hash() && t.text == d->str();
    }
    bool operator()(const InternalStringData* d, const HashedText& t) const {
      return (*this)(t, d);
    }
  };

  static HashedText hashed(std::string_view text) {
    return {text, std::hash<std::string_view>{}(text)};
  }

  static InternalStringSet& get() {
    static InternalStringSet* set =
        new InternalStringSet();  // never destroyed: handles outlive main
    return *set;
  }

  // Entries plus the room left before the table must grow.
  size_t capacity() const { return texts.max_load(); }

  // REQUIRES: mu held.
  void sweep() {
    std::vector<InternalStringData*> unused;
    boost::unordered::erase_if(texts, [&](InternalStringData* d) {
      if (d->refs_.load(std::memory_order_acquire) != 1) return false;
      unused.push_back(d);
      return true;
    });
    for (InternalStringData* d : unused) InternalStringData::destroy(d);
    if (unused.size() > texts.size() / 2) texts.rehash(0);
    sweep_threshold *= 2;
  }

  // REQUIRES: mu held. Gives memory back once the set is a quarter full: a table shrunk at half
  // would grow again on the next insert, and texts made and dropped at that size would rebuild it
  // on every pair.
  void shrink_if_sparse() {
    if (texts.size() < capacity() / 4 && capacity() > 128) texts.rehash(0);
  }

  std::mutex mu;
  boost::unordered_flat_set<InternalStringData*, Hash, Eq> texts;
  size_t sweep_threshold = 1 << 16;
};

InternalStringData* get_or_init_internalized_string(std::string_view text) {
  InternalStringSet& set = InternalStringSet::get();
  const HashedText key = InternalStringSet::hashed(text);
  std::lock_guard<std::mutex> lock(set.mu);
  if (auto it = set.texts.find(key); it != set.texts.end()) {
    (*it)->refs_.fetch_add(1, std::memory_order_relaxed);
    return *it;
  }
  InternalStringData* data = InternalStringData::create(text, key.hash);
  data->refs_.store(2, std::memory_order_relaxed);  // the set's and the caller's
  set.texts.insert(data);
  if (set.capacity() >= set.sweep_threshold) set.sweep();
  return data;
}

// A pool's allocation: the count of what holds it, its size, and the texts, each 8-aligned.
// The pool holds it with kHeld counts while it makes texts there, and gives back the ones the
// texts it made do not take, so that making a text costs no atomic add.
class InternalStringChunk {
 public:
  static constexpr size_t kHeld = size_t{1} << 62;

  static InternalStringChunk* create(size_t size) {
    void* mem = ::operator new(sizeof(InternalStringChunk) + size);
    return new (mem) InternalStringChunk(size);
  }
  // Gives back `count` holds; the last frees the chunk.
  void drop(size_t count) {
    if (refs_.fetch_sub(count, std::memory_order_acq_rel) == count) {
      this->~InternalStringChunk();
      ::operator delete(this);
    }
  }
  size_t left() const { return size_ - used_; }
  // `bytes` of the chunk's room, 8-aligned. REQUIRES: bytes <= left(), a multiple of 8.
  void* take(size_t bytes) {
    void* at = reinterpret_cast<char*>(this + 1) + used_;
    used_ += bytes;
    return at;
  }

 private:
  explicit InternalStringChunk(size_t size) : size_(size) {}

  std::atomic<size_t> refs_{kHeld};
  size_t size_;
  size_t used_ = 0;
};

static_assert(sizeof(InternalStringChunk) % alignof(InternalStringData) == 0);

namespace {
// A pool's first chunk, and the size its chunks double to.
constexpr size_t kFirstChunk = 512;
constexpr size_t kLargestChunk = 64 << 10;
}  // namespace

InternalStringPool::InternalStringPool(InternalStringPool&& other) noexcept
    : chunk_(std::exchange(other.chunk_, nullptr)),
      made_(std::exchange(other.made_, 0)),
      next_(std::exchange(other.next_, 0)) {}

InternalStringPool& InternalStringPool::operator=(InternalStringPool&& other) noexcept {
  InternalStringPool moved(std::move(other));
  std::swap(chunk_, moved.chunk_);
  std::swap(made_, moved.made_);
  std::swap(next_, moved.next_);
  return *this;
}

InternalStringPool::~InternalStringPool() {
  retire();
}

void InternalStringPool::retire() {
  if (chunk_ == nullptr) return;
  std::exchange(chunk_, nullptr)->drop(InternalStringChunk::kHeld - std::exchange(made_, 0));
}

InternalString InternalStringPool::make(std::string_view text) {
  if (text.size() <= InternalString::kMaxInline) return InternalString(text);
  const size_t bytes = (sizeof(InternalStringData) + text.size() + 7) & ~size_t{7};
  if (chunk_ == nullptr || chunk_->left() < bytes) {
    retire();
    next_ = next_ == 0 ? kFirstChunk : std::min(2 * next_, kLargestChunk);
    chunk_ = InternalStringChunk::create(std::max(next_, bytes));
  }
  ++made_;
  auto* data = new (chunk_->take(bytes))
      InternalStringData(text.size(), reinterpret_cast<size_t>(chunk_), true);
  std::memcpy(data->chars(), text.data(), text.size());
  InternalString out;
  out.repr_ = reinterpret_cast<uint64_t>(data);
  return out;
}

size_t internal_string_set_size() {
  InternalStringSet& set = InternalStringSet::get();
  std::lock_guard<std::mutex> lock(set.mu);
  return set.texts.size();
}

bool internal_string_set_contains(std::string_view text) {
  InternalStringSet& set = InternalStringSet::get();
  std::lock_guard<std::mutex> lock(set.mu);
  return set.texts.find(InternalStringSet::hashed(text)) != set.texts.end();
}

void InternalString::release() {
  if (is_inline()) return;
  InternalStringData* d = data();
  repr_ = kEmptyRepr;
  if (d->pooled_ != 0) {
    if (d->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      reinterpret_cast<InternalStringChunk*>(d->hash_)->drop(1);
    }
    return;
  }
  // Only this handle and the set hold the text: take it out of the set first. The count is
  // checked again under the lock, where no new reference can appear (the only other holder is
  // the set, and lookups take the lock), so a text still held elsewhere is never removed.
  if (d->refs_.load(std::memory_order_acquire) == 2) {
    InternalStringSet& set = InternalStringSet::get();
    std::lock_guard<std::mutex> lock(set.mu);
    if (d->refs_.load(std::memory_order_acquire) == 2) {
      auto it = set.texts.find(d);
      if (it != set.texts.end()) {
        set.texts.erase(it);
        d->refs_.fetch_sub(1, std::memory_order_acq_rel);
        set.shrink_if_sparse();
      }
    }
  }
  if (d->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) InternalStringData::destroy(d);
}

std::string debug_string(const InternalString& s) {
  return "InternalString(" + quote_escaped(s.str()) + ")";
}

std::ostream& operator<<(std::ostream& os, const InternalString& s) {
  return os << s.str();
}

}  // namespace quom
