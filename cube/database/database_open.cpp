// Opening a database (_SET_ZELL_TABLE_, set_database_worker; _SUMMARY_ZELL_'s new database,
// open_written_database) and the class descriptors built from it, with their value indexes and
// look-ups.
//
// State owned here: the model's database, member, descriptors and statistic indexes, and the
// object's GLOBAL_CLASS_ATTRIBUTES list form. Opening a database always closes the one before,
// deletes all tables, empties GLOBAL_CLASS_ATTRIBUTES and drops the computed-value program. For
// _SET_ZELL_TABLE_ that comes first, and a failed open leaves the model without a database and the
// member it refused as it was on disk. A database _SUMMARY_ZELL_ has just written is read and its
// descriptors built beside the open one, which goes only once the new one is committed: a failed
// open leaves the model as it was.
// A stored class's values stay unloaded (kClassNotLoaded) until something needs them; the
// pseudo-classes _ANLSYS_ and _STATS_ load at once. Value numbers are positions in the
// descriptor's value buffer; the last value of a stored class is its total and reads as the
// model's total label.
#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "cube/object/zell_method.h"
#include "cube/object/zell_model.h"
#include "cube/statistics/derived_statistics.h"
#include "frame.h"
#include "voqhost/catalog.h"
#include "voqhost/formats.h"
#include "voqhost/memory.h"
#include "voqhost/message_ids.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace {

// A block of characters that its caller fills whole: not cleared first.
char* written_later(HostPool* pool, std::size_t size) {
  return static_cast<char*>(ymalloc(pool, std::max<std::size_t>(size, 1), 0));
}

// SPLIT_CHAR, LABEL, COMP_VAL and TITLE of a class's attribute list.
int fill_attribute_list(ClassDescriptor* d, HostListRecord* list) {
  const int label_length = vzstrip(d->name, 8);
  host_list_insert_char(list, "", 0, -1, "SPLIT_CHAR", 10);
  host_list_insert_char(list, d->name, label_length, -1, "LABEL", 5);
  int32_t comp = 0;
  if (new_list(&comp) == nullptr) return out_of_memory();
  host_list_insert_sublist(list, comp, -1, "COMP_VAL", 8);
  static const char* const kSides[kTitleSides] = {"TOP     ", "BOTTOM  ", "LEFT    ", "RIGHT   "};
  int32_t title = 0;
  HostListRecord* title_list = new_list(&title);
  if (title_list == nullptr) return out_of_memory();
  host_list_insert_sublist(list, title, -1, "TITLE", 5);
  d->title_attributes.list_id = title;
  for (int s = 0; s < kTitleSides; ++s) {
    int32_t side = 0;
    HostListRecord* side_list = new_list(&side);
    if (side_list == nullptr) continue;
    host_list_insert_char(side_list, " ", 1, -1, "BORDER_COLOR", 12);
    host_list_insert_char(side_list, " ", 1, -1, "BORDER_STYLE", 12);
    host_list_insert_char(side_list, " ", 1, -1, "BORDER_WIDTH", 12);
    host_list_insert_sublist(title_list, side, -1, kSides[s], 8);
    d->title_attributes.side_list_ids[s] = side;
  }
  return 0;
}

// A pseudo-class's descriptor with its attribute list inserted into GLOBAL_CLASS_ATTRIBUTES.
int pseudo_class(ZellModelRecord* model, HostListRecord* global, ClassDescriptor* d, const char* name8,
                 uint32_t kind, int32_t index) {
  std::memcpy(d->name, name8, 8);
  d->flags = kClassNotLoaded | kind;
  d->index = index;
  d->total_index = -1;
  d->value_width = 8;
  HostListRecord* list = new_list(&d->list_id);
  if (list == nullptr) return out_of_memory();
  host_list_insert_sublist(global, d->list_id, -1, name8, vzstrip(name8, 8));
  (void)model;
  return fill_attribute_list(d, list);
}

// Frees the descriptors of the database before and what they hold from the model's pool.
void release_descriptors(ZellModelRecord* model) {
  for (int32_t i = 0; model->descriptors != nullptr && i < model->descriptor_count; ++i) {
    ClassDescriptor& d = model->descriptors[i];
    for (void* block : {static_cast<void*>(d.values), static_cast<void*>(d.index_nodes),
                        static_cast<void*>(d.search_key), static_cast<void*>(d.value_attributes),
                        static_cast<void*>(d.label_attributes), static_cast<void*>(d.range_arrays),
                        static_cast<void*>(d.range_counts), static_cast<void*>(d.range_lists)})
      ymfree(block);
  }
  ymfree(model->descriptors);
  ymfree(model->statistic_indexes);
  model->descriptors = nullptr;
  model->statistic_indexes = nullptr;
  model->descriptor_count = 0;
  model->stored_statistic_count = 0;
  model->anlsys_descriptor = model->stats_descriptor = nullptr;
}

}  // namespace

// _SET_ZELL_TABLE_ (slot 2): (database name [, password]).
int zell_set_zell_table(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 1, {Arg::kText, Arg::kText});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  const std::string_view name = method.args.text(1).value_or(std::string_view());
  const std::string_view password = method.args.text(2).value_or(std::string_view());
  char field[8];
  int32_t length = 0;
  if (!password.empty()) {
    length = vzstrip(password.data(), static_cast<int>(password.size()));
    if (length > 8) return send_handle_error(object, method.call.context(), msg584::kPasswordTooLong, -5);
    vzstmov(field, 8, password.data(), length);
  }
  const int rc =
      set_database_worker(model, method.call.context(), name.data(), static_cast<int32_t>(name.size()),
                          length != 0 ? field : nullptr, length, 0);
  std::memset(field, 0, sizeof field);
  return rc;
}

namespace {

// Reads the database of `member` into *database: true, or false with the method's status after its
// message in *status and nothing read kept (the member stays open).
bool read_database(HostObject* object, CallContext* context, CatalogEntry* member, const char* password8,
                   int32_t password_length, double stamp, ZellDatabase** database, int* status) {
  const int rc = read_zell_database(database, member, password_length != 0 ? password8 : nullptr, stamp);
  if (rc == 0 && (*database)->header.statistic_count != 0) return true;
  close_zell_database(*database);
  *database = nullptr;
  switch (rc) {
    case 0:
      *status = send_handle_error(object, context, msg584::kNoStatistics, -6);
      break;
    case kZellForeignPrivate:
    case kZellReadFailed:
      *status = send_handle_error(object, context, {}, -3);
      break;
    case kZellNoMemory:
      *status = send_handle_error(object, context, {}, -1);
      break;
    case kZellPasswordRefused:
      *status = send_handle_error(object, context, {}, -5);
      break;
    case -1:
      *status = -1;
      break;
    default:
      yprlog(rc);
      *status = rc;
  }
  return false;
}

// Names the database the model shows from now on in ZELLNAME and sets the multiplier back to 1: the
// figures scale by it and its MULTIPLIER item says so.
void show_new_database(ZellModelRecord* model, const char* name, int32_t length) {
  if (model->database->header.hierarchy_count == 0) ypmlog(msg584::kNoHierarchy);
  host_list_set_named_char(model->object, name, length, "ZELLNAME", 8);
  model->multiplier = 1.0;
  host_list_set_named_number(model->object, 1.0, "MULTIPLIER", 10);
}

// The object's ZELLNAME and the model's multiplier as they were before a new database was named, to
// put back.
struct ShownName {
  std::optional<std::string> name;  // none: there was no ZELLNAME
  double multiplier = 1.0;
  explicit ShownName(ZellModelRecord* model) : multiplier(model->multiplier) {
    const char* text = nullptr;
    int32_t length = 0;
    if (host_list_get_named_char(model->object, "ZELLNAME", 8, 1, 1, &text, &length) == 0)
      name.emplace(text, length);
  }
  void put_back(ZellModelRecord* model) const {
    HostObject* object = model->object;
    if (name)
      host_list_set_named_char(object, name->data(), static_cast<int32_t>(name->size()), "ZELLNAME", 8);
    else if (const int32_t at = host_list_find_name(object, "ZELLNAME", 8); at != 0)
      host_list_delete_item(object, at);
    model->multiplier = multiplier;
    host_list_set_named_number(object, multiplier, "MULTIPLIER", 10);
  }
};

// What the model holds of its open database: the database and its member, the descriptors built from
// it, and the computed-value program's image.
struct HeldDatabase {
  ZellDatabase* database = nullptr;
  CatalogEntry* member = nullptr;
  ClassDescriptor* descriptors = nullptr;
  int32_t descriptor_count = 0;
  int32_t* statistic_indexes = nullptr;
  int32_t stored_statistic_count = 0;
  ClassDescriptor* stats_descriptor = nullptr;
  ClassDescriptor* anlsys_descriptor = nullptr;
  void* program_image = nullptr;
  int32_t program_image_size = 0;
};

// Exchanges what the model holds of its database with `held`.
void exchange(ZellModelRecord* model, HeldDatabase& held) {
  std::swap(model->database, held.database);
  std::swap(model->member, held.member);
  std::swap(model->descriptors, held.descriptors);
  std::swap(model->descriptor_count, held.descriptor_count);
  std::swap(model->statistic_indexes, held.statistic_indexes);
  std::swap(model->stored_statistic_count, held.stored_statistic_count);
  std::swap(model->stats_descriptor, held.stats_descriptor);
  std::swap(model->anlsys_descriptor, held.anlsys_descriptor);
  std::swap(model->program_image, held.program_image);
  std::swap(model->program_image_size, held.program_image_size);
}

// Deletes a list with the lists it holds, or (memory running out on the way) without them.
void delete_list(int32_t id) {
  try {
    host_list_delete_by_id(id, kListWithSublists, nullptr);
  } catch (const std::bad_alloc&) {
    host_list_delete_by_id(id, 0, nullptr);
  }
}

// Removes `count` items from position `first` of GLOBAL_CLASS_ATTRIBUTES, with the attribute lists
// they hold.
void remove_class_attributes(ZellModelRecord* model, int32_t first, int32_t count) {
  HostListRecord* global = host_list_record(model->global_attributes, host_current_task());
  for (int32_t i = 0; global != nullptr && i < count; ++i) {
    int32_t id = 0;
    if (host_list_get_sublist(global, first, &id) == 0 && id != 0) delete_list(id);
    host_list_delete_item(global, first);
  }
}

// Lets the database the model holds go, with everything shown of it: tables, class attributes (the
// first `attributes` items of GLOBAL_CLASS_ATTRIBUTES), program image, descriptors, and the database
// and its member (a private one removed). Memory running out on the way leaves what it stopped at
// unfreed.
void let_database_go(ZellModelRecord* model, CallContext* context, int32_t attributes) {
  try {
    delete_all_tables(model, context);
  } catch (const std::bad_alloc&) {
    model->tables = model->current_table = model->expansion_tables = nullptr;
  }
  remove_class_attributes(model, 1, attributes);
  ymfree(model->program_image);
  model->program_image = nullptr;
  model->program_image_size = 0;
  try {
    release_database(model);
  } catch (const std::bad_alloc&) {
    model->database = nullptr;
    model->member = nullptr;
  }
  release_descriptors(model);
}

}  // namespace

int set_database_worker(ZellModelRecord* model, CallContext* context, const char* name, int32_t length,
                        const char* password8, int32_t password_length, int32_t private_flag) {
  HostObject* object = model->object;
  TaskAnchor* anchor = host_current_task();
  delete_all_tables(model, context);
  if (HostListRecord* global = host_list_record(model->global_attributes, anchor); global != nullptr)
    host_list_clear(global, 0x81, anchor);
  if (model->program_image != nullptr) {
    ymfree(model->program_image);
    model->program_image = nullptr;
    model->program_image_size = 0;
  }
  release_database(model);
  release_descriptors(model);

  if (name == nullptr || vzstrip(name, length) == 0) {
    mark_table_axes_dirty(model);
    inform_viewers(model, context, "_UPDATE_DIM_");
    return 0;
  }
  char library[8], member[8];
  int32_t parts = 0;
  if (split_dotted_name(name, length, &parts, 2, library, member) != 0)
    return send_handle_error(object, context, msg584::kBadDatabaseName, -3);
  model->member = open_database_member(name, length, 0xc01, 4);
  if (model->member == nullptr) return send_handle_error(object, context, msg584::kMemberNotOpened, -3);

  // A refused open leaves the member on disk as it is (a private one may belong to another model).
  const double stamp = private_flag != 0 ? static_cast<double>(object->number) : 0.0;
  if (int status = 0; !read_database(object, context, model->member, password8, password_length, stamp,
                                     &model->database, &status)) {
    release_refused_database(model);
    return status;
  }
  show_new_database(model, name, length);
  if (build_class_descriptors(model, context) != 0 || declare_program_variables(model, context, 0) != 0) {
    release_refused_database(model);
    release_descriptors(model);
    return send_handle_error(object, context, {}, -1);
  }
  mark_table_axes_dirty(model);
  inform_viewers(model, context, "_UPDATE_DIM_");
  return 0;
}

namespace {

// A database read beside the one the model shows: built into the model with the shown one held
// aside, then either taken back (the shown one returns as it was) or installed (the shown one goes).
class BuiltAside {
 public:
  BuiltAside(ZellModelRecord* model, ZellDatabase* database, CatalogEntry* member) : model_(model) {
    HostListRecord* global = host_list_record(model->global_attributes, host_current_task());
    shown_attributes_ = global != nullptr ? global->item_count : 0;
    exchange(model_, shown_);
    model_->database = database;
    model_->member = member;
  }

  // The descriptors, their attribute lists (after the shown ones), the program image and the
  // parent's variables, and the object's ZELLNAME: false after a message.
  bool build(CallContext* context, const char* name, int32_t length) {
    if (build_class_descriptors(model_, context) != 0) return false;
    image_ = reserve_program_image(model_);
    if (image_ == nullptr) return false;
    declare_program_columns(model_);
    shown_name_.emplace(model_);
    show_new_database(model_, name, length);
    return true;
  }

  // What build made goes, and the model shows what it showed.
  void take_back() {
    if (shown_name_) shown_name_->put_back(model_);
    ymfree(image_);
    HostListRecord* global = host_list_record(model_->global_attributes, host_current_task());
    remove_class_attributes(model_, shown_attributes_ + 1,
                            global != nullptr ? global->item_count - shown_attributes_ : 0);
    release_refused_database(model_);
    release_descriptors(model_);
    exchange(model_, shown_);
    if (model_->program_image != nullptr) declare_program_columns(model_);  // the parent's variables back
  }

  // Once the new database is committed: the shown one goes with everything shown of it, and the new
  // one is shown. Nothing here fails the request (memory refused leaves something unfreed).
  void install(CallContext* context) {
    HeldDatabase next;
    exchange(model_, next);
    exchange(model_, shown_);
    let_database_go(model_, context, shown_attributes_);
    exchange(model_, next);
    take_program_image(model_, image_);
    mark_table_axes_dirty(model_);
    try {
      inform_viewers(model_, context, "_UPDATE_DIM_");
    } catch (const std::bad_alloc&) {
    }
  }

 private:
  ZellModelRecord* model_;
  HeldDatabase shown_;
  int32_t shown_attributes_ = 0;
  void* image_ = nullptr;
  std::optional<ShownName> shown_name_;
};

}  // namespace

int open_written_database(ZellModelRecord* model, CallContext* context, CatalogEntry* reader,
                          const char* name, int32_t length, const char* password8, int32_t password_length,
                          const std::function<bool()>& commit) {
  HostObject* object = model->object;
  // Every failure returns -1 whatever the object's error handler answered (or passes on the refusal
  // of memory): the method fails, and what it staged goes with it.
  ZellDatabase* database = nullptr;
  bool read = false;
  try {
    int status = 0;
    read = read_database(object, context, reader, password8, password_length,
                         static_cast<double>(object->number), &database, &status);
  } catch (...) {
    ycclose(reader, 0);
    throw;
  }
  if (!read) {
    ycclose(reader, 0);
    return -1;
  }
  // Built beside what the model shows, which stays as it is until the database is committed. The
  // parent's variables are declared before the commit: a method the parent runs may log what it failed.
  BuiltAside next(model, database, reader);
  bool built = false;
  try {
    built = next.build(context, name, length) && commit();
  } catch (...) {
    next.take_back();
    throw;
  }
  if (!built) {
    next.take_back();
    send_handle_error(object, context, {}, -1);
    return -1;
  }
  next.install(context);
  return 0;
}

CatalogEntry* open_database_member(const char* name, int32_t length, int32_t mode, int32_t option_word) {
  EntryDescriptor d{};
  if (split_two_level_name(name, length, d.library, d.member) != 0) {
    yprlog(kHostEntryBadName);
    return nullptr;
  }
  std::memcpy(d.type, "ZELL    ", 8);
  d.open_mode = mode;
  d.word1 = 1;
  d.access = option_word;
  CatalogEntry* entry = nullptr;
  if (long rc = ycopen2(&entry, &d); rc != 0) {
    yprlog(rc);
    return nullptr;
  }
  return entry;
}

int build_class_descriptors(ZellModelRecord* model, CallContext* context) {
  ZellDatabase* db = model->database;
  if (db == nullptr) return 0;
  model->stored_statistic_count = 0;
  const int32_t n = db->header.class_count;
  if (n == 0) return 0;
  TaskAnchor* anchor = host_current_task();
  HostListRecord* global = host_list_record(model->global_attributes, anchor);
  if (global == nullptr) return out_of_memory();
  model->descriptor_count = n + 2;
  model->descriptors = allocate<ClassDescriptor>(model->pool, static_cast<std::size_t>(n + 2));
  if (model->descriptors == nullptr) return out_of_memory();
  for (int32_t i = 0; i < n + 2; ++i) new (&model->descriptors[i]) ClassDescriptor();

  ClassDescriptor* stats = &model->descriptors[n + 1];
  ClassDescriptor* anlsys = &model->descriptors[n];
  if (pseudo_class(model, global, stats, "_STATS_ ", kClassStatistics, n + 1) != 0) return -1;
  if (pseudo_class(model, global, anlsys, "_ANLSYS_", kClassAnalysis, n) != 0) return -1;

  int32_t i = 0;
  for (ZellClassRecord* c = db->classes; c != nullptr && i < n; c = c->next, ++i) {
    ClassDescriptor* d = &model->descriptors[i];
    d->flags = kClassNotLoaded;
    std::memcpy(d->name, c->name, 8);
    d->value_count = c->value_count;
    d->value_width = c->value_width;
    d->index = i;
    d->total_index = c->value_count - 1;
    d->class_record = c;
    HostListRecord* list = new_list(&d->list_id);
    if (list == nullptr) return out_of_memory();
    host_list_insert_sublist(global, d->list_id, -1, c->name, vzstrip(c->name, 8));
    if (fill_attribute_list(d, list) != 0) return -1;
  }

  // _ANLSYS_: the analysis variables.
  const int32_t variables = db->header.variable_count;
  anlsys->value_count = variables;
  anlsys->values = allocate<char>(model->pool, static_cast<std::size_t>(variables) * 8);
  if (anlsys->values == nullptr) return out_of_memory();
  uint32_t offered = 0;
  for (int32_t v = 0; v < variables; ++v) {
    std::memcpy(anlsys->values + 8 * v, db->variables[v].name, 8);
    offered |= derivable_statistics(static_cast<uint32_t>(db->variables[v].statistic_mask),
                                    db->variables[v].weight_name);
  }
  model->anlsys_descriptor = anlsys;
  if (load_class_values(model, context, anlsys) != 0) return -1;

  // _STATS_: the offered statistics in table order.
  int32_t count = 0;
  for (int32_t s = 0; s < kStatisticCount; ++s) count += (offered & kStatisticTable[s].mask) != 0 ? 1 : 0;
  stats->value_count = count;
  stats->values = allocate<char>(model->pool, static_cast<std::size_t>(count) * 8);
  model->statistic_indexes = allocate<int32_t>(model->pool, static_cast<std::size_t>(count));
  if (stats->values == nullptr || model->statistic_indexes == nullptr) return out_of_memory();
  for (int32_t s = 0, k = 0; s < kStatisticCount; ++s) {
    if ((offered & kStatisticTable[s].mask) == 0) continue;
    std::memcpy(stats->values + 8 * k, kStatisticTable[s].name.data(), 8);
    model->statistic_indexes[k++] = s;
    if (kStatisticTable[s].mask <= 0x80) ++model->stored_statistic_count;
  }
  model->stats_descriptor = stats;
  if (load_class_values(model, context, stats) != 0) return -1;

  for (int32_t d = 0; d < n + 2; ++d) {
    ClassDescriptor* c = &model->descriptors[d];
    c->value_attributes = allocate<DisplayAttributes*>(model->pool, static_cast<std::size_t>(c->value_count));
    c->label_attributes = allocate<DisplayAttributes*>(model->pool, static_cast<std::size_t>(c->value_count));
    if (c->value_attributes == nullptr || c->label_attributes == nullptr) return out_of_memory();
  }
  const auto pairs =
      static_cast<std::size_t>(anlsys->value_count) * static_cast<std::size_t>(stats->value_count);
  anlsys->range_arrays = allocate<void*>(model->pool, pairs);
  anlsys->range_counts = allocate<int32_t>(model->pool, pairs);
  anlsys->range_lists = allocate<int32_t>(model->pool, pairs);
  if (anlsys->range_arrays == nullptr || anlsys->range_counts == nullptr || anlsys->range_lists == nullptr)
    return out_of_memory();

  for (int32_t v = 0; v < variables; ++v) {
    const ZellVariableRecord& var = db->variables[v];
    if (vzstrip(var.format_name, 8) == 0) continue;
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%.*s%d.%d", vzstrip(var.format_name, 8),
                                     var.format_name, var.format_width, var.format_decimals);
    set_class_value_format(model, context, anlsys, v, text, std::min<int>(length, 16));
  }
  return 0;
}

int load_class_values(ZellModelRecord* model, CallContext* context, ClassDescriptor* d) {
  if ((d->flags & kClassNotLoaded) == 0) return 0;
  ZellDatabase* db = model->database;
  if (d->class_record != nullptr) {
    ZellClassRecord* c = find_zell_class(db, d->name);
    if (c == nullptr) return -1;
    d->values = written_later(model->pool, static_cast<std::size_t>(d->value_count) * d->value_width);
    if (d->values == nullptr) return out_of_memory();
    std::memcpy(d->values, c->values, static_cast<std::size_t>(d->value_count) * d->value_width);
  }
  TaskAnchor* anchor = host_current_task();
  if (HostListRecord* list = host_list_record(d->list_id, anchor); list != nullptr) {
    int32_t changed = 0, original = 0;
    if (new_list(&changed) != nullptr) host_list_insert_sublist(list, changed, -1, "CHANGED_VALUES", 14);
    if (new_list(&original) != nullptr) host_list_insert_sublist(list, original, -1, "ORIG_VALUES", 11);
  }
  if (d->value_count != 0) {
    if (d->class_record != nullptr) {
      if (widen_class_values(model, context, d, model->total_label_length, model->total_label, d->value_count,
                             0) < 0)
        return out_of_memory();
      vzstmov(d->values + static_cast<std::size_t>(d->value_count - 1) * d->value_width, d->value_width,
              model->total_label, model->total_label_length);
    }
    d->search_key =
        allocate<char>(model->pool, static_cast<std::size_t>(kValueKeyOffset + d->value_width + 8));
    if (d->search_key == nullptr) return out_of_memory();
    if (int rc = build_value_index(model, d); rc != 0) return rc;
  }
  d->flags &= ~kClassNotLoaded;
  return 0;
}

int widen_class_values(ZellModelRecord* model, CallContext*, ClassDescriptor* d, int32_t new_width,
                       const char* text, int32_t value_number, int32_t rebuild) {
  if (new_width <= d->value_width) return 0;
  // Both buffers are taken before anything changes: out of memory leaves the class as it was.
  char* values = written_later(model->pool, static_cast<std::size_t>(d->value_count) * new_width);
  if (values == nullptr) return out_of_memory();
  const bool indexed = d->index_root != nullptr || d->index_nodes != nullptr;
  char* search_key = nullptr;
  if (indexed) {
    search_key = allocate<char>(model->pool, static_cast<std::size_t>(kValueKeyOffset + new_width + 8));
    if (search_key == nullptr) {
      ymfree(values);
      return out_of_memory();
    }
  }
  for (int32_t v = 0; v < d->value_count; ++v)
    vzstmov(values + static_cast<std::size_t>(v) * new_width, new_width,
            d->values + static_cast<std::size_t>(v) * d->value_width, d->value_width);
  ymfree(d->values);
  d->values = values;
  d->value_width = new_width;
  if (value_number >= 1 && value_number <= d->value_count)
    vzstmov(values + static_cast<std::size_t>(value_number - 1) * new_width, new_width, text, new_width);
  if (indexed) {
    ymfree(d->search_key);
    d->search_key = search_key;
    if (rebuild != 0) return build_value_index(model, d);
  }
  return 1;
}

int build_value_index(ZellModelRecord* model, ClassDescriptor* d) {
  ymfree(d->index_nodes);
  d->index_nodes = nullptr;
  d->index_root = nullptr;
  const std::size_t node_size = (static_cast<std::size_t>(kValueKeyOffset + d->value_width) + 7) / 8 * 8;
  // Each node's links are set as it joins the index, and its number and text just before.
  char* block = written_later(model->pool, node_size * static_cast<std::size_t>(d->value_count));
  if (block == nullptr) return out_of_memory();
  d->index_nodes = reinterpret_cast<ValueIndexNode*>(block);
  d->index_nodes_size = static_cast<int64_t>(node_size) * d->value_count;
  for (int32_t v = 0; v < d->value_count; ++v) {
    auto* node = reinterpret_cast<ValueIndexNode*>(block + node_size * static_cast<std::size_t>(v));
    node->value_number = v;
    std::memcpy(block + node_size * static_cast<std::size_t>(v) + kValueKeyOffset,
                d->values + static_cast<std::size_t>(v) * d->value_width,
                static_cast<std::size_t>(d->value_width));
    if (host_index_insert(&d->index_root, node, d->value_width, kValueKeyOffset) != node) {
      ypmlog(msg584::kDuplicateValue, d->value_width,
             std::string(d->values + static_cast<std::size_t>(v) * d->value_width,
                         static_cast<std::size_t>(d->value_width)));
      return -1;
    }
  }
  return 0;
}

ClassDescriptor* find_class_descriptor(ZellModelRecord* model, const char* name, int32_t length,
                                       int32_t* index) {
  const int stripped = name != nullptr ? vzstrip(name, length) : 0;
  if (stripped >= 9) return nullptr;
  char key[8];
  vzstmov(key, 8, name, stripped);
  vztxxlt(key, 8, 'U');
  for (int32_t i = 0; i < model->descriptor_count; ++i) {
    if (std::memcmp(model->descriptors[i].name, key, 8) == 0) {
      if (index != nullptr) *index = i;
      return &model->descriptors[i];
    }
  }
  if (index != nullptr) *index = -1;
  return nullptr;
}

int find_class_value(ZellModelRecord* model, CallContext* context, ClassDescriptor* d, const char* text,
                     int32_t length, int32_t* value_number) {
  const int stripped = text != nullptr ? vzstrip(text, length) : 0;
  if (load_class_values(model, context, d) != 0) return -1;
  if (stripped > d->value_width || stripped > 200) return -99;
  if (d->index_root == nullptr) return -1;
  vzstmov(d->search_key + kValueKeyOffset, d->value_width, text, stripped);
  auto* node = static_cast<ValueIndexNode*>(
      host_index_find(&d->index_root, d->search_key, d->value_width, kValueKeyOffset));
  if (node == nullptr) return -1;
  if (value_number != nullptr) *value_number = node->value_number;
  return 0;
}

void log_class_value_message(int catalog, int number, const char* class_name, int32_t class_length,
                             const char* value, int32_t value_length) {
  std::string name;
  if (class_name != nullptr) {
    char field[8];
    vzstmov(field, 8, class_name, std::min<int32_t>(class_length, 8));
    vztxxlt(field, 8, 'U');
    name.assign(field, 8);
  }
  const std::string text =
      value != nullptr ? std::string(value, static_cast<std::size_t>(std::min<int32_t>(value_length, 200)))
                       : std::string();
  if (class_name == nullptr && value == nullptr) {
    ypmlog(catalog, number);
  } else if (value == nullptr) {
    ypmlog(catalog, number, name);
  } else if (class_name == nullptr) {
    ypmlog(catalog, number, text);
  } else {
    ypmlog(catalog, number, text, name);
  }
}

}  // namespace voq::cube
