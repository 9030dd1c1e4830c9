// _RESTORE_ATTRIBUTES_: rebuilds an object's state from its saved attribute list by sending the
// object, in a fixed order, the same methods that made the state: justification, database, class
// attributes, tables with their class settings, hidden rows and columns, expansions, explodes and
// cell attributes, then the current table, format, multiplier and program. Each send reports its
// own errors; the replay goes on whatever a send returns.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cube/database/zell_database.h"
#include "cube/drill/drill_state.h"
#include "cube/drill/explode_settings.h"
#include "cube/object/zell_method.h"
#include "cube/object/zell_model.h"
#include "frame.h"
#include "voqhost/catalog.h"
#include "voqhost/lists.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace {

constexpr const char* kSides[] = {"RIGHT", "LEFT", "TOP", "BOTTOM"};
constexpr const char* kBorderItems[] = {"BORDER_COLOR", "BORDER_STYLE", "BORDER_WIDTH"};
constexpr const char* kIgnorable[] = {"ZELLNAME",     "HONOR_GLOBALS",    "SUBSET", "CLASS_ORDER",
                                      "COLUMN_CLASS", "DISPLAYED_VALUES", "TABLE"};

using Args = std::vector<HostCallArgument>;

HostCallArgument text(std::string_view t, std::size_t limit = 200) {
  return HostCallArgument::str(std::string(t.substr(0, std::min(t.size(), limit))));
}
HostCallArgument list_argument(int32_t id) {
  return HostCallArgument::num(id);
}

// The first item of that name; trailing blanks of item names do not count (the attribute lists
// name their side sublists in 8-character fields).
HostListItem* named(HostListRecord* list, std::string_view name) {
  for (HostListItem* i = list != nullptr ? list->first_item : nullptr; i != nullptr; i = i->next) {
    const std::size_t end = i->name.find_last_not_of(' ');
    if (std::string_view(i->name).substr(0, end == std::string::npos ? 0 : end + 1) == name) return i;
  }
  return nullptr;
}

// The text of a character-like item, or null when absent or of another kind.
const HostListItem* character_item(HostListRecord* list, std::string_view name) {
  const HostListItem* i = named(list, name);
  return i != nullptr && i->is_character() ? i : nullptr;
}

std::string_view item_text(const HostListItem* i) {
  return i != nullptr ? std::string_view(i->text(), static_cast<std::size_t>(i->text_length()))
                      : std::string_view();
}

bool non_blank(std::string_view t) {
  return t.find_first_not_of(' ') != std::string_view::npos;
}

// Whether LIB.MEMBER is a ZELL database private to another model than `object` (only its
// header is read; a member that cannot be read is left to _SET_ZELL_TABLE_ to report).
bool private_to_another(HostObject* object, std::string_view name) {
  char library[8], member[8];
  if (split_two_level_name(name.data(), static_cast<int32_t>(name.size()), library, member) != 0 ||
      !host_entry_exists(host_trim(library, 8), host_trim(member, 8), "ZELL"))
    return false;
  CatalogEntry* entry = open_database_member(name.data(), static_cast<int32_t>(name.size()), 0xc01, 4);
  if (entry == nullptr) return false;
  const bool other = zell_member_private_to_another(entry, static_cast<double>(object->number));
  ycclose(entry, 0);
  return other;
}

// The sublist of a named 'L' item, or null.
HostListRecord* sublist(HostListRecord* list, std::string_view name) {
  const HostListItem* i = named(list, name);
  return i != nullptr && i->type == 'L' && i->sublist != 0 ? host_list_record(i->sublist) : nullptr;
}

class Replay {
 public:
  Replay(HostObject* object, ZellModelRecord* model) : object_(object), model_(model) {}
  void run(HostListRecord* saved);

 private:
  int send(const char* method, Args args) { return host_call_method(object_, method, args); }
  bool ignored(const char* name) const { return ignore_.count(name) != 0; }
  void read_ignore_set(HostListRecord* saved);
  void class_attributes(HostListRecord* global);
  void attribute_entry(const std::string& cls, HostListRecord* entry, const char* kind, bool with_value);
  void table_settings(HostListRecord* table);
  void hidden_entries(HostListRecord* table, bool in_explodes);
  void tables(HostListRecord* saved, HostListRecord* temporary);
  void cells(HostListRecord* table);

  HostObject* object_;
  ZellModelRecord* model_;
  std::set<std::string> ignore_;
};

void Replay::read_ignore_set(HostListRecord* saved) {
  HostListRecord* list = sublist(saved, "IGNORE_IVS");
  for (HostListItem* i = list != nullptr ? list->first_item : nullptr; i != nullptr; i = i->next) {
    if (!i->is_character()) continue;
    const std::string entry = host_trim(i->text(), i->text_length());
    if (entry.empty()) continue;
    for (const char* name : kIgnorable)
      if (entry[0] == name[0] && entry.size() == std::strlen(name) &&
          strncasecmp(entry.data(), name, entry.size()) == 0)
        ignore_.insert(name);
  }
}

// The settings of one class value ("CLASS") or label class ("LBLCL") entry, or of a title.
void Replay::attribute_entry(const std::string& cls, HostListRecord* entry, const char* kind,
                             bool with_value) {
  const std::string value(item_text(character_item(entry, "VALUE")));
  auto head = [&]() {
    Args a = {text(cls, 8)};
    if (with_value) a.push_back(text(value));
    return a;
  };
  const std::string prefix = std::string("_SET_") + kind + "_";
  for (const char* item : {"BACKGROUND_COLOR", "COLOR", "PATTERN"}) {
    const std::string_view t = item_text(character_item(entry, item));
    if (!non_blank(t)) continue;
    Args a = head();
    a.push_back(text(t));
    send((prefix + item + "_").c_str(), a);
  }
  if (HostListRecord* font = sublist(entry, "FONT")) {
    Args a = head();
    a.push_back(list_argument(font->id));
    send((prefix + "FONT_").c_str(), a);
  }
  if (with_value) {
    const std::string_view t = item_text(character_item(entry, "FORMAT"));
    if (non_blank(t)) {
      Args a = head();
      a.push_back(text(t));
      send((prefix + "FORMAT_").c_str(), a);
    }
  }
  for (const char* side : kSides) {
    HostListRecord* borders = sublist(entry, side);
    if (borders == nullptr) continue;
    for (const char* item : kBorderItems) {
      const std::string_view t = item_text(character_item(borders, item));
      if (!non_blank(t)) continue;
      Args a = head();
      a.push_back(text(side));
      a.push_back(text(t));
      send((prefix + item + "_").c_str(), a);
    }
  }
}

void Replay::class_attributes(HostListRecord* global) {
  for (HostListItem* item = global != nullptr ? global->first_item : nullptr; item != nullptr;
       item = item->next) {
    HostListRecord* entry = item->type == 'L' ? host_list_record(item->sublist) : nullptr;
    if (entry == nullptr) continue;
    const std::string cls = item->name.substr(0, 8);
    HostListRecord* changed = sublist(entry, "CHANGED_VALUES");
    HostListRecord* original = sublist(entry, "ORIG_VALUES");
    if (changed != nullptr && original != nullptr && changed->item_count == original->item_count) {
      for (HostListItem *c = changed->first_item, *o = original->first_item; c != nullptr && o != nullptr;
           c = c->next, o = o->next)
        if (c->is_character() && o->is_character() && c->text_length() > 0 && o->text_length() > 0)
          send("_SET_CLASS_VALUE_", {text(cls, 8), text(item_text(o)), text(item_text(c))});
    }
    if (HostListRecord* computed = sublist(entry, "COMP_VAL"))
      for (HostListItem* c = computed->first_item; c != nullptr; c = c->next)
        if (c->is_character() && c->text_length() > 0)
          send("_ADD_COMPUTED_VALUE_", {text(cls, 8), text(item_text(c))});
    const bool known =
        model_->database != nullptr &&
        find_class_descriptor(model_, cls.data(), static_cast<int32_t>(cls.size()), nullptr) != nullptr;
    if (!known) continue;
    for (HostListItem* a = entry->first_item; a != nullptr; a = a->next) {
      if (a->type != 'L' || a->name.size() <= 5 || !std::isdigit(static_cast<unsigned char>(a->name[5])))
        continue;
      HostListRecord* attributes = host_list_record(a->sublist);
      if (attributes == nullptr || character_item(attributes, "VALUE") == nullptr) continue;
      if (a->name.compare(0, 5, "CLASS") == 0) attribute_entry(cls, attributes, "CLASS", true);
      if (a->name.compare(0, 5, "LBLCL") == 0) attribute_entry(cls, attributes, "LBLCL", true);
    }
    if (HostListRecord* title = sublist(entry, "TITLE")) attribute_entry(cls, title, "TITLE", false);
    if (cls == "_ANLSYS_") {
      for (HostListItem* r = entry->first_item; r != nullptr; r = r->next) {
        if (r->name != "RANGE" || r->type != 'L') continue;
        HostListRecord* range = host_list_record(r->sublist);
        const HostListItem* variable = character_item(range, "_ANLSYS_");
        const HostListItem* statistic = character_item(range, "_STATS_");
        if (range == nullptr || variable == nullptr || statistic == nullptr) continue;
        int32_t settings = range->item_count - 2;
        if (const HostListItem* total = character_item(range, "TOTAL_DISPLAY")) {
          --settings;
          send("_SET_TOTAL_DISPLAY_",
               {text(item_text(variable)), text(item_text(statistic)), text(item_text(total))});
        }
        if (settings != 0)
          send("_SET_RANGE_",
               {text(item_text(variable)), text(item_text(statistic)), list_argument(range->id)});
      }
    }
    if (const std::string_view split = item_text(character_item(entry, "SPLIT_CHAR")); !split.empty())
      send("_SET_SPLIT_CHARACTER_", {text(cls, 8), text(split.substr(0, 1))});
    if (const std::string_view label = item_text(character_item(entry, "LABEL"));
        !label.empty() && label != cls)
      send("_SET_CLASS_LABEL_", {text(cls, 8), text(label)});
  }
}

void Replay::table_settings(HostListRecord* table) {
  if (table == nullptr || table->item_count == 0) return;
  HostListRecord* order = sublist(table, "CLASS_ORDER");
  if (order != nullptr && !ignored("CLASS_ORDER")) send("_SET_CLASS_ORDER_", {list_argument(order->id)});
  const std::string column(item_text(character_item(table, "COLUMN_CLASS")).substr(0, 8));
  if (!column.empty() && !ignored("COLUMN_CLASS")) send("_SET_COLUMN_CLASS_", {text(column, 8)});
  HostListRecord* classes = sublist(table, "CLASSES");
  if (classes == nullptr || classes->item_count == 0) return;
  bool resend_column = false;
  for (HostListItem* c = classes->first_item; c != nullptr; c = c->next) {
    HostListRecord* entry = c->type == 'L' ? host_list_record(c->sublist) : nullptr;
    if (entry == nullptr || entry->item_count == 0) continue;
    const std::string cls = c->name.substr(0, 8);
    if (const std::string_view status = item_text(character_item(entry, "DISPLAY_STATUS")); !status.empty()) {
      send("_SET_CLASS_DISPLAY_STATUS_", {text(cls, 8), text(status, 8)});
      if (host_trim(cls) == host_trim(column) && host_trim(status) == "ALWAYS") resend_column = true;
    }
    if (HostListRecord* subset = sublist(entry, "SUBSET"); subset != nullptr && !ignored("SUBSET"))
      send("_SET_SUBSET_LIST_", {text(cls, 8), list_argument(subset->id)});
    if (HostListRecord* shown = sublist(entry, "DISPLAYED_VALUES");
        shown != nullptr && !ignored("DISPLAYED_VALUES"))
      send("_SET_DISPLAYED_CLASS_VALUES_", {text(cls, 8), list_argument(shown->id)});
  }
  // The layout last, as it was shown: a class a subset took off the axes comes back where it stood.
  if (order != nullptr && !ignored("CLASS_ORDER")) {
    send("_SET_CLASS_ORDER_", {list_argument(order->id)});
    resend_column = true;
  }
  if (resend_column && !column.empty() && !ignored("COLUMN_CLASS"))
    send("_SET_COLUMN_CLASS_", {text(column, 8)});
}

// Sends the table's HIDE items: those of its own rows and columns, or those inside its explodes
// (their addresses carry the explode's name), which can be hidden only once the explodes are made.
void Replay::hidden_entries(HostListRecord* table, bool in_explodes) {
  for (const auto& [item, method] :
       {std::pair{"HIDE_ROW", "_HIDE_ROW_"}, std::pair{"HIDE_COL", "_HIDE_COLUMN_"}}) {
    HostListRecord* hidden = sublist(table, item);
    for (HostListItem* h = hidden != nullptr ? hidden->first_item : nullptr; h != nullptr; h = h->next) {
      HostListRecord* address = h->type == 'L' && h->sublist != 0 ? host_list_record(h->sublist) : nullptr;
      if (address != nullptr && (character_item(address, "__EXPLODE__") != nullptr) == in_explodes)
        send(method, {list_argument(h->sublist)});
    }
  }
}

void Replay::cells(HostListRecord* table) {
  HostListRecord* list = sublist(table, "CELLS");
  for (HostListItem* c = list != nullptr ? list->first_item : nullptr; c != nullptr; c = c->next) {
    HostListRecord* cell = c->type == 'L' ? host_list_record(c->sublist) : nullptr;
    HostListRecord* address = sublist(cell, "ADDRESS");
    if (address == nullptr) continue;
    for (const char* item : {"COLOR", "BACKGROUND_COLOR", "PATTERN", "FORMAT"}) {
      const std::string_view t = item_text(character_item(cell, item));
      if (non_blank(t))
        send((std::string("_SET_CELL_") + item + "_").c_str(), {list_argument(address->id), text(t)});
    }
    if (HostListRecord* font = sublist(cell, "FONT"))
      send("_SET_CELL_FONT_", {list_argument(address->id), list_argument(font->id)});
    for (const char* side : kSides) {
      HostListRecord* borders = sublist(cell, side);
      for (const char* item : kBorderItems) {
        const std::string_view t = item_text(character_item(borders, item));
        if (non_blank(t))
          send((std::string("_SET_CELL_") + item + "_").c_str(),
               {list_argument(address->id), text(side), text(t)});
      }
    }
  }
}

void Replay::tables(HostListRecord* saved, HostListRecord* temporary) {
  HostListRecord* list = sublist(saved, "TABLES");
  const bool sub_model = (model_->flags & kModelExplodeSubModel) != 0;
  for (HostListItem* t = list != nullptr ? list->first_item : nullptr; t != nullptr; t = t->next) {
    HostListRecord* table = t->type == 'L' ? host_list_record(t->sublist) : nullptr;
    if (table == nullptr) continue;
    const std::string name = t->name.substr(0, 39);
    if (!sub_model) {
      const HostListItem* totals = character_item(table, "TABLE_TOTALS");
      if (HostListRecord* classes = sublist(table, "CLASSLIST")) {
        if (!ignored("TABLE")) {
          HostListRecord* where = sublist(table, "WHERELIST");
          if (where == nullptr) {
            host_list_clear(temporary, 0, nullptr);
            where = temporary;
          }
          const int rc =
              send("_MAKE_TABLE_", {list_argument(classes->id), text(name), list_argument(where->id),
                                    text("Y"), text(item_text(totals), 7)});
          // The totals flag goes only to the table just made: after a failed make the current table
          // is another one, whose totals stay as they are.
          TableRecord* current = model_->current_table;
          char key[8];
          std::memset(key, ' ', 8);
          for (std::size_t k = 0; k < name.size() && k < 8; ++k)
            key[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[k])));
          if (rc == 0 && current != nullptr && std::memcmp(current->name, key, 8) == 0 &&
              item_text(totals).substr(0, 1) == "N")
            current->flags |= kTableNoTotals;
        } else {
          send("_SET_TABLE_", {text(name)});
        }
      }
    }
    table_settings(table);
    if (HostListRecord* expansions = sublist(table, "EXPTABLE")) {
      for (HostListItem* e = expansions->first_item; e != nullptr; e = e->next) {
        HostListRecord* entry = e->type == 'L' ? host_list_record(e->sublist) : nullptr;
        HostListRecord* address = sublist(entry, "CLSLIST");
        HostListRecord* into = sublist(entry, "EXPLIST");
        const std::string_view totals = item_text(character_item(entry, "EXPTOT"));
        if (entry == nullptr || entry->item_count == 0 || address == nullptr || into == nullptr ||
            totals.empty())
          continue;
        // Only an expansion this send made takes the entry's settings: an expansion without rows
        // succeeds and makes none.
        const std::string newest = expansion_id(model_->expansion_tables);
        if (send("_EXPAND_",
                 {list_argument(address->id), list_argument(into->id), text(totals.substr(0, 1))}) != 0 ||
            model_->expansion_tables == nullptr || expansion_id(model_->expansion_tables) == newest)
          continue;
        TableRecord* saved_table = model_->current_table;
        TableRecord* expansion = model_->expansion_tables;
        model_->current_table = expansion;
        model_->flags |= kModelBuildingExpansion;
        AxisNode* parent = expansion->row_tree != nullptr ? expansion->row_tree->parent : nullptr;
        table_settings(entry);
        if (expansion->row_tree != nullptr) expansion->row_tree->parent = parent;
        model_->flags &= ~kModelBuildingExpansion;
        model_->current_table = saved_table;
      }
    }
    if (!sub_model) {
      // The explodes, and those the saved model kept waiting for their row: one whose row the table
      // does not show now waits for it (kept in the table's EXPLODE_WAITING list), as it waited in
      // the saved model.
      for (const char* item : {"__EXPLODE__", "EXPLODE_WAITING"}) {
        HostListRecord* explodes = sublist(table, item);
        for (HostListItem* e = explodes != nullptr ? explodes->first_item : nullptr; e != nullptr;
             e = e->next) {
          HostListRecord* entry = e->type == 'L' ? host_list_record(e->sublist) : nullptr;
          if (entry == nullptr || model_->current_table == nullptr) continue;
          if (make_saved_explode(model_, model_->current_table, entry) == 1)
            keep_explode_waiting(model_->current_table, entry, e->name);
        }
      }
    }
    // Hidden rows may lie in the expansions and explodes, and a hidden row may be exploded (an explode
    // is made on a row shown): hidden once those are made, as a refresh of the drill rows does.
    hidden_entries(table, false);
    if (!sub_model) hidden_entries(table, true);
    cells(table);
  }
}

}  // namespace

int make_saved_explode(ZellModelRecord* model, TableRecord* table, HostListRecord* entry) {
  HostListRecord* address = sublist(entry, "EXPLODE_ADDRESS");
  HostListRecord* classes = sublist(entry, "EXPLODE_CLASSES");
  const HostListItem* after = character_item(entry, "EXPLODE_AFTER");
  const HostListItem* summary = character_item(entry, "EXPLODE_SUMMARY");
  const HostListItem* totals = character_item(entry, "EXPLODE_WTOTALS");
  if (address == nullptr || classes == nullptr || after == nullptr || summary == nullptr || totals == nullptr)
    return -1;
  if (!explode_row_shown(model, table, address)) return 1;
  HostObject* object = model->object;
  auto send = [&](const char* method, Args args) { return host_call_method(object, method, args); };
  // The data set text goes whole: a cut one would select other detail rows.
  const std::string_view dataset = item_text(character_item(entry, "EXPLODE_DATASET"));
  const ExplodeRecord* newest = table->explodes;
  if (send("_EXPLODE_",
           {list_argument(address->id), list_argument(classes->id), text(item_text(after), 1),
            text(item_text(summary), 1), text(item_text(totals), 1), text(dataset, dataset.size())}) != 0)
    return -1;
  // The sub-model takes its own saved items from a copy of the entry, without a database name.
  if (table->explodes == nullptr || table->explodes == newest || table->explodes->sub_object == nullptr)
    return -1;
  ScratchList copy;
  if (copy.id == 0) return -1;
  host_list_copy(entry, kListWithSublists | kListCopyAppend, copy.id, nullptr);
  host_list_set_named_char(copy.record, "", 0, "ZELLNAME", 8);
  std::vector<HostCallArgument> properties = {list_argument(copy.id)};
  host_call_method(table->explodes->sub_object, "_SET_PROPERTIES_", properties);
  // What was set on the saved explode alone is read into the new one's settings.
  ExplodeRecord* made = table->explodes;
  apply_explode_settings(model, table, made,
                         read_explode_settings(made, sublist(copy.record, "EXPLODE_SETTINGS")));
  return 0;
}

namespace {

void Replay::run(HostListRecord* saved) {
  if (const std::string_view entry = item_text(character_item(saved, "ENTRY")); non_blank(entry)) {
    std::string padded(entry.substr(0, std::min<std::size_t>(entry.size(), 34)));
    padded.resize(34, ' ');
    send("_SET_ENTRY_", {text(padded)});
  }
  read_ignore_set(saved);
  for (const auto& [item, method] :
       {std::pair{"COLJUST", "_SET_COLUMN_JUSTIFICATION_"}, std::pair{"ROWJUST", "_SET_ROW_JUSTIFICATION_"}})
    if (const std::string_view t = item_text(character_item(saved, item)); non_blank(t))
      send(method, {text(t)});
  HostListRecord* temporary = nullptr;
  const int32_t temporary_id = host_list_create(&temporary, nullptr, 'L');
  if (temporary_id == 0) {
    ypmlog(msg146::kOutOfMemory);
    return;
  }
  if (const std::string_view name = item_text(character_item(saved, "ZELLNAME"));
      !name.empty() && !ignored("ZELLNAME")) {
    // A model summarised over the same data takes the saved model's attributes: the saved
    // database, private to the model that made it, cannot be opened here, so the open one stays.
    if (model_->database != nullptr && private_to_another(object_, name)) {
      const std::string own(item_text(character_item(model_->object, "ZELLNAME")));
      ypmlog(msg584::kReplayKeepsDatabase, host_trim(name), own);
    } else {
      send("_SET_ZELL_TABLE_", {text(name, 39)});
    }
  }
  // The detail data set explodes read their rows from, before the explodes are made.
  if (const std::string_view detail = item_text(character_item(saved, "DETAIL_DATASET")); non_blank(detail))
    send("_SET_DETAIL_DATASET_", {text(detail, detail.size())});
  if (model_->database != nullptr) {
    bool work_table = false;
    if (model_->current_table == nullptr) {
      send("_GET_HIERARCHIES_", {list_argument(temporary_id)});
      HostListRecord* hierarchies = sublist(temporary, "HIERARCHY");
      HostListItem* last = nullptr;
      for (HostListItem* i = hierarchies != nullptr ? hierarchies->first_item : nullptr; i != nullptr;
           i = i->next)
        last = i;
      HostListRecord* classes =
          last != nullptr && last->type == 'L' ? host_list_record(last->sublist) : nullptr;
      if (classes != nullptr && classes->first_item != nullptr && classes->first_item->is_character()) {
        HostListRecord* one = nullptr;
        const int32_t one_id = host_list_create(&one, nullptr, 'L');
        if (one_id != 0) {
          host_list_insert_char(one, classes->first_item->text(), classes->first_item->text_length(), -1);
          work_table = send("_MAKE_TABLE_", {list_argument(one_id), text("__WORK")}) == 0;
          host_list_delete_by_id(one_id, 1, nullptr);
        }
      }
    }
    class_attributes(sublist(saved, "GLOBAL_CLASS_ATTRIBUTES"));
    if (work_table) send("_DELETE_TABLE_", {text("__WORK")});
    if (!ignored("HONOR_GLOBALS")) {
      tables(saved, temporary);
      if ((model_->flags & kModelExplodeSubModel) == 0)
        if (const std::string_view t = item_text(character_item(saved, "CURRENT_TABLE")); !t.empty())
          send("_SET_TABLE_", {text(t, 39)});
      if (const std::string_view t = item_text(character_item(saved, "FORMAT")); non_blank(t))
        send("_SET_FORMAT_", {text(t, 39)});
      if (const HostListItem* m = named(saved, "MULTIPLIER");
          m != nullptr && m->type == 'N' && !host_is_special(m->number))
        send("_SET_MULTIPLIER_", {HostCallArgument::num(m->number)});
      // SOURCE holds an entry name or the program text itself: it goes back whole, as it was set.
      if (const std::string_view source = item_text(character_item(saved, "SOURCE")); non_blank(source)) {
        if (const HostListItem* compile = character_item(saved, "COMPILE"))
          send("_SET_SOURCE_", {text(source, source.size()), text(item_text(compile), 7)});
        else
          send("_SET_SOURCE_", {text(source, source.size())});
      }
    }
  }
  host_list_delete_by_id(temporary_id, 1, nullptr);
}

}  // namespace

int zell_restore_attributes(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 1, {Arg::kList});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  HostListRecord* saved = method.args.list(1);
  if (saved == nullptr || saved->item_count == 0) return 0;
  const uint32_t replaying = model->flags & kModelReplaying;
  model->flags |= kModelReplaying;
  Replay(object, model).run(saved);
  model->flags = (model->flags & ~kModelReplaying) | replaying;
  return 0;
}

}  // namespace voq::cube
