// Making an explode: _EXPLODE_ breaks one row of the current table down by classes of the detail
// data set. Taking it away (_IMPLODE_), moving it and finding its row again after a rebuild are
// explode_records.cpp; the where clause on the detail data set is explode_where.cpp, the display
// state and value ranges the sub-table takes from the parent explode_sub_table.cpp, what the
// explode read once (its inputs' versions) explode_inputs.cpp, and what was set on it alone
// explode_settings.cpp.
//
// An explode is a second object of this class, the sub-model "TMn" (n its object number), whose
// one table is a summary of the detail rows of the exploded row: the detail data set is opened
// with a where clause built from the row's class values, summarised in memory with every total
// (summarise_detail_data) and shown by the parent's column classes. Its row tree hangs beside the
// exploded node (explode_tree) and stands in the node's level's visible nodes after or before it.
// The parent table keeps an ExplodeRecord (classes and value numbers of the row, found
// again after every rebuild of the rows) and an item of its __EXPLODE__ list holding the
// sub-object's list, whose EXPLODE_ items let the attribute replay make the explode again.
//
// The where clause is built so that no class value can change what it selects: texts are quoted
// with their quotes doubled, unformatted numbers are compared through their formatted text, and
// class names and formats must pass the name rule. A class shown with its total (or a computed
// value) restricts nothing and writes no term; the sub-table shows its total.
//
// One call's state is an ExplodeBuild, filled step by step; until the explode hangs beside its row
// (`done`), leaving the call releases everything made so far, as _IMPLODE_ would.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cube/database/detail_summary.h"
#include "cube/database/zell_writer.h"
#include "cube/drill/drill_state.h"
#include "cube/drill/explode_parts.h"
#include "cube/object/method_table.h"
#include "cube/table/class_methods.h"
#include "voqhost/dataset.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::cube {

using explode::copy_class_entry_state;
using explode::is_pseudo;
using explode::replay_value_renames;
using explode::show_single_value;
using explode::sub_value_of;

namespace {

constexpr const char* kMethod = "_EXPLODE_";
constexpr char kObservation[] = "__OBS__";

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The item of the sort list: a class and its order keyword (or a non-character item); `given` is
// the item's position in the explode classes list (0 for the classes the table adds).
struct SortItem {
  std::string name;
  std::string keyword;
  bool character = true;
  int32_t given = 0;
};

void set_sort_item(std::vector<SortItem>* items, const std::string& name, const std::string& keyword) {
  for (SortItem& i : *items) {
    if (same_name(i.name, name)) {
      i.keyword = keyword;
      i.character = true;
      return;
    }
  }
  items->push_back({name, keyword, true});
}

// Everything one _EXPLODE_ call makes and the state its steps share; a failure releases all of it,
// leaving the table as before.
struct ExplodeBuild {
  ZellModelRecord* model = nullptr;
  TableRecord* table = nullptr;
  ExplodeRecord* record = nullptr;
  DataSet* data_set = nullptr;
  bool done = false;

  // The call's flags and lists.
  char position = 'A';
  char summary_flag = 'N';
  char totals_flag = 'Y';
  bool before = false;
  bool summary = false;
  bool with_totals = true;
  HostListRecord* address = nullptr;
  HostListRecord* explode_classes = nullptr;

  // The exploded row and what the parent table shows around it.
  AxisNode* node = nullptr;
  AxisLevel* level = nullptr;
  int32_t rows = 0;                             // the parent's row classes
  std::vector<const TableClassEntry*> filters;  // classes the parent does not show
  std::string data_set_name;                    // the detail data set, with its where clause
  std::string given_data_set;                   // the data set the call named (empty: the model's)
  std::vector<SortItem> sort;
  std::vector<ZellClassRecord*> seeds;  // the parent's column classes, giving values and numbers

  // The sub-model and its one table.
  ZellModelRecord* sub = nullptr;
  HostObject* sub_object = nullptr;
  std::string name;         // "TMn"
  std::string class_names;  // the summary's classes, 8 characters each
  std::vector<int32_t> orders;
  CellSet* cells = nullptr;
  TableRecord* sub_table = nullptr;

  // An explode not made whole goes as _IMPLODE_ takes one away: its row is not marked exploded
  // yet, and a record not named yet has no item of the __EXPLODE__ list.
  ~ExplodeBuild() {
    if (data_set != nullptr) yoclose(data_set, 0);
    if (!done && record != nullptr) remove_explode(model, table, record, nullptr);
  }
};

}  // namespace

namespace {

// 1. The flags: position, summary form, table totals.
int read_explode_flags(MethodArguments& args, ExplodeBuild& b) {
  b.position = args.character(3, 'A');
  b.summary_flag = args.character(4, 'N');
  b.totals_flag = args.character(5, 'Y');
  b.before = b.position == 'B' || b.position == 'b';
  if (!b.before && b.position != 'A' && b.position != 'a') {
    ypmlog(msg584::kBadPosition, std::string(1, b.position));
    return -1;
  }
  b.summary = b.summary_flag == 'Y' || b.summary_flag == 'y';
  if (!b.summary && b.summary_flag != 'N' && b.summary_flag != 'n') {
    ypmlog(msg584::kBadSummaryFlag, std::string(1, b.summary_flag), kMethod);
    return -1;
  }
  b.with_totals = !(b.totals_flag == 'N' || b.totals_flag == 'n');
  if (b.with_totals && b.totals_flag != 'Y' && b.totals_flag != 'y') {
    ypmlog(msg584::kBadTotalsFlag, kMethod, std::string(1, b.totals_flag));
    return -1;
  }
  b.address = args.list(1);
  b.explode_classes = args.list(2);
  return 0;
}

// 2. The row: an innermost row of the table itself, neither drilled nor exploded. False with the
// status the method returns when there is none.
bool resolve_explode_row(CallContext* context, HostObject* object, ExplodeBuild& b, int* status) {
  if (int rc = ensure_table_axes(b.model, b.table, 0, context); rc != 0) {
    *status = rc;
    return false;
  }
  PathHolder row;
  if (class_address_paths(
          {.model = b.model, .table = b.table, .context = context, .method = kMethod, .address = b.address},
          &row, nullptr) < 1) {
    *status = send_handle_error(object, context, MessageId{}, -98);
    return false;
  }
  *status = -1;
  if (find_axis_node(b.table, 1, row.path, row.length, &b.node, &b.level, nullptr, nullptr) != 0 ||
      b.node == nullptr) {
    ypmlog(msg584::kBadClassList, kMethod);
    return false;
  }
  if (b.node->child != nullptr ||
      (b.node->flags & (kNodeExploded | kNodeExpansion | kNodeExplodeSubModel)) != 0 ||
      b.level->owner != nullptr) {
    ypmlog(msg584::kCannotExplode, kMethod);
    return false;
  }
  return true;
}

// 3. The record, at the head of the table's explodes.
int make_explode_record(ExplodeBuild& b) {
  void* block = ymalloc(b.table->cells->pool, sizeof(ExplodeRecord), kYmZero);
  if (block == nullptr) {
    ypmlog(msg146::kOutOfMemory);
    return -1;
  }
  ExplodeRecord* record = new (block) ExplodeRecord();
  record->next = b.table->explodes;
  b.table->explodes = record;
  b.record = record;
  if (int rc = resolve_axis_values(b.model, 1, b.address, &record->class_indexes, &record->value_numbers,
                                   &record->count);
      rc != 0) {
    log_address_error(rc, kMethod);
    return rc;
  }
  return 0;
}

// 4-6. The filter classes (classes the table does not show), the detail data set and the sort list.
void collect_sort_list(MethodArguments& args, ExplodeBuild& b) {
  const TableRecord* table = b.table;
  b.rows = row_class_total(table);
  for (int32_t j = 0; j < table->entry_count; ++j) {
    const TableClassEntry* e = &table->entries[j];
    if (!is_pseudo(e) && (e->flags & kEntryNotDisplayed) != 0) b.filters.push_back(e);
  }
  if (std::optional<std::string_view> given = args.text(6); given && !host_trim(*given).empty())
    b.data_set_name = b.given_data_set = host_trim(*given);
  else if (b.model->detail_dataset != nullptr)
    b.data_set_name = host_trim(b.model->detail_dataset, b.model->detail_dataset_length);

  for (const TableClassEntry* e : b.filters) set_sort_item(&b.sort, host_trim(e->name, 8), "DSORDER");
  for (int32_t p = 0; p < b.rows; ++p)
    if (const TableClassEntry* e = displayed_entry(table, p); !is_pseudo(e))
      set_sort_item(&b.sort, host_trim(e->name, 8), "DSORDER");
  // An item names a class and holds its order, or (as _EXPAND_'s classes) holds the class as its
  // text, ascending.
  int32_t given = 0;
  for (HostListItem* i = b.explode_classes != nullptr ? b.explode_classes->first_item : nullptr; i != nullptr;
       i = i->next) {
    SortItem item{host_trim(i->name), i->is_character() ? std::string(i->text(), i->text_length()) : "",
                  i->is_character(), ++given};
    if (item.name.empty() && item.character) {
      item.name = host_trim(item.keyword);
      item.keyword.clear();
    }
    b.sort.push_back(std::move(item));
  }
  if (!b.summary) set_sort_item(&b.sort, kObservation, "DSORDER");
  for (int32_t p = b.rows; p < table->displayed_count; ++p)
    if (const TableClassEntry* e = displayed_entry(table, p); !is_pseudo(e))
      set_sort_item(&b.sort, host_trim(e->name, 8), "ASCENDING");
}

// 7. The where clause on the detail data set, unless the data set names its own options: the row's
// class values, the values shown of the classes the table does not show, and the WHERE list.
int append_row_where_clause(CallContext* context, ExplodeBuild& b) {
  if (b.data_set_name.find('(') != std::string::npos) return 0;
  std::string clause;
  int32_t terms = 0;
  // A class restricted to one value already needs no term of the WHERE list.
  std::vector<bool> restricted(static_cast<std::size_t>(b.model->descriptor_count), false);
  auto one_value = [&](const ClassDescriptor* d, int32_t v) {
    if (explode::stored_value(d, v) >= 0) restricted[static_cast<std::size_t>(d->index)] = true;
    return append_where_term(&clause, &terms, d, v);
  };
  for (const TableClassEntry* e : b.filters)
    if (one_value(e->descriptor,
                  e->displayed_count > 0 ? e->displayed_values[0] : e->descriptor->total_index) != 0)
      return -1;
  for (int32_t p = 0; p < b.rows; ++p) {
    const TableClassEntry* e = displayed_entry(b.table, p);
    if (is_pseudo(e)) continue;
    const char* text = nullptr;
    int32_t length = 0;
    if (host_list_get_named_char(b.address, e->name, vzstrip(e->name, 8), 1, 1, &text, &length) != 0) {
      ypmlog(msg584::kAddressIncomplete, kMethod, host_trim(e->name, 8));
      return -1;
    }
    int32_t v = -1;
    if (find_class_value(b.model, context, e->descriptor, text, length, &v) != 0) {
      log_unknown_class_value(e->descriptor, text, std::min<int32_t>(length, 200));
      return -1;
    }
    if (one_value(e->descriptor, v) != 0) return -1;
  }
  // The table's WHERE list restricts the detail rows as it restricts the table's cells.
  if (const ClassSelection* selection = b.table->selection; selection != nullptr)
    for (int32_t c = 0; c < b.model->database->header.class_count; ++c)
      if (selection[c].count > 0 && !restricted[static_cast<std::size_t>(c)] &&
          append_where_list_term(&clause, &terms, &b.model->descriptors[c], selection[c]) != 0)
        return -1;
  if (terms > 0) {
    clause += "))";
    b.data_set_name += " " + clause;
  }
  return 0;
}

// 8. The parent's column classes give the sub-model their values and numbers.
void collect_seed_classes(ExplodeBuild& b) {
  for (int32_t p = b.rows; p < b.table->displayed_count; ++p)
    if (const TableClassEntry* e = displayed_entry(b.table, p); !is_pseudo(e) && e->descriptor->class_record)
      b.seeds.push_back(e->descriptor->class_record);
}

// 9-10. The sub-model: an object of this class, named by its number, with the lists that let the
// attribute replay make it again.
int make_sub_model(HostObject* object, ExplodeBuild& b) {
  ZellModelRecord* model = b.model;
  ExplodeRecord* record = b.record;
  int32_t class_id = 0;
  HostClass* sub_class = nullptr;
  TaskAnchor* anchor = host_current_task();
  if (host_class_load(kZellClassName, static_cast<int32_t>(std::strlen(kZellClassName)), anchor,
                      anchor != nullptr ? anchor->class_load_word : 0, &class_id, &sub_class) != 0) {
    ypmlog(msg584::kExplodeClassNotLoaded, kMethod);
    return -1;
  }
  const int32_t sub_id = host_class_instantiate(model->environment, sub_class, object->number, 0, 3);
  record->sub_object = sub_id != 0 ? host_object_record(sub_id) : nullptr;
  if (record->sub_object == nullptr) {
    ypmlog(msg584::kExplodeNotMade, kMethod);
    return -1;
  }
  HostObject* sub_object = record->sub_object;
  b.sub_object = sub_object;
  b.name = "TM" + std::to_string(sub_object->number);
  const std::string& name = b.name;
  vzstmov(record->name, 8, name.data(), static_cast<int>(std::min<std::size_t>(name.size(), 8)));
  if (host_list_insert_sublist(host_list_record(b.table->explode_list), sub_object->number, -1, name.data(),
                               static_cast<int32_t>(name.size())) != 0) {
    ypmlog(msg146::kOutOfMemory);
    return -1;
  }
  auto* sub = static_cast<ZellModelRecord*>(host_object_instance(sub_object));
  if (sub == nullptr) {
    ypmlog(msg146::kInstanceMissing, kZellModelInsert);
    return -1;
  }
  sub->environment = model->environment;
  sub->object = sub_object;
  // The breakdown shows its numbers as the parent's cells do.
  sub->format_code = model->format_code;
  sub->format_width = model->format_width;
  sub->format_decimals = model->format_decimals;
  sub->multiplier = model->multiplier;
  sub->flags |= model->flags & kModelDefaultFormatWidth;
  auto copy_list = [&](HostListRecord* source, const char* item) {
    HostListRecord* copy = nullptr;
    const int32_t id = host_list_create(&copy, nullptr, 'L');
    if (id == 0) return -1;
    if (source != nullptr) host_list_copy(source, kListWithSublists | kListCopyAppend, id, nullptr);
    return host_list_set_named_sublist(sub_object, id, item, static_cast<int32_t>(std::strlen(item)));
  };
  if (copy_list(b.address, "EXPLODE_ADDRESS") != 0 || copy_list(b.explode_classes, "EXPLODE_CLASSES") != 0) {
    ypmlog(msg146::kOutOfMemory);
    return -1;
  }
  host_list_set_named_char(sub_object, &b.position, 1, "EXPLODE_AFTER", 13);
  host_list_set_named_char(sub_object, &b.summary_flag, 1, "EXPLODE_SUMMARY", 15);
  host_list_set_named_char(sub_object, &b.totals_flag, 1, "EXPLODE_WTOTALS", 15);
  host_list_set_named_char(sub_object, b.data_set_name.data(), static_cast<int32_t>(b.data_set_name.size()),
                           "EXPLODE_DATASET", 15);
  if (!b.given_data_set.empty()) {
    record->data_set = static_cast<char*>(ymalloc(b.table->cells->pool, b.given_data_set.size(), 0));
    if (record->data_set == nullptr) {
      ypmlog(msg146::kOutOfMemory);
      return -1;
    }
    std::memcpy(record->data_set, b.given_data_set.data(), b.given_data_set.size());
    record->data_set_length = static_cast<int32_t>(b.given_data_set.size());
  }
  record->sub_model = sub;
  b.sub = sub;
  sub->flags |= kModelExplodeSubModel;
  if (!b.summary) sub->flags |= kModelExplodeDetail;
  return 0;
}

// 12. The summary's classes: the sort list's names, each once, with its order code.
int resolve_summary_classes(ExplodeBuild& b) {
  for (const SortItem& item : b.sort) {
    const std::string upper_name = upper(item.name);
    for (std::size_t k = 0; k < b.orders.size(); ++k) {
      if (host_trim(b.class_names.data() + 8 * k, 8) == upper_name) {
        ypmlog(msg584::kClassRepeated, item.name);
        return -1;
      }
    }
    if (!item.character) {
      ypmlog(msg584::kOrderNotCharacter);
      return -1;
    }
    if (upper_name.empty()) {
      ypmlog(msg584::kListItemUnnamed, item.given, "explode classes", kMethod,
             "name each item by its class, holding its sort order, or give the class as the item's text");
      return -1;
    }
    if (upper_name.size() > 8 || (upper_name != kObservation &&
                                  znamver(upper_name.data(), static_cast<int>(upper_name.size())) != 0)) {
      log_variable_not_in_data_set(b.data_set, item.name);
      return -1;
    }
    const int32_t code = item.keyword.empty() ? kOrderAscendingUnformatted : sort_order_code(item.keyword);
    if (code == 0) {
      ypmlog(msg584::kUnknownOrder, static_cast<int>(item.keyword.size()), item.keyword);
      return -1;
    }
    std::string field = upper_name;
    field.resize(8, ' ');
    b.class_names += field;
    b.orders.push_back(code);
  }
  return 0;
}

// 11-13. The detail rows and their summary: every crossing of the sort list's classes, totals
// included.
int summarise_detail_rows(ExplodeBuild& b) {
  if (b.data_set_name.empty() ||
      (b.data_set = open_data_set(b.data_set_name.data(), static_cast<int32_t>(b.data_set_name.size()),
                                  kDataSetInput, 8)) == nullptr) {
    ypmlog(msg584::kDataSetNotOpened);
    return -1;
  }
  // The version read, while the data set is open: the explode depends on it.
  if (ExplodeRecord* record = b.record; record != nullptr) {
    char library[120], member[120];
    if (yoinfo(b.data_set, 11, library, 120) == 0 && yoinfo(b.data_set, 12, member, 120) == 0) {
      vzstmov(record->data_library, 8, library, vzstrip(library, 120));
      vzstmov(record->data_member, 8, member, vzstrip(member, 120));
      const std::optional<EntryVersion> version =
          data_set_file_version(record->data_library, record->data_member);
      record->data_version_known = version.has_value();
      if (version) record->data_version = *version;
    }
  }
  if (int rc = resolve_summary_classes(b); rc != 0) return rc;
  const auto n = static_cast<int32_t>(b.orders.size());
  ZellHierarchyRecord nway{};
  vzstmov(nway.name, 32, "NWAY", 4);
  nway.class_count = n;
  nway.class_names = b.class_names.data();
  SummaryRequest request;
  request.data_set = b.data_set;
  request.class_count = n;
  request.hierarchy_count = 1;
  request.hierarchies = &nway;
  request.orders = b.orders.data();
  request.variable_count = b.model->database->header.variable_count;
  request.variables = b.model->database->variables;
  request.private_database = 1;
  request.stamp = b.sub_object->number;
  request.observation_class = b.summary ? 0 : 1;
  request.seed_classes = b.seeds.data();
  request.seed_class_count = static_cast<int32_t>(b.seeds.size());
  const int summarised = summarise_detail_data(&request, &b.sub->database, &b.cells);
  yoclose(b.data_set, 0);
  b.data_set = nullptr;
  return summarised;
}

// 14-15. The sub-model's classes and its one table over the summary's cells.
int make_sub_table(CallContext* context, ExplodeBuild& b) {
  ZellModelRecord* sub = b.sub;
  if (build_class_descriptors(sub, context) != 0) return -1;
  for (int32_t k = 0; k < sub->database->header.class_count; ++k)
    if (load_class_values(sub, context, &sub->descriptors[k]) != 0) return -1;
  auto* names = static_cast<char*>(ymalloc(sub->pool, std::max<std::size_t>(b.class_names.size(), 1), 0));
  void* table_block = ymalloc(sub->pool, sizeof(TableRecord), kYmZero);
  if (names == nullptr || table_block == nullptr) {
    ymfree(names);
    ymfree(table_block);
    ypmlog(msg146::kOutOfMemory);
    return -1;
  }
  std::memcpy(names, b.class_names.data(), b.class_names.size());
  auto* sub_table = new (table_block) TableRecord();
  sub_table->flags |= kTableExplode;
  if (!b.with_totals) sub_table->flags |= kTableNoTotals;
  std::memcpy(sub_table->name, b.record->name, 8);
  sub_table->class_names = names;
  sub_table->cells = b.cells;
  sub_table->next = sub->tables;
  sub->tables = sub_table;
  sub->current_table = sub_table;
  b.sub_table = sub_table;
  return register_table(sub, context, nullptr);
}

// 16. What the sub-table shows: the row's innermost class first, then the new classes, then the
// parent's column classes as the parent shows them.
int place_sub_table_classes(CallContext* context, ExplodeBuild& b) {
  ZellModelRecord* sub = b.sub;
  TableRecord* table = b.table;
  TableRecord* sub_table = b.sub_table;
  const int32_t rows = b.rows;
  std::vector<int32_t> order;
  auto sub_entry = [&](const TableClassEntry* e, int32_t* index) {
    return find_class_in_table(sub_table, e->name, 8, index, false);
  };
  std::vector<bool> placed(static_cast<std::size_t>(sub_table->entry_count), false);
  for (const TableClassEntry* e : b.filters) {
    int32_t j = -1;
    if (TableClassEntry* t = sub_entry(e, &j)) {
      show_single_value(
          t,
          sub_value_of(e->descriptor,
                       e->displayed_count > 0 ? e->displayed_values[0] : e->descriptor->total_index,
                       t->descriptor),
          false);
      placed[static_cast<std::size_t>(j)] = true;
    }
  }
  for (int32_t j = 0; j < table->entry_count; ++j) {
    const TableClassEntry* e = &table->entries[j];
    if (!is_pseudo(e) || (e->flags & kEntryNotDisplayed) == 0) continue;
    int32_t k = -1;
    if (TableClassEntry* t = sub_entry(e, &k)) {
      if (int rc = copy_class_entry_state(sub, t, e); rc != 0) return rc;
      placed[static_cast<std::size_t>(k)] = true;
    }
  }
  for (int32_t p = 0; p < rows; ++p) {
    const TableClassEntry* e = displayed_entry(table, p);
    int32_t j = -1;
    TableClassEntry* t = sub_entry(e, &j);
    if (t == nullptr) continue;
    const int32_t v = b.record->value_numbers[p];
    show_single_value(t, is_pseudo(e) ? v : sub_value_of(e->descriptor, v, t->descriptor), p == rows - 1);
    placed[static_cast<std::size_t>(j)] = true;
    if (p == rows - 1) order.push_back(j);
  }
  std::vector<std::pair<int32_t, const TableClassEntry*>> columns;
  for (int32_t p = rows; p < table->displayed_count; ++p) {
    const TableClassEntry* e = displayed_entry(table, p);
    int32_t j = -1;
    if (sub_entry(e, &j) != nullptr) {
      columns.emplace_back(j, e);
      placed[static_cast<std::size_t>(j)] = true;
    }
  }
  for (int32_t j = 0; j < sub_table->entry_count; ++j) {
    if (placed[static_cast<std::size_t>(j)]) continue;
    TableClassEntry* t = &sub_table->entries[j];
    if (is_pseudo(t)) continue;
    t->flags = (t->flags & ~kEntryNotDisplayed) | kEntryForced;
    order.push_back(j);
  }
  const auto row_count = static_cast<int32_t>(order.size());
  for (const auto& [j, e] : columns) {
    TableClassEntry* t = &sub_table->entries[j];
    if (int rc = copy_class_entry_state(sub, t, e); rc != 0) return rc;
    if ((t->flags & kEntryNotDisplayed) == 0) order.push_back(j);
  }
  // Every class of the sub-table shows the values the parent renamed by their new texts: the row's
  // own classes and the new ones as well as the columns (the detail rows hold the stored texts).
  for (int32_t j = 0; j < sub_table->entry_count; ++j) {
    const TableClassEntry* t = &sub_table->entries[j];
    if (is_pseudo(t)) continue;
    const ClassDescriptor* d = find_class_descriptor(b.model, t->name, 8, nullptr);
    if (d != nullptr && d->class_record != nullptr) replay_value_renames(sub, b.sub_object, d);
  }
  std::copy(order.begin(), order.end(), sub_table->display_order);
  sub_table->displayed_count = static_cast<int32_t>(order.size());
  sub_table->row_class_count = row_count;
  for (int32_t j = 0; j < sub_table->entry_count; ++j)
    refresh_class_list_item(sub, &sub_table->entries[j], "DISPLAYED_VALUES", 16,
                            "_GET_DISPLAYED_CLASS_VALUES_", b.sub_object, context);
  return 0;
}

// The breakdown computes its computed values with the parent's program.
int take_parent_program(ExplodeBuild& b) {
  const char* source = nullptr;
  int32_t length = 0;
  if (host_list_get_named_char(b.model->object, "SOURCE", 6, 1, 1, &source, &length) != 0 ||
      source == nullptr || vzstrip(source, length) == 0)
    return 0;
  std::vector<HostCallArgument> args = {
      HostCallArgument::str(std::string(source, static_cast<std::size_t>(length)))};
  const char* compile = nullptr;
  int32_t compile_length = 0;
  if (host_list_get_named_char(b.model->object, "COMPILE", 7, 1, 1, &compile, &compile_length) == 0 &&
      compile != nullptr)
    args.push_back(HostCallArgument::str(std::string(compile, static_cast<std::size_t>(compile_length))));
  return host_call_method(b.sub_object, "_SET_SOURCE_", args);
}

// 17. The parent's program, value ranges, the class variables and computed cells, then the axes.
int finish_sub_table(CallContext* context, ExplodeBuild& b) {
  if (int rc = take_parent_program(b); rc != 0) return rc;
  explode::take_parent_ranges(b.model, b.sub, b.sub_object);
  if (int rc = declare_program_variables(b.sub, context, 0); rc != 0) return rc;
  if (int rc = add_computed_value_cells(b.sub, context, b.sub_table); rc != 0) return rc;
  refresh_class_order_item(b.sub, b.sub_object, context);
  b.sub_table->flags |= kTableRowsDirty | kTableColumnsDirty;
  return ensure_table_axes(b.sub, b.sub_table, 0, context);
}

// 18-19. Hang the breakdown beside its row.
int hang_explode(CallContext* context, ExplodeBuild& b) {
  if (b.before) b.record->flags |= kExplodeBefore;
  b.record->node = b.node;
  if (int rc = attach_explode_node(b.table, b.sub, b.node, b.record->flags, context); rc != 0) {
    b.node->flags &= ~(kNodeExploded | kNodeExplodeBefore);
    b.node->explode_tree = nullptr;
    rebuild_visible_nodes(b.table, b.level);
    return rc;
  }
  b.done = true;
  return 0;
}

}  // namespace

int zell_explode(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodCall call(context, object);
  MethodArguments args(
      call.context(), object, 2,
      {Arg::kList, Arg::kList, Arg::kCharacter, Arg::kCharacter, Arg::kCharacter, Arg::kText, Arg::kResult});
  if (!args) return args.status();
  ZellModelRecord* model = call.model();
  if (model == nullptr) return -1;
  if (require_current_table(model, kMethod) != 0) return -1;
  ExplodeBuild b;
  b.model = model;
  b.table = model->current_table;
  if (read_explode_flags(args, b) != 0) return -1;
  if (int status = 0; !resolve_explode_row(call.context(), object, b, &status)) return status;
  if (int rc = make_explode_record(b); rc != 0) return rc;
  collect_sort_list(args, b);
  if (append_row_where_clause(call.context(), b) != 0) return -1;
  collect_seed_classes(b);
  if (make_sub_model(object, b) != 0) return -1;
  if (int rc = summarise_detail_rows(b); rc != 0) return rc;
  if (int rc = make_sub_table(call.context(), b); rc != 0) return rc;
  if (int rc = place_sub_table_classes(call.context(), b); rc != 0) return rc;
  if (int rc = finish_sub_table(call.context(), b); rc != 0) return rc;
  if (int rc = hang_explode(call.context(), b); rc != 0) return rc;
  inform_viewers(model, call.context(), "_UPDATE_DIM_");
  if (args.given(7)) args.set_text(7, b.name);
  return 0;
}

}  // namespace voq::cube
