// _SUMMARY_ZELL_ (slot 103): a data set summarised into a new private ZELL database, which the
// model then opens in place of its current one.
//
// The method owns nothing beyond the call: it checks and translates its list arguments into a
// SummaryRequest (classes with their sort orders, hierarchies, analysis variables with the base
// statistics and weights to keep), opens the input data set and the output member, lets the
// summary database writer write the member, and has the model open the result with
// open_written_database before it is committed.
// Invariants:
//   1. Every way out closes the data set and the member it opened. A member is committed only when
//      the writer succeeded and the model has opened it; after any failure the new version is
//      discarded, so an earlier member of that name stays as it was, and the model keeps the
//      database it had, with everything it showed of it.
//   2. No name the user gives is cut: a data set, member, class, analysis or weight name that
//      does not fit its field is refused with its message.
//   3. An output name that holds a member already is refused, unless that member is the model's
//      own private database (summarised again): no other member is ever replaced or removed.
//   4. The database written is private to this object (its stamp is the object's number) and is
//      discarded when the model lets it go, or by the next run that defines the library when the
//      process ended without that (the member is committed private to the process). The model lets
//      its earlier database go only once the new one is open and committed, so an open that fails (a
//      database without statistics, memory running out) changes nothing.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/fdb_entry.h"
#include "cube/database/summary_pass.h"
#include "cube/database/zell_writer.h"
#include "cube/object/zell_method.h"
#include "cube/object/zell_model.h"
#include "frame.h"
#include "voqhost/catalog.h"
#include "voqhost/dataset.h"
#include "voqhost/lists.h"
#include "voqhost/message_ids.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/output_stage.h"
#include "voqhost/strings.h"

namespace voq::cube {

struct KeywordCode {
  std::string_view keyword;
  int32_t code;
};

// Sort order keywords of class variables.
inline constexpr std::array<KeywordCode, 9> kSortOrderTable = {{
    {"ASCENDING UNFORMATTED", kOrderAscendingUnformatted},
    {"DESCENDING UNFORMATTED", kOrderDescendingUnformatted},
    {"ASCENDING FORMATTED", kOrderAscendingFormatted},
    {"DESCENDING FORMATTED", kOrderDescendingFormatted},
    {"DSORDER", kOrderData},
    {"ASCENDING", kOrderAscendingUnformatted},
    {"DESCENDING", kOrderDescendingUnformatted},
    {"ASCFORMATTED", kOrderAscendingFormatted},
    {"DESFORMATTED", kOrderDescendingFormatted},
}};

// Base statistic names and their statistic_mask bits.
inline constexpr std::array<KeywordCode, 8> kBaseStatisticTable = {{
    {"N", kBaseN},
    {"SUM", kBaseSum},
    {"SUMWGT", kBaseSumwgt},
    {"MIN", kBaseMin},
    {"MAX", kBaseMax},
    {"USS", kBaseUss},
    {"NMISS", kBaseNmiss},
    {"UWSUM", kBaseUwsum},
}};

namespace {

constexpr const char* kMethod = "_SUMMARY_ZELL_";

// The base statistics a variable may ask for, as the refusal of an unknown one lists them.
std::string base_statistic_names() {
  std::string names;
  for (const KeywordCode& k : kBaseStatisticTable)
    names += (names.empty() ? "" : ", ") + std::string(k.keyword);
  return names;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

template <std::size_t N>
int32_t keyword_code(const std::array<KeywordCode, N>& table, std::string_view text) {
  for (const KeywordCode& k : table)
    if (same_ignoring_case(k.keyword, text)) return k.code;
  return 0;
}

std::string upper8(std::string_view name) {
  std::string field(8, ' ');
  for (std::size_t i = 0; i < name.size() && i < 8; ++i)
    field[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  return field;
}

std::string_view text_of(const HostListItem* item) {
  return {item->text(), static_cast<std::size_t>(item->text_length())};
}

std::string_view stripped(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

// A message for the user: sent as _SET_MSG_ to every viewer that accepts methods, or logged when
// the model has none.
void relay_message(ZellModelRecord* model, voq::MessageId message, std::string_view insert) {
  bool sent = false;
  const std::string text = ypmstr(message, std::string(insert));
  unsigned char counted[201];
  const std::size_t length = std::min<std::size_t>(text.size(), 200);
  counted[0] = static_cast<unsigned char>(length);
  std::memcpy(counted + 1, text.data(), length);
  for (int32_t i = 0; i < model->viewer_count; ++i) {
    HostObject* viewer = host_object_record(model->viewers[i]);
    if (viewer == nullptr || (viewer->flags & kObjectAcceptsMethods) == 0) continue;
    CallContext block;
    block.count = 3;
    uint8_t status = 0;
    host_method_send(host_current_task(), model->environment, viewer, kSendByName, "_SET_MSG_", 9, &block,
                     kGroupCountedText, counted, 0, &status);
    sent = true;
  }
  if (!sent) ypmlog(message, std::string(insert));
}

// True when name is a one- or two-level name whose parts fit their 8-character fields; otherwise
// false after a message naming it (options are not taken here, and never shown).
bool whole_two_level_name(const char* name, int32_t length) {
  const NameParts parts = split_name_options(name, length);
  if (refuse_any_options(parts)) return false;
  char library[8], member[8];
  return !parts.name.empty() &&
         split_two_level_name(parts.name.data(), static_cast<int32_t>(parts.name.size()), library, member) ==
             0;
}

// Everything one call builds and must release on every way out.
struct SummaryCall {
  DataSet* data_set = nullptr;
  CatalogEntry* member = nullptr;
  std::vector<ZellHierarchyRecord> hierarchies;
  std::vector<std::string> class_names;  // per hierarchy: room for every class, 8 characters each
  std::vector<int32_t> orders;
  std::vector<ZellVariableRecord> variables;

  ~SummaryCall() { close(false); }
  // False when the member could not be kept (its commit could not be prepared, after its message).
  bool close(bool keep_member) {
    if (data_set != nullptr) yoclose(data_set, 0);
    data_set = nullptr;
    const bool closed = member == nullptr || ycclose(member, keep_member ? 0 : 1) == 0;
    member = nullptr;
    return closed;
  }
};

// The class items: NWAY's class names and the orders. 0, or -1 after a message.
int read_classes(ZellModelRecord* model, HostListRecord* list, bool observation_class, SummaryCall& call,
                 std::vector<std::string>* nway) {
  if (list == nullptr || list->item_count == 0) {
    relay_message(model, msg146::kNoClassVariables, kMethod);
    return -1;
  }
  std::vector<std::string> given;
  int32_t position = 0;
  for (const HostListItem* item = list->first_item; item != nullptr; item = item->next) {
    ++position;
    const std::string_view name = stripped(item->name);
    for (const std::string& earlier : given) {
      if (same_ignoring_case(earlier, name)) {
        ypmlog(msg584::kClassRepeated, std::string(name));
        return -1;
      }
    }
    given.emplace_back(name);
    if (name.empty()) {
      ypmlog(msg584::kListItemUnnamed, position, "class variables", kMethod,
             "name each item by its variable, holding its sort order");
      return -1;
    }
    if (name.size() > 8) {
      log_variable_not_in_data_set(call.data_set, name);
      return -1;
    }
    nway->push_back(upper8(name));
    if (!item->is_character()) {
      ypmlog(msg584::kOrderNotCharacter);
      return -1;
    }
    const std::string_view order = text_of(item);
    int32_t code = kOrderAscendingUnformatted;
    if (!order.empty()) {
      code = sort_order_code(order);
      if (code == 0) {
        ypmlog(msg584::kUnknownOrder, static_cast<int>(order.size()), std::string(order));
        return -1;
      }
    }
    call.orders.push_back(code);
  }
  if (observation_class) {
    nway->emplace_back(kObservationClass);
    call.orders.push_back(kOrderData);
  }
  return 0;
}

// The hierarchy items after NWAY. 0, or -1 after a message (or without one when a class name is
// not a text).
int read_hierarchies(HostListRecord* list, const std::vector<std::string>& nway,
                     std::vector<std::vector<std::string>>* crossings, std::vector<std::string>* names,
                     std::vector<int32_t>* flags) {
  int32_t i = 0;
  for (const HostListItem* item = list != nullptr ? list->first_item : nullptr; item != nullptr;
       item = item->next) {
    ++i;
    std::string name(stripped(item->name));
    if (name.empty()) name = ypsstr("HIER%d", i);
    names->push_back(name);
    const std::string insert = name.substr(0, 32);
    HostListRecord* sub = item->type == 'L' ? host_list_record(item->sublist) : nullptr;
    if (sub == nullptr) {
      ypmlog(msg584::kHierarchyNotList, insert);
      return -1;
    }
    if (sub->item_count == 0) {
      ypmlog(msg584::kEmptyHierarchy, insert);
      return -1;
    }
    int32_t display = 0;
    bool unknown = false;
    std::vector<std::string> classes;
    std::set<std::size_t> marked;
    for (const HostListItem* c = sub->first_item; c != nullptr; c = c->next) {
      if (!c->is_character()) return -1;
      const std::string_view text = stripped(text_of(c));
      if (same_ignoring_case(stripped(c->name), "DISPLAY")) {
        if (text.size() >= 3 && same_ignoring_case(text.substr(0, 3), "YES")) {
          display = 1;
        } else if (!same_ignoring_case(text, "NO")) {
          ypmlog(msg584::kBadDisplayValue, insert);
        }
        continue;
      }
      const std::string class_name = upper8(text);
      const auto found = std::find(nway.begin(), nway.end(), class_name);
      if (text.size() > 8 || found == nway.end()) {
        ypmlog(msg584::kClassNotRequested, std::string(text), insert);
        unknown = true;
        continue;
      }
      classes.push_back(class_name);
      if (!marked.insert(static_cast<std::size_t>(found - nway.begin())).second) {
        std::string all;
        for (const std::string& n : classes) all += host_trim(n) + " ";
        ypmlog(msg584::kClassRepeatedInHierarchy, host_trim(all));
        return -1;
      }
    }
    if (unknown) return -1;
    if (classes.empty()) {
      ypmlog(msg584::kEmptyHierarchy, insert);
      return -1;
    }
    crossings->push_back(std::move(classes));
    flags->push_back(display);
  }
  return 0;
}

// The analysis variable items. 0, or -1 after a message.
int read_analysis(ZellModelRecord* model, HostListRecord* list, DataSet* ds, SummaryCall& call) {
  if (list == nullptr || list->item_count == 0) {
    relay_message(model, msg146::kNoAnalysisVariables, kMethod);
    return -1;
  }
  std::set<int16_t> seen;
  int32_t position = 0;
  for (const HostListItem* item = list->first_item; item != nullptr; item = item->next) {
    ++position;
    ZellVariableRecord v{};
    std::memset(v.name, 0, sizeof v.name);
    std::memset(v.weight_name, 0, sizeof v.weight_name);
    const std::string_view name = stripped(item->name);
    const std::string name8 = upper8(name);
    std::memcpy(v.name, name8.data(), 8);
    std::memset(v.weight_name, ' ', 8);
    int16_t number = 0;
    if (name.empty()) {
      ypmlog(msg584::kListItemUnnamed, position, "analysis variables", kMethod,
             "name each item by its variable, holding its base statistics");
      return -1;
    }
    if (name.size() > 8 || yvfind(ds, name8.data(), &number) != 0) {
      log_variable_not_in_data_set(ds, name);
      return -1;
    }
    VariableAttributes a{};
    if (yvname(ds, number, &a) != 0 || a.type != kVariableNumeric) {
      ypmlog(msg584::kAnalysisNotNumeric, name8);
      return -1;
    }
    if (!seen.insert(number).second) {
      ypmlog(msg584::kAnalysisRepeated, name8);
      return -1;
    }
    if (item->is_character()) {
      const std::string_view text = text_of(item).substr(0, 8);
      int32_t bit = kBaseSum;
      if (!text.empty()) {
        bit = keyword_code(kBaseStatisticTable, text);
        if (bit == 0) {
          ypmlog(msg584::kUnknownStatistic, std::string(text), base_statistic_names());
          return -1;
        }
      }
      v.statistic_mask = bit;
    } else if (item->type == 'L') {
      HostListRecord* sub = host_list_record(item->sublist);
      bool weighted = false;
      for (const HostListItem* s = sub != nullptr ? sub->first_item : nullptr; s != nullptr; s = s->next) {
        if (!s->is_character()) {
          ypmlog(msg584::kStatisticNotCharacter);
          return -1;
        }
        const std::string_view text = stripped(text_of(s));
        if (same_ignoring_case(stripped(s->name), "WEIGHT")) {
          if (text.size() > 8) {
            log_variable_not_in_data_set(ds, text);
            return -1;
          }
          const std::string weight = upper8(text);
          std::memcpy(v.weight_name, weight.data(), 8);
          weighted = !text.empty();
          continue;
        }
        const int32_t bit = keyword_code(kBaseStatisticTable, text);
        if (bit == 0) {
          ypmlog(msg584::kUnknownStatistic, std::string(text), base_statistic_names());
          return -1;
        }
        v.statistic_mask |= bit;
      }
      if (v.statistic_mask == 0) v.statistic_mask = kBaseSum;
      if (v.statistic_mask == kBaseSumwgt && !weighted) {
        ypmlog(msg584::kSumwgtWithoutWeight, name8);
        v.statistic_mask = kBaseSum;
      }
    } else {
      ypmlog(msg584::kStatisticNotCharacter);
      return -1;
    }
    call.variables.push_back(v);
  }
  return 0;
}

// True, after a message naming it, when the output names a member that exists already and is not
// this model's own private database: what is written here is private and removed when the model
// lets it go, so writing over another member would end by deleting it. Checked while the output
// open holds the entry's writer lock, so no commit comes in between.
bool refuse_existing_output(const ZellModelRecord* model, CatalogEntry* output, std::string_view name) {
  const std::optional<EntryVersion> committed = host_entry_committed_version(output);
  if (!committed) return false;
  if (model->member != nullptr && zell_is_private(model->database) &&
      host_entry_version(model->member) == committed)
    return false;
  ypmlog(msg584::kOutputDatabaseExists, host_trim(std::string(name)));
  return true;
}

}  // namespace

int32_t sort_order_code(std::string_view keyword) {
  return keyword_code(kSortOrderTable, keyword);
}

// _SUMMARY_ZELL_ (slot 103): (input data set[(options)], output database, class list, hierarchy
// list, analysis list [, description [, password]]).
int zell_summary_zell(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 5,
                    {Arg::kText, Arg::kText, Arg::kList, Arg::kList, Arg::kList, Arg::kText, Arg::kText});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  const std::string_view input = method.args.text(1).value_or(std::string_view());
  const std::string_view output = method.args.text(2).value_or(std::string_view());
  HostListRecord *class_list = method.args.list(3), *hierarchy_list = method.args.list(4),
                 *analysis_list = method.args.list(5);
  const std::optional<std::string_view> description = method.args.text(6), password = method.args.text(7);
  const bool observation_class = (model->flags & kModelExplodeDetail) != 0;

  std::string description_field(200, ' ');
  if (description)
    description_field.replace(0, std::min<std::size_t>(description->size(), 200), description->data(),
                              std::min<std::size_t>(description->size(), 200));

  char password8[8];
  int32_t password_used = 0;
  if (password && !password->empty()) {
    const int32_t length = vzstrip(password->data(), static_cast<int>(password->size()));
    if (length == 0) {
      ypmlog(msg584::kBlankPassword);
    } else if (length > 8) {
      return send_handle_error(object, method.call.context(), msg584::kPasswordTooLong, -5);
    } else {
      vzstmov(password8, 8, password->data(), length);
      password_used = length;
    }
  }
  struct Wipe {
    char* p;
    ~Wipe() { std::memset(p, 0, 8); }
  } wipe{password8};

  const auto output_length = static_cast<int32_t>(output.size());
  if (vzstrip(output.data(), output_length) == 0) {
    ypmlog(msg584::kNoOutputName);
    return -1;
  }
  if (!whole_two_level_name(output.data(), output_length))
    return send_handle_error(object, method.call.context(), msg584::kBadDatabaseName, -3);

  SummaryCall work;
  work.data_set = open_data_set(input.data(), static_cast<int32_t>(input.size()), 1, 8);
  if (work.data_set == nullptr)
    return send_handle_error(object, method.call.context(), msg584::kDataSetNotOpened, -2);

  std::vector<std::string> nway;
  if (read_classes(model, class_list, observation_class, work, &nway) != 0) return -1;
  std::vector<std::vector<std::string>> crossings;
  std::vector<std::string> hierarchy_names;
  std::vector<int32_t> display;
  if (read_hierarchies(hierarchy_list, nway, &crossings, &hierarchy_names, &display) != 0) return -1;
  if (read_analysis(model, analysis_list, work.data_set, work) != 0) return -1;

  const auto n_classes = static_cast<int32_t>(nway.size());
  const std::size_t n_hierarchies = crossings.size() + 1;
  work.hierarchies.resize(n_hierarchies);
  work.class_names.assign(n_hierarchies, std::string(8 * nway.size(), ' '));
  for (std::size_t h = 0; h < n_hierarchies; ++h) {
    ZellHierarchyRecord& y = work.hierarchies[h];
    y.class_names = work.class_names[h].data();
    const std::vector<std::string>& classes = h == 0 ? nway : crossings[h - 1];
    const std::string name = h == 0 ? std::string("NWAY") : hierarchy_names[h - 1];
    vzstmov(y.name, 32, name.data(), static_cast<int>(std::min<std::size_t>(name.size(), 32)));
    y.class_count = static_cast<int32_t>(classes.size());
    y.flags = h == 0 ? 0 : display[h - 1];
    for (std::size_t c = 0; c < classes.size(); ++c) std::memcpy(y.class_names + 8 * c, classes[c].data(), 8);
  }

  work.member = open_database_member(output.data(), output_length, kEntryCreate, 4);
  if (work.member == nullptr)
    return send_handle_error(object, method.call.context(), msg584::kMemberNotOpened, -3);
  if (refuse_existing_output(model, work.member, output)) return -1;
  // Private to this process too: a job killed before the model lets it go leaves it to the next run
  // that defines the library, which removes it.
  if (host_entry_make_private(work.member) != 0) return -1;

  SummaryRequest request;
  request.data_set = work.data_set;
  request.member = work.member;
  request.class_count = n_classes;
  request.hierarchy_count = static_cast<int32_t>(n_hierarchies);
  request.hierarchies = work.hierarchies.data();
  request.orders = work.orders.data();
  request.variable_count = static_cast<int32_t>(work.variables.size());
  request.variables = work.variables.data();
  request.description = description_field.data();
  request.existing_database = nullptr;
  request.password = password_used != 0 ? password8 : nullptr;
  request.private_database = 1;
  request.stamp = static_cast<double>(object->number);
  request.observation_class = observation_class ? 1 : 0;
  const int written = write_summary_database(&request);
  // The model reads the database it wrote before it is committed: it goes into place only once the
  // model has it open.
  CatalogEntry* reader = nullptr;
  if (written == 0 && host_entry_open_written(work.member, &reader) != 0) return -1;
  if (!work.close(written == 0)) {
    ycclose(reader, 0);
    return -1;
  }
  if (written == -1) return send_handle_error(object, method.call.context(), voq::MessageId{}, -2);
  if (written == kZellNoMemory) return send_handle_error(object, method.call.context(), voq::MessageId{}, -1);
  if (written != 0) return -1;

  return open_written_database(model, method.call.context(), reader, output.data(), output_length,
                               password_used != 0 ? password8 : nullptr, password_used,
                               [] { return host_commit_staged_outputs(kMethod); });
}

}  // namespace voq::cube
