// Questions about the open database and the model's tables: the current table's name, the table
// definitions, and the database header's creation date, description, source data set and name.
// None of them changes the model.
#include <algorithm>
#include <cstring>
#include <string>

#include "cube/object/zell_method.h"
#include "cube/table/tables.h"
#include "voqhost/lists.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace {

// True when the field holds only blanks or only zero bytes.
bool blank_field(const char* field, std::size_t length) {
  // A field mixing blanks and zero bytes passes neither test and so counts as filled, although
  // trimmed would cut it down to nothing.
  return std::all_of(field, field + length, [](char c) { return c == ' '; }) ||
         std::all_of(field, field + length, [](char c) { return c == '\0'; });
}

// Drops trailing blanks and zero bytes in any mixture and keeps leading ones. The result points
// into the caller's field, so it is valid only as long as that storage stays unchanged.
std::string_view trimmed(const char* field, std::size_t length) {
  while (length > 0 && (field[length - 1] == ' ' || field[length - 1] == '\0')) --length;
  return std::string_view(field, length);
}

// Copies the sublist `item` of the table's list form into `target` (with its sublists); false
// when the table has no such item.
bool copy_table_item(int32_t list_id, const char* item, HostListRecord* target) {
  HostListRecord* form = host_list_record(list_id);
  if (form == nullptr) return false;
  int32_t id = 0;
  if (host_list_get_named_sublist(form, item, static_cast<int32_t>(std::strlen(item)), 1, 1, &id) != 0)
    return false;
  HostListRecord* source = host_list_record(id);
  if (source == nullptr) return false;
  // The return conventions differ: the lookup above succeeds with 0, while a nonzero result counts
  // as success for the copy.
  return host_list_copy(source, kListWithSublists | kListCopyAppend, target->id, nullptr) != 0;
}

}  // namespace

int zell_get_table(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 1, {Arg::kResult});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  const TableRecord* table = model->current_table;
  const std::string_view name = table != nullptr ? trimmed(table->name, 8) : std::string_view();
  // With no current table, or one whose name trims to nothing, the answer is a single blank, not
  // an empty text.
  return method.args.set_text(1, name.empty() ? std::string_view(" ") : name);
}

int zell_get_table_definition(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 1, {Arg::kList});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  HostListRecord* list = method.args.list(1);
  if (list == nullptr) return method.args.status();
  // The caller's list may still hold an earlier answer, and the inserts below append, so old
  // entries would otherwise stay beside the new ones.
  if (list->item_count > 0) host_list_clear(list, 0, nullptr);
  for (const TableRecord* table = model->tables; table != nullptr; table = table->next) {
    HostListRecord* entry = nullptr;
    HostListRecord* classes = nullptr;
    HostListRecord* subset = nullptr;
    const int32_t entry_id = host_list_create(&entry, nullptr, 'L');
    if (entry_id == 0) {
      ypmlog(msg146::kOutOfMemory);
      return -1;
    }
    // The entry is named with all 8 characters of the table name, padding included, whereas
    // CURRENT_TABLE below holds the trimmed name.
    host_list_insert_sublist(list, entry_id, -1, table->name, 8);
    const int32_t classes_id = host_list_create(&classes, nullptr, 'L');
    const int32_t subset_id = host_list_create(&subset, nullptr, 'L');
    if (classes_id == 0 || subset_id == 0) {
      ypmlog(msg146::kOutOfMemory);
      return -1;
    }
    host_list_insert_sublist(entry, classes_id, -1, "CLASSES", 7);
    host_list_insert_sublist(entry, subset_id, -1, "PERM_SUBSET", 11);
    // Both sublists are already in the entry, so a table without CLASSLIST still shows them, but
    // empty. WHERELIST is tried only after CLASSLIST was copied, and its absence is no error.
    if (copy_table_item(table->list_id, "CLASSLIST", classes))
      copy_table_item(table->list_id, "WHERELIST", subset);
    // This item goes into the outer list beside the table entries, and is left out when the model
    // has no current table.
    if (table == model->current_table) {
      const std::string_view name = trimmed(table->name, 8);
      host_list_set_named_char(list, name.data(), static_cast<int32_t>(name.size()), "CURRENT_TABLE", 13);
    }
  }
  return method.args.status();
}

int zell_get_creation_date(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodCall call(context, object);
  MethodArguments args(call.context(), object, 1, {Arg::kResult});
  if (!args) return args.status();
  ZellModelRecord* model = call.model();
  // Without an open database the method fails with -1 and sets no result.
  if (model == nullptr || call.require_database(model, "_GET_CREATION_DATE_") != 0) return -1;
  return args.set_number(1, model->database->header.created);
}

int zell_get_description(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodCall call(context, object);
  MethodArguments args(call.context(), object, 1, {Arg::kResult});
  if (!args) return args.status();
  ZellModelRecord* model = call.model();
  if (model == nullptr || call.require_database(model, "_GET_DESCRIPTION_") != 0) return -1;
  const char* description = model->database->header.description;
  // An unfilled description reads as one blank; a filled one is returned at full field length with
  // its padding.
  if (blank_field(description, 80)) return args.set_text(1, " ");
  return args.set_text(1, std::string_view(description, sizeof(model->database->header.description)));
}

int zell_get_zell_table(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 1, {Arg::kResult});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  const char* text = nullptr;
  int32_t length = 0;
  // No open database is an ordinary answer here, a blank. The database is tested first because
  // ZELLNAME alone proves nothing: set_database_worker sets it only after a successful read, and
  // does not itself reset it when an open is refused.
  if (model->database != nullptr &&
      host_list_get_named_char(object, "ZELLNAME", 8, 1, 1, &text, &length) == 0 && length > 0)
    return method.args.set_text(1, std::string_view(text, static_cast<std::size_t>(length)));
  return method.args.set_text(1, " ");
}

int zell_get_dataset(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodCall call(context, object);
  MethodArguments args(call.context(), object, 1, {Arg::kResult});
  if (!args) return args.status();
  ZellModelRecord* model = call.model();
  if (model == nullptr || call.require_database(model, "_GET_DATASET_") != 0) return -1;
  const ZellHeader& header = model->database->header;
  // The member decides: without it the answer is a blank, even if a library is recorded.
  if (blank_field(header.source_member, 8)) return args.set_text(1, " ");
  std::string name;
  if (!blank_field(header.source_library, 8)) {
    name = trimmed(header.source_library, 8);
    name += '.';
  }
  // The member is appended with its padding: library "WORK" and member "SALES" give "WORK.SALES"
  // plus three blanks at this point.
  name.append(header.source_member, 8);
  if (!blank_field(header.source_extra_name, 8)) {
    // The member's padding has to go before the next dot, or it would end up inside the name. With
    // extra name "X" the example becomes "WORK.SALES.X" after the final trim.
    name.resize(trimmed(name.data(), name.size()).size());
    name += '.';
    name.append(header.source_extra_name, 8);
  }
  const std::string_view result = trimmed(name.data(), name.size());
  // The result can still be empty when there is no library and the member mixes blanks with zero
  // bytes, which blank_field lets through.
  return args.set_text(1, result.empty() ? std::string_view(" ") : result);
}

}  // namespace voq::cube
