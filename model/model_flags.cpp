// Model attributes, template marks and the display switch: the eight methods that read and set the
// model-wide switches of the ConsolidationModelRecord's flag word.
//
// State owned: the flag bits SPREADSHEET, NORUNVQM and HIDEMULT (mirrored in the object's ATTRIBUTES
// item as their words), TEMPLATE_NEW, TEMPLATE_CHANGED and NOUPDATE. All start clear. Changing
// NORUNVQM either way resets the computed-cell cache, so that no value computed under the other
// setting is shown.
#include <string>

#include "methods.h"
#include "model_internal.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"

namespace voq::model {
namespace {

// Reads and changes single bits of the model's flag word on behalf of the methods. Each method
// opens a frame, checks its arguments, and then gets the record through one shared prologue that
// also requires an attached FDB, so no bit is touched before both checks pass. The two template
// marks share a setter and a getter that take the bit as a parameter. The attribute words and the
// flag name are matched on upper-cased copies, so callers may write them in any case. A change to
// the attributes, or the clearing of NOUPDATE, ends in a layout refresh; the template marks cause
// none.
std::string upper(std::string_view text) {
  std::string out(text);
  // std::toupper is defined only for EOF and values an unsigned char can hold, so a negative char
  // must be converted first.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The prologue of the eight methods: arguments, record, an attached FDB.
ConsolidationModelRecord* flag_method_model(MethodFrame& frame, HostObject* object,
                                            const voq::MethodArguments& args, const char* method) {
  // A null return can't carry the argument status, so the callers test args themselves beforehand
  // and return that status; this test keeps the prologue correct on its own.
  if (!args) return nullptr;
  ConsolidationModelRecord* model = frame.model(object);
  // The method name is passed along to the FDB check. No record and no attached FDB both come back
  // as null, which the callers turn into -1.
  if (model == nullptr || !require_fdb(model, method)) return nullptr;
  return model;
}

// _SET_TEMPLATE_NEW_ and _SET_TEMPLATE_CHANGED_: 1 sets the bit, 0 clears it, anything else 583/70.
int set_template_bit(CallContext* context, HostObject* object, const char* method, uint32_t bit) {
  MethodFrame frame(context);
  voq::MethodArguments args(frame.context(), object, 1, {voq::Arg::kInteger});
  if (!args) return args.status();
  ConsolidationModelRecord* model = flag_method_model(frame, object, args, method);
  if (model == nullptr) return -1;
  // A missing integer becomes -1, which the range test below refuses along with the other values
  // outside 0 and 1.
  const int32_t value = args.integer(1).value_or(-1);
  if (value != 0 && value != 1) {
    ypmlog(voq::msg583::kBadModeOrOption,
           std::string("argument 1 of ") + method + " is " + std::to_string(value) + ", and it takes 0 or 1");
    return -1;
  }
  // Only the given bit changes, so the two template marks stay independent of each other and of
  // the attribute bits.
  if (value == 1)
    model->flags |= bit;
  else
    model->flags &= ~bit;
  return 0;
}

int get_template_bit(CallContext* context, HostObject* object, const char* method, uint32_t bit) {
  MethodFrame frame(context);
  voq::MethodArguments args(frame.context(), object, 1, {voq::Arg::kResult});
  if (!args) return args.status();
  ConsolidationModelRecord* model = flag_method_model(frame, object, args, method);
  if (model == nullptr) return -1;
  // The masked bit is reduced to 1 or 0, because its raw value would depend on the bit's position
  // in the word.
  return args.set_number(1, (model->flags & bit) != 0 ? 1 : 0);
}

// Whether a flag name means NOUPDATE: its first eight characters, in any case.
bool names_noupdate(std::string_view name) {
  // Characters after the eighth are ignored: "noupdate_x" is accepted, while "NOUPD" is too short
  // and is refused.
  return name.size() >= 8 && upper(name.substr(0, 8)) == "NOUPDATE";
}

}  // namespace

int get_model_attributes(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodFrame frame(context);
  voq::MethodArguments args(frame.context(), object, 1, {voq::Arg::kResult});
  if (!args) return args.status();
  ConsolidationModelRecord* model = flag_method_model(frame, object, args, "_GET_MODEL_ATTRIBUTES_");
  if (model == nullptr) return -1;
  // The text is built from the flag word at each call, not read back from the object's ATTRIBUTES
  // item.
  args.set_text(1, model_attribute_text(model->flags));
  return 0;
}

int set_model_attributes(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodFrame frame(context);
  voq::MethodArguments args(frame.context(), object, 1, {voq::Arg::kText});
  if (!args) return args.status();
  ConsolidationModelRecord* model = flag_method_model(frame, object, args, "_SET_MODEL_ATTRIBUTES_");
  if (model == nullptr) return -1;
  const std::string text = upper(args.text(1).value_or(""));
  // Kept to tell at the end whether the request really changed a bit.
  const uint32_t before = model->flags;
  // This is a plain substring search, so words may come in any order and with any separator, and a
  // word also matches inside a longer one.
  auto has = [&](std::string_view word) { return text.find(word) != std::string::npos; };
  bool found = false;
  // The NO form has to be tested first, since "NOSPREADSHEET" contains "SPREADSHEET"; in the other
  // order a request to clear the bit would set it. The two pairs below follow the same order. When
  // both forms are given, the NO form wins.
  if (has("NOSPREADSHEET")) {
    model->flags &= ~kModelSpreadsheet;
    found = true;
  } else if (has("SPREADSHEET")) {
    model->flags |= kModelSpreadsheet;
    found = true;
  }
  // The polarity is reversed here: the stored bit means NORUNVQM, so the NO form sets it and
  // RUNVQM clears it.
  if (has("NORUNVQM")) {
    model->flags |= kModelNoRunVqm;
    found = true;
  } else if (has("RUNVQM")) {
    model->flags &= ~kModelNoRunVqm;
    found = true;
  }
  if (has("NOHIDEMULT")) {
    model->flags &= ~kModelHideMultiplier;
    found = true;
  } else if (has("HIDEMULT")) {
    model->flags |= kModelHideMultiplier;
    found = true;
  }
  // The test is whether a word was recognised, not whether a bit changed, so asking for a setting
  // already in force succeeds.
  if (!found) {
    ypmlog(
        voq::msg583::kBadModeOrOption,
        "the attributes name none of SPREADSHEET, NOSPREADSHEET, RUNVQM, NORUNVQM, HIDEMULT and NOHIDEMULT");
    return -1;
  }
  // Rebuilt from the whole flag word rather than from the caller's text, so the ATTRIBUTES item
  // shows the full state even when the request named a single word.
  const std::string attributes = model_attribute_text(model->flags);
  const int status = host_list_set_named_char(object, attributes.data(),
                                              static_cast<int32_t>(attributes.size()), "ATTRIBUTES", 10);
  // Repeating the current settings costs no refresh. The refresh doesn't depend on the status of
  // the list write, which is returned afterwards.
  if (model->flags != before) refresh_table_layout(model, object, frame.context());
  return status;
}

int set_template_new(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return set_template_bit(context, object, "_SET_TEMPLATE_NEW_", kModelTemplateNew);
}
int get_template_new(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return get_template_bit(context, object, "_GET_TEMPLATE_NEW_", kModelTemplateNew);
}
int set_template_changed(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return set_template_bit(context, object, "_SET_TEMPLATE_CHANGED_", kModelTemplateChanged);
}
int get_template_changed(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return get_template_bit(context, object, "_GET_TEMPLATE_CHANGED_", kModelTemplateChanged);
}

int set_flag(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodFrame frame(context);
  voq::MethodArguments args(frame.context(), object, 2, {voq::Arg::kText, voq::Arg::kInteger});
  if (!args) return args.status();
  ConsolidationModelRecord* model = flag_method_model(frame, object, args, "_SET_FLAG_");
  if (model == nullptr) return -1;
  if (!names_noupdate(args.text(1).value_or(""))) {
    ypmlog(voq::msg583::kBadModeOrOption,
           "argument 1 is '" + std::string(args.text(1).value_or("")) + "', and the one flag is NOUPDATE");
    return -1;
  }
  const int32_t value = args.integer(2).value_or(-1);
  if (value == 1) {
    model->flags |= kModelNoUpdate;
  } else if (value == 0) {
    model->flags &= ~kModelNoUpdate;
    // The bit is cleared before the refresh, so that the refresh already runs with NOUPDATE off.
    refresh_table_layout(model, object, frame.context());
  }
  return 0;
}

int get_flag(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodFrame frame(context);
  voq::MethodArguments args(frame.context(), object, 2, {voq::Arg::kText, voq::Arg::kResult});
  if (!args) return args.status();
  ConsolidationModelRecord* model = flag_method_model(frame, object, args, "_GET_FLAG_");
  if (model == nullptr) return -1;
  if (!names_noupdate(args.text(1).value_or(""))) {
    ypmlog(voq::msg583::kBadModeOrOption,
           "argument 1 is '" + std::string(args.text(1).value_or("")) + "', and the one flag is NOUPDATE");
    return -1;
  }
  return args.set_number(2, (model->flags & kModelNoUpdate) != 0 ? 1 : 0);
}

// The first two settings are always spelled out, in one form or the other. With the spreadsheet
// and hide-multiplier bits set, the text is "SPREADSHEET RUNVQM HIDEMULT".
std::string model_attribute_text(uint32_t flags) {
  std::string text = (flags & kModelSpreadsheet) != 0 ? "SPREADSHEET" : "NOSPREADSHEET";
  text += (flags & kModelNoRunVqm) != 0 ? " NORUNVQM" : " RUNVQM";
  // HIDEMULT appears only when set. Passing the text of a model without it to set_model_attributes
  // therefore leaves the receiver's HIDEMULT bit as it was.
  if ((flags & kModelHideMultiplier) != 0) text += " HIDEMULT";
  return text;
}

}  // namespace voq::model
