#include "consobj/hierarchy_data_set.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "common/worker_results.h"
#include "consobj/cell_store.h"
#include "voqhost/dataset.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace voq::consobj {

namespace {

constexpr const char kAccountTypeLetters[] = " resqalfghiobjkmnptcduvwxyz RESQALFGHIOBJKMNPTCDUVWXYZ";
constexpr int32_t kNoMapping = 0x7FFF;
constexpr int32_t kMaxMappedMembers = 32766;  // map_to is 16 bits with 0x7FFF meaning none
constexpr int32_t kMaxLevelEntries = 100;     // member codes carry the level in two digits

struct Variable {
  Variable(const char* n, bool r, bool num) : name(n), required(r), numeric(num) {}
  const char* name;
  bool required;
  bool numeric;
  int16_t number = 0;
  int32_t width = 0;
  std::vector<char> text;
  double value = 0;
  bool present() const { return number != 0; }
  std::string_view view() const { return {text.data(), text.size()}; }
  char first() const { return text.empty() ? ' ' : text[0]; }
};

class Reader {
 public:
  Reader(DataSet* ds, FdbArena& arena, const HierarchyOptions& options, Hierarchy* out)
      : ds_(ds), arena_(arena), options_(options), out_(out) {}
  ~Reader() {
    if (list_) yvnamfr(list_);
  }
  int run();

 private:
  enum { kDescr, kNodeId, kSign, kType, kShrtdesc, kDispsign, kAccttype, kMapto, kNmapped, kFdb, kCount };

  int find_variables();
  // 0 with the observation's values in the variables, 1 at the end of data, or -5000.
  int next();
  // The dimension being read, from its dimension observation to its level entries.
  struct Group {
    HierarchyDimension hd;
    FdbDimension* d = nullptr;
    int32_t n = 0;      // its member count
    int64_t start = 0;  // the number of its dimension observation
    char type = ' ';
    bool account = false;  // the account dimension, outside a merge
    bool mapping = false;  // MAPTO is present
    std::vector<std::string> mapto_texts;
  };

  int read_group(int32_t position);
  int check_dimension_observation(int32_t position);
  int start_dimension(Group& g);
  int read_members(Group& g);
  int refuse_ids_twice(const Group& g);
  void note_member(Group& g, int32_t i);
  int map_members(Group& g);
  int read_level_entries(Group& g);
  int add_dimension(Group& g, int32_t position);
  template <class T>
  T* take(int64_t count) {
    return static_cast<T*>(arena_.take(static_cast<std::size_t>(std::max<int64_t>(count, 1)) * sizeof(T)));
  }

  // Logs why the data set does not parse (583/902: its name, the observation, what was expected)
  // and returns -5000.
  int fault(int64_t observation, const std::string& what);
  // Logs that the current observation has the form of another kind than the one its place in the
  // groups calls for (583/945), which a member or level count that is off by some makes, and
  // returns -5000.
  int out_of_step(const std::string& expected, const std::string& dimension, const std::string& found,
                  const std::string& question);
  std::string data_set_name() const;
  std::string dimension_text(const FdbDimension* d) const { return host_trim(d->name, 8); }

  // The group read last, for the questions a misplaced observation raises.
  struct LastGroup {
    std::string name;
    int64_t start = 0;  // its dimension observation
    int32_t members = 0;
    int64_t level_count_at = 0;  // its level-count observation
    int32_t levels = 0;
  };

  DataSet* ds_;
  int64_t observation_ = 0;  // observations read so far
  LastGroup last_group_;
  FdbArena& arena_;
  const HierarchyOptions& options_;
  Hierarchy* out_;
  ReadList* list_ = nullptr;
  Variable v_[kCount] = {{"DESCR", true, false},     {"NODE_ID", true, false},   {"SIGN", true, true},
                         {"TYPE", true, false},      {"SHRTDESC", false, false}, {"DISPSIGN", false, false},
                         {"ACCTTYPE", false, false}, {"MAPTO", false, false},    {"NMAPPED", false, true},
                         {"FDB", false, false}};
};

int Reader::find_variables() {
  if (options_.merge) v_[kFdb].required = true;
  bool missing = false;
  int targets = 0;
  for (Variable& v : v_) {
    if (options_.merge &&
        (&v == &v_[kDispsign] || &v == &v_[kAccttype] || &v == &v_[kMapto] || &v == &v_[kNmapped]))
      continue;
    if (!options_.merge && &v == &v_[kFdb]) continue;
    char name8[9];
    std::snprintf(name8, sizeof name8, "%-8s", v.name);
    int16_t number = 0;
    VariableAttributes a{};
    bool ok = yvfind(ds_, name8, &number) == 0 && number > 0 && yvname(ds_, number, &a) == 0 &&
              (a.type == kVariableNumeric) == v.numeric;
    if (!ok) {
      if (v.required) {
        const std::string name = host_trim(name8, 8);
        ypmlog(voq::msg146::kVariableNotInDataSet, static_cast<int32_t>(name.size()), name);
        missing = true;
      }
      continue;
    }
    v.number = number;
    v.width = v.numeric ? 8 : std::max<int32_t>(a.length, 1);
    if (&v == &v_[kType] || &v == &v_[kDispsign] || &v == &v_[kAccttype]) v.width = 1;
    if (&v == &v_[kFdb]) v.width = 200;
    v.text.assign(static_cast<std::size_t>(v.width), ' ');
    ++targets;
  }
  if (missing) return kFdbReadCipherOrVersion;
  if (long rc = yvgeti(ds_, targets, &list_); rc != 0) {
    yprlog(rc);
    return -5000;
  }
  for (Variable& v : v_) {
    if (!v.present()) continue;
    void* target = v.numeric ? static_cast<void*>(&v.value) : static_cast<void*>(v.text.data());
    if (long rc = yvgetd(list_, v.number, target, v.width, kGetRaw); rc != 0) {
      yprlog(rc);
      return -5000;
    }
  }
  yvgete(list_);
  yvsele(list_);
  return 0;
}

std::string Reader::data_set_name() const {
  char library[8], member[8];
  std::memset(library, ' ', sizeof library);
  std::memset(member, ' ', sizeof member);
  yoinfo(ds_, 11, library, sizeof library);
  yoinfo(ds_, 12, member, sizeof member);
  return host_trim(library, 8) + "." + host_trim(member, 8);
}

int Reader::fault(int64_t observation, const std::string& what) {
  ypmlog(voq::msg583::kHierarchyUnreadable, data_set_name(), observation, what);
  return -5000;
}

int Reader::out_of_step(const std::string& expected, const std::string& dimension, const std::string& found,
                        const std::string& question) {
  ypmlog(voq::msg583::kHierarchyOutOfStep, data_set_name(), observation_, expected, dimension, found,
         question);
  return -5000;
}

int Reader::next() {
  for (Variable& v : v_) {
    std::fill(v.text.begin(), v.text.end(), ' ');
    v.value = host_missing_value();
  }
  long rc = yofprc(ds_, host_dataset_next(ds_), 1, 0);
  if (rc == kHostDataSetEnd) return 1;
  if (rc != 0) return -5000;  // logged by yofprc
  ++observation_;
  if (long get = yyvget(list_); get != 0) {
    yprlog(get);
    return -5000;
  }
  return 0;
}

// Checks that the current observation opens a dimension: NODE_ID its name, SIGN its member count.
int Reader::check_dimension_observation(int32_t position) {
  const Variable& sign = v_[kSign];
  const std::string node = host_trim(v_[kNodeId].view());
  // A label with leading dots is a member's below the top of its hierarchy: the group before took
  // more observations than it holds (a level count too high swallows the next dimension observation).
  if (const int32_t level = label_level(v_[kDescr].text.data(), v_[kDescr].width); level > 0) {
    const std::string found = "its DESCR '" + host_trim(v_[kDescr].view()) +
                              "' is the label of a member at level " + std::to_string(level);
    if (position == 0)
      return fault(observation_,
                   "a dimension observation was expected here (NODE_ID the dimension's name, SIGN "
                   "its member count), but " +
                       found);
    const LastGroup& last = last_group_;
    return out_of_step("the dimension observation that follows the level entries", last.name, found,
                       "Do SIGN on the dimension observation of " + last.name + " (observation " +
                           std::to_string(last.start) + "), " + std::to_string(last.members) +
                           ", and on its level-count observation (observation " +
                           std::to_string(last.level_count_at) + "), " + std::to_string(last.levels) +
                           ", count its member observations and its level entries (two observations each)?");
  }
  if (!(host_is_missing(sign.value) || sign.value < 0 || sign.value > INT32_MAX || node.empty())) return 0;
  std::string what =
      "a dimension observation was expected here (NODE_ID the dimension's name, SIGN its "
      "member count), but ";
  if (node.empty())
    what += "NODE_ID is blank";
  else
    what += "SIGN is " +
            (host_is_missing(sign.value) ? std::string("missing") : voq::host::insert_text(sign.value)) +
            " (NODE_ID '" + node + "')";
  if (position > 0)
    what += " (do the counts of the dimension before, " + last_group_.name + ", " +
            std::to_string(last_group_.members) + " members (observation " +
            std::to_string(last_group_.start) + ") and " + std::to_string(last_group_.levels) +
            " level entries (observation " + std::to_string(last_group_.level_count_at) +
            "), match the observations that follow them?)";
  return fault(observation_, what);
}

// Makes the dimension record of the current observation with its member tables.
int Reader::start_dimension(Group& g) {
  g.n = static_cast<int32_t>(v_[kSign].value);
  g.start = observation_;
  auto* d = static_cast<FdbDimension*>(arena_.take(sizeof(FdbDimension)));
  if (d == nullptr) return kFdbReadNoMemory;
  new (d) FdbDimension();
  std::memset(d->name, ' ', sizeof d->name);
  std::memcpy(d->name, v_[kNodeId].text.data(),
              std::min<std::size_t>(v_[kNodeId].text.size(), sizeof d->name));
  const int32_t n = g.n;
  d->member_count = n;
  d->long_width = v_[kDescr].width;
  d->short_width = v_[kShrtdesc].present() ? v_[kShrtdesc].width : 0;
  d->id_width = v_[kNodeId].width;
  d->type_letter = v_[kType].first();
  g.d = d;
  g.type = d->type_letter;
  g.account = g.type == 'A' && !options_.merge;
  g.mapping = v_[kMapto].present();
  if (g.mapping && n > kMaxMappedMembers)
    return fault(observation_, "the dimension " + host_trim(v_[kNodeId].view()) + " has " +
                                   std::to_string(n) +
                                   " members; with MAPTO a dimension holds at most 32766");

  g.hd.dimension = d;
  d->long_labels = take<char>(int64_t{n} * d->long_width);
  d->ids = take<char>(int64_t{n} * d->id_width);
  if (d->short_width) d->short_labels = take<char>(int64_t{n} * d->short_width);
  d->signs = take<int16_t>(n);
  d->levels = take<int16_t>(n);
  if (g.account && v_[kAccttype].present()) d->account_types = take<int16_t>(n);
  if (g.mapping) {
    d->map_to = take<int16_t>(n);
    d->mapped_counts = take<int16_t>(n);
  }
  if (!d->long_labels || !d->ids || (d->short_width && !d->short_labels) || !d->signs || !d->levels ||
      (g.account && v_[kAccttype].present() && !d->account_types) ||
      (g.mapping && (!d->map_to || !d->mapped_counts)))
    return kFdbReadNoMemory;
  if (g.account && v_[kDispsign].present()) g.hd.display_signs.assign(static_cast<std::size_t>(n), ' ');
  if (g.mapping) g.mapto_texts.resize(static_cast<std::size_t>(n));
  if (options_.merge) g.hd.source_names.resize(static_cast<std::size_t>(n));
  return 0;
}

// Reads the dimension's member observations into its tables.
int Reader::read_members(Group& g) {
  FdbDimension* d = g.d;
  for (int32_t i = 0; i < g.n; ++i) {
    if (int rc = next(); rc != 0)
      return rc != 1 ? -5000
                     : fault(observation_, "the data set ends inside the dimension " + dimension_text(d) +
                                               ": its SIGN (observation " + std::to_string(g.start) +
                                               ") announces " + std::to_string(g.n) + " members, " +
                                               std::to_string(i) + " follow");
    // Every member has an ID; an observation without ID and label is the level-count observation
    // that ends the group, met before SIGN's count.
    if (host_trim(v_[kNodeId].view()).empty() && host_trim(v_[kDescr].view()).empty())
      return out_of_step("member " + std::to_string(i + 1), dimension_text(d),
                         "it has the form of the level-count observation (DESCR and NODE_ID blank)",
                         "SIGN on the dimension observation of " + dimension_text(d) + " (observation " +
                             std::to_string(g.start) + ") counts " + std::to_string(g.n) + " members, " +
                             std::to_string(i) + (i == 1 ? " follows" : " follow") + " it: are there fewer?");
    std::memcpy(d->long_labels + int64_t{i} * d->long_width, v_[kDescr].text.data(), d->long_width);
    std::memcpy(d->ids + int64_t{i} * d->id_width, v_[kNodeId].text.data(), d->id_width);
    if (d->short_width)
      std::memcpy(d->short_labels + int64_t{i} * d->short_width, v_[kShrtdesc].text.data(), d->short_width);
    const double sv = v_[kSign].value;
    int16_t code = 1;
    if (!host_is_missing(sv) && !(sv > 0)) code = options_.signs == SignRule::kBuild && sv == 0 ? 999 : -1;
    d->signs[i] = code;
    const char* label = d->long_labels + int64_t{i} * d->long_width;
    d->levels[i] = static_cast<int16_t>(label_level(label, d->long_width));
    // The dots of a label give its level and the text after them is the label: a label of dots only
    // leaves either the level or the label unknown (read at the top, the member would leave its
    // parent's total without a word).
    if (const std::string text = host_trim(label, d->long_width);
        !text.empty() && text.find_first_not_of('.') == std::string::npos) {
      ypmlog(voq::msg583::kLabelOnlyDots, host_trim(v_[kNodeId].view()), dimension_text(d), observation_,
             text);
      return -5000;
    }
    if (options_.merge)
      g.hd.source_names[i].assign(v_[kFdb].text.data(), v_[kFdb].text.size());
    else
      note_member(g, i);
  }
  // Short labels all blank are none: the dimension is stored without them, as without SHRTDESC.
  if (d->short_width != 0 && std::all_of(d->short_labels, d->short_labels + int64_t{g.n} * d->short_width,
                                         [](char c) { return c == ' ' || c == '\0'; })) {
    d->short_width = 0;
    d->short_labels = nullptr;
  }
  return 0;
}

// One ID names one member: a second member of the ID would take the cells of the first (the input's
// cells are keyed by ID), so the data set is refused, naming both places. A second parent of one
// member is given with MAPTO. Blank IDs name no member and are not compared.
int Reader::refuse_ids_twice(const Group& g) {
  const FdbDimension* d = g.d;
  std::unordered_map<std::string_view, int32_t> first;
  first.reserve(static_cast<std::size_t>(g.n));
  // A level is a count of leading dots, so at most the label width.
  std::vector<int32_t> last_at_level(static_cast<std::size_t>(std::max(d->long_width, 0)) + 1, -1);
  std::vector<int32_t> parent(static_cast<std::size_t>(g.n), -1);
  const auto id_of = [&](int32_t m) { return host_trim(d->ids + int64_t{m} * d->id_width, d->id_width); };
  const auto place = [&](int32_t m) {
    const int32_t dots = std::clamp<int32_t>(d->levels[m], 0, d->long_width);
    const std::string label =
        host_trim(d->long_labels + int64_t{m} * d->long_width + dots, d->long_width - dots);
    const int32_t up = parent[static_cast<std::size_t>(m)];
    return "'" + label + "' " + (up < 0 ? std::string("at the top") : "under " + id_of(up)) +
           " (observation " + std::to_string(g.start + 1 + m) + ")";
  };
  for (int32_t m = 0; m < g.n; ++m) {
    const int32_t level = std::clamp<int32_t>(d->levels[m], 0, std::max(d->long_width, 0));
    if (level > 0) parent[static_cast<std::size_t>(m)] = last_at_level[static_cast<std::size_t>(level - 1)];
    last_at_level[static_cast<std::size_t>(level)] = m;
    std::string_view id(d->ids + int64_t{m} * d->id_width, static_cast<std::size_t>(d->id_width));
    id = id.substr(0, id.find_last_not_of(' ') + 1);
    if (id.empty()) continue;
    const auto [it, made] = first.emplace(id, m);
    if (made) continue;
    ypmlog(voq::msg583::kHierarchyIdTwice, dimension_text(d), std::string(id), place(it->second), place(m));
    return -5000;
  }
  return 0;
}

// Outside a merge: the special members a member ID names, the account columns and the MAPTO text.
void Reader::note_member(Group& g, int32_t i) {
  HierarchySpecials& s = out_->specials;
  FdbDimension* d = g.d;
  if (g.account) {
    if (!g.hd.display_signs.empty()) g.hd.display_signs[i] = v_[kDispsign].first();
    if (d->account_types) {
      const int32_t t = account_type_code(v_[kAccttype].first());
      d->account_types[i] = static_cast<int16_t>(t);
      if (t >= 11) s.high_account_types = true;
    }
  }
  if (g.mapping) {
    g.mapto_texts[i].assign(v_[kMapto].text.data(), v_[kMapto].text.size());
    const double m = v_[kNmapped].value;
    d->mapped_counts[i] = static_cast<int16_t>(
        v_[kNmapped].present() && !host_is_missing(m) ? std::clamp(m, -32768.0, 32767.0) : 0);
  }
}

// Member mapping: a member is a copy of the first member whose ID is its MAPTO text (the shorter of
// the two blank-padded). A MAPTO naming no member is refused naming the copy and the text; a copy of a
// copy copies the member at the end of the chain (the member then has three places), and copies that
// copy each other in a circle are refused. A member whose MAPTO is its own ID is no copy.
int Reader::map_members(Group& g) {
  FdbDimension* d = g.d;
  const int32_t n = g.n;
  const auto id_of = [&](int32_t m) { return host_trim(d->ids + int64_t{m} * d->id_width, d->id_width); };
  const auto copies = [&](int32_t m) { return d->map_to[m] != kNoMapping && d->map_to[m] != m; };
  int64_t mapped_total = n;
  for (int32_t i = 0; i < n; ++i) {
    const std::string& m = g.mapto_texts[i];
    if (static_cast<unsigned char>(m[0]) <= ' ') {
      d->map_to[i] = kNoMapping;
    } else {
      int32_t target = n;
      for (int32_t j = 0; j < n && target == n; ++j)
        if (same_padded_text(d->ids + int64_t{j} * d->id_width, d->id_width, m.data(),
                             static_cast<int32_t>(m.size())))
          target = j;
      if (target == n) {
        ypmlog(voq::msg583::kCopyOfNoMember, id_of(i), dimension_text(d), host_trim(m));
        return -5000;
      }
      d->map_to[i] = static_cast<int16_t>(target);
    }
    if (d->mapped_counts[i] > 0) mapped_total += d->mapped_counts[i] + 2;
  }
  // Each chain of copies ends at a member that is no copy, or comes back to one of its members.
  std::vector<int32_t> end(static_cast<std::size_t>(n), -1);
  std::vector<int32_t> on_path(static_cast<std::size_t>(n), -1);  // the start of the walk that met it
  for (int32_t i = 0; i < n; ++i) {
    if (!copies(i)) continue;
    int32_t t = i;
    while (copies(t) && end[static_cast<std::size_t>(t)] < 0 && on_path[static_cast<std::size_t>(t)] != i) {
      on_path[static_cast<std::size_t>(t)] = i;
      t = d->map_to[t];
    }
    if (copies(t) && end[static_cast<std::size_t>(t)] < 0) {
      std::string circle = id_of(t);
      for (int32_t c = d->map_to[t]; c != t; c = d->map_to[c]) circle += ", which copies " + id_of(c);
      ypmlog(voq::msg583::kCopiesInACircle, dimension_text(d), circle + ", which copies " + id_of(t));
      return -5000;
    }
    const int32_t original = copies(t) ? end[static_cast<std::size_t>(t)] : t;
    for (int32_t c = i; copies(c) && end[static_cast<std::size_t>(c)] < 0; c = d->map_to[c])
      end[static_cast<std::size_t>(c)] = original;
  }
  for (int32_t i = 0; i < n; ++i)
    if (copies(i)) d->map_to[i] = static_cast<int16_t>(end[static_cast<std::size_t>(i)]);
  d->parent_capacity = static_cast<int32_t>(std::min<int64_t>(mapped_total, INT32_MAX));
  return 0;
}

// Reads the level-count observation and the level entries (two observations each), and gives a
// hierarchy without entries one blank entry per level.
int Reader::read_level_entries(Group& g) {
  FdbDimension* d = g.d;
  const Variable& sign = v_[kSign];
  const std::string level_count = "the level-count observation of the dimension " + dimension_text(d) +
                                  " (SIGN the number of level entries, 0 for none) was expected";
  if (int rc = next(); rc != 0)
    return rc != 1 ? -5000
                   : fault(observation_, "the data set ends after the members of " + dimension_text(d) +
                                             ": " + level_count);
  // The level-count observation carries no ID; one with an ID is a member beyond SIGN's count.
  if (const std::string id = host_trim(v_[kNodeId].view()); !id.empty())
    return out_of_step("the level-count observation", dimension_text(d),
                       "it holds the member " + id + ", and a level-count observation has a blank NODE_ID",
                       "SIGN on the dimension observation of " + dimension_text(d) + " (observation " +
                           std::to_string(g.start) + ") counts " + std::to_string(g.n) +
                           " members: are there more?");
  if (host_is_missing(sign.value))
    return fault(observation_, level_count + " here, but SIGN is missing (NODE_ID '" +
                                   host_trim(v_[kNodeId].view()) + "') (does the member count of " +
                                   dimension_text(d) + ", " + std::to_string(g.n) + ", match its members?)");
  const int32_t k = sign.value < 1                  ? 0
                    : sign.value > kMaxLevelEntries ? -1
                                                    : static_cast<int32_t>(sign.value);
  if (k < 0)
    return fault(observation_, "the dimension " + dimension_text(d) + " announces " +
                                   voq::host::insert_text(sign.value) +
                                   " level entries in SIGN; at most 100");
  d->level_count = k;
  const int64_t level_count_at = observation_;
  if (k > 0) {
    d->level_labels = take<LevelLabelRecord>(k);
    if (d->level_labels == nullptr) return kFdbReadNoMemory;
    const auto short_of = [&](int rc, int32_t read) {
      return rc != 1 ? -5000
                     : fault(observation_, "the data set ends inside the level entries of " +
                                               dimension_text(d) + ": " + std::to_string(k) +
                                               " entries take " + std::to_string(2 * k) + " observations, " +
                                               std::to_string(read) + " follow");
    };
    for (int32_t e = 0; e < k; ++e) {
      LevelLabelRecord& r = d->level_labels[e];
      std::memset(&r, ' ', sizeof r);
      if (int rc = next(); rc != 0) return short_of(rc, 2 * e);
      std::memcpy(&r, v_[kDescr].text.data(), std::min<std::size_t>(35, v_[kDescr].text.size()));
      if (int rc = next(); rc != 0) return short_of(rc, 2 * e + 1);
      std::memcpy(r.font, v_[kDescr].text.data(), std::min<std::size_t>(50, v_[kDescr].text.size()));
    }
  }
  last_group_ = {dimension_text(d), g.start, g.n, level_count_at, k};
  int32_t deepest = 0;
  for (int32_t i = 0; i < g.n; ++i) deepest = std::max<int32_t>(deepest, d->levels[i]);
  d->deepest_level = deepest;
  // Without level entries a dimension is stored flat: no IDs, levels or signs. A hierarchy given
  // without them, one of a single level too, gets one blank entry per level, so that it is stored
  // whole with its IDs.
  if (d->level_count == 0) {
    d->level_count = deepest + 1;
    d->level_labels = take<LevelLabelRecord>(d->level_count);
    if (d->level_labels == nullptr) return kFdbReadNoMemory;
    std::memset(d->level_labels, ' ', sizeof(LevelLabelRecord) * static_cast<std::size_t>(d->level_count));
  }
  return 0;
}

// Records the positions of the special dimensions and adds the dimension to the hierarchy.
int Reader::add_dimension(Group& g, int32_t position) {
  HierarchySpecials& s = out_->specials;
  // A merge's one group only names the source FDBs: it has no special dimensions.
  if (!options_.merge) note_special_dimension(g.type, position, s);
  // Two hierarchies of one dimension would share its member map and key cells on the wrong members.
  for (const HierarchyDimension& other : out_->dimensions)
    if (std::memcmp(other.dimension->name, g.d->name, 8) == 0) {
      ypmlog(voq::msg583::kHierarchyDimensionTwice, host_trim(g.d->name, 8));
      return -5000;
    }
  out_->dimensions.push_back(std::move(g.hd));
  out_->largest_member_count = std::max(out_->largest_member_count, g.n);
  return 0;
}

// One dimension: its observation, its members, their mapping and its level entries.
int Reader::read_group(int32_t position) {
  if (int rc = check_dimension_observation(position); rc != 0) return rc;
  Group g;
  if (int rc = start_dimension(g); rc != 0) return rc;
  if (int rc = read_members(g); rc != 0) return rc;
  if (int rc = refuse_ids_twice(g); rc != 0) return rc;
  if (g.mapping)
    if (int rc = map_members(g); rc != 0) return rc;
  if (int rc = read_level_entries(g); rc != 0) return rc;
  return add_dimension(g, position);
}

int Reader::run() {
  if (int rc = find_variables(); rc != 0) return rc;
  for (int32_t position = 0;; ++position) {
    if (options_.merge && position == 1) break;
    int rc = next();
    if (rc == 1) break;
    if (rc != 0) return rc;
    if (int g = read_group(position); g != 0) return g;
  }
  if (out_->dimensions.empty()) {
    ypmlog(voq::msg583::kHierarchyEmpty);
    return -5000;
  }
  for (std::size_t i = 0; i + 1 < out_->dimensions.size(); ++i)
    out_->dimensions[i].dimension->next = out_->dimensions[i + 1].dimension;
  HierarchySpecials& s = out_->specials;
  for (HierarchyDimension& hd : out_->dimensions)
    if (s.account_position >= 0 && hd.dimension->type_letter == 'A') s.account = &hd;
  s.has_org = s.org_position >= 0;
  s.has_partner = s.partner_position >= 0;
  s.has_journal = s.journal_position >= 0;
  const auto at = [&](int32_t position) {
    return position >= 0 ? out_->dimensions[static_cast<std::size_t>(position)].dimension : nullptr;
  };
  if (!options_.merge) find_special_members(at(s.journal_position), at(s.currency_position), &s.members);
  return 0;
}

}  // namespace

int32_t account_type_code(char letter) {
  const char* p = std::strchr(kAccountTypeLetters, letter);
  if (letter == '\0' || p == nullptr) return 0;
  int32_t position = static_cast<int32_t>(p - kAccountTypeLetters);
  return position > 26 ? position - 27 : position;
}

int32_t label_level(const char* label, int32_t width) {
  int32_t dots = 0;
  while (dots < width && label[dots] == '.') ++dots;
  int32_t length = width;
  while (length > 0 && (label[length - 1] == ' ' || label[length - 1] == '\0')) --length;
  return dots >= length ? 0 : dots;
}

int read_hierarchy(DataSet* data_set, FdbArena& arena, const HierarchyOptions& options, Hierarchy* out) {
  Reader reader(data_set, arena, options, out);
  return reader.run();
}

void find_special_members(const FdbDimension* journal, const FdbDimension* currency, SpecialMembers* out) {
  const auto id_of = [](const FdbDimension* d, int32_t m) {
    return std::string_view(d->ids + int64_t{m} * d->id_width, static_cast<std::size_t>(d->id_width));
  };
  // The member whose ID is the prefix itself, blanks after it aside, takes the part's bookings.
  const auto note = [](SpecialPart& part, std::string_view id, int32_t m, bool any_case) {
    part.members.push_back(m);
    const std::size_t end = id.find_last_not_of(' ');
    if (end + 1 == std::strlen(part.prefix) && id_begins(id, part.prefix, any_case)) part.booked = m;
  };
  if (currency != nullptr && currency->ids != nullptr) {
    out->local_currencies.assign(static_cast<std::size_t>(std::max(currency->member_count, 0)), 0);
    for (int32_t m = 0; m < currency->member_count; ++m)
      if (id_begins(id_of(currency, m), "LOC", false)) {
        out->local_currencies[static_cast<std::size_t>(m)] = 1;
        note(out->local, id_of(currency, m), m, false);
      }
  }
  if (journal != nullptr && journal->ids != nullptr) {
    out->journal_roles.assign(static_cast<std::size_t>(std::max(journal->member_count, 0)), 0);
    // The first part whose prefix the ID begins with decides.
    SpecialPart* parts[] = {&out->elim, &out->dupd, &out->dupe, &out->jour, &out->tota, &out->base};
    for (int32_t m = 0; m < journal->member_count; ++m)
      for (SpecialPart* part : parts) {
        const bool any_case = part->role == kJournalDupd || part->role == kJournalDupe;
        if (!id_begins(id_of(journal, m), part->prefix, any_case)) continue;
        out->journal_roles[static_cast<std::size_t>(m)] = part->role;
        note(*part, id_of(journal, m), m, any_case);
        break;
      }
  }
  for (SpecialPart* part :
       {&out->elim, &out->dupd, &out->dupe, &out->jour, &out->tota, &out->base, &out->local})
    if (part->booked < 0 && part->members.size() == 1) part->booked = part->members.front();
}

int refuse_parts_without_one_member(const SpecialMembers& s, const FdbDimension* journal, bool eliminate,
                                    bool mapped, bool reclassify) {
  if (journal == nullptr) return 0;
  const std::pair<const SpecialPart*, const char*> needed[] = {
      {eliminate ? &s.elim : nullptr,
       "the eliminations between the organisations and their trading partners"},
      {mapped ? &s.dupd : nullptr, "the corrections of the copied organisations (MAPTO)"},
      {mapped ? &s.dupe : nullptr, "the eliminations of the copied organisations (MAPTO)"},
      {reclassify ? &s.base : nullptr, "the reclassified journal entries (build option 1)"},
  };
  for (const auto& [part, what] : needed) {
    if (part == nullptr || !part->ambiguous()) continue;
    std::string candidates;
    for (int32_t m : part->members)
      candidates += (candidates.empty() ? "" : ", ") +
                    host_trim(journal->ids + int64_t{m} * journal->id_width, journal->id_width);
    ypmlog(voq::msg583::kSpecialPartAmbiguous, host_trim(journal->name, 8), part->prefix, candidates, what);
    return kWorkerLogged;
  }
  return 0;
}

bool id_begins(std::string_view id, std::string_view prefix, bool any_case) {
  if (id.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = any_case ? static_cast<char>(std::toupper(static_cast<unsigned char>(id[i]))) : id[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace voq::consobj
