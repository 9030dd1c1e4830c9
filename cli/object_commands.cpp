// Script commands for objects, methods and lists: class, new, send, delete, list, item, add, show,
// expect-message, expect-result. The script names the objects and lists it makes; a name maps to the
// host id, so a list or object deleted behind the script's back is refused cleanly (ids are never
// reused).
#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <set>
#include <sstream>

#include "script_internal.h"
#include "voqhost/formats.h"
#include "voqhost/jump.h"
#include "voqhost/lists.h"
#include "voqhost/message_ids.h"
#include "voqhost/objects.h"
#include "voqhost/strings.h"
#include "voqhost/table_viewer.h"

namespace voq::cli {
namespace {

constexpr std::size_t kMaxArgumentText = 255;  // a method argument is a counted text
// The refusal text in check_name spells this limit out as 32, so the two must change together.
constexpr std::size_t kMaxNameLength = 32;

// The names of things and of kept results are folded through this before they serve as map keys,
// so "sum" and "SUM" are one name. The cast to unsigned char is needed because toupper is
// undefined for a negative char.
std::string upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

bool valid_name(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  // Only the first character is barred from being a digit; the all_of below then tests the whole
  // name, the first character included. The empty name has already been refused, so name[0]
  // exists.
  if (!std::isalpha(static_cast<unsigned char>(name[0])) && name[0] != '_') return false;
  return std::all_of(name.begin(), name.end(),
                     [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; });
}

// false (c.failure set, stating the rule) when `name` is not a name.
bool check_name(Context& c, const std::string& name) {
  if (valid_name(name)) return true;
  c.failure =
      "the name '" + name + "' is not a name (letters, digits and _, at most 32, not starting with a digit)";
  return false;
}

// A name the script may give to a new list or object.
bool check_new_name(Context& c, const std::string& name) {
  if (!check_name(c, name)) return false;
  // A name whose list or object has died still counts as in use here. cmd_delete is what frees
  // such a name.
  if (c.names.count(upper(name))) {
    c.failure = "the name " + name + " is already in use (delete it first)";
    return false;
  }
  return true;
}

// Records the id under the folded name and overwrites whatever was there, so callers check the
// name first. The rising order number is what end_named_objects compares to end the newest object
// first.
void bind_name(Context& c, const std::string& name, int32_t id, bool object) {
  c.names[upper(name)] = NamedThing{id, object, c.next_order++};
}

// The named thing, still alive; null and c.failure otherwise.
const NamedThing* find_named(Context& c, const std::string& name) {
  auto it = c.names.find(upper(name));
  if (it == c.names.end()) {
    c.failure = "no list or object is named " + name;
    return nullptr;
  }
  // The record is looked up by id on each use because a method may have deleted the thing since it
  // was named. Objects pass this test as well as lists, since an object's id also has a list
  // record.
  if (host_list_record(it->second.id) == nullptr) {
    c.failure = "the " + std::string(it->second.object ? "object " : "list ") + name + " no longer exists";
    return nullptr;
  }
  return &it->second;
}

// Returns null with c.failure set when the name is unknown, when its thing is gone, or when it is
// a plain list. The last case is found by asking the host for an object record under the same id.
HostObject* object_named(Context& c, const std::string& name) {
  const NamedThing* t = find_named(c, name);
  if (t == nullptr) return nullptr;
  HostObject* object = host_object_record(t->id);
  if (object == nullptr) c.failure = name + " is a list, not an object";
  return object;
}

// Returns a record only for a plain list. Both the flag kept with the name and the kind of the
// record are tested, so kinds 'O' and 'K' are refused even if the name was bound as a list. The
// record cannot be null here, because find_named has just found it.
HostListRecord* list_named(Context& c, const std::string& name) {
  const NamedThing* t = find_named(c, name);
  if (t == nullptr) return nullptr;
  HostListRecord* list = host_list_record(t->id);
  if (t->object || list->kind == 'O' || list->kind == 'K') {
    c.failure = name + " is an object, not a list";
    return nullptr;
  }
  return list;
}

// Doubles each quote inside the text, so it's shows as 'it''s'.
std::string quoted_text(std::string_view s) {
  std::string out = "'";
  for (char ch : s) {
    out += ch;
    if (ch == '\'') out += '\'';
  }
  return out + "'";
}

// Small codes print in decimal, so -5 gives "-5". Codes below -268435456 print as eight hex
// digits: -2147481839 gives 0x80000711. The result is ten characters and a terminator, which fits
// the buffer.
std::string code_text(int code) {
  // Host statuses (0x8000xxxx) read best in hex, as the headers give them.
  if (code < -0x10000000) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08x", static_cast<unsigned>(code));
    return buffer;
  }
  return std::to_string(code);
}

// One value of send, new, item or add, as written in the script.
struct Value {
  enum Kind { kNumber, kText, kNamed, kBind } kind = kNumber;
  // Also filled for kBind, where it is the missing value that cmd_send passes in a number slot.
  double number = 0;
  std::string text;         // kText: the text; kBind: the name to give
  int32_t id = 0;           // kNamed
  bool text_place = false;  // kBind: the result is a text (>$NAME'')
};

// Turns one word into a Value, trying the forms in order: quoted text, missing, @NAME, $NAME,
// >$NAME, >NAME and last a number. Returns false with c.failure set when the word fits none or
// names something unknown. allow_bind is true only for send, since the other commands have no
// result to name.
bool parse_value(Context& c, const std::string& word, bool quoted, bool allow_bind, Value* v) {
  // Quoting is tested before the special forms, so a quoted '.', '@X' or '3' stays plain text.
  if (quoted) {
    v->kind = Value::kText;
    v->text = word;
    return true;
  }
  if (word == ".") {
    v->kind = Value::kNumber;
    v->number = host_missing_value();
    return true;
  }
  if (!word.empty() && word[0] == '@') {
    const NamedThing* t = find_named(c, word.substr(1));
    if (t == nullptr) return false;
    v->kind = Value::kNamed;
    v->id = t->id;
    return true;
  }
  if (word.size() > 1 && word[0] == '$') {
    auto it = c.kept.find(upper(word.substr(1)));
    if (it == c.kept.end()) {
      c.failure = "no result is kept under " + word + " (a send keeps a number with >" + word +
                  " and a text with >" + word + "'')";
      return false;
    }
    // Both fields are copied whatever the kind; the kind alone tells the caller which of them to
    // use.
    v->kind = it->second.is_text ? Value::kText : Value::kNumber;
    v->number = it->second.number;
    v->text = it->second.text;
    return true;
  }
  // This test must come before the one for a plain >NAME, which would take the $ as part of the
  // name and refuse it.
  if (word.size() > 2 && word[0] == '>' && word[1] == '$') {
    if (!allow_bind) {
      c.failure = "a result name (" + word + ") is taken only by send";
      return false;
    }
    // >$NAME'' keeps a text result where '' would stand, >$NAME a number where . would.
    const bool text_place = word.size() > 4 && word.ends_with("''");
    v->kind = Value::kBind;
    // The $ stays in the text and later tells a kept result from a named list or object. For >$T''
    // the length is 5, so 2 characters from position 1 give "$T"; for >$N the length is 3 and 2
    // characters give "$N".
    v->text = word.substr(1, word.size() - (text_place ? 3 : 1));
    v->text_place = text_place;
    v->number = host_missing_value();
    return !text_place || check_name(c, v->text.substr(1));
  }
  if (!word.empty() && word[0] == '>') {
    if (!allow_bind) {
      c.failure = "a result name (" + word + ") is taken only by send";
      return false;
    }
    // Checked while the words are read, before the method runs, so a name already taken stops the
    // send before it has any effect.
    if (!check_new_name(c, word.substr(1))) return false;
    v->kind = Value::kBind;
    v->text = word.substr(1);
    v->number = host_missing_value();
    return true;
  }
  const char* begin = word.data();
  const char* end = word.data() + word.size();
  // from_chars takes no leading plus, so one is skipped here: +3 reads as 3. In +-3 it is left in
  // place, so that the word is refused instead of read as -3.
  if (begin != end && *begin == '+' && begin + 1 != end && begin[1] != '-') ++begin;
  double number = 0;
  auto r = std::from_chars(begin, end, number);
  // The whole word must be used up, so 3x is refused. from_chars also reads words such as inf and
  // nan, which is why the result must be finite; a value out of range, such as 1e999, comes back
  // as an error.
  if (begin == end || r.ec != std::errc() || r.ptr != end || !std::isfinite(number)) {
    c.failure = "the value " + word + " is not a number, a 'quoted text', . (missing) or @NAME";
    return false;
  }
  v->kind = Value::kNumber;
  v->number = number;
  return true;
}

// --- class, new, delete ---

bool cmd_class(Context& c, const Words& w) {
  const std::string& module = w[2];
  if (!check_module_name(c, module)) return false;
  if (w[1].empty()) {
    c.failure = "the class name is empty";
    return false;
  }
  host_class_catalog_add(w[1], module);
  return true;
}

// Makes an object in three steps: load the class, instantiate it, bind the name. The name and the
// owner are checked first, so a bad word fails before any module is loaded or object made. Without
// OWNER the owner is 0.
bool cmd_new(Context& c, const Words& w) {
  if (!check_new_name(c, w[1])) return false;
  double owner = 0;
  if (w.size() > 3) {
    Value v;
    if (!parse_value(c, w[3], c.quoted[3], false, &v)) return false;
    if (v.kind == Value::kText) {
      c.failure = "the owner is a number or @NAME, not a text";
      return false;
    }
    // A named owner is passed as its id turned into a double. parse_value was told to refuse
    // result names, so only a named thing or a number can reach this line.
    owner = v.kind == Value::kNamed ? v.id : v.number;
  }
  int32_t class_id = 0;
  HostClass* cls = nullptr;
  if (host_class_load(w[2].data(), static_cast<int32_t>(w[2].size()), host_current_task(), 0, &class_id,
                      &cls) != 0)
    return false;  // the host named the cause
  int32_t id = host_class_instantiate(nullptr, cls, owner);
  if (id == 0) return false;
  bind_name(c, w[1], id, true);
  c.out << "made " << w[1] << " (object " << id << " of class " << cls->spec.name << ")\n";
  return true;
}

// Any nonzero status from the termination counts as a refusal to end. Both delete and the clean-up
// at the end of a run go through here, and each decides for itself what becomes of the name.
bool end_object(Context& c, const std::string& name, HostObject* object) {
  int rc = host_object_terminate(object);
  if (rc != 0) {
    c.failure = "the object " + name + " did not end: its _TERM_ gave " + code_text(rc);
    return false;
  }
  return true;
}

// Three cases: the thing is already gone and only its name is freed, it is an object and is
// terminated, or it is a list and is deleted. If an object or list refuses to go, the name stays
// bound, so the script can still reach it.
bool cmd_delete(Context& c, const Words& w) {
  auto it = c.names.find(upper(w[1]));
  // Tested before find_named, which would report a dead thing as a failure and leave its name in
  // use with no way to free it.
  if (it != c.names.end() && host_list_record(it->second.id) == nullptr) {
    c.names.erase(it);  // a method deleted it already: only the name is left to free
    c.out << w[1] << " no longer existed; the name is free\n";
    return true;
  }
  const NamedThing* t = find_named(c, w[1]);
  if (t == nullptr) return false;
  if (HostObject* object = host_object_record(t->id)) {
    if (!end_object(c, w[1], object)) return false;
  } else if (host_list_delete(host_list_record(t->id), 1, nullptr) != 0) {
    c.failure = "the list " + w[1] + " was not deleted";
    return false;
  }
  c.names.erase(upper(w[1]));
  c.out << "deleted " << w[1] << "\n";
  return true;
}

// --- send ---

bool same_argument(const HostCallArgument& a, const HostCallArgument& b) {
  if (a.is_text != b.is_text) return false;
  // Numbers are compared bit by bit because a NaN never equals itself under ==, so an untouched
  // argument holding one would be reported as changed. The price is that 0 and -0 count as
  // different.
  return a.is_text ? a.text == b.text
                   : std::bit_cast<uint64_t>(a.number) == std::bit_cast<uint64_t>(b.number);
}

// For a result place of the wrong kind given as >$NAME or >$NAME'' (158/740, 158/741 logged by the
// send): the form that keeps the result the method sets there; empty otherwise.
std::string kept_kind_hint(const Context& c, const std::vector<std::string>& binds) {
  for (const HostMessage& m : c.messages) {
    const bool wants_text = voq::MessageId{m.catalog, m.number} == voq::msg158::kResultWantsText;
    if (!wants_text && voq::MessageId{m.catalog, m.number} != voq::msg158::kResultWantsNumber) continue;
    // The message's first insert is the argument number, counted from 1. Arguments start at word
    // 3, so adding 2 gives the word's index: argument 2 is word 4. Text that is no number reads as
    // 0 and gives 2, which the next line rejects.
    const std::size_t at = m.inserts.empty() ? 0 : std::strtoul(m.inserts[0].c_str(), nullptr, 10) + 2;
    if (at < 3 || at >= binds.size() || binds[at].empty() || binds[at][0] != '$') continue;
    return wants_text ? "; keep a text with >" + binds[at] + "''" : "; keep a number with >" + binds[at];
  }
  return {};
}

// Reads the argument words, calls the method, then works out failure or success. An error reported
// to the object comes first and shows no arguments; otherwise the result and the changed arguments
// are shown and result names are bound, and a negative code or a hint still fails the send
// afterwards.
bool cmd_send(Context& c, const Words& w) {
  HostObject* object = object_named(c, w[1]);
  if (object == nullptr) return false;
  // Folded and trimmed only for the test below, so that _term_ in lower case is refused too. The
  // call itself gets the word as written.
  const std::string method = upper(host_trim(w[2]));
  // _INIT_ and _TERM_ belong to the object's life: sent alone they would release the instance
  // record of an object that goes on living.
  if (method == "_INIT_" || method == "_TERM_") {
    c.failure =
        method == "_INIT_" ? "_INIT_ runs when new makes the object" : "end an object with delete " + w[1];
    return false;
  }
  std::vector<HostCallArgument> arguments;
  // Indexed by word and not by argument, so the first three entries stay empty. A nonempty entry
  // means that the argument at that word is a result place.
  std::vector<std::string> binds(w.size());
  for (std::size_t i = 3; i < w.size(); ++i) {
    Value v;
    if (!parse_value(c, w[i], c.quoted[i], true, &v)) return false;
    switch (v.kind) {
      case Value::kText:
        if (v.text.size() > kMaxArgumentText) {
          c.failure = "argument " + std::to_string(i - 2) + " is longer than 255 characters";
          return false;
        }
        arguments.push_back(HostCallArgument::str(v.text));
        break;
      case Value::kNamed:
        arguments.push_back(HostCallArgument::num(v.id));
        arguments.back().written = w[i];
        break;
      case Value::kBind:
        // Names are bound only after the call, so the check for names in use cannot see one given
        // earlier on the same line. Two places of the form >A and >a are caught here.
        for (std::size_t j = 3; j < i; ++j)
          if (!binds[j].empty() && upper(binds[j]) == upper(v.text)) {
            c.failure = "the result name " + v.text + " is given twice";
            return false;
          }
        binds[i] = v.text;
        // A text place is sent as an empty text and a number place as the missing value, the same
        // arguments that '' and . would give. Each word adds exactly one argument, so argument k
        // always comes from word k + 3.
        arguments.push_back(v.text_place ? HostCallArgument::str("") : HostCallArgument::num(v.number));
        break;
      case Value::kNumber:
        arguments.push_back(HostCallArgument::num(v.number));
        break;
    }
  }
  // A copy is needed because the method writes its results into the arguments themselves.
  const std::vector<HostCallArgument> before = arguments;
  // The id and the error count are taken before the call, since the method may delete its own
  // object and leave the pointer dangling. Afterwards the object is looked up again by id, and its
  // count is read only if it is still there.
  const int32_t object_id = object->number;
  const int32_t errors_before = object->error_count;
  int rc = host_call_method(object, w[2], arguments);
  // Set before any of the failure returns below, so expect-result can test the code of a send that
  // failed.
  c.have_result = true;
  c.last_result = rc;
  const std::string hint = kept_kind_hint(c, binds);
  // The methods report their errors to the object's _HANDLE_ERROR_ (shown above) and return 0: the
  // send failed, and its result and arguments mean nothing.
  HostObject* still = host_object_record(object_id);
  if (still != nullptr && still == object && still->error_count > errors_before) {
    const std::string code = "(code " + host_number_text(still->last_error_code) + ")";
    c.failure = still->last_error_text.empty()
                    ? w[1] + " " + w[2] + " reported an error " + code + "; see the message above"
                    : w[1] + " " + w[2] + " reported an error: " + still->last_error_text + " " + code;
    c.failure += hint;
    return false;
  }
  // The result, then every argument the method changed; under --quiet a 0 that changed nothing
  // is not shown.
  std::ostringstream shown;
  shown << "result " << code_text(rc) << "\n";
  // The length of the text with the result line alone. If it has not grown after the loop, no
  // argument was worth showing, which is what --quiet needs to know.
  const std::size_t bare = static_cast<std::size_t>(shown.tellp());
  bool ok = true;
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    const std::string& bind = binds[k + 3];
    // A result place is shown even when the method left it unchanged; other arguments are shown
    // only if they changed.
    if (same_argument(arguments[k], before[k]) && bind.empty()) continue;
    const HostCallArgument& a = arguments[k];
    shown << "  " << (k + 1) << " = " << (a.is_text ? quoted_text(a.text) : host_number_text(a.number));
    if (!bind.empty() && bind[0] == '$') {
      // A result kept for later values: $NAME; a send that failed or logged an error keeps none.
      if (rc >= 0 && c.errors_logged == 0) {
        c.kept[upper(bind.substr(1))] = KeptValue{a.is_text, a.number, a.text};
        shown << " (" << (a.is_text ? "text " : "number ") << bind << ")";
      }
    } else if (!bind.empty() && rc >= 0) {
      // Ids travel as doubles, so the value must be proved an id before the cast: not special,
      // whole, from 1 to the largest int32_t, and known to the host. A value out of range would
      // make the cast undefined.
      double id = a.number;
      bool names_one = !host_is_special(id) && id >= 1 && id <= 2147483647.0 && id == std::floor(id) &&
                       host_list_record(static_cast<int32_t>(id)) != nullptr;
      if (names_one) {
        bool is_object = host_object_record(static_cast<int32_t>(id)) != nullptr;
        bind_name(c, bind, static_cast<int32_t>(id), is_object);
        shown << " (" << (is_object ? "object " : "list ") << bind << ")";
      } else if (ok) {
        // Only the first missing id sets the failure, and the loop goes on, so the remaining
        // results are still shown and bound. What they name can then be reached by the script and
        // ended with the run.
        c.failure = "the method gave no list or object id for " + bind;
        ok = false;
      }
    }
    shown << "\n";
  }
  if (!c.options.quiet || rc != 0 || static_cast<std::size_t>(shown.tellp()) != bare) c.out << shown.str();
  if (rc < 0) {
    // Replaces any failure set in the loop, because the negative code is the real cause.
    c.failure =
        w[1] + " " + w[2] + " gave " + code_text(rc) + (c.messages.empty() ? "" : " (see the message above)");
    c.failure += hint;
    return false;
  }
  if (!hint.empty()) {  // the method went on without that result, and logged why
    c.failure = "an error was logged (see the message above)" + hint;
    return false;
  }
  return ok;
}

// --- lists ---

bool cmd_list(Context& c, const Words& w) {
  if (!check_new_name(c, w[1])) return false;
  HostListRecord* list = nullptr;
  int32_t id = host_list_create(&list, nullptr, 'L');
  if (id == 0) {
    c.failure = "out of memory";
    return false;
  }
  bind_name(c, w[1], id, false);
  return true;
}

// Stores one value in a list: named (replacing an item of that name) or appended.
bool put_item(Context& c, HostListRecord* list, const std::string* name, const Value& v) {
  // A null name means append, and position -1 is passed to the insert calls for that; otherwise
  // the item of that name is set. The lengths are passed along with the texts, so the calls need
  // not rely on a terminator.
  const char* n = name ? name->data() : nullptr;
  const int32_t nl = name ? static_cast<int32_t>(name->size()) : 0;
  const int32_t tl = static_cast<int32_t>(v.text.size());
  int rc = 0;
  switch (v.kind) {
    case Value::kText:
      rc = name ? host_list_set_named_char(list, v.text.data(), tl, n, nl)
                : host_list_insert_char(list, v.text.data(), tl, -1);
      break;
    case Value::kNamed:
      rc = name ? host_list_set_named_sublist(list, v.id, n, nl) : host_list_insert_sublist(list, v.id, -1);
      break;
    case Value::kNumber:
      rc = name ? host_list_set_named_number(list, v.number, n, nl)
                : host_list_insert_number(list, v.number, -1);
      break;
    case Value::kBind:
      // cmd_item and cmd_add parse their values with result names refused, so this case only
      // completes the switch.
      rc = kListBadArgument;
      break;
  }
  if (rc != 0) c.failure = "the item was not stored (status " + std::to_string(rc) + ")";
  return rc == 0;
}

// On a plain list an item of the same name is replaced. On an object the name is looked up first
// and an existing item is a failure, so a script cannot overwrite the object's own state.
bool cmd_item(Context& c, const Words& w) {
  const NamedThing* named = find_named(c, w[1]);
  if (named == nullptr) return false;
  HostListRecord* list = host_list_record(named->id);
  if (w[2].empty() || w[2].size() > 255) {
    c.failure = "an item name has 1 to 255 characters";
    return false;
  }
  // An object's items are its state: `item` adds one that the object does not hold (a model's
  // RP_TIME, the period labels of its formulas) and replaces none.
  if (list->kind == 'K' && !named->object) return list_named(c, w[1]) != nullptr;
  if (named->object || list->kind == 'O') {
    if (host_list_find_name(list, w[2].data(), static_cast<int32_t>(w[2].size())) > 0) {
      c.failure =
          w[1] + " holds an item " + w[2] + " of its own: item adds an item to an object, it replaces none";
      return false;
    }
  }
  Value v;
  if (!parse_value(c, w[3], c.quoted[3], false, &v)) return false;
  return put_item(c, list, &w[2], v);
}

bool cmd_add(Context& c, const Words& w) {
  HostListRecord* list = list_named(c, w[1]);
  if (list == nullptr) return false;
  std::vector<Value> values(w.size());
  // The words are all parsed before the first is stored, so a bad word at the end of the line
  // leaves the list as it was.
  for (std::size_t i = 2; i < w.size(); ++i)  // all or nothing
    if (!parse_value(c, w[i], c.quoted[i], false, &values[i])) return false;
  for (std::size_t i = 2; i < w.size(); ++i)
    if (!put_item(c, list, nullptr, values[i])) return false;
  return true;
}

// --- show ---

std::string describe_list(const HostListRecord* list) {
  std::string s;
  if (const HostObject* object = host_object_record(list->id))
    s = "object " + std::to_string(list->id) + " of class " +
        (object->object_class ? object->object_class->spec.name : std::string("?"));
  else
    s = "list " + std::to_string(list->id);
  return s + ", " + std::to_string(list->item_count) + (list->item_count == 1 ? " item" : " items");
}

// Prints one line per item and goes down into sublists, indenting by two blanks a level. `shown`
// holds the ids already printed and is shared by all levels; without it a list that contains
// itself would recurse forever.
void show_items(Context& c, const HostListRecord* list, int depth, std::set<int32_t>& shown) {
  const std::string indent(static_cast<std::size_t>(2 * depth), ' ');
  int32_t position = 0;
  for (const HostListItem* item = list->first_item; item != nullptr; item = item->next) {
    ++position;
    // The position counts named items too, so an unnamed item after two named ones shows as #3.
    c.out << indent << (item->name.empty() ? "#" + std::to_string(position) : item->name) << " = ";
    if (item->is_character()) {
      c.out << quoted_text(std::string_view(item->text(), static_cast<std::size_t>(item->text_length())))
            << "\n";
    } else if (item->type == 'L') {
      const HostListRecord* sub = host_list_record(item->sublist);
      if (sub == nullptr) {
        c.out << "list " << item->sublist << " (deleted)\n";
      } else if (sub->kind == 'O' || sub->kind == 'K') {
        // Objects and classes met as items are named but not opened; an object's items are printed
        // only when show is given the object itself.
        c.out << (sub->kind == 'O' ? "object " : "class ") << item->sublist << "\n";
      } else if (!shown.insert(sub->id).second) {
        c.out << "list " << sub->id << " (shown above)\n";
      } else {
        c.out << describe_list(sub) << "\n";
        show_items(c, sub, depth + 1, shown);
      }
    } else {
      c.out << host_number_text(item->number) << "\n";
    }
  }
}

bool cmd_show(Context& c, const Words& w) {
  const NamedThing* t = find_named(c, w[1]);
  if (t == nullptr) return false;
  const HostListRecord* list = host_list_record(t->id);
  c.out << w[1] << ": " << describe_list(list) << "\n";
  std::set<int32_t> shown{list->id};
  // The set already holds the list's own id, so an item that leads back to it prints as shown
  // above instead of starting over.
  show_items(c, list, 1, shown);
  return true;
}

// --- table NAME [html=FILE] [csv=FILE] ---

bool cmd_table(Context& c, const Words& w) {
  const NamedThing* t = find_named(c, w[1]);
  if (t == nullptr) return false;
  // A list leaves this null without asking the host, so lists and things that are no objects share
  // one refusal.
  HostObject* model = t->object ? host_object_record(t->id) : nullptr;
  if (model == nullptr) {
    c.failure = w[1] + " is not an object";
    return false;
  }
  WordOptions options;
  if (!parse_word_options(c, w, 2, {"html", "csv"}, &options)) return false;
  TableGrid grid;
  std::string error;
  if (host_table_view(model, &grid, &error) != 0) {
    c.failure = "the table of " + w[1] + " could not be drawn: " + error;
    return false;
  }
  // Drawing can succeed and still give no cells, so this is tested apart from the status.
  if (grid.cells.empty()) {
    c.failure = w[1] + " has no table to show: attach an FDB with _SET_TABLE_ (a Consolidation Model) or " +
                "make a table with _MAKE_TABLE_ (a ZELL Model) first";
    return false;
  }
  c.out << host_table_text(grid);
  for (const char* kind : {"html", "csv"}) {
    const auto it = options.find(kind);
    if (it == options.end()) continue;
    // An existing file is emptied as soon as it is opened. Binary mode writes the text's line ends
    // as they are.
    std::ofstream file(it->second, std::ios::binary | std::ios::trunc);
    file << (it->first == "html" ? host_table_html(grid, w[1]) : host_table_csv(grid));
    file.close();  // the last write and the close are checked too: a full disk fails here
    if (!file) {
      c.failure = "cannot write " + it->second + " (" + std::strerror(errno) + ")";
      return false;
    }
  }
  return true;
}

// --- expectations ---

bool parse_integer(const std::string& word, long* value) {
  char* end = nullptr;
  errno = 0;
  // Base 0 takes the base from the prefix: 0x10 is 16, and 010 is octal 8. errno is cleared
  // beforehand because strtol sets it on overflow but never resets it.
  long v = std::strtol(word.c_str(), &end, 0);
  if (word.empty() || *end != '\0' || errno != 0) return false;
  *value = v;
  return true;
}

bool cmd_expect_message(Context& c, const Words& w) {
  long catalog = 0, number = 0;
  if (!parse_integer(w[1], &catalog) || !parse_integer(w[2], &number)) {
    c.failure = "the catalog and the message number are whole numbers";
    return false;
  }
  // Looks only at the messages held in c.messages, and one match is enough, whatever else was
  // logged.
  for (const HostMessage& m : c.messages)
    if (m.catalog == catalog && m.number == number) return true;
  c.failure = "message " + w[1] + "/" + w[2] + " was not logged by the command before";
  return false;
}

bool cmd_expect_result(Context& c, const Words& w) {
  long code = 0;
  if (!parse_integer(w[1], &code)) {
    c.failure = "the result is a whole number (0x... for host statuses)";
    return false;
  }
  if (!c.have_result) {
    c.failure = "no method has been sent yet";
    return false;
  }
  // Host statuses are written as unsigned hex but kept as negative ints. 0x80000711 reads as
  // 2147485457, and the casts turn it into -2147481839, the stored form. A plain -5 passes through
  // the casts unchanged.
  if (static_cast<int>(static_cast<uint32_t>(code)) != c.last_result) {
    c.failure = "the last send gave " + code_text(c.last_result) + ", not " + w[1];
    return false;
  }
  return true;
}

}  // namespace

// The two numbers are the least and the most words a line may have, the command itself included:
// new takes 3, or 4 with an OWNER. The functions index w up to the least count without checking,
// so lowering a minimum means adding a check to its function.
void add_object_commands(std::map<std::string, Command>& m) {
  m["class"] = {3, 3, "class CLASS MODULE", cmd_class, "tell the class catalog that MODULE defines CLASS"};
  m["new"] = {3, 4, "new NAME CLASS [OWNER]", cmd_new,
              "load CLASS (and its module) and make an object of it"};
  m["send"] = {
      3, 1000, "send NAME METHOD [ARG...]", cmd_send,
      "send a method; prints \"result CODE\", then \"  N = VALUE\" for every argument N that changed"};
  m["delete"] = {2, 2, "delete NAME", cmd_delete, "end an object (its _TERM_ runs) or delete a list"};
  m["list"] = {2, 2, "list NAME", cmd_list, "make an empty list"};
  m["item"] = {
      4, 4, "item LIST ITEM VALUE", cmd_item,
      "set the item named ITEM (number, 'text', . or @NAME); on an object, add one it does not hold"};
  m["add"] = {3, 1000, "add LIST VALUE...", cmd_add, "append unnamed items"};
  m["show"] = {2, 2, "show NAME", cmd_show, "print a list or an object's items, sublists nested"};
  m["table"] = {2, 4, "table NAME [html=FILE] [csv=FILE]", cmd_table,
                "print a model's current table; html=, csv=: also write it as an HTML page, as CSV"};
  m["expect-message"] = {3, 3, "expect-message CATALOG NUMBER", cmd_expect_message,
                         "fail unless the command before logged that message"};
  m["expect-result"] = {2, 2, "expect-result CODE", cmd_expect_result,
                        "fail unless the last send gave CODE (0x... allowed)"};
}

// Ends the named objects, the newest first. A run whose memory ran out ends them too, so this takes
// no memory of its own (the newest left is found by a walk over the names, not by a sorted copy);
// an object whose ending runs out of memory says so, and the others are ended all the same.
bool end_named_objects(Context& c) {
  bool ok = true;
  for (;;) {
    auto newest = c.names.end();
    // Lists are passed over, so their names remain when the loop ends. The highest order number
    // wins, which is the object named last.
    for (auto it = c.names.begin(); it != c.names.end(); ++it)
      if (it->second.object && (newest == c.names.end() || it->second.order > newest->second.order))
        newest = it;
    if (newest == c.names.end()) return ok;
    // A reference into the map, to avoid a copy that would need memory. It is valid only until the
    // erase at the end of the pass.
    const std::string& key = newest->first;
    HostObject* object = host_object_record(newest->second.id);
    c.failure.clear();
    // Cleared for each object, so an error logged by one ending is not blamed on the next.
    c.errors_logged = 0;
    try {
      // A null object was already deleted by a method; it is no failure, and only its name is
      // dropped.
      if (object != nullptr && !end_object(c, key, object)) {
        c.err << "voqhost: " << c.failure << "\n";
        ok = false;
      } else if (c.errors_logged > 0) {
        c.err << "voqhost: the object " << key << " logged an error as it ended (see the message above)\n";
        ok = false;
      }
    } catch (const std::bad_alloc& refusal) {
      host_log_out_of_memory_safely(refusal, "the working memory of the script", "the script");
      ok = false;
    }
    // The name goes even when the object refused to end or memory ran out. Otherwise the next pass
    // would pick the same object again and the loop would not finish.
    c.names.erase(newest);
  }
}

}  // namespace voq::cli
