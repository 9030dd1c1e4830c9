// The plan of a definition replay: a saved definition list read into the sends _RESTORE_ATTRIBUTES_
// makes (replay_plan.cpp reads it, model_replay.cpp runs it), and the readers of list items both use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "method_frame.h"
#include "model_record.h"
#include "voqhost/lists.h"

namespace voq::model {

inline constexpr std::size_t kTextField = 200;

// --- reading the definition list ---

// An item's name without the blanks around it.
std::string_view item_name(const HostListItem* item);
// The first item of that name (blanks around item names skipped), when it has the type asked for:
// its text, number or sublist id (0 when absent). A number that is not finite counts as absent.
std::optional<std::string> text_item(const HostListRecord* list, std::string_view name);
// Whether a text is present and holds a character other than a blank.
bool has_nonblank(const std::optional<std::string>& text);
std::optional<double> number_item(const HostListRecord* list, std::string_view name);
int32_t sublist_item(const HostListRecord* list, std::string_view name);
// text cut to width characters.
std::string cut(std::string text, std::size_t width = kTextField);

// --- the plan ---

struct Step {
  enum class Kind {
    kSend,
    kSetTable,
    kRename,
    kKeepSizes,
    kAddedMembers,
    kWaitingColumn,
    kRefresh,
    kResetCache,
    kLog,
    kLogNoDimensions,
    kStop
  };
  Kind kind = Kind::kSend;
  std::string method;
  SendArguments arguments;
  // kSetTable: per dimension, the members of its saved permanent subset that the attach selects.
  // kAddedMembers: the stored members made computed, under "ID" and "LABEL" (text: the dimension).
  std::vector<std::pair<std::string, std::vector<std::string>>> selection;
  // kSetTable: every rename the definition records, in the order made.
  std::vector<ConsolidationModelRecord::ReplayedRename> renames;
  // kSetTable: the saved fill character of each dimension whose fill is not ".".
  std::vector<std::pair<std::string, char>> fills;
  // kLog: the entry's name; kRename: the names renamed (LONG, SHORT or ID); kWaitingColumn: the
  // dimension that waits to lead the columns again.
  std::string text;
};

class Plan {
 public:
  std::vector<Step> steps;

  void send(std::string method, SendArguments arguments) {
    Step s;
    s.method = std::move(method);
    s.arguments = std::move(arguments);
    steps.push_back(std::move(s));
  }
  void control(Step::Kind kind, std::string text = {}) {
    Step s;
    s.kind = kind;
    s.text = std::move(text);
    steps.push_back(std::move(s));
  }

  // A text item with its send mode: 0 non-blank, 1 not empty, 2 always.
  void text(const HostListRecord* list, std::string_view item, int mode, const std::string& method,
            SendArguments before) {
    const std::optional<std::string> t = text_item(list, item);
    if (mode == 0 && !has_nonblank(t)) return;
    if (mode == 1 && (!t || t->empty())) return;
    before.push_back(HostCallArgument::str(cut(t.value_or(""))));
    send(method, std::move(before));
  }
  void number(const HostListRecord* list, std::string_view item, const std::string& method,
              SendArguments before) {
    const std::optional<double> n = number_item(list, item);
    if (!n) return;
    before.push_back(HostCallArgument::num(*n));
    send(method, std::move(before));
  }
  void list(const HostListRecord* list, std::string_view item, const std::string& method,
            SendArguments before) {
    const int32_t id = sublist_item(list, item);
    if (id == 0) return;
    before.push_back(HostCallArgument::num(id));
    send(method, std::move(before));
  }
};

// Reads the definition into the plan: the sends in the order the replay makes them.
void make_plan(Plan& plan, const HostListRecord* definition);

}  // namespace voq::model
