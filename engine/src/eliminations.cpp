// Intercompany eliminations, duplicated organizations and journal reclassification: passes that copy
// every cell of the source and book entries (organization, partner, journal) with +v or -v.
//
// Organization members are numbered in pre-order, so a common ancestor is found by climbing from the
// higher-numbered member. A mapping target (an organization with a second place in the hierarchy)
// climbs through its own parent. Trading-partner numbers are read as organization numbers; a partner
// with no organization of that number has no common ancestor with anything.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "consolidation_internal.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace voq::engine {

namespace {

// Each pass gives consume a callback that finds the current cell in the shared key, copies it with
// add and then writes balancing entries. For eliminations and duplicates, occurrences_of lists the
// places of a member, common_ancestor finds where two places meet, and book writes an entry there.
// The work buffer is rebuilt from key for each new booking, so a callback must leave key
// unchanged. kNone means no ancestor; as an argument of book it keeps the partner or journal of
// the source cell.
constexpr int32_t kNone = -1;

struct Occurrence {
  int32_t member;
  int32_t place;  // where a common-ancestor climb starts (NO_PARENT for a target that is a root)
};

}  // namespace

namespace {

// Relies on a parent having a lower number than its children: the higher of two unequal members
// cannot be an ancestor of the other, so it is the one to climb. With 2 and 4 under 1 and 3 under
// 2, members 3 and 4 become 3 and 1, then 2 and 1, then 1 and 1.
int32_t common_ancestor(const Hierarchy& org, int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= org.count || y >= org.count) return kNone;
  while (x != y) {
    if (x > y)
      x = org.parent[size_t(x)];
    else
      y = org.parent[size_t(y)];
    // A root has nothing above it, and NO_PARENT must not reach the next round as an index.
    if (x == NO_PARENT || y == NO_PARENT) return kNone;
  }
  return x;
}

// out is never left empty, and a size of 1 means a member without mappings. With mappings, the
// member itself starts climbing at its parent, the mapped ones at their own number.
void occurrences_of(const Hierarchy& org, int32_t m, std::vector<Occurrence>& out) {
  out.clear();
  if (m < 0 || m >= org.count || org.mapped[size_t(m)].empty()) {
    out.push_back({m, m});
    return;
  }
  out.push_back({m, org.parent[size_t(m)]});
  for (int32_t i : org.mapped[size_t(m)]) out.push_back({i, i});
}

}  // namespace

// A partner member as the user knows it: its ID, else its long label without the indentation, else
// its number.
std::string Consolidation::partner_name(int32_t t) const {
  const FdbDimension* d = partner_position != kNoPosition ? dims[size_t(partner_position)] : nullptr;
  if (d == nullptr || t < 0 || t >= d->member_count) return std::to_string(t);
  const auto trimmed = [](const char* text, int32_t width) {
    std::string_view v(text, static_cast<std::size_t>(std::max(width, 0)));
    const std::size_t first = v.find_first_not_of(' '), last = v.find_last_not_of(' ');
    return first == std::string_view::npos ? std::string() : std::string(v.substr(first, last - first + 1));
  };
  if (d->ids != nullptr && d->id_width > 0) {
    std::string id = trimmed(d->ids + int64_t{t} * d->id_width, d->id_width);
    if (!id.empty()) return id;
  }
  if (d->long_labels != nullptr && d->long_width > 0) {
    // The level gives the number of leading characters to skip and is capped at the width, so the
    // remainder cannot fall below zero: level 2 in a width of 20 leaves 18 characters.
    const int32_t level = d->levels != nullptr ? std::min<int32_t>(d->levels[t], d->long_width) : 0;
    std::string label = trimmed(d->long_labels + int64_t{t} * d->long_width + level, d->long_width - level);
    if (!label.empty()) return label;
  }
  return std::to_string(t);
}

void Consolidation::book(int32_t o, int32_t t, int32_t j, double v, double source_value) {
  work = key;
  work[size_t(organization_position)] = o;
  if (t != kNone) work[size_t(partner_position)] = t;
  if (j != kNone) work[size_t(journal_position)] = j;
  add(work.data(), v);
  audit.write_row(key.data(), work.data(), source_value, v, dims, audit_positions());
}

void Consolidation::elimination_pass() {
  const Hierarchy& org = tables[size_t(organization_position)];
  const int32_t elim = destination->elim_member, dupd = destination->dupd_member,
                dupe = destination->dupe_member;
  std::vector<Occurrence> oo, to;
  consume([&](double v) {
    const double source_value = v;
    add(key.data(), v);
    int32_t o = key[size_t(organization_position)], t = key[size_t(partner_position)];
    if (o != t && !local_currency(key.data())) {
      // Logged for the first such partner only. The cell is still copied, but no ancestor is found
      // for it and nothing is eliminated.
      if (t >= org.count && !partner_logged) {
        ypmlog(voq::msg583::kPartnerWithoutOrganization, partner_name(t),
               host_trim(dims[size_t(partner_position)]->name, 8),
               host_trim(dims[size_t(organization_position)]->name, 8));
        partner_logged = true;
      }
      occurrences_of(org, o, oo);
      occurrences_of(org, t, to);
      if (oo.size() == 1 && to.size() == 1) {
        int32_t c = common_ancestor(org, o, t);
        // If organizations 3 and 4 meet at 1, -v is booked on 1; the partner stays t when there is
        // a dupd member and otherwise becomes 1 too.
        if (c != kNone) book(c, dupd == -1 ? c : t, elim, -v, source_value);
      } else if (!(to.size() > 1 && to[0].place == NO_PARENT)) {
        int32_t previous = kNone;
        for (size_t i = 0; i < oo.size(); ++i) {
          // The candidates lie on one line from the same place up to its root, so the highest
          // number among them is the deepest ancestor.
          int32_t c = kNone;
          for (const Occurrence& tj : to)
            c = std::max(c, common_ancestor(org, oo[i].place == NO_PARENT ? -1 : oo[i].place,
                                            tj.place == NO_PARENT ? -1 : tj.place));
          if (c == kNone) {
            previous = kNone;
            continue;
          }
          // Where this elimination and the one of the previous place meet, the dupe entries take
          // the second one back, so that it does not count twice from there upwards.
          int32_t d = i >= 1 && previous != kNone ? common_ancestor(org, previous, c) : kNone;
          for (size_t j = 0; j < to.size(); ++j) {
            int32_t e = j >= 1 ? common_ancestor(org, to[j].member,
                                                 to[j - 1].place == NO_PARENT ? -1 : to[j - 1].place)
                               : kNone;
            // With v = 100, two partner places and an ancestor e, one organization place books
            // -100, -100 and +100, a net of -100. A second organization place adds another -100,
            // which the dupe entries at d offset with +100.
            book(c, to[j].member, elim, -v, source_value);
            if (e != kNone) book(c, e, elim, v, source_value);
            if (d != kNone) {
              book(d, to[j].member, dupe, v, source_value);
              if (e != kNone) book(d, e, dupe, -v, source_value);
            }
          }
          previous = c;
        }
      }
    }
  });
}

// Repeats the cell at each place of its organization and takes one copy back where neighbouring
// places meet: 100 at two places gives 100 + 100 - 100 = 100 at that ancestor. Local-currency
// cells get the copies without the reversal.
void Consolidation::duplication_pass() {
  const Hierarchy& org = tables[size_t(organization_position)];
  const int32_t dupd = destination->dupd_member;
  std::vector<Occurrence> oo;
  consume([&](double v) {
    const double source_value = v;
    int32_t o = key[size_t(organization_position)];
    int32_t j = journal_position != kNoPosition ? key[size_t(journal_position)] : kNone;
    occurrences_of(org, o, oo);
    // Cells already in a dupd journal are copied once, since repeating them would repeat a
    // correction; without a journal dimension there is no place to book a reversal.
    if (oo.size() == 1 || (j != kNone && journal_plays(j, kJournalDupd)) || journal_position == kNoPosition) {
      add(key.data(), v);
    } else {
      bool local = local_currency(key.data());
      for (size_t i = 0; i < oo.size(); ++i) {
        // The first booking stands for the copy of the cell and is no audited entry.
        work = key;
        work[size_t(organization_position)] = oo[i].member;
        add(work.data(), v);
        if (i >= 1) audit.write_row(key.data(), work.data(), source_value, v, dims, audit_positions());
        if (i >= 1 && !local) {
          int32_t d = common_ancestor(org, oo[i].member, oo[i - 1].place == NO_PARENT ? -1 : oo[i - 1].place);
          if (d != kNone) book(d, kNone, dupd, -v, source_value);
        }
      }
    }
  });
}

// Requires partner and journal dimensions, because key is read at both positions without a test.
void Consolidation::duplication_elimination_pass() {
  const Hierarchy& org = tables[size_t(organization_position)];
  const int32_t dupd = destination->dupd_member;
  std::vector<Occurrence> oo, to;
  consume([&](double v) {
    const double source_value = v;
    int32_t o = key[size_t(organization_position)], t = key[size_t(partner_position)];
    int32_t j = key[size_t(journal_position)];
    occurrences_of(org, o, oo);
    occurrences_of(org, t, to);
    if ((oo.size() == 1 && to.size() == 1) || journal_plays(j, kJournalElim | kJournalDupe | kJournalDupd)) {
      add(key.data(), v);
    } else {
      bool local = local_currency(key.data());
      for (size_t i = 0; i < oo.size(); ++i) {
        // Depends on the organization place alone, so it is found once per outer round. Local
        // currency suppresses the reversal at d, but not the partner reversal at e.
        int32_t d = i >= 1 && !local ? common_ancestor(org, oo[i].member,
                                                       oo[i - 1].place == NO_PARENT ? -1 : oo[i - 1].place)
                                     : kNone;
        for (size_t jj = 0; jj < to.size(); ++jj) {
          int32_t e = jj >= 1 ? common_ancestor(org, to[jj].member,
                                                to[jj - 1].place == NO_PARENT ? -1 : to[jj - 1].place)
                              : kNone;
          work = key;
          work[size_t(organization_position)] = oo[i].member;
          work[size_t(partner_position)] = to[jj].member;
          add(work.data(), v);
          // The first combination is the source cell itself, so only the further copies are
          // audited.
          if (i > 0 || jj > 0)
            audit.write_row(key.data(), work.data(), source_value, v, dims, audit_positions());
          if (e != kNone) book(oo[i].member, e, kNone, -v, source_value);
          if (d != kNone) {
            book(d, to[jj].member, dupd, -v, source_value);
            // The signs multiply. Two places on both sides with v = 100 give four copies (+400),
            // two reversals at e (-200), two at d (-200) and this +100, so the total is 100 again.
            if (e != kNone) book(d, e, dupd, v, source_value);
          }
        }
      }
    }
  });
}

void Consolidation::journal_reclass_pass() {
  const bool possible = journal_position != kNoPosition && organization_position != kNoPosition;
  // Written once per pass; the cells are still copied, so the result holds the full data without
  // any reclassification.
  if (!possible) ypmlog(voq::msg583::kReclassificationWithoutDimensions);
  const Hierarchy* org = possible ? &tables[size_t(organization_position)] : nullptr;
  const tcb& d = *destination;
  consume([&](double v) {
    add(key.data(), v);
    if (!possible) return;
    int32_t j = key[size_t(journal_position)];
    const bool adjusting = journal_plays(j, kJournalJour | kJournalElim | kJournalDupd | kJournalDupe);
    if (!adjusting || d.base_member < 0 || local_currency(key.data())) return;
    int32_t p = org->parent[size_t(key[size_t(organization_position)])];
    if (p == NO_PARENT) return;
    work = key;
    work[size_t(organization_position)] = p;
    // work still carries the cell's own journal here, so this entry must come before the journal
    // is switched. At parent p, 100 gives -100 in the adjusting journal and +100 in the base one,
    // which leaves the sum over journals unchanged.
    add(work.data(), -v);
    work[size_t(journal_position)] = d.base_member;
    add(work.data(), v);
  });
}

}  // namespace voq::engine
