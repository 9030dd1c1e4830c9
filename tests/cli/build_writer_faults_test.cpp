// The Consolidation Object's builds under a fault at a random point, on random groups: _BUILD_FDB_
// with its audit data set, and _REBUILD_FDB_. Each case makes a ledger of random postings between
// the companies of a random group (accounts under account groups, companies under regions, an outside
// partner, a journal of eliminations), its flat FDB and its hierarchy data set, and what may stand in
// the outputs' places before (nothing, an earlier build of part of the ledger, a flat FDB or another
// data set). Then the writer runs in a child process of its own under one fault, as in
// writer_faults_test.cpp. Either it fails and every file of the library is as it was, byte for byte,
// with nothing staged beside it; or it succeeds, leaves every other file as it was, and what it wrote
// reads back as the test's own consolidation of the postings: every total with the members' signs,
// each posting between two companies eliminated at the lowest organisation above both, and one audit
// observation per elimination.
//
// VOQ_FAULT_CASES cases (200 by default) from the seed VOQ_FAULT_SEED.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cli/library_files.h"
#include "cli/writer_faults.h"

namespace {

namespace fs = std::filesystem;

using clitest::differences;
using clitest::Fault;
using clitest::FaultCases;
using clitest::FaultTestFolder;
using clitest::files_of;
using clitest::first_difference;
using clitest::rows_of;
using clitest::run_in_child;
using clitest::run_lines;
using clitest::slurp;

struct Member {
  std::string id;
  int level;
  int sign;    // how it counts in its parent
  int parent;  // its position, -1 at the top
};

struct Dimension {
  std::string name;
  char type;
  std::vector<Member> members;  // a parent before its children
  int add(const std::string& id, int level, int sign, int parent) {
    members.push_back({id, level, sign, parent});
    return static_cast<int>(members.size()) - 1;
  }
  int find(const std::string& id) const {
    for (std::size_t i = 0; i < members.size(); ++i)
      if (members[i].id == id) return static_cast<int>(i);
    return -1;
  }
  // The member and every member above it, each with the factor a value of the member counts with.
  std::vector<std::pair<int, int>> up_from(int m) const {
    std::vector<std::pair<int, int>> path;
    for (int factor = 1; m >= 0; factor *= members[static_cast<std::size_t>(m)].sign, m = members[m].parent)
      path.emplace_back(m, factor);
    return path;
  }
};

// A random group: ACCOUNT (accounts under account groups under NET, random signs), ORG (companies
// under regions under GROUP, and the outside partner EXT at the top), PARTNER (the same members, all
// under GROUP), JOURNAL (INPUT and ELIM under ALL).
struct Group {
  Dimension account{"ACCOUNT", 'A', {}}, org{"ORG", 'O', {}}, partner{"PARTNER", 'T', {}},
      journal{"JOURNAL", 'J', {}};
  std::vector<std::string> accounts, companies;  // the leaves postings go to

  template <class Pick>
  Group(Pick pick, long n_accounts, long n_companies) {
    // Each account group followed by its accounts; a group left without accounts is a member too.
    const long n_groups = 1 + pick(3);
    std::vector<std::vector<std::string>> under(static_cast<std::size_t>(n_groups));
    for (long a = 0; a < n_accounts; ++a)
      under[static_cast<std::size_t>(pick(n_groups))].push_back("A" + std::to_string(a));
    const int net = account.add("NET", 0, 1, -1);
    for (long g = 0; g < n_groups; ++g) {
      const int at = account.add("G" + std::to_string(g), 1, pick(2) ? 1 : -1, net);
      for (const std::string& a : under[static_cast<std::size_t>(g)]) {
        account.add(a, 2, pick(2) ? 1 : -1, at);
        accounts.push_back(a);
      }
    }
    const int group = org.add("GROUP", 0, 1, -1);
    const long regions = 1 + pick(3);
    std::vector<std::vector<std::string>> in(static_cast<std::size_t>(regions));
    for (long c = 0; c < n_companies; ++c)
      in[static_cast<std::size_t>(pick(regions))].push_back("C" + std::to_string(c));
    for (long r = 0; r < regions; ++r) {
      const int at = org.add("R" + std::to_string(r), 1, 1, group);
      for (const std::string& c : in[static_cast<std::size_t>(r)]) {
        org.add(c, 2, 1, at);
        companies.push_back(c);
      }
    }
    org.add("EXT", 0, 1, -1);
    const int all = partner.add("GROUP", 0, 1, -1);
    for (std::size_t m = 1; m < org.members.size(); ++m) partner.add(org.members[m].id, 1, 1, all);
    const int journals = journal.add("ALL", 0, 1, -1);
    journal.add("INPUT", 1, 1, journals);
    journal.add("ELIM", 1, 1, journals);
  }

  // The hierarchy data set as CSV, in the form _BUILD_FDB_ reads.
  std::string hierarchy_csv() const {
    std::string csv = "DESCR,NODE_ID,SIGN,TYPE,ACCTTYPE\n";
    for (const Dimension* d : {&account, &org, &partner, &journal}) {
      csv += "," + d->name + "," + std::to_string(d->members.size()) + "," + d->type + ",\n";
      for (const Member& m : d->members)
        csv += std::string(static_cast<std::size_t>(m.level), '.') + "L" + m.id + "," + m.id + "," +
               std::to_string(m.sign) + ",," + (d->type == 'A' ? "R" : "") + "\n";
      csv += ",,0,,\n";
    }
    return csv;
  }

  // The organisation both companies stand under, lowest first; -1 when none (the outside partner).
  int common_parent(const std::string& company, const std::string& other) const {
    const int t = org.find(other);
    if (t < 0) return -1;
    std::set<int> above_other;
    for (const auto& [m, factor] : org.up_from(t)) above_other.insert(m);
    for (const auto& [m, factor] : org.up_from(org.find(company)))
      if (above_other.count(m) != 0) return m;
    return -1;
  }
};

// What a build of the postings (summed per cell) holds: its cells as "ACCOUNT,ORG,PARTNER,JOURNAL,"
// with their sums, and its audit rows as `print` shows them (the values in the last field).
struct Consolidation {
  std::map<std::string, long long> cells;
  std::vector<std::string> audit;
};

Consolidation consolidate(const Group& g, const std::map<std::vector<std::string>, long long>& postings) {
  Consolidation c;
  auto roll_up = [&](int a, int o, int t, int j, long long v) {
    for (const auto& [am, af] : g.account.up_from(a))
      for (const auto& [om, of] : g.org.up_from(o))
        for (const auto& [tm, tf] : g.partner.up_from(t))
          for (const auto& [jm, jf] : g.journal.up_from(j))
            c.cells[g.account.members[am].id + "," + g.org.members[om].id + "," + g.partner.members[tm].id +
                    "," + g.journal.members[jm].id + ","] += v * af * of * tf * jf;
  };
  for (const auto& [key, v] : postings) {
    const std::string &a = key[0], &o = key[1], &t = key[2], &j = key[3];
    roll_up(g.account.find(a), g.org.find(o), g.partner.find(t), g.journal.find(j), v);
    if (o == t) continue;
    const int above = g.common_parent(o, t);
    if (above < 0) continue;
    const std::string& at = g.org.members[static_cast<std::size_t>(above)].id;
    roll_up(g.account.find(a), above, g.partner.find(at), g.journal.find("ELIM"), -v);
    c.audit.push_back(a + "," + o + "," + t + ",ELIM," + at + "," + j + "," + at + "," + std::to_string(-v) +
                      ",=" + std::to_string(v));
  }
  std::sort(c.audit.begin(), c.audit.end());
  return c;
}

std::vector<std::string> rows_from(const std::map<std::string, long long>& cells, bool keys_only) {
  std::vector<std::string> rows;
  for (const auto& [key, v] : cells) rows.push_back(key + "=" + (keys_only ? "" : std::to_string(v)));
  return rows;  // sorted as the map is
}

// Audit rows without their amounts: the key fields up to CPARTNER.
std::vector<std::string> audit_keys(std::vector<std::string> rows) {
  for (std::string& r : rows) {
    std::size_t end = 0;
    for (int i = 0; i < 7 && end != std::string::npos; ++i) end = r.find(',', end) + 1;
    r = r.substr(0, end) + "=";
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The cells `cells` printed: "A,O,T,J" with values, or without when a value is no whole number.
std::map<std::vector<std::string>, long long> cells_read(const std::string& printed, bool* whole) {
  std::map<std::vector<std::string>, long long> cells;
  *whole = true;
  for (const std::string& row : rows_of(printed)) {
    std::vector<std::string> key;
    std::size_t from = 0;
    for (std::size_t comma; (comma = row.find(',', from)) != std::string::npos && comma < row.find('=');
         from = comma + 1)
      key.push_back(row.substr(from, comma - from));
    const std::string value = row.substr(row.find('=') + 1);
    char* end = nullptr;
    const long long v = std::strtoll(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0') *whole = false;
    cells[key] = v;
  }
  return cells;
}

struct Build {
  const char* name;
  std::vector<std::string> job, late;
  const char* damaged;  // the input file a damaged case damages (none: left out)
  bool audit;           // it writes FZ.AUDIT too
};

const std::vector<Build>& builds() {
  static const std::vector<Build> b = {
      {"_BUILD_FDB_",
       {"new K VOQ.CLASS.CONSOBJ",
        "send K _BUILD_FDB_ 'FZ.HIER' 'FZ.FLAT' 'FZ.OUT' '' '' '' . . 0 'FZ.AUDIT'"},
       {"new K VOQ.CLASS.CONSOBJ",
        "send K _BUILD_FDB_ 'FZ.HIER' 'FZ.FLAT' 'FZ.OUT' '' '' '' . . 1 'FZ.AUDIT'"},
       "flat.fdb",
       true},
      {"_REBUILD_FDB_",
       {"new K VOQ.CLASS.CONSOBJ", "send K _REBUILD_FDB_ 'FZ.CONSOL' 'FZ.OUT'"},
       {"new K VOQ.CLASS.CONSOBJ", "send K _REBUILD_FDB_ 'FZ.FLAT' 'FZ.OUT'"},
       nullptr,
       false},
  };
  return b;
}

// The listing without the files of the outputs.
std::map<std::string, std::string> others(std::map<std::string, std::string> files) {
  for (const char* f : {"out.fdb", "out.fdb.sum", "audit.sqlite"}) files.erase(f);
  return files;
}

class BuildWriterFaults : public FaultTestFolder {
 protected:
  BuildWriterFaults() : FaultTestFolder("build_faults") {}
};

TEST_F(BuildWriterFaults, ABuildUnderAFaultChangesNothingOrWritesItsConsolidation) {
  FaultCases cases(dir_);
  auto pick = [&](long n) { return cases.pick(n); };
  const std::string kConsobj = "new K VOQ.CLASS.CONSOBJ";
  for (int c = 0; c < cases.count(); ++c) {
    const fs::path& lib = cases.fresh_library();
    // A random group and postings: most cases few, one in eight enough for FDBs of many blocks.
    const bool many = pick(8) == 0;
    const long rows = many ? 3000 + pick(9000) : 1 + pick(200);
    const Group group(pick, 1 + pick(many ? 30 : 12), 1 + pick(many ? 12 : 6));
    std::map<std::vector<std::string>, long long> postings;
    {
      std::ofstream csv(dir_ / "ledger.csv");
      csv << "ACCOUNT,ORG,PARTNER,JOURNAL,AMOUNT\n";
      for (long r = 0; r < rows; ++r) {
        const std::string& a =
            group.accounts[static_cast<std::size_t>(pick(static_cast<long>(group.accounts.size())))];
        const std::string& o =
            group.companies[static_cast<std::size_t>(pick(static_cast<long>(group.companies.size())))];
        const std::string t =
            pick(4) == 0
                ? "EXT"
                : group.companies[static_cast<std::size_t>(pick(static_cast<long>(group.companies.size())))];
        const long long amount = r == 0 ? 1 + pick(699) : 1 + pick(999);  // one posting in the first half
        csv << a << "," << o << "," << t << ",INPUT," << amount << "\n";
        postings[{a, o, t, "INPUT"}] += amount;
      }
      std::ofstream(dir_ / "hier.csv") << group.hierarchy_csv();
      std::ofstream(dir_ / "other.csv") << "ACCOUNT,AMOUNT\nX,1\n";
    }
    const Build& w = builds()[static_cast<std::size_t>(pick(static_cast<long>(builds().size())))];
    // What stands in the outputs' places before: nothing, an earlier build of the first half of the
    // ledger (with its audit), a flat FDB, another data set; or a directory in the output FDB's place,
    // which fails the build only as it commits, after its audit data set is written.
    const long out_before = pick(4), audit_before = pick(3);
    std::vector<std::string> setup = {
        "library FZ " + lib.string(),
        "import " + (dir_ / "ledger.csv").string() + " FZ.LEDGER text=ACCOUNT,ORG,PARTNER,JOURNAL",
        "import " + (dir_ / "hier.csv").string() + " FZ.HIER text=DESCR,NODE_ID,TYPE,ACCTTYPE",
        "new S ZUZIDUD.QJCLASS.SUMDATA",
        "list C",
        "add C 'ACCOUNT' 'ORG' 'PARTNER' 'JOURNAL'",
        "send S _SUMMARY_ 'FZ.LEDGER' 'FZ.FLAT' @C 'AMOUNT'",
        "send S _SUMMARY_ 'FZ.LEDGER(where=(AMOUNT < 700))' 'FZ.HALF' @C 'AMOUNT'",
        kConsobj,
        "send K _BUILD_FDB_ 'FZ.HIER' 'FZ.FLAT' 'FZ.CONSOL'"};
    if (out_before == 1 || audit_before == 1)
      setup.push_back(std::string("send K _BUILD_FDB_ 'FZ.HIER' 'FZ.HALF' ") +
                      (out_before == 1 ? "'FZ.OUT'" : "'FZ.PREV'") + " '' '' '' . . 0 " +
                      (audit_before == 1 ? "'FZ.AUDIT'" : "''"));
    if (out_before == 2) setup.push_back("send S _SUMMARY_ 'FZ.LEDGER' 'FZ.OUT' @C 'AMOUNT'");
    if (audit_before == 2) setup.push_back("import " + (dir_ / "other.csv").string() + " FZ.AUDIT");
    std::string said;
    ASSERT_EQ(run_lines(setup, &said), 0) << said;
    if (out_before == 3) fs::create_directories(lib / "out.fdb");

    // A rebuild of a damaged FDB rebuilds the hierarchy the damaged description holds: how strictly it
    // must read one is mended apart, and such a case is left out.
    const Fault fault = cases.draw_fault(w.audit);
    const long at = cases.draw_point(fault, w.damaged != nullptr ? lib / w.damaged : fs::path(),
                                     {lib / "consol.fdb", lib / "ledger.sqlite"}, 40000);
    // What the output must read back as: the consolidation of the postings, or of what a damaged input
    // reads as (then its keys only, when a damaged value is no whole number).
    Consolidation expected = consolidate(group, postings);
    bool must_fail = false, keys_only = false, names_only = false;
    std::string why;  // why it must fail
    if (fault == Fault::kDamagedInput) {
      std::string printed;
      if (run_lines({"library FZ " + lib.string(), "cells FZ.FLAT WORK.EXPECT", "print WORK.EXPECT"},
                    &printed) != 0) {
        // A damaged dimension name: cells cannot name its column; whether a reader must refuse it is
        // left to the readers' own tests, and such a case checks only a failure.
        names_only = printed.find("cannot name a variable") != std::string::npos;
        must_fail = !names_only;  // a writer must not read its input less strictly than cells
        why = printed;
      } else {
        bool whole = true;
        const std::map<std::vector<std::string>, long long> read = cells_read(printed, &whole);
        keys_only = !whole;
        // A member that is not the group's: the build cannot place the cell.
        for (const auto& [key, v] : read)
          if (key.size() != 4 || group.account.find(key[0]) < 0 || group.org.find(key[1]) < 0 ||
              group.partner.find(key[2]) < 0 || group.journal.find(key[3]) < 0) {
            must_fail = true;
            why = "a cell outside the group's members: " + printed.substr(0, 2000);
          }
        if (!must_fail) expected = consolidate(group, read);
      }
    }
    std::vector<std::string> job = {"library FZ " + lib.string()};
    for (const std::string& line : fault == Fault::kLateArgument ? w.late : w.job) job.push_back(line);
    SCOPED_TRACE(cases.trace(c, w.name, fault, at, rows) + ", before it " + std::to_string(out_before) + "/" +
                 std::to_string(audit_before));
    const auto before = files_of(lib);
    const fs::path log = dir_ / "child.log";
    const int status = judged_status(run_in_child(job, fault, at, log), fault, lib, log, job.size());
    ASSERT_LT(status, 2) << "the child ended by a signal or an unknown status:\n" << slurp(log);
    const auto after = files_of(lib);
    cases.ended(status == 0);
    if (status != 0) {
      ASSERT_EQ(first_difference(before, after), "") << "a failed build changed the library:\n" << slurp(log);
      cases.note(std::string(w.name) + " failed");
      continue;
    }
    cases.note(std::string(w.name) + " ok");
    ASSERT_FALSE(must_fail) << "a build read an input that cells refuses:\n"
                            << slurp(log) << "\ncells:\n"
                            << why;
    ASSERT_TRUE(fault != Fault::kLateArgument) << "an argument refused late failed nothing:\n" << slurp(log);
    ASSERT_EQ(first_difference(others(before), others(after)), "") << slurp(log);
    if (names_only) {
      cases.note(std::string(w.name) + " ok with a damaged dimension name");
      continue;
    }
    std::string printed;
    ASSERT_EQ(
        run_lines({"library FZ " + lib.string(), "cells FZ.OUT WORK.BACK", "print WORK.BACK"}, &printed), 0)
        << printed;
    const std::vector<std::string> got = rows_of(printed, keys_only);
    const std::vector<std::string> cells = rows_from(expected.cells, keys_only);
    ASSERT_EQ(got, cells) << "the build's cells are not the consolidation of what it was given: "
                          << differences(got, cells) << "\n"
                          << slurp(log);
    if (!w.audit) continue;
    if (!expected.audit.empty()) cases.note("_BUILD_FDB_ ok with eliminations");
    ASSERT_EQ(run_lines({"library FZ " + lib.string(), "print FZ.AUDIT"}, &printed), 0) << printed;
    std::vector<std::string> audit = rows_of(printed, keys_only), expected_audit = expected.audit;
    if (keys_only) {
      audit = audit_keys(audit);
      expected_audit = audit_keys(expected_audit);
    }
    ASSERT_EQ(audit, expected_audit) << "the audit is not the eliminations of what the build was given: "
                                     << differences(audit, expected_audit) << "\n"
                                     << slurp(log);
  }
  cases.finish();
}

}  // namespace
