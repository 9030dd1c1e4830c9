// engine_write_dataset and engine_write_dataset_ordered: every cell of a trie as one observation
// of a data set the caller has opened and defined.
//
// Both writers walk the trie with the consuming walk (consuming_walk.h), so afterwards a handle
// opened from storage is back at its top level and a trie built in memory is spent. Member numbers
// come from stored data: every one is checked against the table it indexes (ID and label tables,
// remap arrays) and a cell whose member lies outside is not written; such cells are counted and
// reported once per call.
#include <cstring>
#include <string>
#include <vector>

// The description header checks its layout with offsetof on a derived record.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#include "voqtrie/fdb_records.h"
#pragma GCC diagnostic pop
#include "consuming_walk.h"
#include "voqhost/interrupt.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/objects.h"
#include "voqtrie/engine_interface.h"
#include "voqtrie/output_data_set.h"

using namespace voq::engine;

namespace voq::engine {

namespace {

// A full disk ends the walk at its first failed observation: nothing after it could be written. So
// does an interrupt, which the data set refuses every observation after.
void end_on_full_disk(tcb* t, long status) {
  if (status == kHostDataSetDiskFull || status == kHostInterrupted) engine_jump(t, kJumpWrite);
}

// A signal stops the walk at the next cell, before it is written (the host says so, once).
void stop_when_asked(tcb* t) {
  if (host_stop_requested()) engine_jump(t, kJumpWrite);
}

std::string dimension_name(const FdbDimension* d) {
  int n = sizeof d->name;
  while (n > 0 && (d->name[n - 1] == ' ' || d->name[n - 1] == '\0')) --n;
  return std::string(d->name, size_t(n));
}

// The dimensions of the chain that have a key position, in key-position order.
std::vector<const FdbDimension*> dimension_chain(const tcb* t, const FdbDimension* first) {
  std::vector<const FdbDimension*> dims;
  for (const FdbDimension* d = first; d != nullptr && int32_t(dims.size()) < t->key_length; d = d->next)
    dims.push_back(d);
  return dims;
}

// The member's text: its ID, or its long label when the dimension has no IDs (null when absent).
const char* member_text(const FdbDimension* d, int32_t member, int32_t* width) {
  bool ids = d->id_width >= 1 && d->ids != nullptr;
  *width = ids ? d->id_width : d->long_width;
  const char* table = ids ? d->ids : d->long_labels;
  if (table == nullptr || *width < 1 || member < 0 || member >= d->member_count) return nullptr;
  return table + size_t(member) * size_t(*width);
}

// The cells of one call whose member lies outside its table: counted, and told once when the walk
// ends (an error: the data set lacks them), with the first such cell's member and dimension.
struct OutsideCells {
  int64_t count = 0;
  int32_t member = 0;
  std::string dimension;

  void note(const FdbDimension* d, int32_t m) {
    if (count++ == 0) {
      member = m;
      dimension = dimension_name(d);
    }
  }
  void report() const {
    if (count > 0) ypmlog(voq::msg583::kCellsOutsideMemberTable, count, member, dimension);
  }
};

// Replaces the members of remapped dimensions in cell; the lookups read the unmapped key. False
// (after a message) when a member lies outside the remap array it indexes.
bool remap_cell(const tcb* t, const std::vector<const FdbDimension*>& dims, const int32_t* key, int32_t* cell,
                OutsideCells* outside) {
  for (size_t p = 0; p < dims.size(); ++p) {
    const FdbDimension* d = dims[p];
    const FdbDimension* source = d->remap_source;
    if (source == nullptr) continue;
    int32_t position = d->remap_key_position;
    int32_t member = position >= 0 && position < t->key_length ? key[position] : -1;
    if (source->remap_array == nullptr || member < 0 || member >= source->member_count) {
      outside->note(source, member);
      return false;
    }
    cell[p] = source->remap_array[member];
  }
  return true;
}

// What both export walks share: the engine's filter, and the leaf's key through the remap arrays.
struct ExportVisitor {
  tcb* t;
  OutputDataSet* ods;
  std::vector<const FdbDimension*> dims;
  int32_t* key;
  OutsideCells* outside;
  std::vector<int32_t> cell;

  bool admits(int32_t level, int32_t member) { return filter_allows(t, level, member); }

  // The leaf's key, remapped, into cell; false (the cell counted refused) when a remap leaves it out.
  bool remapped_cell() {
    cell.assign(key, key + t->key_length);
    if (remap_cell(t, dims, key, cell.data(), outside)) return true;
    ++ods->refused;
    return false;
  }
};

struct WriteVisitor : ExportVisitor {
  int leaf(TrieItem* item, int32_t, bool admitted, ChainState&) {
    stop_when_asked(t);
    if (!admitted || !remapped_cell()) return 0;
    unsigned char* row = ods->row;
    // A stored cell holding its FDB's missing marker is written missing, never as the marker's number.
    double value = item->values[0];
    if (t->stored_start != 0 && std::memcmp(&value, &t->missing_value, 8) == 0) value = host_missing_value();
    const bool members = ods->add_cell != nullptr;
    if (!members) std::memcpy(row, &value, 8);
    size_t offset = 8;
    for (size_t p = 0; p < dims.size(); ++p) {
      int32_t width = 0;
      const char* text = member_text(dims[p], cell[p], &width);
      if (text == nullptr) {
        outside->note(dims[p], cell[p]);
        ++ods->refused;
        return 0;
      }
      if (!members) std::memcpy(row + offset, text, size_t(width));
      offset += size_t(width);
    }
    end_on_full_disk(
        t, members ? settle_output(ods, ods->add_cell(ods, value, cell.data())) : output_observation(ods));
    return 0;
  }
};

// The ordered export's view of the two lists.
struct Ordering {
  std::vector<int32_t> order_of_position;  // per key position: 0-based ordered position, -1 none
  std::vector<double> multiplier;          // per ordered position
  std::vector<HostListRecord*> members;    // per ordered position: the member sublist, or null
};

struct NumberedVisitor : ExportVisitor {
  const Ordering* ordering;

  int leaf(TrieItem* item, int32_t, bool admitted, ChainState&) {
    stop_when_asked(t);
    if (!admitted || !remapped_cell()) return 0;
    double number = 0;
    for (size_t k = 0; k < dims.size(); ++k) {
      int32_t p = ordering->order_of_position[k];
      if (p < 0) continue;
      HostListRecord* sublist = ordering->members[size_t(p)];
      const FdbDimension* d = dims[k];
      if (ordering->multiplier[size_t(p)] == 0 || sublist == nullptr) continue;
      // A member is counted by the text the plain export writes for it: its ID, or its long label in
      // a dimension without IDs.
      int32_t length = 0;
      const char* id = member_text(d, cell[k], &length);
      if (id == nullptr) {
        outside->note(d, cell[k]);
        ++ods->refused;
        return 0;
      }
      while (length > 0 && (id[length - 1] == ' ' || id[length - 1] == '\0')) --length;
      // The members are the sublist's item names; a sublist of plain character items is read by value.
      int32_t found = host_list_find_name(sublist, id, length, 1, 1);
      if (found == 0) found = host_list_find_char(sublist, id, length, 0, 0, 1, 1);
      // A member missing from its sublist contributes minus the multiplier, as readers expect.
      number += ordering->multiplier[size_t(p)] * double(found - 1);
    }
    double row[4] = {item->values[0], number, 0.0, item->values[0]};
    std::memcpy(ods->row, row, sizeof row);
    end_on_full_disk(t, output_observation(ods));
    return 0;
  }
};

// The three marker names are compared as they stand (the host's name rules ignore case, these
// markers do not).
bool is_uncounted(const std::string& name) {
  return name == "CURRENCY" || name == "JOURNAL" || name == "ORGNAME";
}

// Reads the two lists; -1 after the error line that names the first misfit.
int read_ordering(tcb* t, const std::vector<const FdbDimension*>& dims, HostListRecord* order,
                  HostListRecord* member_list, TaskAnchor* task, Ordering* out) {
  const int32_t kl = t->key_length;
  if (order == nullptr || member_list == nullptr || order->item_count != kl ||
      member_list->item_count != kl) {
    ypslog("ERROR: Incorrect number of dimensions in either the dimension order or dimension member list");
    return -1;
  }
  out->order_of_position.assign(size_t(kl), -1);
  for (size_t k = 0; k < dims.size(); ++k) {
    std::string name = dimension_name(dims[k]);
    int32_t position = host_list_find_char(order, name.data(), int32_t(name.size()), 1, 0, 1, 1);
    if (position == 0) {
      ypslog("ERROR: Dimension %s is not in the dimension order list", name.c_str());
      return -1;
    }
    out->order_of_position[k] = position - 1;
  }
  std::vector<double> counts(size_t(kl), 1);
  std::vector<bool> uncounted(size_t(kl), false);
  out->members.assign(size_t(kl), nullptr);
  for (int32_t i = 1; i <= kl; ++i) {
    unsigned char counted[2 + 256] = {};
    std::string item_name;
    if (host_list_get_item_name(member_list, i, counted) == 0 && counted[0] >= 2)
      item_name.assign(reinterpret_cast<const char*>(counted + 1), size_t(counted[0] - 2));
    if (is_uncounted(item_name)) {
      uncounted[size_t(i - 1)] = true;
      continue;
    }
    int32_t id = 0;
    HostListRecord* sublist = nullptr;
    if (host_list_get_sublist(member_list, i, &id) != 0 ||
        (sublist = host_list_record(id, task)) == nullptr) {
      ypslog("ERROR: Invalid item in dimension member list");
      return -1;
    }
    out->members[size_t(i - 1)] = sublist;
    counts[size_t(i - 1)] = sublist->item_count;
  }
  out->multiplier.assign(size_t(kl), 1);
  for (int32_t p = kl - 2; p >= 0; --p)
    out->multiplier[size_t(p)] = out->multiplier[size_t(p + 1)] * counts[size_t(p + 1)];
  for (int32_t p = 0; p < kl; ++p)
    if (uncounted[size_t(p)]) out->multiplier[size_t(p)] = 0;
  return 0;
}

}  // namespace

}  // namespace voq::engine

namespace {

// The consuming walk with a visitor made per walk by make(key, outside); the cells left out are told
// once at the end, also when the walk ends in the error jump.
template <class MakeVisitor>
void walk_telling_outside(tcb* t, MakeVisitor make) {
  OutsideCells outside;
  try {
    run_consuming_walk(t, [&](int32_t* key) {
      auto v = make(key, &outside);
      consume_list(t, nullptr, key, v);
    });
  } catch (...) {
    outside.report();
    throw;
  }
  outside.report();
}

}  // namespace

int engine_write_dataset(tcb* t, FdbDimension* first_dimension, OutputDataSet* ods) {
  if (trie_root(t) == nullptr) return 0;
  walk_telling_outside(t, [&](int32_t* key, OutsideCells* outside) {
    return WriteVisitor{{t, ods, dimension_chain(t, first_dimension), key, outside, {}}};
  });
  return 0;
}

int engine_write_dataset_ordered(tcb* t, FdbDimension* first_dimension, OutputDataSet* ods,
                                 HostListRecord* dimension_order, HostListRecord* dimension_members) {
  TaskAnchor* task = host_current_task();
  if (trie_root(t) == nullptr) return 0;
  std::vector<const FdbDimension*> dims = dimension_chain(t, first_dimension);
  Ordering ordering;
  if (read_ordering(t, dims, dimension_order, dimension_members, task, &ordering) != 0) return -1;
  walk_telling_outside(t, [&](int32_t* key, OutsideCells* outside) {
    return NumberedVisitor{{t, ods, dims, key, outside, {}}, &ordering};
  });
  return 0;
}
