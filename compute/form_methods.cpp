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

// What the request names: the model, the audit data set, the writable axes, the grids and the names
// the audit records.
struct FormRequest {
  HostListRecord* model = nullptr;
  std::string library, member;
  FormAxes axes;
  HostListRecord* info = nullptr;
  HostListRecord* grids = nullptr;
  std::string user, form_name;
};

FormRequest read_request(MethodArguments& args) {
  FormRequest r;
  r.model = args.list(1);
  HostListRecord* form = args.list(2);
  r.library = host_trim(args.text(3).value_or("").substr(0, kNameLength));
  r.member = host_trim(args.text(4).value_or("").substr(0, kNameLength));
  HostListRecord* writables = sublist(form, "WRITABLES");
  r.axes.time = axis(sublist(writables, "TIME"), &r.axes.time_dimension);
  r.axes.analysis = axis(sublist(writables, "ANALYSIS"), &r.axes.analysis_dimension);
  r.axes.crossings = sublist(writables, "CROSSINGS");
  r.info = sublist(form, "FORMINFO");
  r.grids = sublist(form, "GRIDS");
  // The audit records the user the host runs for; a different name from the caller is only logged.
  r.user = host_user_name();
  const std::string given = named_text(r.info, "USERID");
  if (!given.empty() && given != r.user)
    ypslog("_WRITE_FORM_: the form names the user %s; the audit records %s", given.c_str(), r.user.c_str());
  r.form_name = named_text(r.info, "FORMNAME");
  return r;
}

// A user or form name cut to its audit variable would record another's: the message that refuses
// it (logged), or empty when both fit.
std::string names_too_long(const FormRequest& r) {
  for (const auto& [what, variable, text] :
       {std::tuple{"user name", "USERID", &r.user}, std::tuple{"form name", "FORM", &r.form_name}}) {
    const int room = audit_text_room(r.library, r.member, variable);
    if (room < 0 || text->size() <= static_cast<std::size_t>(room)) continue;
    const std::string data_set = r.library + "." + r.member;
    ypmlog(msg583::kAuditTextTooLong, what, *text, static_cast<int>(text->size()), variable, data_set, room);
    return ypmstr(msg583::kAuditTextTooLong, what, *text, static_cast<int>(text->size()), variable, data_set,
                  room);
  }
  return {};
}

// A grid's COMBOS: each dimension crossed with the grid, and its members.
using Combos = std::vector<std::pair<std::string, std::vector<std::string>>>;

Combos grid_combos(HostListRecord* grid) {
  Combos combos;
  if (HostListRecord* list = sublist(grid, "COMBOS"))
    for (const HostListItem* c = list->first_item; c != nullptr; c = c->next) {
      std::vector<std::string> members;
      if (HostListRecord* m = c->type == 'L' ? host_list_record(c->sublist) : nullptr)
        for (const HostListItem* i = m->first_item; i != nullptr; i = i->next)
          members.push_back(host_trim(i->name));
      if (!members.empty()) combos.emplace_back(host_trim(c->name), std::move(members));
    }
  return combos;
}

// Sets the combination `counter` names into the cell and moves the counter to the next one (the
// first dimension varies fastest); false when this was the last.
bool set_combination(HostListRecord* cell, const Combos& combos, std::vector<std::size_t>& counter) {
  for (std::size_t k = 0; k < combos.size(); ++k)
    set_member(cell, combos[k].first, combos[k].second[counter[k]]);
  for (std::size_t k = 0; k < combos.size(); ++k) {
    if (++counter[k] < combos[k].second.size()) return true;
    counter[k] = 0;
  }
  return false;
}

// The _COMPUTE_ call in form mode that gives a cell its value: nine arguments, the six of _COMPUTE_
// (the grid's context list, the model, the value and the message) and the three form records.
class FormCompute {
 public:
  FormCompute(CallContext* context, HostListRecord* model, AuditDataSet* audit, FormCells* cells,
              FormAxes* axes)
      : model_number_(model != nullptr ? model->id : 0) {
    auto number = [&](int i, double* v) {
      descriptors_[i].kind = kDescriptorNumber;
      descriptors_[i].value = v;
    };
    number(2, &ids_);
    number(3, &ids_);
    number(4, &model_number_);
    number(5, &model_number_);
    number(6, &value_);
    descriptors_[7].kind = kDescriptorText;
    descriptors_[7].capacity = kComputeText;
    descriptors_[7].value = text_;
    descriptors_[8].value = audit;
    descriptors_[9].value = cells;
    descriptors_[10].value = axes;
    block_.count = 11;
    block_.environment = context->environment;
    block_.descriptors = descriptors_;
  }
  FormCompute(const FormCompute&) = delete;
  FormCompute& operator=(const FormCompute&) = delete;

  void set_context(double id) { ids_ = id; }
  // Computes the cell the form records name; its value, missing or special when there is none, and
  // the message that stops the write (empty when it goes on).
  double compute(HostObject* object, std::string* message) {
    value_ = host_missing_value();
    text_[0] = 0;
    compute_method(&block_, object, 0, 0);
    if (text_[0] != 0) message->assign(reinterpret_cast<const char*>(text_ + 1), text_[0]);
    return value_;
  }

 private:
  double value_ = 0;
  unsigned char text_[256] = {};
  double ids_ = 0, model_number_;
  ArgumentDescriptor descriptors_[11];
  CallContext block_;
};

// One write of a form into its audit data set; the first message that stops it.
struct FormWrite {
  const FormRequest& request;
  HostObject* object;
  AuditDataSet& audit;
  FormCells& cells;
  FormCompute& compute;
  double now;
  std::string message;

  void record(double value, bool with_value) {
    if (with_value) audit.value = value;
    audit.user_id = request.user;
    audit.form = request.form_name;
    audit.timestamp = vzdttme();
    audit.write(1);
  }

  // The cell the context list names: a cell stamped by this write is recorded again as it is, any
  // other computed and recorded with its value.
  void write_cell(HostListRecord* cell) {
    const FormAxes& axes = request.axes;
    if (!axes.writable(named_text(cell, axes.analysis_dimension), named_text(cell, axes.time_dimension)))
      return;
    std::string too_long;
    int room = kAuditKeyField;
    if (audit.fill_key(cell, &too_long, &room) != 0) {
      message = ypmstr(msg583::kNameTooLong, static_cast<int>(too_long.size()), room);
      ypmlog(msg583::kNameTooLong, static_cast<int>(too_long.size()), room);
      return;
    }
    if (audit.find() < 0) return;  // an unreadable observation is left alone
    const double stamped = std::isfinite(audit.timestamp) ? audit.timestamp : 0;
    if (stamped >= now) {
      record(0, false);
      return;
    }
    cells.keys.assign(1, audit.key);
    const double value = compute.compute(object, &message);
    cells.keys.clear();
    if (!message.empty()) {
      ypmlog(msg583::kFormWriteStopped, cell_text(cell), message);
      return;
    }
    if (host_is_special(value)) return;
    audit.fill_key(cell);
    if (audit.find() < 0) return;
    record(value, true);
  }

  // Every writable cell of a grid: its rows crossed with its columns (where either is a writable
  // one) and with every combination of its COMBOS.
  void write_grid(HostListRecord* grid) {
    HostListRecord* cell = sublist(grid, "CONTEXT");
    if (cell == nullptr) return;
    compute.set_context(cell->id);
    const Combos combos = grid_combos(grid);
    std::string vdim, hdim;
    HostListRecord* rows = axis(sublist(grid, "VDIM"), &vdim);
    HostListRecord* columns = axis(sublist(grid, "HDIM"), &hdim);
    if (rows == nullptr || columns == nullptr) return;
    for (const HostListItem* h = columns->first_item; h != nullptr && message.empty(); h = h->next)
      for (const HostListItem* v = rows->first_item; v != nullptr && message.empty(); v = v->next) {
        const double hn = item_number(h), vn = item_number(v);
        if ((hn != -2 && vn != -2) || hn == 0 || vn == 0) continue;
        set_member(cell, vdim, host_trim(v->name));
        set_member(cell, hdim, host_trim(h->name));
        std::vector<std::size_t> counter(combos.size(), 0);
        for (bool more = true; more && message.empty();) {
          more = set_combination(cell, combos, counter);
          write_cell(cell);
        }
      }
  }
};

}  // namespace

// _WRITE_FORM_(model object, form description, library, member, message out)
int write_form_method(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodArguments args(context, object, 5, {Arg::kList, Arg::kList, Arg::kText, Arg::kText, Arg::kResult});
  if (!args) return args.status();
  FormRequest request = read_request(args);
  // What writes nothing (or stops the write) is logged as well as answered in argument 5, so that
  // the request fails; the method's result stays 0.
  if (std::string refused = names_too_long(request); !refused.empty()) return args.set_text(5, refused);

  // The stamps and the cells are one change to the data set, kept only when the whole form was
  // written without an error: a write that fails changes nothing.
  const uint64_t errors_before = host_errors_logged();
  const double now = vzdttme();
  AuditDataSet audit;
  if (audit.open(request.library, request.member) != 0 || audit.stamp(request.axes, now + 1) != 0) {
    ypmlog(msg583::kAuditUnopenable, request.library, request.member);
    return args.set_text(5, ypmstr(msg583::kAuditUnopenable, request.library, request.member));
  }
  audit.write_started = now;
  FormCells cells;
  FormCompute compute(context, request.model, &audit, &cells, &request.axes);
  FormWrite write{request, object, audit, cells, compute, now, {}};
  for (const HostListItem* grid = request.grids != nullptr ? request.grids->first_item : nullptr;
       grid != nullptr && write.message.empty(); grid = grid->next)
    write.write_grid(grid->type == 'L' ? host_list_record(grid->sublist) : nullptr);
  audit.close(write.message.empty() && host_errors_logged() == errors_before);
  if (!write.message.empty()) args.set_text(5, write.message);
  return 0;
}

}  // namespace voq::compute
