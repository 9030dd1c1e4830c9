// The host font class: _SET_TEXT_ keeps a font text, _GET_DATA_ turns it into a new font list.
//
// Font text: words separated by blanks; a number is the size, BOLD, ITALIC and UNDERLINE (any case)
// set those attributes, every other word belongs to the family name.
#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "builtin_classes.h"

namespace {

// Font texts by object number, shared by the methods below and built on first use. An object has
// no entry until _SET_TEXT_ succeeds.
std::map<int32_t, std::string>& texts() {
  static std::map<int32_t, std::string> t;
  return t;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

int font_init(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  return host_method_pass_to_parent(object, 0, nullptr, 0, p1, p2, context, 0, 0x401);
}

int font_term(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  int rc = host_method_pass_to_parent(object, 0, nullptr, 0, p1, p2, context, 0, 0x401);
  // The text goes only after the parent has agreed to terminate, so an object whose _TERM_ failed
  // keeps its font.
  if (rc == 0) texts().erase(object->number);
  return rc;
}

int font_set_text(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  const char* text = nullptr;
  int32_t length = 0, count = 0;
  int rc = host_method_get_arguments(context, object, 1, 1, &count, kArgText, &text, &length);
  if (rc != 0) return rc;
  // Replaces any earlier text. A null text is stored as an empty one, which _GET_DATA_ treats like
  // no text at all.
  texts()[object->number] = text ? std::string(text, static_cast<std::size_t>(length)) : std::string();
  return 0;
}

int font_get_data(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  int32_t count = 0;
  int rc = host_method_get_arguments(context, object, 1, 1, &count, kArgNumber, nullptr, nullptr);
  if (rc != 0) return rc;
  auto it = texts().find(object->number);
  std::string family, weight = "NORMAL", style = "NORMAL", underline = "N";
  // Stays missing when no word gives a size; the other attributes have ordinary defaults.
  double size = host_missing_value();
  // Tells blank text from text that sets only attributes: "BOLD" alone still yields a list, with
  // an empty family.
  bool any = false;
  if (it != texts().end()) {
    std::istringstream words(it->second);
    std::string word;
    while (words >> word) {
      any = true;
      std::string w = upper(word);
      char* end = nullptr;
      double v = std::strtod(word.c_str(), &end);
      // The whole word must be a number above zero. "12" sets the size, while "12pt" and "0" fall
      // through and join the family name. A later size replaces an earlier one.
      if (end && *end == '\0' && v > 0) {
        size = v;
      } else if (w == "BOLD") {
        weight = "BOLD";
      } else if (w == "ITALIC") {
        style = "ITALIC";
      } else if (w == "UNDERLINE") {
        underline = "Y";
      } else {
        // Keeps the word's own case and joins with one blank: "Arial  Narrow 12 bold" gives family
        // "Arial Narrow", size 12 and weight BOLD.
        family += (family.empty() ? "" : " ") + word;
      }
    }
  }
  // A result of 0 means no font, and no list is created for it.
  if (!any) return host_method_set_number(context, 2, 0);
  HostListRecord* list = nullptr;
  int32_t id = host_list_create(&list, nullptr, 'L');
  if (id == 0) return -1;
  // The statuses are combined with OR, so one check after the last insert catches a failure in any
  // of them.
  int status =
      host_list_insert_char(list, family.data(), static_cast<int32_t>(family.size()), -1, "FAMILY", 6);
  status |= host_list_insert_number(list, size, -1, "SIZE", 4);
  status |= host_list_insert_char(list, weight.data(), static_cast<int32_t>(weight.size()), -1, "WEIGHT", 6);
  status |= host_list_insert_char(list, style.data(), static_cast<int32_t>(style.size()), -1, "STYLE", 5);
  status |= host_list_insert_char(list, underline.data(), 1, -1, "UNDERLINE", 9);
  if (status != 0) {
    // A partly filled list must not be left behind, as its id is never returned.
    host_list_delete(list, 0, nullptr);
    return -1;
  }
  // The list stays alive and is handed over by its id; nothing here keeps track of it afterwards.
  return host_method_set_number(context, 2, static_cast<double>(id));
}

// The order must match the slot numbers in font_class_spec, and the vector's count must match the
// number of routines.
const MethodRoutine kRoutines[] = {&font_init, &font_term, &font_set_text, &font_get_data};
const MethodVector kVector{4, const_cast<MethodRoutine*>(kRoutines)};

}  // namespace

namespace voq::host {

HostClassSpec font_class_spec() {
  HostClassSpec spec;
  spec.name = kHostFontClassName;
  spec.vector = &kVector;
  spec.methods = {{"_INIT_", 0}, {"_TERM_", 1}, {"_SET_TEXT_", 2}, {"_GET_DATA_", 3}};
  return spec;
}

// Clears the text by number for an object being deleted, whether or not _TERM_ has done so;
// erasing an absent number does nothing.
void forget_font_state(int32_t object_id) {
  texts().erase(object_id);
}

}  // namespace voq::host
