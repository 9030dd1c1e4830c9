// The drill state that outlives axis rebuilds: hidden entries are marked again on the new nodes,
// and explodes are found by name. Expansion tables are not built, so there are none to detach.
#include "cube/drill_state.h"

#include <cstring>

#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace voq::cube {

// Keeps a table's drill state usable across axis rebuilds. After a rebuild, hidden rows and
// columns are marked again from the lists held on the table record. Explodes hang off the same
// record as a singly linked list, searched by a fixed eight-byte key and unlinked one at a time.
// Detaching expansion tables has nothing to do and reports success.
int remove_expansion_tables(ZellModelRecord*, TableRecord*, AxisLevel*, bool) {
  return 0;
}

int reapply_drill_state(ZellModelRecord* model, CallContext*) {
  TableRecord* table = model->current_table;
  if (table == nullptr || table->entries == nullptr || (model->flags & kModelBuildingExpansion) != 0)
    return 0;
  if (table->hidden_rows != nullptr || table->hidden_columns != nullptr) reapply_hidden_entries(model, table);
  return 0;
}

void remove_explode(ZellModelRecord*, TableRecord* table, ExplodeRecord* explode, CallContext*) {
  // Walking the links rather than the records lets the head be removed like any other entry. An
  // explode that is not in this list is left alone and not freed.
  for (ExplodeRecord** link = &table->explodes; *link != nullptr; link = &(*link)->next) {
    if (*link != explode) continue;
    *link = explode->next;
    ymfree(explode->class_indexes);
    ymfree(explode->value_numbers);
    ymfree(explode);
    return;
  }
}

ExplodeRecord* find_explode_record(TableRecord* table, const char* name, int32_t length) {
  if (table == nullptr) return nullptr;
  char key[8];
  std::memset(key, ' ', 8);
  // Names are blank-padded, cut to eight bytes and uppercased before comparing: "ab" becomes "AB"
  // plus six blanks, and a negative length gives an all-blank key.
  std::memcpy(key, name, static_cast<std::size_t>(std::clamp(length, 0, 8)));
  vztxxlt(key, 8, 'U');
  for (ExplodeRecord* e = table->explodes; e != nullptr; e = e->next)
    if (std::memcmp(e->name, key, 8) == 0) return e;
  return nullptr;
}

int find_explode_model(ZellModelRecord* model, const char* name, int32_t length,
                       ZellModelRecord** sub_model) {
  ExplodeRecord* e = find_explode_record(model->current_table, name, length);
  if (e == nullptr) {
    // A negative length would turn into a huge size, so the message text uses zero instead. On
    // this path the caller's sub_model is not written.
    ypmlog(msg584::kUnknownExplode, std::string(name, static_cast<std::size_t>(std::max(length, 0))));
    return -1;
  }
  *sub_model = e->sub_model;
  return 0;
}

}  // namespace voq::cube
