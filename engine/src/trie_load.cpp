// Loading: bringing nodes on disk back into memory in place.
//
// reload_in_place works one level at a time: an I_OFF node becomes TI_PTR over its children read from
// the item stream (a run) or the index stream (a list, read from its last record back, so it comes
// back reversed); an I_SHRT node unfolds its inline key tail by one level; a NOFF placeholder is
// replaced by the records of its run. A list read only up to the wanted member keeps the rest of its
// run behind a new NOFF placeholder, so in-memory nodes never carry a next address of their own.
#include <cstring>
#include <vector>

#include "engine_internal.h"
#include "sibling_index.h"
#include "voqhost/messages.h"
#include "voqhost/representation.h"
#include "voqhost/short_buffer.h"

namespace voq::engine {

namespace {

// Stored input is checked before it is used: a record or run that cannot belong where it was
// reached ends the load as a corrupt node.
[[noreturn]] void corrupt_node(tcb* t) {
  ypslog("Internal error  -- Corrupted node on disk");
  engine_jump(t, kJumpFailed);
}

// Converts an item value read from storage through tcb.value_converter (one double); a failure is
// logged and the value stays as read.
void convert_value(tcb* t, double* value) {
  auto* state = static_cast<ConversionState*>(t->value_converter);
  if (state == nullptr || state->plan == nullptr) return;
  unsigned char stored[8];
  std::memcpy(stored, value, 8);
  state->source = stored;
  state->source_length = 8;
  state->target = value;
  state->target_length = 8;
  int32_t rc = host_repr_convert(state);
  if (rc != 0) yprlog(rc);
  if (rc < 0) std::memcpy(value, stored, 8);
}

template <class F>
void guarded(tcb* t, F&& f) {
  try {
    f();
  } catch (const HostJump&) {
    abandon_trie(t);
    throw;
  }
}

// A record or run of size bytes was reloaded from s.
void count_reloaded(tcb* t, StreamBlock* s, uint64_t size) {
  count_loaded(size);
  if (t->stored_start == 0 || (s->size >> 32) != 0) account_dead(t, s, size);
}

// Reads the index record at position for a node at level; a record that cannot belong there ends
// the load as a corrupt node.
LoadedRecord read_index_record(tcb* t, uint64_t position, int32_t level) {
  LoadedRecord r;
  if (!read_stored_record(t, position, level, &r)) corrupt_node(t);
  count_reloaded(t, t->index, r.size);
  return r;
}

// Gives node the contents of a record read from disk.
void adopt_record(tcb* t, TrieNode* node, const LoadedRecord& r, int32_t level) {
  OffsetRecord* rec;
  if (r.is_short) {
    ShortRecord* s = pool_new_short(t, int(r.tail.size()));
    std::memcpy(s->tail, r.tail.data(), 4 * r.tail.size());
    rec = &s->record;
    node->payload = s;
    node->tag = kIShrt;
  } else {
    rec = pool_new_offset(t);
    node->payload = rec;
    node->tag = kIOff;
  }
  rec->set_child(r.fields.child);
  rec->child_kind = r.fields.child_kind;
  rec->child_code = r.fields.child_code;
  node->key = r.fields.member;
  node->level = level;
  node->stamp = t->clock;
}

// Reads the item run at position into a list of TItem nodes at the last level.
TrieNode* read_run(tcb* t, uint64_t position, uint8_t code, const int32_t* key) {
  const int32_t kl = t->key_length;
  const int vc = t->value_count;
  StreamBlock* s = t->items;
  const int mw = run_member_width(code);
  uint32_t count;
  uint64_t p = open_stored_run(t, position, code, &count);
  if (p == 0) corrupt_node(t);
  uint32_t item_length = uint32_t(mw) + 8 * uint32_t(vc);
  TrieNode* head = nullptr;
  TrieNode* tail = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char* bytes = stream_fetch(t, s, p, item_length, kRecordRun);
    int32_t member = int32_t(get_be(bytes, mw));
    ShortBuffer<double> values(static_cast<size_t>(vc));
    double* v = values.data();
    std::memcpy(v, bytes + mw, 8 * size_t(vc));
    TrieNode* n = pool_new_node(t, member, kl - 1, kTiNone);
    if (tail)
      tail->next = n;
    else
      head = n;
    tail = n;
    TrieItem* item = pool_new_item(t);
    std::memcpy(item->key, key, 4 * size_t(kl - 1));
    item->key[kl - 1] = member;
    std::memcpy(item->values, v, 8 * size_t(vc));
    for (int j = 0; j < vc; ++j) convert_value(t, &item->values[j]);
    n->payload = item;
    n->tag = kTItem;
    p += item_length;
  }
  count_reloaded(t, s, p - position);
  return head;
}

void reload_off(tcb* t, TrieNode* node, const int32_t* key, int32_t want) {
  auto* rec = static_cast<OffsetRecord*>(node->payload);
  TrieNode* children = nullptr;
  // Item runs hang below the last inner level only; index lists only above it.
  const bool run_child = rec->child_kind == kTItem;
  if (run_child != (node->level == t->key_length - 2)) corrupt_node(t);
  if (run_child) {
    children = read_run(t, rec->child_position(), rec->child_code, key);
  } else if (rec->child_kind == kIOff || rec->child_kind == kIShrt) {
    int32_t level = node->level + 1;
    uint64_t position = rec->child_position();
    TrieNode* tail = nullptr;
    for (;;) {
      LoadedRecord r = read_index_record(t, position, level);
      TrieNode* n = pool_new_node(t, 0, level, kTiNone);
      if (tail)
        tail->next = n;
      else
        children = n;
      tail = n;
      adopt_record(t, n, r, level);
      if (r.fields.next_kind == 0) break;
      if (want != kLoadAll && r.fields.member == want) {
        TrieNode* rest = pool_new_node(t, kNoffMember, level, kNoff);
        rest->stamp = 1;
        NoffRecord* run = pool_new_noff(t, false);
        run->address = r.fields.next;
        run->carried = r.fields.next_kind;
        run->size_code = r.fields.next_code;
        rest->payload = run;
        tail->next = rest;
        break;
      }
      position = r.fields.next;
    }
  } else {
    corrupt_node(t);
  }
  pool_free_record(t, rec);
  node->payload = children;
  node->tag = kTiPtr;
  sibling_index_drop(t, node);  // a new list below node
}

void unfold_short(tcb* t, TrieNode* node) {
  const int32_t kl = t->key_length;
  auto* s = static_cast<ShortRecord*>(node->payload);
  int32_t level = node->level;
  int32_t child_level = level + 1;
  TrieNode* child = pool_new_node(t, s->tail[1], child_level, kTiNone);
  OffsetRecord* rec;
  if (child_level == kl - 2) {
    rec = pool_new_offset(t);
    child->payload = rec;
    child->tag = kIOff;
  } else {
    int members = kl - 1 - child_level;
    ShortRecord* c = pool_new_short(t, members);
    std::memcpy(c->tail, s->tail + 1, 4 * size_t(members));
    rec = &c->record;
    child->payload = c;
    child->tag = kIShrt;
  }
  rec->set_child(s->record.child_position());
  rec->child_kind = kTItem;
  rec->child_code = s->record.child_code;
  pool_free_record(t, s);
  node->payload = child;
  node->tag = kTiPtr;
  sibling_index_drop(t, node);
}

}  // namespace

bool read_stored_record(tcb* t, uint64_t position, int32_t level, LoadedRecord* r) {
  StreamBlock* s = t->index;
  uint8_t f = *stream_fetch(t, s, position, 1, kRecordIndex);
  int len = record_length(f);
  decode_record(stream_fetch(t, s, position, uint32_t(len), kRecordIndex), &r->fields);
  r->size = uint64_t(len);
  r->is_short = (r->fields.next_kind & 0xf0) == 0xf0;
  if (r->is_short) {
    r->fields.next_kind &= 0x0f;
    int width = r->fields.child_kind + 1;
    int count = t->key_length - 1 - level;
    // A compressed leaf on disk stands above the last inner level: its tail has two members or more.
    if (count < 2 || width > 4) return false;
    r->tail.resize(size_t(count));
    decode_tail(stream_fetch(t, s, position + uint64_t(len), uint32_t(count * width), kRecordTail), count,
                width, r->tail.data());
    r->fields.child_kind = kTItem;
    r->size += uint64_t(count) * uint64_t(width);
  } else if (r->fields.child_kind != kTItem) {
    // Children are written before their parent: the distance leads back into the stream.
    if (r->fields.child > position) return false;
    r->fields.child = position - r->fields.child;
  }
  // Position 0 is a valid record position: a missing next is told by its distance 0 (kind 0).
  // A next sibling lies before its predecessor, so a list read always ends.
  if (r->fields.next > position) return false;
  if (r->fields.next != 0)
    r->fields.next = position - r->fields.next;
  else
    r->fields.next_kind = 0;
  return true;
}

uint64_t open_stored_run(tcb* t, uint64_t position, uint8_t code, uint32_t* count) {
  StreamBlock* s = t->items;
  if (code != kRunUnnarrowed && (code & 0x80) == 0) return 0;
  const int cw = run_count_width(code);
  *count = get_be(stream_fetch(t, s, position, uint32_t(cw), kRecordRun), cw);
  const uint64_t p = position + uint64_t(cw);
  const uint32_t item_length = uint32_t(run_member_width(code)) + 8 * uint32_t(t->value_count);
  // The run must lie within the stream: a damaged count never makes more items than bytes allow.
  if (*count == 0 || p > s->end || uint64_t(*count) * item_length > s->end - p) return 0;
  return p;
}

void reload_in_place(tcb* t, TrieNode* node, const int32_t* key, int32_t want) {
  guarded(t, [&] {
    node->stamp = t->clock;
    switch (node->tag) {
      case kIOff:
        reload_off(t, node, key, want);
        break;
      case kIShrt:
        unfold_short(t, node);
        break;
      case kNoff:
        load_sibling_run(t, node, want);
        break;
      case kTiPtr:
      case kTItem:
        ypslog_as(MessageSeverity::kError, "Internal Dorquage\n");
        ypslog_as(MessageSeverity::kError, "Attempting to undisk a node in mem\n");
        break;
      default:
        break;
    }
  });
}

void load_sibling_run(tcb* t, TrieNode* noff, int32_t member) {
  guarded(t, [&] {
    if (noff->tag != kNoff) {
      ypslog_as(MessageSeverity::kError, "Internal Dorquage\n");
      ypslog_as(MessageSeverity::kError, "Trying to undisk an invalid NOFF chain\n");
      return;
    }
    auto* run = static_cast<NoffRecord*>(noff->payload);
    int32_t level = noff->level;
    TrieNode* ph = noff;
    uint32_t loaded = 0;
    for (;;) {
      if (run->carried != kIOff && run->carried != kIShrt) {
        // Nothing (left) on disk: the placeholder goes empty.
        if (run->carried != 0) ypslog_as(MessageSeverity::kError, "Internal Dorquage\n");
        noff_free_blocks(t, run);
        pool_free_record(t, run);
        ph->payload = nullptr;
        ph->tag = kTiNone;
        ph->key = kNoffMember;
        return;
      }
      LoadedRecord r = read_index_record(t, run->address, level);
      TrieNode* rest = nullptr;
      if (r.fields.next_kind != 0) {
        rest = pool_new_node(t, kNoffMember, level, kNoff);
        rest->stamp = 1;
        rest->next = ph->next;
        ph->next = rest;
      }
      adopt_record(t, ph, r, level);
      ++loaded;
      if (rest == nullptr) {
        noff_free_blocks(t, run);
        pool_free_record(t, run);
        return;
      }
      run->address = r.fields.next;
      run->carried = r.fields.next_kind;
      run->size_code = r.fields.next_code;
      rest->payload = run;
      if (member == -2 || ph->key == member) {
        if (run->first_block) {
          if (run->member_count > loaded)
            run->member_count -= loaded;
          else
            noff_free_blocks(t, run);
        }
        return;
      }
      ph = rest;
    }
  });
}

}  // namespace voq::engine
