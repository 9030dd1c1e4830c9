// The where clause that selects an explode's detail rows: one term "class = value" per class of
// the exploded row, and one "class in (values)" per class the table's WHERE list restricts. Texts are quoted
// with their quotes doubled, unformatted numbers are compared through their formatted text, and class names
// and formats must pass the name rule, so no class value can change what the clause selects.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "cube/drill/explode_parts.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace {

constexpr const char* kMethod = "_EXPLODE_";

// A format text is a name of letters, digits, '_' and a leading '$', a width and a '.' with
// decimals: nothing in it can end the put() it is written into.
bool valid_format_text(std::string_view f) {
  if (f.empty() || f.size() > 40) return false;
  for (std::size_t i = 0; i < f.size(); ++i) {
    const auto c = static_cast<unsigned char>(f[i]);
    if (std::isalnum(c) || c == '_' || c == '.' || (c == '$' && i == 0)) continue;
    return false;
  }
  return true;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

namespace explode {

// The stored value number of a class that a where term compares with, or -1 when the value (the
// total or a computed value) restricts nothing.
int32_t stored_value(const ClassDescriptor* d, int32_t v) {
  const ZellClassRecord* record = d->class_record;
  if (record == nullptr || v < 0 || v >= record->value_count - 1) return -1;
  return v;
}
}  // namespace explode

namespace {

// The left side of a term on the class: its name, or put(name, format) when the class has a format
// or holds numbers (compared through the text they show). -1 after 584/920 when the class name or
// its format is no valid name.
int term_subject(const ClassDescriptor* d, std::string* subject) {
  const ZellClassRecord* record = d->class_record;
  const std::string name = host_trim(d->name, 8);
  if (znamver(name.data(), static_cast<int>(name.size())) != 0) {
    ypmlog(msg584::kWhereNameInvalid, kMethod, name);
    return -1;
  }
  std::string format = host_trim(record->format_name, 8);
  if (!format.empty()) {
    if (record->format_width > 0) format += std::to_string(record->format_width);
    format += '.';
    if (record->format_decimals > 0) format += std::to_string(record->format_decimals);
  } else if (record->type != kClassCharacter) {
    // A number without a format shows as the host's BEST text of the class's width: comparing
    // those texts matches exactly the rows that show this value.
    format = "BEST" + std::to_string(std::clamp(record->value_width, 1, 32)) + ".";
  }
  if (!format.empty() && !valid_format_text(format)) {
    ypmlog(msg584::kWhereNameInvalid, kMethod, format);
    return -1;
  }
  *subject = format.empty() ? name : "put(" + name + "," + format + ")";
  return 0;
}

std::string value_text(const ClassDescriptor* d, int32_t stored) {
  const ZellClassRecord* record = d->class_record;
  return quoted(host_trim(record->values + static_cast<std::size_t>(stored) * record->value_width,
                          record->value_width));
}

void append_term(std::string* clause, int32_t* terms, const std::string& term) {
  *clause += *terms == 0 ? "(where=(" : " and ";
  *clause += term;
  ++*terms;
}

}  // namespace

// Appends the term "class = value" of a class to the clause ("(where=(" before the first term, " and "
// before later ones). A value that restricts nothing writes nothing. -1 after 584/920 when the
// class name or its format is no valid name.
int append_where_term(std::string* clause, int32_t* terms, const ClassDescriptor* d, int32_t v) {
  const int32_t stored = explode::stored_value(d, v);
  if (stored < 0) return 0;
  std::string subject;
  if (term_subject(d, &subject) != 0) return -1;
  append_term(clause, terms, subject + "=" + value_text(d, stored));
  return 0;
}

int append_where_list_term(std::string* clause, int32_t* terms, const ClassDescriptor* d,
                           const ClassSelection& selection) {
  std::string values;
  for (int32_t k = 0; k < selection.count; ++k) {
    const int32_t stored = explode::stored_value(d, selection.values[k]);
    if (stored < 0) return 0;  // the total or a computed value: every row of the class
    values += (values.empty() ? "" : ",") + value_text(d, stored);
  }
  if (values.empty()) return 0;
  std::string subject;
  if (term_subject(d, &subject) != 0) return -1;
  append_term(clause, terms, subject + " in (" + values + ")");
  return 0;
}

}  // namespace voq::cube
