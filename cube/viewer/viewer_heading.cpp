// The ZELL Model's facts for the host's table viewer. They are read through the model's own
// methods, so the heading shows what those methods answer a program.
#include "cube/viewer/viewer_heading.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cube/drill/drill_state.h"
#include "cube/object/method_table.h"
#include "voqhost/lists.h"
#include "voqhost/method_service.h"
#include "voqhost/strings.h"
#include "voqhost/table_viewer.h"

namespace voq::cube {
namespace {

// The text items of a query's result list.
std::vector<std::string> texts_of(const ScratchList& list) {
  std::vector<std::string> out;
  for (const HostListItem* i = list.record != nullptr ? list.record->first_item : nullptr; i != nullptr;
       i = i->next)
    if (i->is_character()) out.push_back(host_trim(i->text(), i->text_length()));
  return out;
}

// A text answer of a method with one text argument before its result (none: no argument), or empty.
std::string text_answer(HostObject* model, const char* method, const std::string& argument = {}) {
  std::vector<HostCallArgument> args;
  if (!argument.empty()) args.push_back(HostCallArgument::str(argument));
  args.push_back(HostCallArgument::str(""));
  if (host_call_method(model, method, args) != 0) return {};
  return host_trim(args.back().text);
}

// The pseudo-classes of the analysis variables and the statistics in words; empty for any other
// title.
std::string title_words(const std::string& title) {
  if (title == "_ANLSYS_") return "Analysis variable";
  if (title == "_STATS_") return "Statistic";
  return {};
}

std::string readable_title(const std::string& title) {
  std::string words = title_words(title);
  return words.empty() ? title : words;
}

// A class's label, else its name.
std::string class_title(HostObject* model, const std::string& name) {
  const std::string label = text_answer(model, "_GET_CLASS_LABEL_", name);
  return label.empty() ? name : label;
}

// The database and its description, every class of the table held off the axes with the one value
// it shows (the statistic and the analysis variable as "SUM of AMOUNT"), and the title of the class
// leading the columns.
void read_heading(HostObject* model, TableGrid* grid, bool column_title_hidden) {
  grid->source = text_answer(model, "_GET_ZELL_TABLE_");
  grid->description = text_answer(model, "_GET_DESCRIPTION_");
  ScratchList all, shown;
  std::vector<HostCallArgument> all_arg = {HostCallArgument::num(all.id)};
  std::vector<HostCallArgument> shown_arg = {HostCallArgument::num(shown.id)};
  if (host_call_method(model, "_GET_CLASS_ORDER_", all_arg) == 0 &&
      host_call_method(model, "_GET_DISPLAYED_CLASS_VARS_", shown_arg) == 0) {
    const std::vector<std::string> displayed = texts_of(shown);
    std::string variable, statistic;
    std::vector<std::pair<std::string, std::string>> classes;
    for (const std::string& name : texts_of(all)) {
      if (std::find(displayed.begin(), displayed.end(), name) != displayed.end()) continue;
      ScratchList values;
      std::vector<HostCallArgument> args = {HostCallArgument::str(name), HostCallArgument::num(values.id)};
      if (host_call_method(model, "_GET_DISPLAYED_CLASS_VALUES_", args) != 0) continue;
      const std::vector<std::string> texts = texts_of(values);
      if (texts.empty()) continue;
      if (name == "_ANLSYS_")
        variable = texts.front();
      else if (name == "_STATS_")
        statistic = texts.front();
      else
        classes.emplace_back(class_title(model, name), texts.front());
    }
    const std::string measure =
        !statistic.empty() && !variable.empty() ? statistic + " of " + variable : statistic + variable;
    if (!measure.empty()) grid->held.emplace_back(measure, "");
    grid->held.insert(grid->held.end(), classes.begin(), classes.end());
  }
  if (column_title_hidden) {
    const std::string leading = text_answer(model, "_GET_COLUMN_CLASS_");
    if (!leading.empty() && leading != "_NONE_")
      grid->column_class = readable_title(class_title(model, leading));
  }
}

}  // namespace

void register_viewer_facts() {
  TableModelFacts facts;
  facts.read_heading = &read_heading;
  facts.title_words = &title_words;
  host_table_facts_register(kZellClassName, facts);
}

}  // namespace voq::cube
