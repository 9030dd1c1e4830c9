#include "voqhost/memory.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "voqhost/jump.h"

// Each block carries a header that links it into its pool, so a pool can free all its blocks and
// ymfree needs only the address. The header keeps the payload 16-byte aligned.
struct BlockHeader {
  HostPool* pool;
  std::size_t size;
  BlockHeader* prev;
  BlockHeader* next;
};
static_assert(sizeof(BlockHeader) % 16 == 0);

struct HostPool {
  BlockHeader* head = nullptr;
  std::size_t blocks = 0;
};

namespace {

// One malloc arena for all threads. Each further arena reserves 64 MB of address space, and how
// many a run makes depends on the timing of its threads: under a memory limit (ulimit -v) the same
// job would then fail or succeed from one run to the next.
[[maybe_unused]] const int g_one_arena = mallopt(M_ARENA_MAX, 1);

HostPool& general_pool() {
  static HostPool pool;
  return pool;
}

HostPool* resolve(HostPool* pool) {
  return pool == kGeneralPool || pool == nullptr ? &general_pool() : pool;
}

long g_fail_countdown = 0;

bool should_fail() {
  if (g_fail_countdown <= 0) return false;
  return --g_fail_countdown == 0;
}

// A refused allocation is noted, so that the job that fails for it can say what ran out.
std::nullptr_t refused(const HostPool* pool) {
  host_note_out_of_memory(pool == kGeneralPool || pool == nullptr ? "the host's general pool"
                                                                  : "the host's pool");
  return nullptr;
}

BlockHeader* header_of(const void* block) {
  return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(block)) -
                                        sizeof(BlockHeader));
}

void link(HostPool* pool, BlockHeader* h) {
  h->pool = pool;
  h->prev = nullptr;
  h->next = pool->head;
  if (pool->head) pool->head->prev = h;
  pool->head = h;
  ++pool->blocks;
}

void unlink(BlockHeader* h) {
  HostPool* pool = h->pool;
  if (h->prev)
    h->prev->next = h->next;
  else
    pool->head = h->next;
  if (h->next) h->next->prev = h->prev;
  --pool->blocks;
}

}  // namespace

HostPool* ympoolc(std::size_t, std::size_t, int) {
  if (should_fail()) return refused(nullptr);
  auto* pool = new (std::nothrow) HostPool;
  return pool != nullptr ? pool : refused(nullptr);
}

void ympoold(HostPool* pool) {
  if (pool == nullptr || pool == kGeneralPool) return;
  for (BlockHeader* h = pool->head; h != nullptr;) {
    BlockHeader* next = h->next;
    std::free(h);
    h = next;
  }
  delete pool;
}

void* ymalloc(HostPool* pool, std::size_t size, int flags) {
  if (should_fail()) return refused(pool);
  auto* h = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + (size ? size : 1)));
  if (h == nullptr) return refused(pool);
  h->size = size;
  link(resolve(pool), h);
  void* block = h + 1;
  if (flags & kYmZero) std::memset(block, 0, size);
  return block;
}

void* ymrealc(HostPool* pool, void* block, long, std::size_t new_size, int flags) {
  if (block == nullptr) return ymalloc(pool, new_size, flags);
  if (should_fail()) return refused(pool);
  BlockHeader* old = header_of(block);
  HostPool* owner = old->pool;
  std::size_t old_size = old->size;
  unlink(old);
  auto* h = static_cast<BlockHeader*>(std::realloc(old, sizeof(BlockHeader) + (new_size ? new_size : 1)));
  if (h == nullptr) {
    link(owner, old);
    return refused(pool);
  }
  h->size = new_size;
  link(owner, h);
  char* p = reinterpret_cast<char*>(h + 1);
  if ((flags & kYmZero) && new_size > old_size) std::memset(p + old_size, 0, new_size - old_size);
  return p;
}

void ymfree(void* block) {
  if (block == nullptr) return;
  BlockHeader* h = header_of(block);
  unlink(h);
  std::free(h);
}

std::size_t ymsize(const void* block) {
  return block ? header_of(block)->size : 0;
}

void host_fail_allocation_after(long nth) {
  g_fail_countdown = nth;
}

std::size_t host_pool_block_count(HostPool* pool) {
  return resolve(pool)->blocks;
}
