/*
 * Supports tests that write a summary member from a small data set, read it back and compare its
 * cells with sums taken straight from the raw rows. The expected side turns each row into keys of
 * trimmed class texts and accumulates the statistics per key. The actual side turns the stored key
 * indexes into the same kind of texts, so both sides meet as maps that can be compared directly.
 * The fixture keeps one member open at a time and works in a library directory that lasts for one
 * test.
 */
#include "cube_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "support/test_dir.h"
#include "voqhost/catalog.h"
#include "voqhost/dataset.h"
#include "voqhost/lists.h"
#include "voqhost/strings.h"

namespace fs = std::filesystem;
using namespace voq::cube;

namespace cube_test {

namespace {

// Strips leading blanks as well, so a right-aligned number text such as "   3" and a plain "3"
// give the same key.
std::string trim_both(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

// Builds the key text of a raw value: text is cut to the column's length, and a number goes
// through the column's own formatter if it has one. The %g fallback keeps six significant digits,
// so 1234567 becomes "1.23457e+06" and numbers that agree that far share a key.
std::string value_text(const Value& v, const Column& c) {
  if (c.is_text) return trim_both(v.text.substr(0, static_cast<std::size_t>(c.length)));
  if (c.show) return c.show(v.number);
  char b[64];
  std::snprintf(b, sizeof b, "%g", v.number);
  return b;
}

// Fills a fixed-width, blank-padded field without a terminating NUL. Longer input is cut: with
// width 8, "ABCDEFGHIJ" is stored as "ABCDEFGH".
void field8(char* out, std::size_t width, const std::string& s) {
  std::memset(out, ' ', width);
  std::memcpy(out, s.data(), std::min(s.size(), width));
}

}  // namespace

void CubeTest::SetUp() {
  messages_ = new MessageRecorder();
  dir_ = fresh_test_dir("cube");
  ASSERT_EQ(host_define_library("CLIB", dir_), 0);
}

// Closes the member before its library is undefined and its directory removed. The recorder goes
// last, so it exists during all of these calls.
void CubeTest::TearDown() {
  close();
  host_undefine_library("CLIB");
  fs::remove_all(dir_);
  delete messages_;
}

fs::path CubeTest::member_path(const std::string& zell) const {
  std::string lower = zell;
  // Taking unsigned char keeps bytes above 127 from reaching tolower as negative values.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return dir_ / (lower + ".zell");
}

void CubeTest::write_data_set(const std::string& member, const std::vector<Column>& columns,
                              const std::vector<Row>& rows) {
  test_support::write_test_data_set(lib(member), columns, rows);
}

// Returns -1000 if the data set cannot be opened, -1001 if the member cannot, and otherwise the
// writer's own result.
int CubeTest::write_member(const std::string& zell, const std::string& data, const MemberSpec& spec) {
  const auto n_classes = static_cast<int32_t>(spec.classes.size());
  // One extra record for NWAY, which comes first: two hierarchies in the spec make three records,
  // and record h takes spec entry h - 1.
  const std::size_t n_hier = spec.hierarchies.size() + 1;
  std::vector<ZellHierarchyRecord> hierarchies(n_hier);
  // Each record points into its own buffer here, so the buffers must not be resized before the
  // write. A buffer has room for as many 8-byte names as the member has classes, which is the most
  // a hierarchy may list.
  std::vector<std::vector<char>> names(
      n_hier, std::vector<char>(8 * std::max<std::size_t>(spec.classes.size(), 1), ' '));
  std::vector<int32_t> orders;
  for (std::size_t h = 0; h < n_hier; ++h) {
    ZellHierarchyRecord& y = hierarchies[h];
    y.class_names = names[h].data();
    if (h == 0) {
      field8(y.name, 32, "NWAY");
      y.class_count = n_classes;
      for (int32_t c = 0; c < n_classes; ++c) field8(y.class_names + 8 * c, 8, spec.classes[c].name);
    } else {
      const HierarchySpec& s = spec.hierarchies[h - 1];
      field8(y.name, 32, s.name);
      y.class_count = static_cast<int32_t>(s.classes.size());
      for (std::size_t c = 0; c < s.classes.size(); ++c) field8(y.class_names + 8 * c, 8, s.classes[c]);
    }
  }
  for (const ClassSpec& c : spec.classes) orders.push_back(c.order);
  std::vector<ZellVariableRecord> variables(spec.variables.size());
  for (std::size_t v = 0; v < spec.variables.size(); ++v) {
    field8(variables[v].name, 32, spec.variables[v].name);
    field8(variables[v].weight_name, 32, spec.variables[v].weight);
    variables[v].statistic_mask = spec.variables[v].mask;
  }
  std::string description(200, ' ');
  // Replaces as many characters as it inserts, so the buffer stays exactly 200 bytes,
  // blank-padded.
  description.replace(0, std::min<std::size_t>(spec.description.size(), 200),
                      spec.description.substr(0, 200));
  char password[8];
  field8(password, 8, spec.password);

  DataSet* ds = open_data_set(lib(data).c_str(), static_cast<int32_t>(lib(data).size()), 1, 8);
  if (ds == nullptr) return -1000;
  const std::string name = lib(zell);
  CatalogEntry* member = nullptr;
  {
    EntryDescriptor d{};
    int32_t parts = 0;
    (void)parts;
    field8(d.library, 8, "CLIB");
    field8(d.member, 8, zell);
    std::memcpy(d.type, "ZELL    ", 8);
    d.open_mode = kEntryCreate;
    d.word1 = 1;
    d.access = 4;
    if (ycopen2(&member, &d) != 0) {
      yoclose(ds, 0);
      return -1001;
    }
  }
  SummaryRequest r;
  r.data_set = ds;
  r.member = member;
  r.class_count = n_classes;
  r.hierarchy_count = static_cast<int32_t>(n_hier);
  r.hierarchies = hierarchies.data();
  r.orders = orders.data();
  r.variable_count = static_cast<int32_t>(variables.size());
  r.variables = variables.data();
  r.description = description.data();
  // An empty password is passed as null, not as eight blanks.
  r.password = spec.password.empty() ? nullptr : password;
  r.private_database = spec.private_database ? 1 : 0;
  r.stamp = spec.stamp;
  const int rc = write_summary_database(&r);
  yoclose(ds, 0);
  // The second argument tells the close whether the writer succeeded.
  ycclose(member, rc == 0 ? 0 : 1);
  return rc;
}

// Releases whatever was open before. If reading fails after the entry was opened, the entry stays
// in entry_ until close() runs.
int CubeTest::open(const std::string& zell, const char* password8, double stamp) {
  close();
  EntryDescriptor d{};
  field8(d.library, 8, "CLIB");
  field8(d.member, 8, zell);
  std::memcpy(d.type, "ZELL    ", 8);
  d.open_mode = 0xc01;
  d.word1 = 1;
  d.access = 4;
  if (long rc = ycopen2(&entry_, &d); rc != 0) return -1001;
  return read_zell_database(&db_, entry_, password8, stamp);
}

// Releases the database before the entry it was read from. Both pointers are reset, so TearDown
// can call this again after a test has closed the member itself.
void CubeTest::close() {
  close_zell_database(db_);
  db_ = nullptr;
  if (entry_ != nullptr) ycclose(entry_, 0);
  entry_ = nullptr;
}

std::vector<std::string> class_values(const ZellClassRecord* c) {
  std::vector<std::string> out;
  // Values lie back to back, value_width bytes each: with width 8, value 2 starts at byte 16.
  for (int32_t v = 0; v < c->value_count; ++v)
    out.push_back(trim_both(std::string(c->values + static_cast<std::size_t>(v) * c->value_width,
                                        static_cast<std::size_t>(c->value_width))));
  return out;
}

ReferenceCells reference_rollup(const std::vector<Column>& columns, const std::vector<Row>& rows,
                                const std::vector<std::string>& classes,
                                const std::vector<VariableSpec>& variables, bool totals) {
  auto column = [&](const std::string& name) {
    // Position i here is also the index into each row, so rows must follow the column order.
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (columns[i].name == name) return i;
    ADD_FAILURE() << "no column " << name;
    return std::size_t{0};
  };
  // What the summary keeps: MIN and MAX come with SUM and USS, to tell a group of equal values.
  std::vector<VariableSpec> kept = variables;
  for (VariableSpec& v : kept)
    if ((v.mask & (kBaseSum | kBaseUss)) == (kBaseSum | kBaseUss)) v.mask |= kBaseMin | kBaseMax;
  std::vector<int32_t> kinds;
  std::vector<double> initial;
  for (const VariableSpec& v : kept)
    for (int32_t bit = 1; bit <= 0x80; bit <<= 1)
      if (v.mask & bit) {
        kinds.push_back(bit);
        // Counts and the weight sum start at 0; the others start as missing and stay so until a
        // usable value arrives.
        initial.push_back(bit == kBaseNmiss || bit == kBaseN || bit == kBaseSumwgt ? 0.0 : kZellMissing);
      }
  ReferenceCells cells;
  const double m = kZellMissing;
  for (const Row& row : rows) {
    std::vector<std::string> key;
    for (const std::string& c : classes) key.push_back(value_text(row[column(c)], columns[column(c)]));
    // Every subset of the classes at Total, when asked.
    const std::size_t subsets = totals ? (std::size_t{1} << classes.size()) : 1;
    // Bit j of mask puts class j at Total. For key (A, X), masks 0 to 3 give (A, X), (*, X), (A,
    // *) and (*, *), so one row feeds four cells.
    for (std::size_t mask = 0; mask < subsets; ++mask) {
      std::vector<std::string> k = key;
      for (std::size_t j = 0; j < classes.size(); ++j)
        if (mask & (std::size_t{1} << j)) k[j] = "*";
      // The initial statistics are used only when the key is new; later rows continue with the
      // accumulators already there.
      auto [it, added] = cells.try_emplace(k, initial);
      std::vector<double>& s = it->second;
      std::size_t at = 0;
      for (const VariableSpec& v : kept) {
        const double x = row[column(v.name)].number;
        double w = v.weight.empty() ? 1.0 : row[column(v.weight)].number;
        // A missing weight counts as 0, which makes the observation unusable below.
        if (std::isnan(w)) w = 0;
        const bool usable = !std::isnan(x) && w > 0;
        for (int32_t bit = 1; bit <= 0x80; bit <<= 1) {
          if (!(v.mask & bit)) continue;
          // Advances for each kept statistic even when the observation is unusable; otherwise
          // later variables would write into the wrong slots.
          double& a = s[at++];
          if (!usable) {
            if (bit == kBaseNmiss) a += 1;
            continue;
          }
          if (bit == kBaseN) a += 1;
          if (bit == kBaseSumwgt) a += w;
          // The first usable value replaces the missing mark instead of being added to it. With x
          // = 3 and w = 2, SUM gains 6, USS 18 and UWSUM 3.
          if (bit == kBaseSum) a = a == m ? w * x : a + w * x;
          if (bit == kBaseMin && (a == m || x < a)) a = x;
          if (bit == kBaseMax && (a == m || x > a)) a = x;
          if (bit == kBaseUss) a = a == m ? w * x * x : a + w * x * x;
          if (bit == kBaseUwsum) a = a == m ? x : a + x;
        }
      }
    }
  }
  return cells;
}

// The classes must be given in the cell set's key order, because key j is looked up in the record
// of class j.
ReferenceCells cell_set_texts(const ZellDatabase* db, const CellSet* cs,
                              const std::vector<std::string>& classes) {
  ReferenceCells out;
  std::vector<const ZellClassRecord*> records;
  for (const std::string& c : classes) {
    char name[8];
    field8(name, 8, c);
    records.push_back(find_zell_class(db, name));
  }
  for (const CellEntry* e = cs->first_entry; e != nullptr; e = e->next) {
    std::vector<std::string> key;
    for (std::size_t j = 0; j < classes.size(); ++j) {
      const int32_t v = cs->keys(e)[j];
      const ZellClassRecord* c = records[j];
      // The last value of a class is its Total: with value_count 4, index 3 becomes "*" and 0 to 2
      // give their texts.
      key.push_back(v == c->value_count - 1 ? "*" : class_values(c)[static_cast<std::size_t>(v)]);
    }
    const double* s = cs->statistics(e);
    out[key] = std::vector<double>(s, s + cs->statistic_count);
  }
  return out;
}

void expect_cells_equal(const ReferenceCells& expected, const ReferenceCells& actual) {
  // Equal sizes, together with finding each expected key, also rule out extra cells.
  ASSERT_EQ(expected.size(), actual.size());
  for (const auto& [key, values] : expected) {
    auto it = actual.find(key);
    ASSERT_NE(it, actual.end()) << "missing cell " << ::testing::PrintToString(key);
    ASSERT_EQ(values.size(), it->second.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      // A missing mark on either side must be matched exactly, not within a tolerance.
      if (values[i] == kZellMissing || it->second[i] == kZellMissing) {
        EXPECT_EQ(values[i], it->second[i]) << ::testing::PrintToString(key) << " statistic " << i;
      } else {
        // The tolerance is relative above 1 and absolute below: 1e-3 for an expected 1e6, 1e-9 for
        // 0.001.
        EXPECT_NEAR(values[i], it->second[i], 1e-9 * std::max(1.0, std::fabs(values[i])))
            << ::testing::PrintToString(key) << " statistic " << i;
      }
    }
  }
}

}  // namespace cube_test
