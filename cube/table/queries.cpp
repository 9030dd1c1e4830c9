// Read-only queries about the open database and about addresses of a table, and the table-wide
// justification of rows and columns.
//
// State owned here: row_justification and column_justification of the model and their object items
// ROWJUST and COLJUST. The queries change nothing of the model; a query that works on another table
// than the current one makes it current for the call and puts the current table back on every way
// out.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cube/computed/computed_program.h"
#include "cube/database/cell_statistics.h"
#include "cube/object/zell_method.h"
#include "cube/statistics/derived_statistics.h"
#include "cube/table/tables.h"
#include "voqhost/formats.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace {

// Makes a table the model's current one for the lifetime of the object. The destructor puts the
// saved table back, so early returns need no clean-up of their own, and nested scopes unwind in
// reverse order. Copying is deleted because a copy would restore the saved table a second time.
class CurrentTableScope {
 public:
  CurrentTableScope(ZellModelRecord* model, TableRecord* table)
      : model_(model), saved_(model->current_table) {
    model->current_table = table;
  }
  ~CurrentTableScope() { model_->current_table = saved_; }
  CurrentTableScope(const CurrentTableScope&) = delete;
  CurrentTableScope& operator=(const CurrentTableScope&) = delete;

 private:
  ZellModelRecord* model_;
  TableRecord* saved_;
};

// A new empty list anchored to no task.
HostListRecord* new_free_list(int32_t* id) {
  HostListRecord* record = nullptr;
  *id = host_list_create(&record, nullptr, 'L');
  return *id != 0 ? record : nullptr;
}

// The table a query names (its optional table argument), or the current table; null after its
// message.
TableRecord* query_table(ZellModelRecord* model, std::optional<std::string_view> name, const char* method) {
  // A table argument that is absent or all blanks selects the current table. A name that is given
  // but not found returns null and does not fall back to the current table, so callers only have
  // to test for null.
  if (name && vzstrip(name->data(), static_cast<int>(name->size())) > 0) {
    TableRecord* table = find_table(model, name->data(), static_cast<int32_t>(name->size()));
    if (table == nullptr) {
      const std::string text = host_trim(*name);
      ypmlog(msg146::kTableNotFound, static_cast<int>(text.size()), text);
    }
    return table;
  }
  if (model->current_table == nullptr) log_table_not_made(model, method);
  return model->current_table;
}

struct Keyword {
  const char* word;
  int32_t code;
};
// The code is what the model stores; the word is what callers pass and what the object item holds.
// Both directions of the translation use these tables.
constexpr Keyword kRowKeywords[] = {{"TOP", 0x4000}, {"MIDDLE", 0x80}, {"BOTTOM", 0x40}};
constexpr Keyword kColumnKeywords[] = {{"LEFT", 0x2000}, {"CENTER", 2}, {"RIGHT", 1}};

// Translates the model's stored code back into its keyword. A code that matches no keyword gives a
// single blank and still counts as success.
int get_justification(CallContext* context, HostObject* object, bool rows) {
  ZellMethod method(context, object, 1, {Arg::kResult});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  const int32_t code = rows ? model->row_justification : model->column_justification;
  for (const Keyword& k : rows ? kRowKeywords : kColumnKeywords)
    if (k.code == code) return method.args.set_text(1, k.word);
  return method.args.set_text(1, " ");
}

// Accepts a keyword in any case and stores it in the model and in the object item, then has the
// display refreshed. A word outside the axis's own table changes nothing and returns -1, so LEFT
// is refused for rows.
int set_justification(CallContext* context, HostObject* object, bool rows) {
  ZellMethod method(context, object, 1, {Arg::kText});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  const std::string_view word = method.args.text(1).value_or(std::string_view());
  for (const Keyword& k : rows ? kRowKeywords : kColumnKeywords) {
    // The lengths must agree, so a shortened word such as CENT does not match CENTER. Testing the
    // length first also keeps strncasecmp away from the empty view that stands for an absent
    // argument.
    if (word.size() != std::strlen(k.word) || strncasecmp(word.data(), k.word, word.size()) != 0) continue;
    (rows ? model->row_justification : model->column_justification) = k.code;
    host_list_set_named_char(object, k.word, static_cast<int32_t>(std::strlen(k.word)),
                             rows ? "ROWJUST" : "COLJUST", 7);
    // The resizes are cleared before the viewers are told to update. The viewers are informed even
    // when clearing fails, and the caller then receives the status of the clearing.
    const int status = send_to_self(model, method.call.context(), "_CLEAR_SOFT_RESIZES_");
    inform_viewers(model, method.call.context(), "_UPDATE_");
    return status;
  }
  ypmlog(msg584::kBadJustification);
  return -1;
}

// The walk of _GET_CLASS_COMBINATIONS_ over one axis tree: per depth above the current level, the
// path's node and its 1-based position among the visible nodes of its level. Both grow with the
// tree, so a tree deeper than the caller sized them for (an expansion or explode below a leaf) is
// walked whole, never past the end.
struct CombinationWalk {
  TableRecord* table;
  HostListRecord* out;
  int axis;
  int32_t start;  // display index of the axis's first class
  // nodes[d] and positions[d] describe the same depth, so the two vectors must be pushed and
  // popped together.
  std::vector<const AxisNode*> nodes;
  std::vector<int32_t> positions;
};

// Appends one unnamed sublist of class=value items for the leaf the walk's path ends in.
int append_leaf(CombinationWalk& walk) {
  TableRecord* table = walk.table;
  const int32_t depth = static_cast<int32_t>(walk.nodes.size());
  // With explodes on the row axis, the class at a given depth can depend on the path taken, so the
  // display index alone does not identify it.
  const bool composite = walk.axis == 1 && table->explodes != nullptr;
  // Display indexes from here on lie beyond the table's own classes on this axis. With two row
  // classes and one column class, the column walk starts at 2 and its limit is 3: depth 0 is the
  // table's own class, depth 1 has index 3 and is past it.
  const int32_t limit = walk.axis == 1 ? row_class_total(table) : table->displayed_count;
  int32_t id = 0;
  HostListRecord* sublist = new_free_list(&id);
  if (sublist == nullptr || host_list_insert_sublist(walk.out, id, -1) != 0) {
    // A list that could not be attached is still owned here and has to be deleted.
    if (sublist != nullptr) host_list_delete_by_id(id, 1, nullptr);
    ypmlog(msg146::kOutOfMemory);
    return -1;
  }
  const char* explode_table = nullptr;
  for (int32_t d = 0; d < depth; ++d) {
    const TableClassEntry* entry = nullptr;
    ZellModelRecord* sub_model = nullptr;
    // The lookup by position receives only the first d + 1 positions, the part of the path that
    // leads to this level. If it finds no entry and the depth is still within the table, the next
    // step falls back to the entry at the display index.
    if (composite || walk.start + d >= limit)
      entry = class_entry_at_position(table, walk.axis, walk.positions.data(), d + 1, nullptr, &sub_model);
    if (entry == nullptr && walk.start + d < limit) entry = displayed_entry(table, walk.start + d);
    // A deeper level overwrites the name found at a shallower one, so the innermost sub-model with
    // a current table is the one reported.
    if (sub_model != nullptr && sub_model->current_table != nullptr)
      explode_table = sub_model->current_table->name;
    // A level below the table's own classes that no owner claims is named by its own class.
    const AxisNode* node = walk.nodes[static_cast<std::size_t>(d)];
    const ClassDescriptor* descriptor = entry != nullptr ? entry->descriptor : node->level->descriptor;
    // A level without a descriptor, or a node whose value is outside the descriptor's range, adds
    // no item. The leaf keeps its sublist, just with fewer classes in it.
    if (descriptor == nullptr || node->value < 0 || node->value >= descriptor->value_count) continue;
    const char* name = entry != nullptr ? entry->name : descriptor->name;
    // Values are stored back to back at a fixed width: with a width of 16, value 3 starts at byte
    // 48.
    const char* text = descriptor->values + static_cast<std::size_t>(node->value) * descriptor->value_width;
    if (int rc = host_list_insert_char(sublist, text, vzstrip(text, descriptor->value_width), -1, name,
                                       vzstrip(name, 8));
        rc != 0)
      return rc;
  }
  // The extra item marks combinations that run through a sub-model and names the table they come
  // from.
  if (explode_table != nullptr)
    return host_list_insert_char(sublist, explode_table, vzstrip(explode_table, 8), -1, "__EXPLODE__", 11);
  return 0;
}

// Lists every visible leaf below `level` in display order.
int list_axis_combinations(CombinationWalk& walk, const AxisLevel* level) {
  for (int32_t k = 0; k < level->visible_count; ++k) {
    const AxisNode* node = level->visible_nodes[k];
    walk.nodes.push_back(node);
    // Positions count visible nodes from 1, unlike the index k, because the lookup by position
    // expects them that way.
    walk.positions.push_back(k + 1);
    const int rc = node->child != nullptr ? list_axis_combinations(walk, node->child) : append_leaf(walk);
    // The path is shortened before the return code is tested, so it is back to its earlier length
    // on the error route as well.
    walk.nodes.pop_back();
    walk.positions.pop_back();
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

int zell_get_row_justification(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return get_justification(context, object, true);
}
int zell_get_column_justification(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return get_justification(context, object, false);
}
int zell_set_row_justification(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return set_justification(context, object, true);
}
int zell_set_column_justification(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return set_justification(context, object, false);
}

// _GET_HIERARCHIES_ (slot 39)
int zell_get_hierarchies(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  // Fills the caller's list with six named sublists in a fixed order: CLASS, HIERARCHY, DISPLAY,
  // NUMBER_OF_CELLS, ANALYSIS and ANALYSIS_FORMAT. On an out-of-memory return the list may hold
  // only the first of them.
  ZellMethod method(context, object, 1, {Arg::kList});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  if (model->database == nullptr) {
    ypmlog(voq::msg583::kNoDatabaseOpen);
    return -1;
  }
  HostListRecord* out = method.args.list(1);
  if (out == nullptr) return -1;
  // The list is emptied only after the database check, so a call without an open database leaves
  // the caller's items as they were.
  host_list_clear(out, 0, nullptr);
  const ZellDatabase* db = model->database;
  auto out_of_memory = [] {
    ypmlog(msg146::kOutOfMemory);
    return -1;
  };
  int32_t id = 0;
  HostListRecord* classes = new_free_list(&id);
  if (classes == nullptr) return out_of_memory();
  for (const ZellClassRecord* c = db->classes; c != nullptr; c = c->next)
    host_list_insert_char(classes, c->name, 8, -1);
  host_list_insert_sublist(out, id, -1, "CLASS", 5);
  HostListRecord* hierarchies = new_free_list(&id);
  if (hierarchies == nullptr) return out_of_memory();
  // This list is attached while still empty and filled through its record pointer in the loop
  // below. DISPLAY and NUMBER_OF_CELLS are collected in the same loop but attached after it.
  host_list_insert_sublist(out, id, -1, "HIERARCHY", 9);
  int32_t display_id = 0, cells_id = 0;
  HostListRecord* display = new_free_list(&display_id);
  HostListRecord* cells = new_free_list(&cells_id);
  if (display == nullptr || cells == nullptr) return out_of_memory();
  for (int32_t h = 0; h < db->header.hierarchy_count; ++h) {
    const ZellHierarchy& hierarchy = db->hierarchies[h];
    char name[32];  // a copy: the database's own record is not touched
    vzstmov(name, 32, hierarchy.name, 32);
    int32_t sub_id = 0;
    HostListRecord* sub = new_free_list(&sub_id);
    if (sub == nullptr) return out_of_memory();
    // Class names are packed in 8-byte slots without separators, so the name of class c starts at
    // byte 8 * c.
    for (int32_t c = 0; c < hierarchy.class_count; ++c)
      host_list_insert_char(sub, hierarchy.class_names + 8 * c, 8, -1);
    if (host_list_insert_sublist(hierarchies, sub_id, -1, name, 32) != 0) return out_of_memory();
    // Only hierarchies with the lowest flag bit set go into DISPLAY, whereas HIERARCHY and
    // NUMBER_OF_CELLS receive an entry for each one.
    if ((hierarchy.flags & 1) != 0) host_list_insert_char(display, name, vzstrip(name, 32), -1);
    host_list_set_named_number(cells, hierarchy.cell_count, name, 32);
  }
  host_list_insert_sublist(out, display_id, -1, "DISPLAY", 7);
  host_list_insert_sublist(out, cells_id, -1, "NUMBER_OF_CELLS", 15);
  int32_t analysis_id = 0, formats_id = 0;
  HostListRecord* analysis = new_free_list(&analysis_id);
  HostListRecord* formats = new_free_list(&formats_id);
  if (analysis == nullptr || formats == nullptr) return out_of_memory();
  for (int32_t v = 0; v < db->header.variable_count; ++v) {
    const ZellVariableRecord& var = db->variables[v];
    int32_t sub_id = 0;
    HostListRecord* sub = new_free_list(&sub_id);
    if (sub == nullptr) return out_of_memory();
    // The mask is widened from the stored statistics to those that can be derived from them,
    // taking the weight variable into account, so the sublist can name statistics the database
    // does not store itself.
    const uint32_t mask = derivable_statistics(static_cast<uint32_t>(var.statistic_mask), var.weight_name);
    for (int32_t s = 0; s < kStatisticCount; ++s) {
      if ((mask & kStatisticTable[s].mask) == 0) continue;
      const std::string name = host_trim(kStatisticTable[s].name);
      if (host_list_insert_char(sub, name.data(), static_cast<int32_t>(name.size()), -1) != 0)
        return out_of_memory();
    }
    // The weight is a named item among the unnamed statistic names, and is present only when the
    // variable has one.
    if (vzstrip(var.weight_name, 8) > 0)
      host_list_insert_char(sub, var.weight_name, vzstrip(var.weight_name, 8), -1, "WEIGHT", 6);
    host_list_insert_sublist(analysis, sub_id, -1, var.name, 8);
    char text[17];
    // A variable without a format is reported as one blank, so each variable still has an item in
    // ANALYSIS_FORMAT.
    int length = 1;
    if (vzstrip(var.format_name, 8) == 0) {
      text[0] = ' ';
    } else {
      FormatDescriptor descriptor{};
      std::memcpy(descriptor.name, var.format_name, 8);
      descriptor.width = static_cast<int16_t>(var.format_width);
      descriptor.decimals = static_cast<int16_t>(var.format_decimals);
      host_format_text(&descriptor, 'F', text, 17, &length);
      // Keeps the length within the 17-byte buffer whatever the formatter reports, so the
      // insertion below never reads past it, and at least one character is passed.
      length = std::clamp(length, 1, 17);
    }
    host_list_insert_char(formats, text, length, -1, var.name, vzstrip(var.name, 8));
  }
  host_list_insert_sublist(out, analysis_id, -1, "ANALYSIS", 8);
  host_list_insert_sublist(out, formats_id, -1, "ANALYSIS_FORMAT", 15);
  return 0;
}

// _GET_CLASS_FROM_ADDRESS_ (slot 40)
int zell_get_class_from_address(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  // Turns a row and a column address into class=value items: first the classes that are in the
  // table but not displayed, then those along the row path, then those along the column path.
  ZellMethod method(context, object, 3, {Arg::kList, Arg::kList, Arg::kList}, "_GET_CLASS_FROM_ADDRESS_");
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  TableRecord* table = model->current_table;
  if (int rc = ensure_table_axes(model, table, 0, method.call.context()); rc != 0) return rc;
  HostListRecord* out = method.args.list(3);
  if (out == nullptr) return -1;
  host_list_clear(out, 0, nullptr);
  uint32_t flags = 0;
  PathHolder row, column;
  if (parse_cell_address(model, method.args.list(1), method.args.list(2), "_GET_CLASS_FROM_ADDRESS_", &flags,
                         &row, &column) != 0)
    return -1;
  // A negative address names no classes. The output was cleared above, so the caller gets an empty
  // list and success.
  if ((flags & kAddressNegative) != 0) return 0;
  for (int32_t j = 0; j < table->entry_count; ++j) {
    const TableClassEntry* e = &table->entries[j];
    // A class that is not displayed has no place in the address, so its value is taken from the
    // first of its displayed values. Without such a value it is left out.
    if ((e->flags & kEntryNotDisplayed) == 0 || e->displayed_count == 0) continue;
    const ClassDescriptor* d = e->descriptor;
    const char* text = d->values + static_cast<std::size_t>(e->displayed_values[0]) * d->value_width;
    if (int rc =
            host_list_insert_char(out, text, vzstrip(text, d->value_width), -1, e->name, vzstrip(e->name, 8));
        rc != 0)
      return rc;
  }
  // Formats each leading part of the path in turn, because the text for a given depth belongs to
  // the class at that depth. The path {2, 3} gives the text for {2} at depth 1 and for {2, 3} at
  // depth 2.
  auto levels = [&](int axis, const PathHolder& path) -> int {
    const bool has_classes = axis == 1 ? row_class_total(table) > 0 : column_class_count(table) > 0;
    for (int32_t depth = 1; has_classes && depth <= path.length; ++depth) {
      char buffer[kCellTextCapacity];
      char* text = buffer;
      // The length goes in as the buffer's capacity and comes back as the length of the text, so
      // it has to be set afresh for each depth.
      int32_t length = kCellTextCapacity;
      char name[8];
      int32_t name_length = 0;
      CellValueOutputs outputs;
      outputs.class_name = name;
      outputs.class_name_length = &name_length;
      const int rc = axis == 1
                         ? format_cell_value(model, path.path, depth, nullptr, 0, &text, &length, outputs)
                         : format_cell_value(model, nullptr, 0, path.path, depth, &text, &length, outputs);
      if (rc != 0) {
        // A failure on a path that starts with 0 is no error: the axis simply adds nothing more.
        if (path.path[0] == 0) return 0;
        ypmlog(msg146::kCellTextFailed, "_GET_CLASS_FROM_ADDRESS_");
        return rc;
      }
      // Without a class name there is nothing to label the item with, so that depth is skipped.
      if (name_length > 0)
        if (int st = host_list_insert_char(out, text, length, -1, name, name_length); st != 0) return st;
    }
    return 0;
  };
  if (int rc = levels(1, row); rc != 0) return rc;
  if (int rc = levels(2, column); rc != 0) return rc;
  return 0;
}

// _GET_VALUES_ (slot 55)
int zell_get_values(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  // Reads the number in one cell. The address is turned into one value per class, then into a
  // database key, and the cell is either derived from stored statistics or computed by the
  // program. The optional third argument names the table.
  ZellMethod method(context, object, 2, {Arg::kList, Arg::kResult, Arg::kText});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  if (method.call.require_database(model, "_GET_VALUES_") != 0) return -1;
  TableRecord* table = query_table(model, method.args.text(3), "_GET_VALUES_");
  if (table == nullptr) return -1;
  if (ensure_table_axes(model, table, 0, method.call.context()) != 0) return -1;
  HostListRecord* address = method.args.list(1);
  if (address == nullptr || address->item_count == 0) {
    ypmlog(msg584::kEmptyAddress, "_GET_VALUES_");
    return -1;
  }
  // One slot per class of the model, addressed by the descriptor's index; -1 means that no value
  // has been given.
  std::vector<int32_t> values(static_cast<std::size_t>(model->descriptor_count), -1);
  for (HostListItem* item = address->first_item; item != nullptr; item = item->next) {
    if (item->name.empty()) {
      ypmlog(msg584::kUnknownClass, " ");
      return -1;
    }
    int32_t index = -1;
    ClassDescriptor* d =
        find_class_descriptor(model, item->name.data(), static_cast<int32_t>(item->name.size()), &index);
    if (d == nullptr) {
      ypmlog(msg584::kUnknownClass, item->name);
      return -1;
    }
    if (!item->is_character()) {
      ypmlog(msg146::kAddressNotCharacter);
      return -1;
    }
    int32_t v = 0;
    if (find_class_value(model, method.call.context(), d, item->text(), item->text_length(), &v) != 0) {
      log_unknown_class_value(d, item->text(), std::min(item->text_length(), 200));
      return -1;
    }
    // A slot that is already filled means the address named the same class twice, which is refused
    // even when both values agree.
    if (values[static_cast<std::size_t>(index)] >= 0) {
      ypmlog(msg584::kClassRepeated, host_trim(d->name, 8));
      return -1;
    }
    values[static_cast<std::size_t>(index)] = v;
  }
  for (int32_t j = 0; j < table->entry_count; ++j) {
    const TableClassEntry* e = &table->entries[j];
    int32_t& v = values[static_cast<std::size_t>(e->descriptor->index)];
    // A class that is not displayed may be left out of the address and then takes its first
    // displayed value. A value given in the address is kept.
    if (v < 0 && (e->flags & kEntryNotDisplayed) != 0 && e->displayed_count > 0) v = e->displayed_values[0];
  }
  const auto valued = std::count_if(values.begin(), values.end(), [](int32_t v) { return v >= 0; });
  // More valued classes than table entries means the address names a class outside the table. With
  // three entries, four values fail here. If one class is foreign and another is missing, the
  // count is still three, and the missing one is caught in the loop below.
  if (valued > table->entry_count) {
    ypmlog(msg584::kBadClassList, "_GET_VALUES_");
    return -1;
  }
  std::vector<int32_t> key(static_cast<std::size_t>(table->entry_count), 0);
  std::vector<uint32_t> request(static_cast<std::size_t>(std::max(model->database->header.variable_count, 1)),
                                0);
  bool computed = false;
  int32_t variable = -1;
  uint32_t mask = 0;
  // The cell is read in the table asked for; a nested caller keeps the outer cell's program image.
  CurrentTableScope scope(model, table);
  ProgramImageGuard image_guard(model);
  for (int32_t j = 0; j < table->entry_count; ++j) {
    const TableClassEntry* e = &table->entries[j];
    const ClassDescriptor* d = e->descriptor;
    const int32_t v = values[static_cast<std::size_t>(d->index)];
    if (v < 0) {
      ypmlog(msg584::kAddressPositionZero, "_GET_VALUES_");
      return -1;
    }
    if ((e->flags & kEntryAnalysis) != 0) {
      // Computed members occupy the end of the value range: with 10 values of which 2 are
      // computed, values 8 and 9 are computed and 0 to 7 come from the database.
      if (v >= d->value_count - d->computed_count)
        computed = true;
      else
        variable = v;
    } else if ((e->flags & kEntryStatistics) != 0) {
      if (v >= d->value_count - d->computed_count)
        computed = true;
      else
        mask = kStatisticTable[model->statistic_indexes[v]].mask;
    }
    // The key follows the database's order of classes, which key_position gives, and not the order
    // of the table's entries.
    key[static_cast<std::size_t>(e->key_position)] = v;
    // The program's class variables must be set for the whole address before run_computed_cell,
    // which receives no key of its own.
    set_program_class_variable(model, d, v);
  }
  // The loop looks for computed members only in the analysis and statistics classes, so the key is
  // also checked here for the remaining ones. The call is skipped when the cell is already known
  // to be computed.
  if (!computed && cell_has_computed_value(key.data(), model) != 0) computed = true;
  double result = host_missing_value();
  if (!computed) {
    // A stored cell needs both an analysis variable and a statistic. If either is absent, the
    // result stays missing and the call still succeeds.
    if (variable >= 0 && mask != 0) {
      request[static_cast<std::size_t>(variable)] = mask;
      const int32_t base = percent_base_class(table);
      int32_t position = -1, total = -1;
      // Percentages need the key position of their base class and the index of its total. Both
      // stay -1 when the table has no such class.
      if (base >= 0) {
        position = displayed_entry(table, base)->key_position;
        total = displayed_entry(table, base)->descriptor->total_index;
      }
      if (derive_cell_statistics(table->cells, key.data(), request.data(), position, total) != 0) {
        // Only one variable has a non-zero request mask and only one statistic is asked for, so
        // the answer is the first work value. The database's own missing value is then translated
        // into the host's.
        result = model->database->statistic_work[0];
        if (result == model->database->header.missing_value) result = host_missing_value();
      }
    }
  } else {
    double value = 0;
    char text[kCellTextCapacity];
    int32_t length = -1;
    // A non-zero return means the program produced a value; with zero the result stays missing.
    if (run_computed_cell(model, &value, text, &length) != 0) result = value;
  }
  return host_method_set_number(method.call.context(), 3, result, host_is_special(result) ? 1 : 0);
}

// _GET_UNIQUE_VALUES_ (slot 64)
int zell_get_unique_values(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  // Lists the values visible one level below a partial address, as VALUE1, VALUE2 and so on, and
  // can return the name of the class they belong to in the fourth argument.
  ZellMethod method(context, object, 2, {Arg::kList, Arg::kList, Arg::kText, Arg::kResult});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  if (method.call.require_database(model, "_GET_UNIQUE_VALUES_") != 0) return -1;
  TableRecord* table = query_table(model, method.args.text(3), "_GET_UNIQUE_VALUES_");
  if (table == nullptr) return -1;
  HostListRecord* address = method.args.list(1);
  if (address == nullptr || address->item_count == 0) {
    ypmlog(msg584::kEmptyAddress, "_GET_UNIQUE_VALUES_");
    return -1;
  }
  if (ensure_table_axes(model, table, 0, method.call.context()) != 0) return -1;
  HostListRecord* out = method.args.list(2);
  if (out == nullptr) return -1;
  host_list_clear(out, 0, nullptr);
  CurrentTableScope scope(model, table);
  PathHolder row, column;
  const int kind = class_address_paths({.model = model,
                                        .table = table,
                                        .context = method.call.context(),
                                        .method = "_GET_UNIQUE_VALUES_",
                                        .address = address,
                                        .columns_allowed = true},
                                       &row, &column);
  if (kind < 1) return -1;
  // The values asked for lie on one axis, so an address that reaches into both is ambiguous and
  // refused.
  if (row.length > 0 && column.length > 0) {
    ypmlog(msg584::kAddressBothAxes, "_GET_UNIQUE_VALUES_");
    return -1;
  }
  const int axis = column.length > 0 ? 2 : 1;
  const PathHolder& path = axis == 1 ? row : column;
  std::vector<int32_t> positions(path.path, path.path + path.length);
  // Adding position 1 makes the search land on the first node of the next level, and the level it
  // returns holds all the siblings. The path {2} becomes {2, 1}, and the visible nodes below the
  // second node are listed.
  positions.push_back(1);
  const int32_t n = path.length;
  AxisNode* node = nullptr;
  AxisLevel* level = nullptr;
  uint32_t flags = 0;
  // Nothing below the address, as with one that already ends in a leaf, is a success with an empty
  // list.
  if (find_axis_node(table, axis, positions.data(), n + 1, &node, &level, &flags, nullptr) != 0) return 0;
  const int32_t offset = axis == 1 ? 0 : row_class_total(table);
  const TableClassEntry* entry = nullptr;
  // Column classes follow the row classes in display order. With two row classes and a column path
  // of length 1, the next class has display index 3. Levels past the table's own classes are
  // looked up by position instead, and the level's descriptor serves when no entry is found.
  if ((flags & kAxisPastTable) == 0 && offset + n < table->displayed_count)
    entry = displayed_entry(table, offset + n);
  else
    entry = class_entry_at_position(table, axis, positions.data(), n + 1, nullptr, nullptr);
  const ClassDescriptor* d = entry != nullptr ? entry->descriptor : level->descriptor;
  int status = 0;
  for (int32_t k = 0; k < level->visible_count; ++k) {
    const AxisNode* v = level->visible_nodes[k];
    const char* text = d->values + static_cast<std::size_t>(v->value) * d->value_width;
    char name[24];
    const int length = std::snprintf(name, sizeof name, "VALUE%d", k + 1);
    // Statuses are combined with OR, so one failed insertion does not stop the remaining values
    // but still makes the result non-zero.
    status |= host_list_insert_char(out, text, vzstrip(text, d->value_width), -1, name, length);
  }
  if (method.args.count() >= 4) status |= method.args.set_text(4, host_trim(d->name, 8));
  return status;
}

}  // namespace voq::cube

namespace voq::cube {

// _GET_CLASS_COMBINATIONS_ (slot 89)
int zell_get_class_combinations(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  // Lists one sublist for each visible leaf of the row or column axis. The optional third argument
  // names the table.
  ZellMethod method(context, object, 2, {Arg::kText, Arg::kList, Arg::kText});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  HostListRecord* out = method.args.list(2);
  if (out == nullptr) return -1;
  if (out->item_count > 0) host_list_clear(out, 0, nullptr);
  TableRecord* table = query_table(model, method.args.text(3), "_GET_CLASS_COMBINATIONS_");
  if (table == nullptr) return -1;
  const std::string_view word = method.args.text(1).value_or(std::string_view());
  // Only the exact three-letter words ROW and COL are accepted, in any case; ROWS is refused.
  const bool rows = word.size() == 3 && strncasecmp(word.data(), "ROW", 3) == 0;
  if (!rows && (word.size() != 3 || strncasecmp(word.data(), "COL", 3) != 0)) {
    ypmlog(msg584::kBadAxisWord);
    return -1;
  }
  // This depth only sizes the path vectors in advance and does not limit the walk. With expansion
  // tables the row levels add up: 2 row classes and an expansion with 3 give 5.
  int32_t depth = rows ? table->row_class_count : column_class_count(table);
  if (rows && table == model->current_table)
    for (const TableRecord* e = model->expansion_tables; e != nullptr; e = e->next)
      depth = std::max(depth, e->row_class_count + table->row_class_count);
  if (int rc = ensure_table_axes(model, table, rows ? 1 : 2, method.call.context()); rc != 0) return rc;
  // The column walk starts at the display index after the last row class, the row walk at 0.
  CombinationWalk walk{table, out, rows ? 1 : 2, rows ? 0 : row_class_total(table), {}, {}};
  try {
    walk.nodes.reserve(static_cast<std::size_t>(std::max(depth, 1)));
    walk.positions.reserve(static_cast<std::size_t>(std::max(depth, 1)));
  } catch (const std::bad_alloc&) {
    ypmlog(msg146::kOutOfMemory);
    return -1;
  }
  const AxisLevel* top = axis_tree(table, walk.axis);
  // An axis without a tree has no combinations, which is a success with an empty list.
  if (top == nullptr) return 0;
  return list_axis_combinations(walk, top) != 0 ? -1 : 0;
}

}  // namespace voq::cube
