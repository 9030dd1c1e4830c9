/*
 * Carves the nodes and texts of one compilation out of chunks by moving a cursor, and links and
 * tests the finished nodes. The node and text builders draw on allocate, which adds a chunk when
 * the current one runs out. Nothing is given back singly: destroying the arena frees the added
 * chunks, then the first.
 */
#include "formula_tree.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "voqhost/memory.h"

namespace voq::compute {
namespace {

// Most formulas fit the first chunk.
constexpr std::size_t kFirstChunk = 4096 - 64;
constexpr std::size_t kLargestChunk = 64 * 1024;
constexpr std::size_t kAlignment = alignof(double);

// Needs a power of two as alignment: with 8, a size of 13 becomes 20 & ~7 = 16.
std::size_t round_up(std::size_t n) {
  return (n + kAlignment - 1) & ~(kAlignment - 1);
}

}  // namespace

FormulaArena::Ptr FormulaArena::create() {
  const std::size_t self = round_up(sizeof(FormulaArena));
  void* block = ymalloc(kGeneralPool, self + kFirstChunk);
  if (block == nullptr) return nullptr;
  auto* arena = new (block) FormulaArena();
  arena->cursor_ = static_cast<char*>(block) + self;
  arena->limit_ = arena->cursor_ + kFirstChunk;
  arena->reserved_ = self + kFirstChunk;
  return Ptr(arena);
}

void FormulaArena::Deleter::operator()(FormulaArena* arena) const {
  // The destructor has to run before the block is freed, since it reads chunk_ from inside that
  // block.
  arena->~FormulaArena();
  ymfree(arena);
}

// Frees the chunks added after the first; the first holds the arena and goes with it.
FormulaArena::~FormulaArena() {
  while (chunk_ != nullptr) {
    Chunk* previous = chunk_->previous;
    ymfree(chunk_);
    chunk_ = previous;
  }
}

void* FormulaArena::allocate(std::size_t size) {
  size = round_up(size);
  if (static_cast<std::size_t>(limit_ - cursor_) < size) {
    // Payloads double from the first chunk's 4032 bytes: 8064, 16128, 32256, 64512, then 65536 at
    // the cap. A request above that gets a chunk of its own size; the old chunk's unused tail is
    // abandoned.
    const std::size_t grown = std::min((chunk_ == nullptr ? kFirstChunk : chunk_->size) * 2, kLargestChunk);
    const std::size_t payload = std::max(grown, size);
    const std::size_t header = round_up(sizeof(Chunk));
    auto* chunk = static_cast<Chunk*>(ymalloc(kGeneralPool, header + payload));
    if (chunk == nullptr) {
      // The cursor has not moved, so a later, smaller request can still succeed; the flag keeps
      // the failure on record.
      allocation_failed_ = true;
      return nullptr;
    }
    chunk->previous = chunk_;
    chunk->size = payload;
    chunk_ = chunk;
    reserved_ += header + payload;
    cursor_ = reinterpret_cast<char*>(chunk) + header;
    limit_ = cursor_ + payload;
  }
  void* block = cursor_;
  cursor_ += size;
  return block;
}

FormulaNode* FormulaArena::new_node() {
  void* block = allocate(sizeof(FormulaNode));
  return block != nullptr ? new (block) FormulaNode() : nullptr;
}

FormulaNode* FormulaArena::new_text_node(std::string_view text) {
  void* block = allocate(sizeof(FormulaNode) + text.size() + 1);
  if (block == nullptr) return nullptr;
  auto* node = new (block) FormulaNode();
  node->text = reinterpret_cast<char*>(node + 1);
  if (!text.empty()) std::memcpy(node->text, text.data(), text.size());
  node->text[text.size()] = '\0';
  node->text_length = static_cast<int32_t>(text.size());
  node->storage = kStorageText;
  return node;
}

char* FormulaArena::copy_text(std::string_view text) {
  auto* copy = static_cast<char*>(allocate(text.size() + 1));
  if (copy == nullptr) return nullptr;
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

FormulaNode* append_sibling(FormulaNode* list, FormulaNode* node) {
  if (list == nullptr || node == nullptr) return nullptr;
  FormulaNode* last = list;
  while (last->next != nullptr) last = last->next;
  // A node already in the list would close a circle here, and walks along next would not end.
  last->next = node;
  return list;
}

namespace {

bool is_text_leaf(const FormulaNode* node) {
  if (node == nullptr || node->children != nullptr) return false;
  switch (node->opcode) {
    case kOpText:
    case kOpFdbText:
    case kOpName:
    case kOpMemberText:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool is_constant_member_pair(const FormulaNode* node) {
  if (node == nullptr || node->opcode != kOpMemberPair) return false;
  const FormulaNode* dimension = node->children;
  const FormulaNode* member = dimension != nullptr ? dimension->next : nullptr;
  // is_text_leaf refuses null, so member exists by the time its next is read; a third child gives
  // false.
  return is_text_leaf(dimension) && is_text_leaf(member) && member->next == nullptr;
}

}  // namespace voq::compute
