// Host memory pools.
//
// A pool owns every block allocated from it; ympoold releases them all at once. The general pool
// (kGeneralPool, the host's pool 2) lives for the whole process and its blocks are freed one by one.
// Every block remembers its pool, so ymfree needs only the address.
//
// Allocation failure is reported as a null result, never by an exception, and noted
// (host_note_out_of_memory) for the message of the job that fails for it. Tests make the Nth
// allocation from now fail with host_fail_allocation_after.
#pragma once

#include <cstddef>
#include <cstdint>

struct HostPool;

// The host's general pool, written as the number 2 by the calling code.
inline HostPool* const kGeneralPool = reinterpret_cast<HostPool*>(std::uintptr_t{2});

// Allocation flags. Only kYmZero changes behaviour; other bits are accepted and ignored.
inline constexpr int kYmZero = 0x2;  // the block (or the grown part of it) is zero-filled

// Creates a pool that hands out blocks carved from chunks of chunk_size bytes, growing by increment.
// Returns null when no memory is left.
HostPool* ympoolc(std::size_t chunk_size, std::size_t increment, int flags = 0);

// Destroys a pool and every block allocated from it. A null pool is ignored.
void ympoold(HostPool* pool);

// Allocates size bytes from pool (kGeneralPool or a pool of ympoolc). Null on failure.
void* ymalloc(HostPool* pool, std::size_t size, int flags = 0);

// Grows or shrinks a block of pool to new_size bytes, keeping its contents. old_size may be -1
// (the host knows the block's size). With kYmZero the bytes past the old size are zero.
// A null block allocates. Returns the new address, or null (the old block stays valid).
void* ymrealc(HostPool* pool, void* block, long old_size, std::size_t new_size, int flags = 0);

// Frees one block; null is ignored. The pool argument of the two-argument form is not needed.
void ymfree(void* block);
inline void ymfree(HostPool*, void* block) {
  ymfree(block);
}

// Size of a block as allocated.
std::size_t ymsize(const void* block);

// Test hook: the nth allocation from now (1 = the next one) fails; 0 turns the hook off.
void host_fail_allocation_after(long nth);

// Number of live blocks in a pool (kGeneralPool for the general pool); for leak checks in tests.
std::size_t host_pool_block_count(HostPool* pool);
