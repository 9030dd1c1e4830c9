// Data set options (WHERE=, TYPE=, LABEL=) and where clauses set on an open data set.
//
// yoopt parses options ahead of yoopen and keeps them under a token in the descriptor until yoopen
// takes them (pending_options); a where clause may also come in pieces (yowprsi, yowprs) and is applied
// to an open data set by yowprst, which rewinds it. A where clause is bound to the data set's variables
// when it is applied: a clause naming a variable the data set lacks is refused there.
#include <cstdint>
#include <map>
#include <set>

#include "dataset_internal.h"
#include "storage_internal.h"
#include "voqhost/messages.h"

using namespace voq::host::storage;

namespace voq::host::datasets {

namespace {

std::map<uint32_t, Options>& pending_options() {
  static std::map<uint32_t, Options> m;
  return m;
}

std::string& pending_where() {
  static std::string s;
  return s;
}

// Finds "key=" at i and returns the value: a balanced (...) group without its parentheses, a
// quoted text, or a word.
bool option_value(std::string_view s, std::size_t* i, std::string* out, std::string* error) {
  std::size_t p = *i;
  if (p < s.size() && s[p] == '(') {
    int depth = 0;
    char quote = 0;
    std::size_t start = p + 1;
    for (; p < s.size(); ++p) {
      char c = s[p];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        *out = std::string(s.substr(start, p - start));
        *i = p + 1;
        return true;
      }
    }
    *error = "unbalanced parentheses";
    return false;
  }
  if (p < s.size() && (s[p] == '\'' || s[p] == '"')) {
    char q = s[p];
    std::string v;
    for (++p; p < s.size(); ++p) {
      if (s[p] == q) {
        if (p + 1 < s.size() && s[p + 1] == q) {
          v += q;
          ++p;
          continue;
        }
        *out = v;
        *i = p + 1;
        return true;
      }
      v += s[p];
    }
    *error = "unterminated text";
    return false;
  }
  std::size_t start = p;
  while (p < s.size() && s[p] != ' ') ++p;
  *out = std::string(s.substr(start, p - start));
  *i = p;
  return true;
}

}  // namespace

bool parse_options(std::string_view s, Options* o, std::string* error) {
  std::size_t i = 0;
  std::set<std::string> given;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\0')) ++i;
    if (i >= s.size()) break;
    std::size_t eq = s.find('=', i);
    if (eq == std::string_view::npos) {
      *error = "expected name=value";
      return false;
    }
    std::string key = upper(rtrim(s.substr(i, eq - i)));
    i = eq + 1;
    while (i < s.size() && s[i] == ' ') ++i;
    std::string value;
    if (!option_value(s, &i, &value, error)) return false;
    // A second value would silently replace the first (two where= clauses would not both apply).
    if ((key == "WHERE" || key == "TYPE" || key == "LABEL") && !given.insert(key).second) {
      *error = "the option " + key + " is given twice";
      return false;
    }
    if (key == "WHERE") {
      o->where = value;
    } else if (key == "TYPE") {
      if (!name_ok(value) || value.size() > 8) {
        *error = "type must follow the name rule";
        return false;
      }
      o->type = upper(value);
      o->has_type = true;
    } else if (key == "LABEL") {
      o->label = value.substr(0, 256);
      o->has_label = true;
    } else {
      *error = "the option " + key + " is not known";
      return false;
    }
  }
  return true;
}

bool apply_where(DataSet* ds, const std::string& text) {
  if (rtrim(text).empty()) {
    ds->where.reset();
    return true;
  }
  std::string error;
  auto w = WhereClause::parse(text, &error);
  if (w) {
    std::vector<std::string> names;
    std::vector<bool> types;
    for (const Variable& v : ds->variables) {
      names.push_back(v.name);
      types.push_back(v.is_text);
    }
    if (!w->bind(names, types, &error)) w.reset();
  }
  if (!w) {
    ypmlog(voq::msg132::kDataSetOptionsRefused, error);
    return false;
  }
  ds->where = std::move(w);
  return true;
}

}  // namespace voq::host::datasets

using namespace voq::host::datasets;

long yoopt(int /*mode*/, const char* options, DataSetDescriptor* descriptor) {
  if (options == nullptr || descriptor == nullptr) return kHostDataSetBadOptions;
  Options o;
  std::string error;
  if (!parse_options(options, &o, &error)) {
    ypmlog(voq::msg132::kDataSetOptionsRefused, error);
    return kHostDataSetBadOptions;
  }
  static uint32_t next_token = 0;
  if (descriptor->options != 0) pending_options().erase(descriptor->options);
  descriptor->options = ++next_token == 0 ? ++next_token : next_token;
  pending_options()[descriptor->options] = std::move(o);
  return 0;
}

long yoopen(DataSet** handle, const DataSetDescriptor* descriptor) {
  if (handle == nullptr || descriptor == nullptr) return kHostDataSetBadHandle;
  Options o;
  if (descriptor->options != 0) {
    auto it = pending_options().find(descriptor->options);
    if (it != pending_options().end()) {
      o = std::move(it->second);
      pending_options().erase(it);
    }
  }
  return open_dataset(handle, {descriptor->library, 8}, {descriptor->member, 8}, descriptor->mode, o,
                      {descriptor->label, 40});
}

long yowprsi() {
  pending_where().clear();
  return 0;
}

long yowprs(const char* text, int length) {
  if (text == nullptr || length < 0) return kHostDataSetBadOptions;
  pending_where().append(text, static_cast<std::size_t>(length));
  return 0;
}

long yowprst(DataSet* handle, int, int) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  std::string text = std::move(pending_where());
  pending_where().clear();
  if (!apply_where(ds, text)) return kHostDataSetBadOptions;
  return host_dataset_rewind(ds);
}
