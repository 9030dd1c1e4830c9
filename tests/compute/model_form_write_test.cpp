// The compute class writing a form's computed cells into the audit data set of a real Consolidation
// Model: which cells are written, with what value, user, form and time, and which are skipped.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "model_compute_fixture.h"
#include "voqhost/message_severity.h"

namespace {

using namespace model_compute_test;

// The audit data set's observations by "ACCOUNT/TIME/ORG": VALUE, TIMESTMP, USERID, FORM, MODIFIED.
struct AuditRow {
  double value, timestamp;
  std::string user, form;
  double modified;
};
std::map<std::string, AuditRow> audit_rows(const std::string& name) {
  std::map<std::string, AuditRow> rows;
  DataSet* ds = host_dataset_open(name, kDataSetInput);
  if (ds == nullptr) return rows;
  auto number = [&](const char* variable) {
    char padded[9] = "        ";
    std::memcpy(padded, variable, std::strlen(variable));
    int16_t n = 0;
    yvfind(ds, padded, &n);
    return n;
  };
  auto text = [&](const char* variable) {
    char buffer[64] = {};
    yvget1c(ds, number(variable), 60, buffer);
    return host_trim(buffer, static_cast<int>(std::strlen(buffer)));
  };
  auto value = [&](const char* variable) {
    double v = 0;
    yvget1f(ds, number(variable), &v);
    return v;
  };
  while (host_dataset_next(ds) == 0)
    rows[text("ACCOUNT") + "/" + text("TIME") + "/" + text("ORG")] =
        AuditRow{value("VALUE"), value("TIMESTMP"), text("USERID"), text("FORM"), value("MODIFIED")};
  yoclose(ds, 0);
  return rows;
}

// The audit data set of the form tests: revenue and cost for January, revenue for February, and a
// gross margin for February written in the future (after any write starts). ORG holds org_length
// characters.
void write_audit_data_set(int org_length = 16, int user_length = 8, int form_length = 40) {
  const double future = 4e12;
  consobj_test::write_data_set("MLIB.AUDIT",
                               {{"ACCOUNT", false, 16},
                                {"TIME", false, 16},
                                {"ORG", false, org_length},
                                {"USERID", false, user_length},
                                {"FORM", false, form_length},
                                {"VALUE", true},
                                {"TIMESTMP", true},
                                {"MODIFIED", true}},
                               {{"REV", "JAN", "NORTH", "", "", 300.0, 5.0, 0.0},
                                {"COGS", "JAN", "NORTH", "", "", 120.0, 5.0, 0.0},
                                {"REV", "FEB", "NORTH", "", "", 7.0, 5.0, 0.0},
                                {"GM", "FEB", "NORTH", "old", "old form", 999.0, future, 0.0}});
  DataSet* ds = host_dataset_open("MLIB.AUDIT", kDataSetUpdate);
  ASSERT_NE(ds, nullptr);
  ASSERT_EQ(host_dataset_define_index(ds, "CELL", {"ACCOUNT", "TIME", "ORG"}), 0);
  ASSERT_EQ(yoclose(ds, 0), 0);
}

// The form: ACCOUNT (REV, COGS, GM) by TIME (JAN, FEB) writes GM for January and February; the grid's
// rows REV (1) and GM (-2) by the columns JAN and FEB (1) compute the GM cells only, for the ORG of
// the grid's context. The form list's id.
int32_t form_list(const std::string& org = "NORTH") {
  auto sub = [&](HostListRecord* parent, const char* name) {
    HostListRecord* child = nullptr;
    const int32_t id = host_list_create(&child, nullptr, 'L');
    host_list_insert_sublist(parent, id, -1, name, static_cast<int32_t>(std::strlen(name)));
    return child;
  };
  auto members = [&](HostListRecord* list, std::vector<std::pair<std::string, double>> items) {
    for (const auto& [name, n] : items)
      host_list_insert_number(list, n, -1, name.data(), static_cast<int32_t>(name.size()));
  };
  HostListRecord* form = nullptr;
  const int32_t form_id = host_list_create(&form, nullptr, 'L');
  HostListRecord* writables = sub(form, "WRITABLES");
  members(sub(sub(writables, "TIME"), "TIME"), {{"JAN", 0}, {"FEB", 0}});
  members(sub(sub(writables, "ANALYSIS"), "ACCOUNT"), {{"REV", 0}, {"COGS", 0}, {"GM", 0}});
  members(sub(writables, "CROSSINGS"), {{"", 1 * 3 + 3}, {"", 2 * 3 + 3}});
  HostListRecord* info = sub(form, "FORMINFO");
  host_list_insert_char(info, "mallory", 7, -1, "USERID", 6);
  host_list_insert_char(info, "Budget", 6, -1, "FORMNAME", 8);
  HostListRecord* grid = sub(sub(form, "GRIDS"), "GRID1");
  HostListRecord* context = sub(grid, "CONTEXT");
  for (const char* dimension : {"ACCOUNT", "TIME"})
    host_list_insert_char(context, "", 0, -1, dimension, static_cast<int32_t>(std::strlen(dimension)));
  host_list_insert_char(context, org.data(), static_cast<int32_t>(org.size()), -1, "ORG", 3);
  sub(grid, "COMBOS");
  members(sub(sub(grid, "VDIM"), "ACCOUNT"), {{"REV", 1}, {"GM", -2}});
  members(sub(sub(grid, "HDIM"), "TIME"), {{"JAN", 1}, {"FEB", 1}});
  return form_id;
}

TEST_F(ModelComputeTest, FormWriteComputesTheFormsCellsIntoTheAuditDataSet) {
  computed_account("Gross margin", "GM", "[ACCOUNT='Revenue'] - [ACCOUNT='Cost of sales']");
  write_audit_data_set();
  const int32_t form_id = form_list();

  Args write{num(model_->number), num(form_id), txt("MLIB"), txt("AUDIT"), txt("")};
  ASSERT_EQ(call(compiler_, "_WRITE_FORM_", write), 0);
  EXPECT_EQ(write[4].text, "");
  const auto rows = audit_rows("MLIB.AUDIT");
  const std::string user = host_user_name().substr(0, 8);
  // GM for January: computed from the audit data set's own revenue and cost, signed by the host's
  // user (not the name the form gave) and the form.
  ASSERT_TRUE(rows.count("GM/JAN/NORTH"));
  const AuditRow& gm = rows.at("GM/JAN/NORTH");
  EXPECT_EQ(gm.value, 300 - 120);
  EXPECT_EQ(gm.user, user);
  EXPECT_EQ(gm.form, "Budget");
  EXPECT_EQ(gm.modified, 1);
  // GM for February was written after the start of this write: re-signed, not recomputed.
  const AuditRow& feb = rows.at("GM/FEB/NORTH");
  EXPECT_EQ(feb.value, 999);
  EXPECT_EQ(feb.user, user);
  EXPECT_EQ(feb.modified, 1);
  // Observations outside the crossings carry the stamp; the form's own keep theirs.
  EXPECT_GT(rows.at("REV/FEB/NORTH").timestamp, 5);
  EXPECT_EQ(rows.at("REV/JAN/NORTH").value, 300);

  // A data set that cannot be opened is reported and nothing is written.
  Args missing{num(model_->number), num(form_id), txt("MLIB"), txt("NOSUCH"), txt("")};
  ASSERT_EQ(call(compiler_, "_WRITE_FORM_", missing), 0);
  EXPECT_EQ(missing[4].text, ypmstr(voq::msg583::kAuditUnopenable, "MLIB", "NOSUCH"));
  host_list_delete_by_id(form_id, 1, nullptr);
}

// A form write that writes nothing, or stops, answers the reason in argument 5 with the result 0 as
// before, and logs it as one numbered error, so that the request fails, leaving the audit data set as
// it was (no stamp, no cell); a write that goes through logs no error.
TEST_F(ModelComputeTest, FormWriteThatStopsLogsItsReason) {
  auto errors = [](const MessageRecorder& log) {
    std::vector<std::pair<int, int>> found;
    for (const HostMessage& m : log.messages())
      if (host_severity_of(m) == MessageSeverity::kError) found.emplace_back(m.catalog, m.number);
    return found;
  };
  const std::string long_org = "NORTH_REGION_0001X";
  struct Case {
    const char* what;
    const char* formula;
    std::string org, member;
    std::string answer;  // argument 5
    voq::MessageId logged;
  };
  const std::string macro = ypmstr(voq::msg583::kMacroNotResolved);
  for (const Case& c : {
           Case{"written", "[ACCOUNT='Revenue'] - [ACCOUNT='Cost of sales']", "NORTH", "AUDIT", "", {}},
           Case{"no data set", "[ACCOUNT='Revenue']", "NORTH", "NOSUCH",
                ypmstr(voq::msg583::kAuditUnopenable, "MLIB", "NOSUCH"), voq::msg583::kAuditUnopenable},
           Case{"key too long", "[ACCOUNT='Revenue']", long_org, "AUDIT",
                ypmstr(voq::msg583::kNameTooLong, static_cast<int>(long_org.size()), 16),
                voq::msg583::kNameTooLong},
           Case{"formula fails", "%NOMACRO + 1", "NORTH", "AUDIT", macro, voq::msg583::kFormWriteStopped},
       }) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    computed_account("Gross margin", "GM", c.formula);
    write_audit_data_set();
    const int32_t form_id = form_list(c.org);
    const auto before = audit_rows("MLIB.AUDIT");
    MessageRecorder log;
    Args write{num(model_->number), num(form_id), txt("MLIB"), txt(c.member), txt("")};
    EXPECT_EQ(call(compiler_, "_WRITE_FORM_", write), 0);
    host_list_delete_by_id(form_id, 1, nullptr);
    EXPECT_EQ(write[4].text, c.answer);
    if (c.logged.number == 0) {
      EXPECT_TRUE(errors(log).empty()) << log.dump();
      continue;
    }
    const auto after = audit_rows("MLIB.AUDIT");
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [key, row] : before) {
      EXPECT_EQ(after.at(key).value, row.value) << key;
      EXPECT_EQ(after.at(key).timestamp, row.timestamp) << key << ": nothing stamped";
      EXPECT_EQ(after.at(key).modified, row.modified) << key;
    }
    // The reason, once, last (the host may have said why a data set did not open before it).
    const auto found = errors(log);
    if (found.empty()) {
      ADD_FAILURE() << "no error logged";
      continue;
    }
    EXPECT_EQ(found.back(), std::make_pair(c.logged.catalog, c.logged.number)) << log.dump();
    EXPECT_EQ(std::count(found.begin(), found.end(), found.back()), 1) << log.dump();
    if (c.logged.number == voq::msg583::kFormWriteStopped.number) {
      const HostMessage* m = log.find(c.logged);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->inserts, (std::vector<std::string>{"ACCOUNT=GM TIME=JAN ORG=NORTH", macro}));
    }
  }
}

// A user or form name longer than its audit variable would be written cut, as another's: the write
// is refused before anything is stamped or written, naming the name and the room.
TEST_F(ModelComputeTest, FormWriteRefusesANameItsAuditVariableCannotHold) {
  computed_account("Gross margin", "GM", "[ACCOUNT='Revenue'] - [ACCOUNT='Cost of sales']");
  const std::string user = host_user_name();
  ASSERT_FALSE(user.empty());
  const int user_room = static_cast<int>(std::min<std::size_t>(user.size(), 8)) - 1;
  struct Case {
    int user_length, form_length;
    const char *what, *variable;
    std::string text;
    int room;
  };
  for (const Case& c : {Case{user_room, 40, "user name", "USERID", user, user_room},
                        Case{8, 5, "form name", "FORM", "Budget", 5}}) {
    SCOPED_TRACE(c.what);
    write_audit_data_set(16, c.user_length, c.form_length);
    const auto before = audit_rows("MLIB.AUDIT");
    const int32_t form_id = form_list();
    MessageRecorder log;
    Args write{num(model_->number), num(form_id), txt("MLIB"), txt("AUDIT"), txt("")};
    EXPECT_EQ(call(compiler_, "_WRITE_FORM_", write), 0);
    host_list_delete_by_id(form_id, 1, nullptr);
    const std::string answer = ypmstr(voq::msg583::kAuditTextTooLong, c.what, c.text,
                                      static_cast<int>(c.text.size()), c.variable, "MLIB.AUDIT", c.room);
    EXPECT_EQ(write[4].text, answer);
    EXPECT_TRUE(log.has(voq::msg583::kAuditTextTooLong)) << log.dump();
    const auto after = audit_rows("MLIB.AUDIT");
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [key, row] : before) {
      EXPECT_EQ(after.at(key).value, row.value) << key;
      EXPECT_EQ(after.at(key).timestamp, row.timestamp) << key << ": nothing stamped";
    }
  }
}

TEST_F(ModelComputeTest, FormWriteSkipsCellsItCannotKeyOrRead) {
  computed_account("Gross margin", "GM", "[ACCOUNT='Revenue'] - [ACCOUNT='Cost of sales']");
  auto write = [&](int32_t form_id) {
    Args a{num(model_->number), num(form_id), txt("MLIB"), txt("AUDIT"), txt("")};
    EXPECT_EQ(call(compiler_, "_WRITE_FORM_", a), 0);
    host_list_delete_by_id(form_id, 1, nullptr);
    return a[4].text;
  };
  // A member ID longer than its 16-character key field is refused: nothing is written under the
  // first 16 characters, which another member's key could share.
  write_audit_data_set();
  const std::string long_org = "NORTH_REGION_0001X";
  EXPECT_EQ(write(form_list(long_org)),
            ypmstr(voq::msg583::kNameTooLong, static_cast<int>(long_org.size()), 16));
  auto rows = audit_rows("MLIB.AUDIT");
  EXPECT_EQ(rows.size(), 4u);
  for (const auto& [key, row] : rows) EXPECT_EQ(key.find("NORTH_REGION"), std::string::npos) << key;
  // An ID that fits the field but not a shorter key variable of the data set is refused the same way
  // (written, it would be cut to another member's key).
  write_audit_data_set(8);
  EXPECT_EQ(write(form_list("NORTHERN1")), ypmstr(voq::msg583::kNameTooLong, 9, 8));
  rows = audit_rows("MLIB.AUDIT");
  EXPECT_EQ(rows.size(), 4u);
  for (const auto& [key, row] : rows) EXPECT_EQ(key.find("NORTHERN"), std::string::npos) << key;

  // A keyed read that fails skips its cell: the cell is neither computed into nor given the values
  // of the observation read before. The keyed reads of the write, in order: GM/JAN, REV/JAN and
  // COGS/JAN (its formula), GM/JAN again before writing it, GM/FEB.
  struct Case {
    long failing_read;
    bool january_written;
    bool february_signed;
  };
  for (const Case& c :
       {Case{1, false, true}, Case{2, false, true}, Case{4, false, true}, Case{5, true, false}}) {
    write_audit_data_set();
    const int32_t form_id = form_list();
    host_dataset_fail_keyed_read_after(c.failing_read);
    EXPECT_EQ(write(form_id), "") << c.failing_read;
    host_dataset_fail_keyed_read_after(0);
    rows = audit_rows("MLIB.AUDIT");
    EXPECT_EQ(rows.size(), c.january_written ? 5u : 4u) << c.failing_read;
    if (c.january_written) {
      EXPECT_EQ(rows.at("GM/JAN/NORTH").value, 300 - 120);
    }
    const AuditRow& feb = rows.at("GM/FEB/NORTH");
    EXPECT_EQ(feb.value, 999) << c.failing_read;
    EXPECT_EQ(feb.form, c.february_signed ? "Budget" : "old form") << c.failing_read;
    EXPECT_EQ(rows.at("REV/JAN/NORTH").value, 300) << c.failing_read;
  }
}

}  // namespace
