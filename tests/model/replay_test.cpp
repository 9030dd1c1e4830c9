// The definition replay (_RESTORE_ATTRIBUTES_: a decorated model's items copied and replayed onto a
// fresh model; the stop rules of the list) and _RESET_TABLE_ (back to the attach's default table), on
// MLIB.SMALL.
#include <algorithm>
#include <functional>
#include <tuple>

#include "grid_index.h"
#include "method_frame.h"
#include "model_fixture.h"
#include "viewer_requests.h"
#include "voqhost/message_severity.h"
#include "voqhost/method_arguments.h"

namespace model_test {
namespace {

using namespace voq::model;

int compute(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  voq::MethodArguments args(c, o, 6,
                            {voq::Arg::kNumber, voq::Arg::kNumber, voq::Arg::kNumber, voq::Arg::kNumber,
                             voq::Arg::kResult, voq::Arg::kResult});
  if (!args) return args.status();
  return args.set_number(5, 5);
}
constexpr const char* kComputeClass = "VOQ.TEST.REPLAYCOMPUTE";

// A list as text: items sorted (the order in which methods made them may differ), sublists inline,
// ids left out (copies have their own).
std::string dump(const HostListRecord* list, int depth = 0) {
  std::vector<std::string> items;
  for (const HostListItem* i = list != nullptr ? list->first_item : nullptr; i != nullptr; i = i->next) {
    // Hides are numbered by a running counter that every re-display advances: the name alone.
    const std::string name = i->name.starts_with("HIDE") ? "HIDE" : i->name;
    std::string out = std::string(static_cast<std::size_t>(depth) * 2, ' ') + name + "=";
    if (i->is_character())
      out += "'" +
             std::string(
                 voq::model::strip(std::string_view(i->text(), static_cast<std::size_t>(i->text_length())))) +
             "'\n";  // an empty text and a blank are one
    else if (i->type == 'L')
      out += "\n" + dump(host_list_record(i->sublist), depth + 1);
    else
      out += (host_is_special(i->number) ? std::string(".") : std::to_string(i->number)) + "\n";
    items.push_back(out);
  }
  std::sort(items.begin(), items.end());
  std::string out;
  for (const std::string& item : items) out += item;
  return out;
}

class Replay : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    ASSERT_EQ(register_compute_class<&compute>(kComputeClass), 0);
    small_fdb();
    ASSERT_EQ(attach("MLIB.SMALL"), 0);
  }
  int32_t values(const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, std::string>> items;
    for (std::size_t k = 0; k < names.size(); ++k)
      items.push_back({"VALUE" + std::to_string(k + 1), names[k]});
    return make_list(items);
  }
  // What a user sees of a model: its items, and the answers of the getters of every setting.
  std::string view(HostObject* o) {
    std::string out;
    for (const char* getter :
         {"_GET_FORMAT_", "_GET_MODEL_ATTRIBUTES_", "_GET_COLUMN_DIM_", "_GET_COMPUTE_CLASS_"}) {
      Args a{out_text()};
      call(getter, a, o);
      out += std::string(getter) + " " + a[0].text + "\n";
    }
    Args m{out_number()};
    call("_GET_MULTIPLIER_", m, o);
    out += "_GET_MULTIPLIER_ " + std::to_string(m[0].number) + "\n";
    for (const char* dim : {"ACCOUNT", "ORG", "CUR"}) {
      Args status{txt(dim), out_text()};
      call("_GET_DIM_DISPLAY_STATUS_", status, o);
      Args color{txt(dim), num(1), out_text()};
      call("_GET_LEVEL_BACKGROUND_COLOR_", color, o);
      out += std::string(dim) + " " + status[1].text + " " + color[2].text + "\n";
    }
    out += sizes_and_headers(o);
    // The items last: the level getters above make the level lists they read.
    return out + dump(o);
  }
  // The headers left on each axis (hides prune them), the sizes a viewer is told for each header by
  // position, and the size index entries behind them (a row label width shows in no answer here).
  std::string sizes_and_headers(HostObject* o) {
    std::string out;
    for (const char* axis : {"ROW", "COL"}) {
      const int32_t list = make_list({});
      out += std::string(axis) + " " + std::to_string(call("_GET_AXIS_HEADERS_", {txt(axis), num(list)}, o));
      for (const HostListItem* i = host_list_record(list)->first_item; i != nullptr; i = i->next)
        for (const std::string& item : list_items(i->sublist)) out += " " + item;
      out += "\n";
    }
    using Path = std::vector<int32_t>;
    auto at = [](const std::string& method, const Path& p) {
      std::string out = method;
      for (int32_t n : p) out += " " + std::to_string(n);
      return out + ":";
    };
    for (const auto& [method, axis, paths] :
         {std::tuple{"_GET_ROW_INFO_", voq::model::kRowAxis, std::vector<Path>{{1}, {2}}},
          std::tuple{"_GET_COLUMN_INFO_", voq::model::kColumnAxis,
                     std::vector<Path>{{1, 1}, {1, 2}, {2, 1}, {2, 2}}}})
      for (const Path& p : paths) {
        HeaderRequest request(p);
        const int rc = call(method, {num(request.id())}, o);
        out += at(method, p) + " " + std::to_string(rc) + " " + std::to_string(request.record.size) +
               request.unit() + " " + std::to_string(request.record.second_size) +
               std::string(request.record.second_size_unit, 3) + " " + std::to_string(request.record.flags);
        if (const voq::model::SizeIndexEntry* e =
                voq::model::find_size_entry(record(o), p.data(), static_cast<int32_t>(p.size()), axis))
          out += " entry " + std::to_string(e->height) + " " + std::to_string(e->width) + " " +
                 std::to_string(e->label_width) + " " + std::to_string(e->flags);
        out += "\n";
      }
    for (const char* method : {"_GET_ROW_HEADER_INFO_", "_GET_COLUMN_HEADER_INFO_"})
      for (const Path& p : {Path{}, Path{1}, Path{2}}) {
        Args a{num(number_list(p)), out_number(), out_number(), out_number(),
               out_text(),          out_number(), out_text()};
        const int rc = call(method, a, o);
        out += at(method, p) + " " + std::to_string(rc) + " " + std::to_string(a[1].number) + " " +
               std::to_string(a[2].number) + " " + std::to_string(a[3].number) + a[4].text + "\n";
      }
    return out;
  }
};

TEST_F(Replay, ADecoratedModelReplaysOntoAFreshModel) {
  const struct {
    const char* method;
    Args args;
  } kDecorations[] = {
      {"_SET_COMPUTE_CLASS_", {txt(kComputeClass)}},
      {"_ADD_COMPUTED_VALUE_", {txt("ACCOUNT"), txt("Margin"), txt("Mg"), txt("M")}},
      {"_SET_DIM_DISPLAY_STATUS_", {txt("ACCOUNT"), txt("NOFILL")}},
      {"_SET_FORMAT_", {txt("COMMA10.1")}},
      {"_SET_MULTIPLIER_", {num(1000)}},
      {"_SET_MODEL_ATTRIBUTES_", {txt("HIDEMULT")}},
      {"_SET_LEVEL_BACKGROUND_COLOR_", {txt("ACCOUNT"), num(1), txt("YELLOW")}},
      {"_SET_LEVEL_COLOR_", {txt("ACCOUNT"), num(2), txt("BLUE")}},
      {"_SET_DIM_PATTERN_", {txt("ORG"), txt("SOUTH"), txt("SOLID")}},
      {"_SET_DIM_BORDER_STYLE_", {txt("ORG"), txt("NORTH"), txt("TOP"), txt("DOUBLE")}},
      {"_SET_FILL_CHARACTER_", {txt("ACCOUNT"), txt("-")}},
  };
  for (const auto& d : kDecorations) {
    Args args = d.args;
    EXPECT_EQ(call(d.method, args), 0) << d.method;
  }
  Args shown{txt("ACCOUNT"), num(values({"Total", "-Sales", "Margin"}))};
  EXPECT_EQ(call("_SET_DISPLAYED_DIM_VALUES_", shown), 0);
  EXPECT_EQ(call("_COLLAPSE_LEVEL_", {txt("ACCOUNT"), num(1)}), 0);
  EXPECT_EQ(record()->dimensions[0].chosen_count, 2) << "collapsed to Total and Margin";
  // Columns ORG x CUR; hard sizes on both axes (a width and a header height on one column, a height
  // and a label width on one row); then a hidden column and a hidden row.
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("CUR"), num(make_list({{"", "EUR"}, {"", "USD"}}))}), 0);
  const struct {
    const char* method;
    std::vector<int32_t> position;
    double size;
  } kSizes[] = {{"_RESIZE_COLUMN_", {2, 1}, 70},  {"_RESIZE_COLUMN_DIM_", {2, 1}, 18},
                {"_RESIZE_COLUMN_DIM_", {1}, 22}, {"_RESIZE_ROW_", {1}, 30},
                {"_RESIZE_ROW_DIM_", {1}, 90},    {"_RESIZE_COLUMN_", {1, 2}, 55}};
  for (const auto& s : kSizes)
    EXPECT_EQ(call(s.method, {num(number_list(s.position)), num(s.size)}), 0) << s.method;
  EXPECT_EQ(call("_HIDE_COLUMN_", {num(make_list({{"ORG", "SOUTH"}, {"CUR", "USD"}}))}), 0);
  EXPECT_EQ(call("_HIDE_ROW_", {num(make_list({{"ACCOUNT", "Margin"}}))}), 0);
  const std::string decorated = view(model_);
  EXPECT_NE(decorated.find("ROW 0 ACCOUNT=Total\n"), std::string::npos) << decorated;
  EXPECT_NE(decorated.find(
                "_GET_ROW_INFO_ 1: 0 30.000000PT  0.000000FIT 9888 entry 30.000000 90.000000 0.000000 3\n"),
            std::string::npos)
      << decorated;

  const int32_t definition = host_list_copy(model_, kListWithSublists, 0, nullptr);
  ASSERT_NE(definition, 0);
  HostObject* fresh = make_model();
  ASSERT_EQ(call("_RESTORE_ATTRIBUTES_", {num(definition)}, fresh), 0);
  EXPECT_EQ(view(fresh), decorated);
  EXPECT_EQ(record(fresh)->flags & kModelNoUpdate, 0u);
  EXPECT_EQ(record(fresh)->dimensions[0].computed_count, 1);
  EXPECT_EQ(record(fresh)->dimensions[0].chosen_count, 2) << "the collapse replayed";

  // Replayed onto itself, from its own items (sublists shared: the replay's own sends empty them),
  // the model stays as it was; its sizes are numbered from 1 again, so its definition still replays
  // them onto another model.
  const int32_t own = host_list_copy(model_, 0, 0, nullptr);
  ASSERT_EQ(call("_RESTORE_ATTRIBUTES_", {num(own)}), 0);
  EXPECT_EQ(record()->dimensions[0].member_count, 4);
  EXPECT_EQ(view(model_), decorated);
  HostObject* second = make_model();
  ASSERT_EQ(
      call("_RESTORE_ATTRIBUTES_", {num(host_list_copy(model_, kListWithSublists, 0, nullptr))}, second), 0);
  EXPECT_EQ(view(second), decorated);
}

// The permanent subset goes into the definition as PERM_SUBSET and comes back as the selection of
// the replayed attach, also after the dimension's fill character changed and a computed value
// joined it (neither is a name the stored database knows).
TEST_F(Replay, ThePermanentSubsetComesBackAsTheSelection) {
  const int32_t selection = make_list({});
  host_list_insert_sublist(host_list_record(selection), values({"Total", ".Sales"}), -1, "ACCOUNT", 7);
  ASSERT_EQ(attach("MLIB.SMALL", {num(selection)}), 0);
  ASSERT_EQ(call("_SET_COMPUTE_CLASS_", {txt(kComputeClass)}), 0);
  ASSERT_EQ(call("_SET_FILL_CHARACTER_", {txt("ACCOUNT"), txt("-")}), 0);
  ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {txt("ACCOUNT"), txt("Margin"), txt("Mg"), txt("M")}), 0);
  auto perm_subset = [&](HostObject* o) {
    return list_items(item_list("PERM_SUBSET", host_list_record(record(o)->dimensions[0].attribute_list_id)));
  };
  const std::vector<std::string> saved{"VALUE1=Total", "VALUE2=-Sales", "VALUE3=Margin"};
  ASSERT_EQ(perm_subset(model_), saved);
  // The attributes as the setter writes them (the attach writes a shorter text), as in the replay.
  ASSERT_EQ(call("_SET_MODEL_ATTRIBUTES_", {txt("NOSPREADSHEET")}), 0);
  const std::string decorated = view(model_);

  HostObject* fresh = make_model();
  MessageRecorder log;
  ASSERT_EQ(call("_RESTORE_ATTRIBUTES_", {num(host_list_copy(model_, kListWithSublists, 0, nullptr))}, fresh),
            0);
  EXPECT_EQ(log.messages().size(), 0u) << log.dump();
  ASSERT_NE(record(fresh)->fdb, nullptr);
  EXPECT_EQ(perm_subset(fresh), saved);
  EXPECT_EQ(view(fresh), decorated);
  // Only the selected accounts' cells were loaded: .Costs (ID C) has none.
  for (const auto& [id, loaded] : {std::pair{"T", true}, std::pair{"C", false}}) {
    Args value{num(make_list({{"ACCOUNT", id}, {"ORG", "NORTH"}, {"CUR", "EUR"}})), out_number()};
    ASSERT_EQ(call("_GET_VALUES_", value, fresh), 0);
    EXPECT_EQ(!host_is_special(value[1].number), loaded) << id;
  }
}

// A renamed member comes back renamed, with its cells, whether or not a dimension of the selection
// holds it, under the names it was renamed in (a long label, an ID), and whatever became of the entry:
// left as it was (which holds the old names), saved in place (the new names) or saved under a new
// name that the definition then names.
TEST_F(Replay, ARenamedMemberComesBackWithItsCells) {
  for (const char* save : {"not saved", "saved in place", "saved under a new name"}) {
    SCOPED_TRACE(save);
    small_fdb();
    const int32_t selection = make_list({});
    host_list_insert_sublist(host_list_record(selection), values({"Total", ".Sales"}), -1, "ACCOUNT", 7);
    ASSERT_EQ(attach("MLIB.SMALL", {num(selection)}), 0);
    ASSERT_EQ(call("_SET_DIM_VALUE_", {txt("ACCOUNT"), txt(".Sales"), txt(".Revenue")}), 0);
    ASSERT_EQ(call("_SET_DIM_VALUE_", {txt("ORG"), txt("NORTH"), txt("Nord")}), 0);
    // An ID renamed while the dimension showed IDs comes back under them.
    ASSERT_EQ(call("_SET_DIM_DISPLAY_STATUS_", {txt("ACCOUNT"), txt("ID")}), 0);
    ASSERT_EQ(call("_SET_DIM_VALUE_", {txt("ACCOUNT"), txt("S"), txt("REV")}), 0);
    ASSERT_EQ(call("_SET_DIM_DISPLAY_STATUS_", {txt("ACCOUNT"), txt("LONG")}), 0);
    ASSERT_EQ(call("_SET_DISPLAYED_DIM_VALUES_", {txt("ACCOUNT"), num(values({".Revenue"}))}), 0);
    const std::string_view how(save);
    if (how != "not saved") {
      ASSERT_EQ(call("_SAVE_", how == "saved in place" ? Args{} : Args{txt("MLIB.RENAMED"), txt("Y")}), 0);
    }
    const int32_t definition = host_list_copy(model_, kListWithSublists, 0, nullptr);
    if (how == "saved under a new name")
      host_list_set_named_char(host_list_record(definition), "MLIB.RENAMED", 12, "TABLE_NAME", 10);

    HostObject* fresh = make_model();
    MessageRecorder log;
    ASSERT_EQ(call("_RESTORE_ATTRIBUTES_", {num(definition)}, fresh), 0);
    EXPECT_EQ(log.messages().size(), 0u) << log.dump();
    ASSERT_NE(record(fresh)->fdb, nullptr);
    const DimensionRecord& account = record(fresh)->dimensions[0];
    ASSERT_EQ(account.chosen_count, 1);
    EXPECT_EQ(std::string(account.value_names.name_of(account.chosen[0]), 8), ".Revenue");
    EXPECT_EQ(std::string(account.ids.name_of(account.chosen[0]), 3), "REV");
    EXPECT_EQ(std::string(record(fresh)->dimensions[1].value_names.name_of(0), 4), "Nord");
    Args value{num(make_list({{"ACCOUNT", "REV"}, {"ORG", "Nord"}, {"CUR", "EUR"}})), out_number()};
    ASSERT_EQ(call("_GET_VALUES_", value, fresh), 0) << log.dump();
    EXPECT_EQ(value[1].number, 100) << "the renamed member's cell";
    ASSERT_EQ(attach(""), 0);
  }
}

// _RESET_TABLE_ keeps the names (the open FDB's names keep a rename), and so the definition keeps the
// renames: a selected member renamed before the reset still comes back with its cells.
TEST_F(Replay, ARenameRecordedBeforeAResetIsReplayed) {
  const int32_t selection = make_list({});
  host_list_insert_sublist(host_list_record(selection), values({".Sales"}), -1, "ACCOUNT", 7);
  ASSERT_EQ(attach("MLIB.SMALL", {num(selection)}), 0);
  ASSERT_EQ(call("_SET_DIM_VALUE_", {txt("ACCOUNT"), txt(".Sales"), txt(".Revenue")}), 0);
  ASSERT_EQ(call("_RESET_TABLE_"), 0);
  HostObject* fresh = make_model();
  MessageRecorder log;
  ASSERT_EQ(call("_RESTORE_ATTRIBUTES_", {num(host_list_copy(model_, kListWithSublists, 0, nullptr))}, fresh),
            0);
  EXPECT_EQ(log.messages().size(), 0u) << log.dump();
  const DimensionRecord& account = record(fresh)->dimensions[0];
  ASSERT_EQ(account.permanent_subset_count, 1) << "the selection holds the renamed member alone";
  EXPECT_EQ(std::string(account.value_names.name_of(account.permanent_subset[0]), 8), ".Revenue");
  Args value{num(make_list({{"ACCOUNT", "S"}, {"ORG", "NORTH"}, {"CUR", "EUR"}})), out_number()};
  ASSERT_EQ(call("_GET_VALUES_", value, fresh), 0) << log.dump();
  EXPECT_EQ(value[1].number, 100);
}

// A model saved after its fill character changed stores the labels with the new fill ("-Sales"): a
// definition replayed over that entry, saved in place or under a new name, selects the members by the
// labels the entry holds.
TEST_F(Replay, TheSelectionFollowsTheLabelsOfASavedEntry) {
  for (const bool in_place : {true, false}) {
    SCOPED_TRACE(in_place ? "saved in place" : "saved under a new name");
    small_fdb();
    HostObject* model = make_model();
    const int32_t selection = make_list({});
    host_list_insert_sublist(host_list_record(selection), values({"Total", ".Sales"}), -1, "ACCOUNT", 7);
    ASSERT_EQ(call("_SET_TABLE_", {txt("MLIB.SMALL"), num(selection)}, model), 0);
    ASSERT_EQ(call("_SET_FILL_CHARACTER_", {txt("ACCOUNT"), txt("-")}, model), 0);
    ASSERT_EQ(call("_SET_FORMAT_", {txt("COMMA10.1")}, model), 0);
    Args save = in_place ? Args{} : Args{txt("MLIB.SAVED")};
    ASSERT_EQ(call("_SAVE_", save, model), 0);
    const int32_t definition = host_list_copy(model, kListWithSublists, 0, nullptr);
    if (!in_place) host_list_set_named_char(host_list_record(definition), "MLIB.SAVED", 10, "TABLE_NAME", 10);

    HostObject* fresh = make_model();
    MessageRecorder log;
    ASSERT_EQ(call("_RESTORE_ATTRIBUTES_", {num(definition)}, fresh), 0);
    EXPECT_EQ(log.messages().size(), 0u) << log.dump();
    ASSERT_NE(record(fresh)->fdb, nullptr);
    const DimensionRecord& account = record(fresh)->dimensions[0];
    ASSERT_EQ(account.permanent_subset_count, 2);
    EXPECT_EQ(std::string(account.value_names.name_of(account.permanent_subset[1]), 6), "-Sales");
    EXPECT_EQ(account.fill_character, '-');
    Args format{out_text()};
    ASSERT_EQ(call("_GET_FORMAT_", format, fresh), 0);
    EXPECT_EQ(format[0].text, "COMMA10.1") << "the steps after the attach are replayed";
    Args value{num(make_list({{"ACCOUNT", "S"}, {"ORG", "NORTH"}, {"CUR", "EUR"}})), out_number()};
    ASSERT_EQ(call("_GET_VALUES_", value, fresh), 0);
    EXPECT_EQ(value[1].number, 100) << "the saved cells";
  }
}

// A saved member the entry no longer holds is left out of the replayed selection with a warning; the
// rest of the definition is replayed on the attached table. An entry that cannot be attached at all
// ends the replay with one message instead of a failure for every step after it.
TEST_F(Replay, ARefusedMemberOrEntryDoesNotDetachTheRest) {
  const int32_t selection = make_list({});
  host_list_insert_sublist(host_list_record(selection), values({"Total", ".Sales"}), -1, "ACCOUNT", 7);
  ASSERT_EQ(attach("MLIB.SMALL", {num(selection)}), 0);
  ASSERT_EQ(call("_SET_FORMAT_", {txt("COMMA10.1")}), 0);
  const int32_t definition = host_list_copy(model_, kListWithSublists, 0, nullptr);
  HostListRecord* account = host_list_record(
      host_list_record(item_list("DIMENSIONS", host_list_record(definition)))->first_item->sublist);
  HostListRecord* perm = host_list_record(item_list("PERM_SUBSET", account));
  host_list_insert_char(perm, ".Gone", 5, -1);

  HostObject* fresh = make_model();
  {
    MessageRecorder log;
    ASSERT_EQ(call("_RESTORE_ATTRIBUTES_", {num(definition)}, fresh), 0);
    ASSERT_EQ(log.messages().size(), 1u) << log.dump();
    EXPECT_TRUE(log.has(voq::msg583::kReplayMemberLeftOut)) << log.dump();
    ASSERT_NE(record(fresh)->fdb, nullptr);
    EXPECT_EQ(record(fresh)->dimensions[0].permanent_subset_count, 2);
    Args format{out_text()};
    ASSERT_EQ(call("_GET_FORMAT_", format, fresh), 0);
    EXPECT_EQ(format[0].text, "COMMA10.1");
  }
  host_list_set_named_char(host_list_record(definition), "MLIB.NOSUCH", 11, "TABLE_NAME", 10);
  MessageRecorder log;
  EXPECT_EQ(call("_RESTORE_ATTRIBUTES_", {num(definition)}, fresh), -1);
  EXPECT_EQ(record(fresh)->fdb, nullptr);
  EXPECT_TRUE(log.has(voq::msg583::kReplayNotAttached)) << log.dump();
  EXPECT_EQ(log.find(voq::msg146::kNoFdbAttached), nullptr) << log.dump();
  EXPECT_EQ(record(fresh)->flags & kModelNoUpdate, 0u);
}

// A displayed member or subset member that the entry no longer holds is left out of the replayed
// table with the warning 583/965, and the rest of the definition is replayed; outside a replay such a
// member is still refused. A displayed member saved twice comes back once.
TEST_F(Replay, AListedMemberTheEntryNoLongerHoldsIsLeftOutWithAWarning) {
  ASSERT_EQ(attach("MLIB.SMALL"), 0);
  ASSERT_EQ(
      call("_SET_DISPLAYED_DIM_VALUES_", {txt("ACCOUNT"), num(make_list({{"", ".Sales"}, {"", ".Costs"}}))}),
      0);
  ASSERT_EQ(call("_SET_FORMAT_", {txt("COMMA10.1")}), 0);
  for (const char* list : {"DISPLAYED_VALUES", "SUBSET"}) {
    SCOPED_TRACE(list);
    const int32_t definition = host_list_copy(model_, kListWithSublists, 0, nullptr);
    HostListRecord* account = host_list_record(
        host_list_record(item_list("DIMENSIONS", host_list_record(definition)))->first_item->sublist);
    int32_t members = item_list(list, account);
    if (members == 0) {
      HostListRecord* made = nullptr;
      members = host_list_create(&made, nullptr, 'L');
      host_list_insert_char(made, ".Sales", 6, -1);
      host_list_set_named_sublist(account, members, list, static_cast<int32_t>(std::strlen(list)));
    }
    host_list_insert_char(host_list_record(members), ".Gone", 5, 1);
    // A repeat (saved before repeats were refused) is replayed once, without a message.
    const bool displayed = std::string_view(list) == "DISPLAYED_VALUES";
    if (displayed) host_list_insert_char(host_list_record(members), ".Sales", 6, -1);

    HostObject* fresh = make_model();
    MessageRecorder log;
    ASSERT_EQ(call("_RESTORE_ATTRIBUTES_", {num(definition)}, fresh), 0);
    ASSERT_EQ(log.messages().size(), 1u) << log.dump();
    const HostMessage* warning = log.find(voq::msg583::kReplayMemberLeftOut);
    ASSERT_NE(warning, nullptr) << log.dump();
    EXPECT_EQ(host_severity_of(*warning), MessageSeverity::kWarning);
    EXPECT_EQ(voq::model::strip(warning->inserts[0]), ".Gone");
    const voq::model::DimensionRecord& d = record(fresh)->dimensions[0];
    ASSERT_GT(d.chosen_count, 0);
    EXPECT_EQ(d.chosen[0], 1) << ".Sales leads the list without .Gone";
    if (displayed) {
      EXPECT_EQ(std::vector<int32_t>(d.chosen, d.chosen + d.chosen_count), (std::vector<int32_t>{1, 2}));
    }
    Args format{out_text()};
    ASSERT_EQ(call("_GET_FORMAT_", format, fresh), 0);
    EXPECT_EQ(format[0].text, "COMMA10.1") << "the rest of the definition is replayed";
    host_list_delete_by_id(definition, kListWithSublists, nullptr);
  }
  MessageRecorder log;
  EXPECT_EQ(call("_SET_DISPLAYED_DIM_VALUES_", {txt("ACCOUNT"), num(make_list({{"", ".Gone"}}))}), -1);
  EXPECT_TRUE(log.has(voq::msg583::kValueOrIdNotFound)) << log.dump();
}

// A value's display attributes named by its long label follow a change of the fill character, so the
// replay, which sets the fill character before it replays them, finds them: the VALUE items of the
// DIM and LBLDM lists and the cells' addresses.
TEST_F(Replay, ValueAttributesFollowTheFillCharacter) {
  ASSERT_EQ(call("_SET_DIM_COLOR_", {txt("ACCOUNT"), txt(".Sales"), txt("RED")}), 0);
  ASSERT_EQ(call("_SET_LBLDM_BACKGROUND_COLOR_", {txt("ACCOUNT"), txt(".Costs"), txt("BLUE")}), 0);
  const int32_t cell = make_list({{"ACCOUNT", ".Sales"}, {"ORG", "NORTH"}, {"CUR", "EUR"}});
  ASSERT_EQ(call("_SET_CELL_COLOR_", {num(cell), txt("GREEN")}), 0);
  for (const char* fill : {"-", "*"}) ASSERT_EQ(call("_SET_FILL_CHARACTER_", {txt("ACCOUNT"), txt(fill)}), 0);
  HostListRecord* account = host_list_record(record()->dimensions[0].attribute_list_id);
  EXPECT_EQ(item_text("VALUE", host_list_record(item_list("DIM2", account))), "*Sales");
  EXPECT_EQ(item_text("VALUE", host_list_record(item_list("LBLDM3", account))), "*Costs");
  ASSERT_EQ(call("_SET_MODEL_ATTRIBUTES_", {txt("NOSPREADSHEET")}), 0);
  const std::string decorated = view(model_);

  HostObject* fresh = make_model();
  MessageRecorder log;
  ASSERT_EQ(call("_RESTORE_ATTRIBUTES_", {num(host_list_copy(model_, kListWithSublists, 0, nullptr))}, fresh),
            0);
  EXPECT_EQ(log.messages().size(), 0u) << log.dump();
  Args dim_color{txt("ACCOUNT"), txt("*Sales"), out_text()};
  ASSERT_EQ(call("_GET_DIM_FOREGROUND_COLOR_", dim_color, fresh), 0);
  EXPECT_EQ(dim_color[2].text, "RED");
  Args label_color{txt("ACCOUNT"), txt("*Costs"), out_text()};
  ASSERT_EQ(call("_GET_LBLDM_BACKGROUND_COLOR_", label_color, fresh), 0);
  EXPECT_EQ(label_color[2].text, "BLUE");
  Args cell_color{num(make_list({{"ACCOUNT", "*Sales"}, {"ORG", "NORTH"}, {"CUR", "EUR"}})), out_text()};
  ASSERT_EQ(call("_GET_CELL_COLOR_", cell_color, fresh), 0);
  EXPECT_EQ(cell_color[1].text, "GREEN");
  EXPECT_EQ(view(fresh), decorated);
}

TEST_F(Replay, TheListDecidesWhatIsSentAndWhereTheReplayStops) {
  // Without DIMENSIONS: the table is not set and CELLS is ignored, with a warning that says so when
  // the definition names a table.
  HostObject* fresh = make_model();
  const int32_t definition = make_list({{"TABLE_NAME", "MLIB.SMALL"}, {"FORMAT", "8.2"}});
  {
    MessageRecorder log;
    ASSERT_EQ(call("_RESTORE_ATTRIBUTES_", {num(definition)}, fresh), 0);
    EXPECT_TRUE(log.has(voq::msg583::kReplayWithoutDimensions)) << log.dump();
  }
  EXPECT_EQ(record(fresh)->fdb, nullptr);
  {
    MessageRecorder log;
    ASSERT_EQ(call("_RESTORE_ATTRIBUTES_", {num(make_list({{"FORMAT", "8.2"}}))}, fresh), 0);
    EXPECT_FALSE(log.has(voq::msg583::kReplayWithoutDimensions)) << "the model's own settings alone";
  }

  // A CELLS entry without ADDRESS: 583/55 and a failed call, nothing after it, NOUPDATE clear.
  const int32_t dims = make_list({});
  const int32_t org = make_list({{"DISPLAY_STATUS", "NOFILL"}});
  host_list_insert_sublist(host_list_record(dims), org, -1, "ORG", 3);
  const int32_t cells = make_list({});
  host_list_insert_sublist(host_list_record(cells), make_list({{"COLOR", "RED"}}), -1, "CELL1", 5);
  const int32_t full = make_list({{"TABLE_NAME", "MLIB.SMALL"}, {"COLUMN_DIM", "_NONE_"}});
  host_list_insert_sublist(host_list_record(full), dims, -1, "DIMENSIONS", 10);
  host_list_insert_sublist(host_list_record(full), cells, -1, "CELLS", 5);
  MessageRecorder log;
  ASSERT_EQ(call("_RESTORE_ATTRIBUTES_", {num(full)}, fresh), -1);
  EXPECT_TRUE(log.has(voq::msg583::kCellEntryWithoutAddress)) << log.dump();
  ASSERT_NE(record(fresh)->fdb, nullptr);
  EXPECT_NE(record(fresh)->dimensions[1].flags & kDimNoFill, 0u) << "dimension entries come first";
  EXPECT_NE(item_text("COLUMN_DIM", fresh), "_NONE_") << "COLUMN_DIM follows the cells: not sent";
  EXPECT_EQ(record(fresh)->flags & kModelNoUpdate, 0u);
}

// The cells of a deleted computed value leave the CELLS list with it: the model's own definition
// then replays whole, where an item left behind named a deleted list (583/55, the replay stopped).
TEST_F(Replay, ACellOfADeletedComputedValueLeavesTheDefinition) {
  ASSERT_EQ(call("_SET_COMPUTE_CLASS_", {txt(kComputeClass)}), 0);
  ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {txt("ACCOUNT"), txt("Margin"), txt("Mg"), txt("M")}), 0);
  ASSERT_EQ(call("_SET_CELL_COLOR_", {num(make_list({{"ACCOUNT", "Margin"}})), txt("RED")}), 0);
  ASSERT_EQ(call("_SET_CELL_COLOR_", {num(make_list({{"ORG", "NORTH"}})), txt("BLUE")}), 0);
  ASSERT_EQ(call("_DELETE_COMPUTED_VALUE_", {txt("ACCOUNT"), txt("Margin")}), 0);
  const std::vector<std::string> cells = list_items(item_list("CELLS"));
  ASSERT_EQ(cells.size(), 1u);
  HostObject* fresh = make_model();
  MessageRecorder log;
  EXPECT_EQ(call("_RESTORE_ATTRIBUTES_", {num(model_->number)}, fresh), 0) << log.dump();
  EXPECT_FALSE(log.has(voq::msg583::kCellEntryWithoutAddress)) << log.dump();
  Args color{num(make_list({{"ORG", "NORTH"}})), out_text()};
  ASSERT_EQ(call("_GET_CELL_COLOR_", color, fresh), 0);
  EXPECT_EQ(color[1].text, "BLUE");
}

TEST_F(Replay, ResetTableBuildsTheDefaultTableAgain) {
  HostObject* detached = make_model();
  EXPECT_EQ(call("_RESET_TABLE_", {}, detached), 0);

  const std::string defaults = view(model_);
  ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {txt("ACCOUNT"), txt("Margin"), txt("Mg"), txt("M")}), 0);
  ASSERT_EQ(call("_SET_FILL_CHARACTER_", {txt("ACCOUNT"), txt("-")}), 0);
  ASSERT_EQ(call("_SET_FORMAT_", {txt("COMMA10.1")}), 0);
  ASSERT_EQ(call("_SET_MULTIPLIER_", {num(3)}), 0);
  ASSERT_EQ(call("_SET_LEVEL_BACKGROUND_COLOR_", {txt("ACCOUNT"), num(1), txt("YELLOW")}), 0);
  ASSERT_NE(view(model_), defaults);

  ASSERT_EQ(call("_RESET_TABLE_"), 0);
  const DimensionRecord& account = record()->dimensions[0];
  EXPECT_EQ(account.member_count, 3);
  EXPECT_EQ(account.computed_count, 0);
  EXPECT_EQ(account.fill_character, '.');
  EXPECT_EQ(std::string(account.value_names.name_of(1), 6), ".Sales");
  // The reset leaves FORMAT a blank where the attach made no item.
  std::string reset = view(model_);
  const std::size_t format = reset.find("\nFORMAT=''\n");
  ASSERT_NE(format, std::string::npos) << reset;
  reset.erase(format + 1, 10);
  EXPECT_EQ(reset, defaults);
}

}  // namespace
}  // namespace model_test
