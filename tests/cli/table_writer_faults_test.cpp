// The writers of tables, forms, conversions and programs under a fault at a random point, on random
// ledgers: the model's _WRITE_, the compute class's _WRITE_FORM_ (its audit data set), the ZELL model's
// _SUMMARY_ZELL_ (its private database) and _WRITE_, _CONVERT_FDB_ and program-store. As
// in writer_faults_test.cpp, each case runs one writer in a child process of its own under one fault,
// after a random choice of what comes before it; either the writer fails and every file of the library
// is as it was, byte for byte, with nothing staged beside it, or it succeeds, leaves every other file
// as it was, and what it wrote reads back as the test's own sums of the ledger (or values of the
// program). A ZELL database is private to its model and goes with it: its library is compared inside
// the child, around the writer, and read back there through a table written from it.
//
// VOQ_FAULT_CASES cases (200 by default) from the seed VOQ_FAULT_SEED.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/library_files.h"
#include "cli/writer_faults.h"
#include "support/previous_fdb.h"

namespace {

namespace fs = std::filesystem;

using clitest::differences;
using clitest::Fault;
using clitest::FaultCases;
using clitest::FaultTestFolder;
using clitest::files_of;
using clitest::first_difference;
using clitest::run_in_child;
using clitest::run_lines;
using clitest::slurp;

const std::array<std::string, 3> kClasses = {"ACCOUNT", "ORG", "PERIOD"};
using Key = std::array<std::string, 3>;
using Sums = std::map<Key, long long>;  // the ledger's amounts summed per cell

using Pick = std::function<long(long)>;

// The rows of a printed data set (or CSV file) as "C1,C2,...,=VALUE" over the named columns, sorted.
std::vector<std::string> keyed_rows(const std::string& printed, const std::vector<std::string>& columns,
                                    bool keys_only) {
  auto split = [](const std::string& line) {
    std::vector<std::string> f;
    std::stringstream s(line);
    for (std::string x; std::getline(s, x, ',');) f.push_back(x);
    if (!line.empty() && line.back() == ',') f.emplace_back();
    return f;
  };
  std::istringstream in(printed);
  std::string header;
  while (std::getline(in, header) && header.find("VALUE") == std::string::npos) {
  }
  const std::vector<std::string> names = split(header);
  std::vector<std::size_t> at;
  for (const std::string& c : columns)
    at.push_back(static_cast<std::size_t>(std::find(names.begin(), names.end(), c) - names.begin()));
  const auto value = static_cast<std::size_t>(std::find(names.begin(), names.end(), "VALUE") - names.begin());
  std::vector<std::string> rows;
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> f = split(line);
    if (f.size() != names.size()) break;
    std::string row;
    for (std::size_t i : at) row += (i < f.size() ? f[i] : "?") + ",";
    rows.push_back(row + "=" + (keys_only ? "" : f[value]));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// "NAME = VALUE" lines as "NAME,=VALUE", sorted.
std::vector<std::string> named_values(const std::string& printed, const std::vector<std::string>&, bool) {
  std::vector<std::string> rows;
  std::istringstream in(printed);
  for (std::string line; std::getline(in, line);)
    if (const auto eq = line.find(" = "); eq != std::string::npos)
      rows.push_back(line.substr(0, eq) + ",=" + line.substr(eq + 3));
  std::sort(rows.begin(), rows.end());
  return rows;
}

// One case of a writer, as its driver draws it.
struct Case {
  std::vector<std::string> setup;                    // in the library before, without a fault
  std::vector<std::string> before, job, late;        // in the child: `before` without the fault
  std::vector<std::string> after;                    // in the child once the job succeeded: the read back
  std::vector<std::string> outputs;                  // the library's files the writer may replace
  bool damages_flat = false;                         // it reads FZ.FLAT, which a damaged case damages
  bool in_child = false;                             // its library is compared in the child
  std::vector<std::string> back;                     // commands that print what it wrote, in the parent
  std::string back_file;                             // or the file `after` wrote it to
  std::string program;                               // the program it stores, as PROGRAM_FILE
  std::string audit_csv;                             // the audit data set it writes into, as AUDIT_CSV
  std::function<void(const fs::path& lib)> prepare;  // writes further inputs into the library
  std::vector<std::string> columns;                  // the key columns of what they print
  decltype(&keyed_rows) parse = keyed_rows;          // how to read it
  std::function<std::vector<std::string>(const Sums&)> expect;  // the rows, from the ledger's sums
};

std::string quoted_list(const std::string& name, const std::vector<std::string>& items) {
  std::string line = "list " + name + "\nadd " + name;
  for (const std::string& i : items) line += " '" + i + "'";
  return line;
}

// The members of each class the ledger holds.
std::array<std::vector<std::string>, 3> members_of(const Sums& sums) {
  std::array<std::set<std::string>, 3> seen;
  for (const auto& [key, v] : sums)
    for (std::size_t d = 0; d < 3; ++d) seen[d].insert(key[d]);
  std::array<std::vector<std::string>, 3> members;
  for (std::size_t d = 0; d < 3; ++d) members[d].assign(seen[d].begin(), seen[d].end());
  return members;
}

// The model's _WRITE_ of a random table of FZ.FLAT: each class on an axis (ALWAYS) with a random
// subset of its members, a random column dimension and multiplier. Late: a computed account whose
// formula fails as the table is written.
Case model_write(const Pick& pick, const Sums& sums) {
  Case c;
  const auto members = members_of(sums);
  std::array<std::set<std::string>, 3> shown;
  std::vector<std::string> table = {"new M VOQ.CLASS.CONSMODEL", "send M _SET_TABLE_ 'FZ.FLAT'"};
  std::vector<std::string> late = table;
  late.insert(late.end(), {"send M _SET_COMPUTE_CLASS_ 'VOQ.CLASS.COMPUTE'", "new F VOQ.CLASS.COMPUTE",
                           "send M _ADD_COMPUTED_VALUE_ 'ACCOUNT' 'Bad' 'Bad' 'BAD'", "list TEXT",
                           "add TEXT '%NOSUCHN + 1'", "send F _COMPILE_FORMULA_ @TEXT >$BAD '' 1 @M",
                           "list BADF", "add BADF $BAD", "list BADU", "item BADU FORMULA @BADF",
                           "send M _SET_DIM_LIST_ 'ACCOUNT' 'Bad' @BADU"});
  for (std::size_t d = 0; d < 3; ++d) {
    std::vector<std::string> values;
    for (const std::string& m : members[d])
      if (pick(3) != 0 || (values.empty() && &m == &members[d].back())) values.push_back(m);
    shown[d].insert(values.begin(), values.end());
    const std::string list = "V" + std::to_string(d);
    for (std::vector<std::string>* lines : {&table, &late}) {
      if (lines == &late && d == 0) values.push_back("Bad");
      std::istringstream l(quoted_list(list, values));
      for (std::string line; std::getline(l, line);) lines->push_back(line);
      lines->push_back("send M _SET_DISPLAYED_DIM_VALUES_ '" + kClasses[d] + "' @" + list);
      lines->push_back("send M _SET_DIM_DISPLAY_STATUS_ '" + kClasses[d] + "' 'ALWAYS'");
    }
  }
  const long column = pick(4);
  if (column < 3)
    table.push_back("send M _SET_COLUMN_DIM_ '" + kClasses[static_cast<std::size_t>(column)] + "'");
  if (pick(2) == 0) table.push_back("send M _SET_MULTIPLIER_ 0.001");
  table.push_back("send M _WRITE_ 'FZ.DOUT' 'Y'");
  late.push_back("send M _WRITE_ 'FZ.DOUT' 'Y'");
  c.job = table;
  c.late = late;
  const long before = pick(3);
  if (before == 1) c.setup = {"import OTHER_CSV FZ.DOUT"};
  if (before == 2)
    c.setup = {"new M VOQ.CLASS.CONSMODEL", "send M _SET_TABLE_ 'FZ.FLAT'", "send M _WRITE_ 'FZ.DOUT'"};
  c.outputs = {"dout.sqlite"};
  c.damages_flat = true;
  c.back = {"print FZ.DOUT"};
  c.columns = {kClasses.begin(), kClasses.end()};
  c.expect = [shown](const Sums& s) {
    std::vector<std::string> rows;
    for (const auto& [key, v] : s)
      if (shown[0].count(key[0]) && shown[1].count(key[1]) && shown[2].count(key[2]))
        rows.push_back(key[0] + "," + key[1] + "," + key[2] + ",=" + std::to_string(v));
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  return c;
}

// A ZELL table of two classes over the ledger, with its totals: the sum of each crossing, blank where
// no row falls.
std::vector<std::string> zell_table(const Sums& sums, std::size_t row, std::size_t column) {
  std::map<std::pair<std::string, std::string>, long long> cells;
  for (const auto& [key, v] : sums)
    for (const std::string& r : {key[row], std::string("Total")})
      for (const std::string& c : {key[column], std::string("Total")}) cells[{r, c}] += v;
  const auto members = members_of(sums);
  std::vector<std::string> rows;
  auto with_total = [](std::vector<std::string> m) {
    m.push_back("Total");
    return m;
  };
  for (const std::string& r : with_total(members[row]))
    for (const std::string& c : with_total(members[column])) {
      const auto it = cells.find({r, c});
      rows.push_back(r + "," + c + ",=" + (it == cells.end() ? "" : std::to_string(it->second)));
    }
  std::sort(rows.begin(), rows.end());
  return rows;
}

const std::vector<std::string> kZellModel = {"new Z ZUZIDUD.QUP.ZELL_M",
                                             "list CL",
                                             "item CL ACCOUNT ''",
                                             "item CL ORG ''",
                                             "item CL PERIOD ''",
                                             "list H",
                                             "list ST",
                                             "add ST 'SUM'",
                                             "list AN",
                                             "item AN AMOUNT @ST"};

// The ZELL model's two writers on a random table of two classes: `summary` the private database
// _SUMMARY_ZELL_ writes (read back in the child through a table written from it), otherwise the table
// _WRITE_ writes from a database summarised before.
Case zell(const Pick& pick, const Sums&, bool summary) {
  Case c;
  const std::size_t row = static_cast<std::size_t>(pick(3)),
                    column = (row + 1 + static_cast<std::size_t>(pick(2))) % 3;
  const std::vector<std::string> make_table = {
      "list TC", "add TC '" + kClasses[row] + "' '" + kClasses[column] + "'", "send Z _MAKE_TABLE_ @TC"};
  const std::string summarise = "send Z _SUMMARY_ZELL_ 'FZ.LEDGER' 'FZ.SZ' @CL @H @AN";
  c.before = kZellModel;
  // Before it, the model may have summarised part of the ledger into the same private database.
  const bool again = pick(2) == 0;
  if (again) c.before.push_back("send Z _SUMMARY_ZELL_ 'FZ.LEDGER(where=(AMOUNT < 700))' 'FZ.SZ' @CL @H @AN");
  if (summary) {
    c.job = {summarise};
    c.late = {"list BADAN", "item BADAN NOSUCH @ST",
              "send Z _SUMMARY_ZELL_ 'FZ.LEDGER' 'FZ.SZ' @CL @H @BADAN"};
    c.after = make_table;
    c.after.insert(c.after.end(), {"send Z _WRITE_ 'WORK.BACK' 'Y'", "export WORK.BACK BACK_CSV"});
    c.outputs = {"sz.zell", "sz.zell.sum", ".sz.zell.private"};
    c.back_file = "BACK_CSV";
  } else {
    c.before.push_back(summarise);
    c.before.insert(c.before.end(), make_table.begin(), make_table.end());
    c.job = {"send Z _WRITE_ 'FZ.DOUT' 'Y'"};
    c.late = {"send Z _WRITE_ 'FZ.DOUT' 'Y' 'N' 'NOSUCH'"};
    if (pick(2) == 0) c.setup = {"import OTHER_CSV FZ.DOUT"};
    c.outputs = {"dout.sqlite"};
    c.back = {"print FZ.DOUT"};
  }
  c.in_child = true;
  c.columns = {kClasses[row], kClasses[column]};
  c.expect = [row, column](const Sums& s) { return zell_table(s, row, column); };
  return c;
}

// _WRITE_FORM_ of a random input form into a random audit data set: the computed account GM =
// first account - second account, written at one organisation for a random set of periods from the
// audit's own figures (a GM observation there or not), every other observation stamped only. Late:
// GM's formula fails as it is computed.
Case write_form(const Pick& pick, const Sums& sums) {
  Case c;
  const auto members = members_of(sums);
  auto any = [&](const std::vector<std::string>& from) {
    return from[static_cast<std::size_t>(pick(static_cast<long>(from.size())))];
  };
  const std::string a1 = any(members[0]), a2 = any(members[0]), org = any(members[1]);
  std::vector<std::string> analysis = {a1};
  if (a2 != a1) analysis.push_back(a2);
  analysis.push_back("GM");
  std::vector<std::string> periods;
  for (const std::string& p : members[2])
    if (pick(2) == 0 || (periods.empty() && p == members[2].back())) periods.push_back(p);
  // The audit: both accounts at every period of the organisation and of another, GM at some.
  std::map<std::string, long long> figure;  // "ACCOUNT,PERIOD" at the organisation
  c.audit_csv = "ACCOUNT,ORG,PERIOD,USERID,FORM,VALUE,TIMESTMP,MODIFIED\n";
  for (const std::string& p : members[2])
    for (const std::string& o : {org, std::string("OTHER")})
      for (const std::string& a : analysis) {
        if (a == "GM" && pick(2) == 0) continue;
        const long long v = 1 + pick(999);
        if (o == org) figure[a + "," + p] = v;
        c.audit_csv += a + "," + o + "," + p + ",uuuuuuuu,ffffffffffff," +
                       (a == "GM" ? std::string() : std::to_string(v)) + ",5,0\n";
      }
  std::vector<std::string> job = {"new M VOQ.CLASS.CONSMODEL",
                                  "send M _SET_TABLE_ 'FZ.FLAT'",
                                  "send M _SET_COMPUTE_CLASS_ 'VOQ.CLASS.COMPUTE'",
                                  "new F VOQ.CLASS.COMPUTE",
                                  "send M _ADD_COMPUTED_VALUE_ 'ACCOUNT' 'GM' 'GM' 'GM'",
                                  "list TEXT"};
  std::vector<std::string> late = job;
  job.push_back("add TEXT \"[ACCOUNT='" + a1 + "'] - [ACCOUNT='" + a2 + "']\"");
  late.push_back("add TEXT '%NOSUCHN + 1'");
  std::vector<std::string> form = {"send F _COMPILE_FORMULA_ @TEXT >$GM '' 1 @M",
                                   "list GMF",
                                   "add GMF $GM",
                                   "list GMU",
                                   "item GMU FORMULA @GMF",
                                   "send M _SET_DIM_LIST_ 'ACCOUNT' 'GM' @GMU",
                                   "list ACCOUNTS"};
  for (const std::string& a : analysis) form.push_back("item ACCOUNTS " + a + " 0");
  form.insert(form.end(), {"list ANALYSIS", "item ANALYSIS ACCOUNT @ACCOUNTS", "list PERIODS"});
  for (const std::string& p : periods) form.push_back("item PERIODS " + p + " 0");
  form.insert(form.end(), {"list TIME", "item TIME PERIOD @PERIODS", "list CROSSINGS"});
  for (std::size_t t = 1; t <= periods.size(); ++t)
    form.push_back("add CROSSINGS " + std::to_string(t * analysis.size() + analysis.size()));
  form.insert(form.end(), {"list WRITABLES", "item WRITABLES TIME @TIME", "item WRITABLES ANALYSIS @ANALYSIS",
                           "item WRITABLES CROSSINGS @CROSSINGS", "list INFO", "item INFO FORMNAME 'Budget'",
                           "list CONTEXT", "item CONTEXT ACCOUNT ''", "item CONTEXT PERIOD ''",
                           "item CONTEXT ORG '" + org + "'", "list ROWS", "item ROWS " + a1 + " 1",
                           "item ROWS GM -2", "list VDIM", "item VDIM ACCOUNT @ROWS", "list COLUMNS"});
  for (const std::string& p : periods) form.push_back("item COLUMNS " + p + " 1");
  form.insert(form.end(),
              {"list HDIM", "item HDIM PERIOD @COLUMNS", "list GRID1", "item GRID1 CONTEXT @CONTEXT",
               "item GRID1 VDIM @VDIM", "item GRID1 HDIM @HDIM", "list GRIDS", "item GRIDS GRID1 @GRID1",
               "list FORM", "item FORM WRITABLES @WRITABLES", "item FORM FORMINFO @INFO",
               "item FORM GRIDS @GRIDS", "send F _WRITE_FORM_ @M @FORM 'FZ' 'AUDIT' ''"});
  job.insert(job.end(), form.begin(), form.end());
  late.insert(late.end(), form.begin(), form.end());
  c.job = job;
  c.late = late;
  c.setup = {"import AUDIT_CSV FZ.AUDIT text=ACCOUNT,ORG,PERIOD,USERID,FORM",
             "index FZ.AUDIT CELL ACCOUNT ORG PERIOD"};
  c.outputs = {"audit.sqlite"};
  c.damages_flat = true;  // its model attaches FZ.FLAT
  c.back = {"print FZ.AUDIT"};
  c.columns = {"ACCOUNT", "ORG", "PERIOD"};
  // What the audit held, with GM computed at the form's periods from the audit's own figures.
  std::map<std::string, std::string> rows;  // "ACCOUNT,ORG,PERIOD," -> VALUE
  std::istringstream audit(c.audit_csv);
  std::string line;
  std::getline(audit, line);
  while (std::getline(audit, line)) {
    std::vector<std::string> f;
    std::stringstream split(line);
    for (std::string x; std::getline(split, x, ',');) f.push_back(x);
    rows[f[0] + "," + f[1] + "," + f[2] + ","] = f[5];
  }
  for (const std::string& p : periods)
    rows["GM," + org + "," + p + ","] = std::to_string(figure.at(a1 + "," + p) - figure.at(a2 + "," + p));
  c.expect = [rows](const Sums&) {
    std::vector<std::string> expected;
    for (const auto& [key, value] : rows) expected.push_back(key + "=" + value);
    std::sort(expected.begin(), expected.end());
    return expected;
  };
  return c;
}

// _CONVERT_FDB_ of a flat FDB of the previous format holding the ledger's sums, which the test writes
// itself (no command writes that format). Late: an FDB of the current format, which needs no
// conversion (583/114).
Case convert_fdb(const Pick& pick, const Sums& sums) {
  Case c;
  c.job = {"new S ZUZIDUD.QJCLASS.SUMDATA", "send S _CONVERT_FDB_ 'FZ.OLD' 'FZ.OUT'"};
  c.late = {"new S ZUZIDUD.QJCLASS.SUMDATA", "send S _CONVERT_FDB_ 'FZ.FLAT' 'FZ.OUT'"};
  if (pick(2) == 0) c.setup = {"send S _SUMMARY_ 'FZ.LEDGER(where=(AMOUNT < 700))' 'FZ.OUT' @C 'AMOUNT'"};
  c.prepare = [sums](const fs::path& lib) {
    const auto members = members_of(sums);
    std::vector<previous_fdb::TestDimension> dims;
    for (std::size_t d = 0; d < 3; ++d) dims.push_back({kClasses[d], 4, members[d]});
    std::vector<previous_fdb::PreviousCell> cells;
    auto code = [&](std::size_t d, const std::string& m) {
      return static_cast<uint16_t>(std::find(members[d].begin(), members[d].end(), m) - members[d].begin());
    };
    for (const auto& [key, v] : sums)
      cells.push_back({static_cast<double>(v), {code(0, key[0]), code(1, key[1]), code(2, key[2])}});
    ASSERT_EQ(host_define_library("FZ", lib), 0);
    previous_fdb::write_previous_fdb_named("FZ.OLD", 1, dims, cells);
    host_undefine_library("FZ");
  };
  c.outputs = {"out.fdb", "out.fdb.sum"};
  c.back = {"cells FZ.OUT WORK.BACK", "print WORK.BACK"};
  c.columns = {kClasses.begin(), kClasses.end()};
  c.expect = [](const Sums& s) {
    std::vector<std::string> rows;
    for (const auto& [key, v] : s)
      rows.push_back(key[0] + "," + key[1] + "," + key[2] + ",=" + std::to_string(v));
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  return c;
}

// program-store of a random program: a chain of assignments, each from the ones before. Late: an
// assignment at its end that does not parse.
Case program_store(const Pick& pick, const Sums&) {
  Case c;
  std::vector<long long> values;
  std::string text = "INIT:\n", names;
  const long n = 1 + pick(40);
  for (long i = 0; i < n; ++i) {
    const long long k = pick(2001) - 1000;
    const std::string name = "X" + std::to_string(i);
    if (i > 0 && pick(2) == 0) {
      const auto from = static_cast<std::size_t>(pick(i));
      text += "  " + name + " = X" + std::to_string(from) + " + " + std::to_string(k) + ";\n";
      values.push_back(values[from] + k);
    } else {
      text += "  " + name + " = " + std::to_string(k) + ";\n";
      values.push_back(k);
    }
    names += " " + name + "=0";
  }
  c.job = {"program-store PROGRAM_FILE FZ.PRG"};
  c.late = {"program-store LATE_FILE FZ.PRG"};
  if (pick(2) == 0) c.setup = {"program-store OTHER_PROGRAM FZ.PRG"};
  c.outputs = {"prg.program", "prg.program.sum"};
  c.back = {"program-run FZ.PRG INIT" + names};
  c.parse = named_values;
  c.program = text + "RETURN;\n";
  c.expect = [values](const Sums&) {
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < values.size(); ++i)
      rows.push_back("X" + std::to_string(i) + ",=" + std::to_string(values[i]));
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  return c;
}

// The files the cases name, in the test's directory.
const std::map<std::string, std::string> kFiles = {
    {"OTHER_CSV", "other.csv"}, {"BACK_CSV", "back.csv"},       {"PROGRAM_FILE", "program.prg"},
    {"LATE_FILE", "late.prg"},  {"OTHER_PROGRAM", "other.prg"}, {"LEDGER_CSV", "ledger.csv"},
    {"AUDIT_CSV", "audit.csv"}};

std::string with_files(std::string line, const fs::path& dir) {
  for (const auto& [name, file] : kFiles)
    if (const auto p = line.find(name); p != std::string::npos)
      line.replace(p, name.size(), (dir / file).string());
  return line;
}

// The cells `cells` printed, as sums; *whole false when a value is no whole number.
Sums sums_read(const std::string& printed, bool* whole) {
  Sums sums;
  *whole = true;
  for (const std::string& row : keyed_rows(printed, {kClasses.begin(), kClasses.end()}, false)) {
    Key key;
    std::size_t from = 0;
    for (std::size_t d = 0; d < 3; ++d) {
      const std::size_t comma = row.find(',', from);
      key[d] = row.substr(from, comma - from);
      from = comma + 1;
    }
    const std::string value = row.substr(row.find(",=") + 2);
    char* end = nullptr;
    sums[key] = std::strtoll(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0') *whole = false;
  }
  return sums;
}

std::map<std::string, std::string> without(std::map<std::string, std::string> files,
                                           const std::vector<std::string>& outputs) {
  for (const std::string& f : outputs) files.erase(f);
  return files;
}

class TableWriterFaults : public FaultTestFolder {
 protected:
  TableWriterFaults() : FaultTestFolder("table_faults") {}
};

TEST_F(TableWriterFaults, AWriterUnderAFaultChangesNothingOrWritesWhatItWasGiven) {
  FaultCases cases(dir_);
  const Pick pick = [&](long n) { return cases.pick(n); };
  const std::vector<std::pair<const char*, std::function<Case(const Sums&)>>> writers = {
      {"model _WRITE_", [&](const Sums& s) { return model_write(pick, s); }},
      {"_SUMMARY_ZELL_", [&](const Sums& s) { return zell(pick, s, true); }},
      {"ZELL _WRITE_", [&](const Sums& s) { return zell(pick, s, false); }},
      {"program-store", [&](const Sums& s) { return program_store(pick, s); }},
      {"_WRITE_FORM_", [&](const Sums& s) { return write_form(pick, s); }},
      {"_CONVERT_FDB_", [&](const Sums& s) { return convert_fdb(pick, s); }},
  };
  for (int n = 0; n < cases.count(); ++n) {
    const fs::path& lib = cases.fresh_library();
    // Random rows: most cases few, one in eight enough for an FDB of several checksum blocks.
    const bool many = pick(8) == 0;
    const long rows = many ? 4000 + pick(12000) : 1 + pick(300);
    const long accounts = 1 + pick(60), orgs = 1 + pick(many ? 40 : 30), periods = 1 + pick(12);
    Sums sums;
    {
      std::ofstream csv(dir_ / "ledger.csv");
      csv << "ACCOUNT,ORG,PERIOD,AMOUNT\n";
      for (long r = 0; r < rows; ++r) {
        const Key key = {"A" + std::to_string(pick(accounts)), "O" + std::to_string(pick(orgs)),
                         "P" + std::to_string(pick(periods))};
        const long long amount = r == 0 ? pick(1200) - 500 : pick(2001) - 500;  // one row below 700
        csv << key[0] << "," << key[1] << "," << key[2] << "," << amount << "\n";
        sums[key] += amount;
      }
      std::ofstream(dir_ / "other.csv") << "ACCOUNT,AMOUNT\nX,1\n";
      std::ofstream(dir_ / "other.prg") << "INIT: X0 = 1; RETURN;\n";
    }
    const auto& [name, draw] = writers[static_cast<std::size_t>(pick(static_cast<long>(writers.size())))];
    const Case c = draw(sums);
    std::ofstream(dir_ / "program.prg") << c.program;
    std::ofstream(dir_ / "audit.csv") << c.audit_csv;
    std::ofstream(dir_ / "late.prg") << c.program << "  Y = X0 + ;\n";
    // Lines with the test's files in place of their names, after the library's definition.
    auto named = [&](const std::vector<std::string>& lines) {
      std::vector<std::string> job;
      for (const std::string& l : lines) {
        std::istringstream split(with_files(l, dir_));
        for (std::string line; std::getline(split, line);) job.push_back(line);
      }
      return job;
    };
    auto in_library = [&](const std::vector<std::string>& lines) {
      std::vector<std::string> job = named(lines);
      job.insert(job.begin(), "library FZ " + lib.string());
      return job;
    };
    std::vector<std::string> setup = {"import LEDGER_CSV FZ.LEDGER", "new S ZUZIDUD.QJCLASS.SUMDATA",
                                      "list C", "add C 'ACCOUNT' 'ORG' 'PERIOD'",
                                      "send S _SUMMARY_ 'FZ.LEDGER' 'FZ.FLAT' @C 'AMOUNT'"};
    setup.insert(setup.end(), c.setup.begin(), c.setup.end());
    std::string said;
    ASSERT_EQ(run_lines(in_library(setup), &said), 0) << said;
    if (c.prepare) c.prepare(lib);

    const Fault fault = cases.draw_fault(c.damages_flat);
    const long at =
        cases.draw_point(fault, lib / "flat.fdb", {lib / "flat.fdb", lib / "ledger.sqlite"}, 12000);
    Sums given = sums;
    bool must_fail = false, names_only = false, keys_only = false;
    std::string why;  // what cells said of a damaged input it refused
    if (fault == Fault::kDamagedInput) {
      // What the damaged input reads as; a writer must not read it less strictly.
      std::string printed;
      if (run_lines({"library FZ " + lib.string(), "cells FZ.FLAT WORK.EXPECT", "print WORK.EXPECT"},
                    &printed) == 0) {
        bool whole = true;
        given = sums_read(printed, &whole);
        keys_only = !whole;
      } else if (printed.find("cannot name a variable") != std::string::npos) {
        names_only = true;  // a damaged dimension name: cells cannot name its column, the cells are sound
      } else {
        // A writer must not read it less strictly than cells, though it shows only some of its cells.
        must_fail = true;
        why = printed;
      }
    }
    SCOPED_TRACE(cases.trace(n, name, fault, at, rows));
    for (const char* stale : {"back.csv", "lib.before", "lib.after"}) fs::remove_all(dir_ / stale);
    const auto before = files_of(lib);
    const fs::path log = dir_ / "child.log";
    const std::vector<std::string> job = named(fault == Fault::kLateArgument ? c.late : c.job);
    int status = run_in_child(job, fault, at, log, in_library(c.before), named(c.after),
                              c.in_child ? lib : fs::path());
    const bool killed = fault == Fault::kInterrupt && status == 128 + SIGINT;
    // An interrupt after the writer's line: it succeeded, and nothing after it ran.
    bool interrupted_after = false;
    status = judged_status(status, fault, lib, log, job.size(), &interrupted_after);
    ASSERT_LT(status, 2) << "the child ended by a signal, or what comes before or after the writer failed:\n"
                         << slurp(log);
    const auto after = files_of(lib);
    // Around the writer itself: in the child for a library its objects change as they end.
    const bool around_in_child = c.in_child && !killed;
    const auto around_before = around_in_child ? files_of(lib.string() + ".before") : before;
    const auto around_after = around_in_child ? files_of(lib.string() + ".after") : after;
    ASSERT_EQ(first_difference(without(before, c.outputs), without(after, c.outputs)), "")
        << "the job left the library changed beyond its output:\n"
        << slurp(log);
    cases.ended(status == 0);
    if (status != 0) {
      cases.note(std::string(name) + " failed");
      ASSERT_EQ(first_difference(around_before, around_after), "") << "a failed writer changed the library:\n"
                                                                   << slurp(log);
      if (c.in_child) {
        ASSERT_EQ(first_difference(before, after), "") << "a failed job changed the library:\n" << slurp(log);
      }
      continue;
    }
    cases.note(std::string(name) + " ok");
    ASSERT_FALSE(must_fail) << "a writer read an input that cells refuses:\n"
                            << slurp(log) << "\ncells said:\n"
                            << why;
    ASSERT_TRUE(fault != Fault::kLateArgument) << "an argument refused late failed nothing:\n" << slurp(log);
    ASSERT_EQ(first_difference(without(around_before, c.outputs), without(around_after, c.outputs)), "")
        << slurp(log);
    if (names_only) {
      cases.note(std::string(name) + " ok, unchecked");
      continue;  // its input is read by no cells either
    }
    std::string printed;
    if (!c.back_file.empty()) {
      if (interrupted_after) {
        cases.note(std::string(name) + " ok, interrupted before its read back");
        continue;
      }
      printed = slurp(with_files(c.back_file, dir_));
    } else {
      ASSERT_EQ(run_lines(in_library(c.back), &printed), 0) << printed;
    }
    const std::vector<std::string> got = c.parse(printed, c.columns, keys_only);
    std::vector<std::string> expected = c.expect(given);
    if (keys_only)
      for (std::string& r : expected) r.erase(r.find(",=") + 2);
    ASSERT_EQ(got, expected) << "what the writer wrote is not what it was given: "
                             << differences(got, expected) << "\n"
                             << slurp(log);
  }
  cases.finish();
}

}  // namespace
