// _WRITE_FORM_: an input form's cells written back into the formula audit data set. The data set is
// stamped outside the form's crossings, opened for keyed update, and every cell the form writes is
// computed through _COMPUTE_ in form mode (which reads and writes the cells it needs through the same
// data set) and recorded with the user the host runs for, the form and the time. Everything opened or
// made here is closed or freed before the method returns.
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "compute_class.h"
#include "form_write.h"
#include "voqhost/host_user.h"
#include "voqhost/lists.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::compute {
namespace {

constexpr std::size_t kNameLength = 8;
constexpr int kComputeText = 201;

HostListRecord* sublist(HostListRecord* list, std::string_view name) {
  int32_t id = 0;
  if (list == nullptr ||
      host_list_get_named_sublist(list, name.data(), static_cast<int32_t>(name.size()), 1, 1, &id) != 0)
    return nullptr;
  return host_list_record(id);
}

std::string named_text(HostListRecord* list, std::string_view name) {
  const char* text = nullptr;
  int32_t length = 0;
  if (list == nullptr || host_list_get_named_char(list, name.data(), static_cast<int32_t>(name.size()), 1, 1,
                                                  &text, &length) != 0)
    return {};
  return host_trim(text, length);
}

// An axis (TIME, ANALYSIS, VDIM, HDIM): the first item names the dimension, its sublist the members.
HostListRecord* axis(HostListRecord* list, std::string* dimension) {
  const HostListItem* first = list != nullptr ? list->first_item : nullptr;
  if (first == nullptr || first->type != 'L') return nullptr;
  *dimension = host_trim(first->name);
  return host_list_record(first->sublist);
}

int set_member(HostListRecord* context, const std::string& dimension, const std::string& member) {
  return host_list_set_named_char(context, member.data(), static_cast<int32_t>(member.size()),
                                  dimension.data(), static_cast<int32_t>(dimension.size()));
}

// The cell a CONTEXT list names, as "DIMENSION=member" pairs.
std::string cell_text(const HostListRecord* context) {
  std::string out;
  for (const HostListItem* item = context->first_item; item != nullptr; item = item->next) {
    if (!out.empty()) out += ' ';
    out += host_trim(item->name) + '=' +
           (item->is_character() ? host_trim(item->text(), item->text_length()) : std::string());
  }
  return out;
}

double item_number(const HostListItem* item) {
  return item != nullptr && item->type == 'N' ? item->number : 0;
}

}  // namespace

// _WRITE_FORM_(model object, form description, library, member, message out)
int write_form_method(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodArguments args(context, object, 5, {Arg::kList, Arg::kList, Arg::kText, Arg::kText, Arg::kResult});
  if (!args) return args.status();
  HostListRecord* model = args.list(1);
  HostListRecord* form = args.list(2);
  const std::string library = host_trim(args.text(3).value_or("").substr(0, kNameLength));
  const std::string member = host_trim(args.text(4).value_or("").substr(0, kNameLength));
  HostListRecord* writables = sublist(form, "WRITABLES");
  FormAxes axes;
  axes.time = axis(sublist(writables, "TIME"), &axes.time_dimension);
  axes.analysis = axis(sublist(writables, "ANALYSIS"), &axes.analysis_dimension);
  axes.crossings = sublist(writables, "CROSSINGS");
  HostListRecord* info = sublist(form, "FORMINFO");
  HostListRecord* grids = sublist(form, "GRIDS");
  // The audit records the user the host runs for; a different name from the caller is only logged.
  const std::string user = host_user_name();
  const std::string given = named_text(info, "USERID");
  if (!given.empty() && given != user)
    ypslog("_WRITE_FORM_: the form names the user %s; the audit records %s", given.c_str(), user.c_str());
  const std::string form_name = named_text(info, "FORMNAME");
  // What writes nothing (or stops the write) is logged as well as answered in argument 5, so that
  // the request fails; the method's result stays 0.
  auto refuse = [&] {
    ypmlog(msg583::kAuditUnopenable, library, member);
    return args.set_text(5, ypmstr(msg583::kAuditUnopenable, library, member));
  };
  // A user or form name cut to its audit variable would record another's: refused, as an ID that
  // does not fit its key is, before anything is stamped.
  for (const auto& [what, variable, text] :
       {std::tuple{"user name", "USERID", &user}, std::tuple{"form name", "FORM", &form_name}}) {
    const int room = audit_text_room(library, member, variable);
    if (room < 0 || text->size() <= static_cast<std::size_t>(room)) continue;
    const std::string data_set = library + "." + member;
    ypmlog(msg583::kAuditTextTooLong, what, *text, static_cast<int>(text->size()), variable, data_set, room);
    return args.set_text(5, ypmstr(msg583::kAuditTextTooLong, what, *text, static_cast<int>(text->size()),
                                   variable, data_set, room));
  }

  // The stamps and the cells are one change to the data set, kept only when the whole form was
  // written without an error: a write that fails changes nothing.
  const uint64_t errors_before = host_errors_logged();
  const double now = vzdttme();
  AuditDataSet audit;
  if (audit.open(library, member) != 0 || audit.stamp(axes, now + 1) != 0) return refuse();
  audit.write_started = now;

  FormCells cells;
  double value = host_missing_value();
  unsigned char text[256] = {};
  double ids = 0, model_number = model != nullptr ? model->id : 0;
  ArgumentDescriptor descriptors[11];
  auto number = [&](int i, double* v) {
    descriptors[i].kind = kDescriptorNumber;
    descriptors[i].value = v;
  };
  number(2, &ids);
  number(3, &ids);
  number(4, &model_number);
  number(5, &model_number);
  number(6, &value);
  descriptors[7].kind = kDescriptorText;
  descriptors[7].capacity = kComputeText;
  descriptors[7].value = text;
  descriptors[8].value = &audit;
  descriptors[9].value = &cells;
  descriptors[10].value = &axes;
  CallContext block;
  block.count = 11;  // nine arguments: the six of _COMPUTE_ and the three form records
  block.environment = context->environment;
  block.descriptors = descriptors;

  std::string message;
  for (const HostListItem* grid_item = grids != nullptr ? grids->first_item : nullptr;
       grid_item != nullptr && message.empty(); grid_item = grid_item->next) {
    HostListRecord* grid = grid_item->type == 'L' ? host_list_record(grid_item->sublist) : nullptr;
    HostListRecord* cell = sublist(grid, "CONTEXT");
    if (cell == nullptr) continue;
    ids = cell->id;
    std::vector<std::pair<std::string, std::vector<std::string>>> combos;
    if (HostListRecord* list = sublist(grid, "COMBOS"))
      for (const HostListItem* c = list->first_item; c != nullptr; c = c->next) {
        std::vector<std::string> members;
        if (HostListRecord* m = c->type == 'L' ? host_list_record(c->sublist) : nullptr)
          for (const HostListItem* i = m->first_item; i != nullptr; i = i->next)
            members.push_back(host_trim(i->name));
        if (!members.empty()) combos.emplace_back(host_trim(c->name), std::move(members));
      }
    std::string vdim, hdim;
    HostListRecord* rows = axis(sublist(grid, "VDIM"), &vdim);
    HostListRecord* columns = axis(sublist(grid, "HDIM"), &hdim);
    if (rows == nullptr || columns == nullptr) continue;
    for (const HostListItem* h = columns->first_item; h != nullptr && message.empty(); h = h->next)
      for (const HostListItem* v = rows->first_item; v != nullptr && message.empty(); v = v->next) {
        const double hn = item_number(h), vn = item_number(v);
        if ((hn != -2 && vn != -2) || hn == 0 || vn == 0) continue;
        set_member(cell, vdim, host_trim(v->name));
        set_member(cell, hdim, host_trim(h->name));
        std::vector<std::size_t> counter(combos.size(), 0);
        for (bool more = true; more && message.empty();) {
          for (std::size_t k = 0; k < combos.size(); ++k)
            set_member(cell, combos[k].first, combos[k].second[counter[k]]);
          // The next combination: the first dimension varies fastest.
          more = false;
          for (std::size_t k = 0; k < combos.size(); ++k) {
            if (++counter[k] < combos[k].second.size()) {
              more = true;
              break;
            }
            counter[k] = 0;
          }
          if (!axes.writable(named_text(cell, axes.analysis_dimension),
                             named_text(cell, axes.time_dimension)))
            continue;
          std::string too_long;
          int room = kAuditKeyField;
          if (audit.fill_key(cell, &too_long, &room) != 0) {
            message = ypmstr(msg583::kNameTooLong, static_cast<int>(too_long.size()), room);
            ypmlog(msg583::kNameTooLong, static_cast<int>(too_long.size()), room);
            break;
          }
          if (audit.find() < 0) continue;  // an unreadable observation is left alone
          const double stamped = std::isfinite(audit.timestamp) ? audit.timestamp : 0;
          if (stamped >= now) {
            audit.user_id = user;
            audit.form = form_name;
            audit.timestamp = vzdttme();
            audit.write(1);
            continue;
          }
          cells.keys.assign(1, audit.key);
          value = host_missing_value();
          text[0] = 0;
          compute_method(&block, object, 0, 0);
          cells.keys.clear();
          if (text[0] != 0) {
            message.assign(reinterpret_cast<const char*>(text + 1), text[0]);
            ypmlog(msg583::kFormWriteStopped, cell_text(cell), message);
            break;
          }
          if (host_is_special(value)) continue;
          audit.fill_key(cell);
          if (audit.find() < 0) continue;
          audit.value = value;
          audit.user_id = user;
          audit.form = form_name;
          audit.timestamp = vzdttme();
          audit.write(1);
        }
      }
  }
  audit.close(message.empty() && host_errors_logged() == errors_before);
  if (!message.empty()) args.set_text(5, message);
  return 0;
}

}  // namespace voq::compute
