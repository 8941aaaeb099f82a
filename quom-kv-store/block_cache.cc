#include "quom-kv-store/block_cache.h"

#include <atomic>
#include <bit>
#include <random>
#include <thread>

namespace quom::kv {
namespace {

uint64_t mix(uint64_t x) {  // splitmix64's finaliser
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A different seed for every cache, from one random draw per process.
uint64_t next_seed() {
  static const uint64_t base = [] {
    std::random_device rd;
    return (uint64_t{rd()} << 32) ^ rd();
  }();
  static std::atomic<uint64_t> counter{0};
  return mix(base ^ counter.fetch_add(1, std::memory_order_relaxed));
}

size_t shard_count_for(unsigned processors) {
  size_t shards = std::bit_ceil(size_t{4} * (processors == 0 ? 1 : processors));
  while (shards >= 4 && BlockCache::kEstimatedItems / shards < 32) shards /= 2;
  return shards;
}

}  // namespace

BlockCache::BlockCache(unsigned processors) : seed_(next_seed()) {
  if (processors == 0) processors = std::thread::hardware_concurrency();
  size_t n = shard_count_for(processors);
  size_t items = (kEstimatedItems + n - 1) / n;
  size_t capacity = (kWeightCapacity + n - 1) / n;
  shards_.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    auto shard = std::make_unique<Shard>();
    shard->slots.reserve(items);
    shard->capacity = capacity;
    shards_.push_back(std::move(shard));
  }
}

size_t BlockCache::weight_of(const Block& block) {
  size_t w = block.data_len();
  return w == 0 ? 1 : w;
}

BlockCache::Shard& BlockCache::shard_for(size_t index) {
  return *shards_[mix(index ^ seed_) & (shards_.size() - 1)];
}

size_t BlockCache::weight() const {
  size_t total = 0;
  for (const auto& shard : shards_) {
    std::lock_guard lock(shard->mutex);
    total += shard->weight;
  }
  return total;
}

Result<std::shared_ptr<const Block>, QuomError> BlockCache::get_or_load(size_t index,
                                                                        const Loader& load) {
  Shard& shard = shard_for(index);
  std::unique_lock lock(shard.mutex);
  while (true) {
    auto it = shard.slots.find(index);
    if (it == shard.slots.end()) break;
    if (it->second.block) {
      shard.lru.splice(shard.lru.begin(), shard.lru, it->second.lru);
      return it->second.block;
    }
    shard.loaded.wait(lock);  // another reader is loading it
  }
  shard.slots.emplace(index, Slot{});
  lock.unlock();
  auto loaded = load();
  lock.lock();

  auto it = shard.slots.find(index);
  if (!loaded.ok()) {
    shard.slots.erase(it);
    shard.loaded.notify_all();
    return loaded;
  }
  std::shared_ptr<const Block> block = *loaded;
  size_t w = weight_of(*block);
  if (w > shard.capacity) {
    shard.slots.erase(it);
  } else {
    shard.lru.push_front(index);
    it->second = Slot{block, w, shard.lru.begin()};
    shard.weight += w;
    while (shard.weight > shard.capacity) {
      size_t victim = shard.lru.back();
      shard.lru.pop_back();
      auto v = shard.slots.find(victim);
      shard.weight -= v->second.weight;
      shard.slots.erase(v);
    }
  }
  shard.loaded.notify_all();
  return block;
}

}  // namespace quom::kv
