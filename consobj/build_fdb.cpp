// build_fdb_from_data_set: a consolidated FDB from a flat FDB and an account-hierarchy data set.
//
// Steps: read the hierarchy into new dimensions; read the input description; match every new
// dimension to the input dimension of its name and every input member to the new member whose ID
// is its label (both before the engine is loaded); copy the input cells into a new trie through the
// engine's merge with the member maps; have the engine consolidate it; write the new description
// and trie into the output entry.
#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/engine_session.h"
#include "common/fdb_producer.h"
#include "common/overflowed_totals.h"
#include "consobj/cell_store.h"
#include "consobj/consolidation_workers.h"
#include "consobj/hierarchy_data_set.h"
#include "voqhost/dataset.h"
#include "voqhost/lists.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"
#include "voqtrie/consolidation.h"

namespace voq::consobj {

using namespace voq::common;

namespace {

constexpr int32_t kUnmapped = 0x7FFFFFFF;

struct InputDimension {
  FdbDimension* dimension;
  int32_t position;
};

// A "dimension" that is a member of an input dimension is most often a member observation read as a
// dimension observation, because the member count (SIGN) of the dimension before it is too small.
void explain_missing_dimension(const Hierarchy& h, const HierarchyDimension& hd,
                               const std::vector<InputDimension>& inputs) {
  if (&hd == &h.dimensions.front()) return;
  const std::string name = dimension_name(hd.dimension);
  for (const InputDimension& in : inputs) {
    const FdbDimension* d = in.dimension;
    if (d->long_labels == nullptr) continue;
    for (int32_t j = 0; j < d->member_count; ++j)
      if (host_trim(d->long_labels + int64_t{j} * d->long_width, d->long_width) == name) {
        ypslog(
            "%s is a member of the input dimension %s, not a dimension: the member count (SIGN) of the "
            "dimension before it, %s, is smaller than the number of its member observations.",
            name.c_str(), dimension_name(d).c_str(), dimension_name((&hd - 1)->dimension).c_str());
        return;
      }
  }
}

// Matches each new dimension to the input dimension of the same 8-character name. -2 after
// 583/30 for each miss and 583/31.
int match_dimensions(Hierarchy& h, FdbDescription& input, std::vector<InputDimension>* matched) {
  std::vector<InputDimension> inputs;
  int32_t position = 0;
  for (FdbDimension* d = input.first_dimension; d != nullptr; d = d->next) inputs.push_back({d, position++});
  bool miss = false;
  for (HierarchyDimension& hd : h.dimensions) {
    auto it = std::find_if(inputs.begin(), inputs.end(), [&](const InputDimension& in) {
      return std::memcmp(in.dimension->name, hd.dimension->name, 8) == 0;
    });
    if (it == inputs.end()) {
      ypmlog(voq::msg583::kDimensionNotInFdb, dimension_name(hd.dimension));
      explain_missing_dimension(h, hd, inputs);
      miss = true;
      matched->push_back({nullptr, -1});
    } else {
      matched->push_back(*it);
    }
  }
  if (miss) {
    ypmlog(voq::msg583::kDataSetMismatch);
    return kWorkerNoHierarchyDimension;
  }
  return 0;
}

// Gives every input member of a matched dimension the position of the new member whose ID is its
// label. -3 after 583/32 for each input member left without one and 583/31.
int map_members(Hierarchy& h, const std::vector<InputDimension>& matched, FdbArena& arena) {
  bool unmapped = false;
  for (std::size_t i = 0; i < h.dimensions.size(); ++i) {
    FdbDimension* nd = h.dimensions[i].dimension;
    FdbDimension* in = matched[i].dimension;
    if (in->remap_array == nullptr) {
      in->remap_array =
          static_cast<int32_t*>(arena.take(4 * static_cast<std::size_t>(std::max(in->member_count, 1))));
      if (in->remap_array == nullptr) {
        ypmlog(voq::msg583::kEngineOutOfMemory);
        return kWorkerNoMemory;
      }
    }
    std::fill(in->remap_array, in->remap_array + in->member_count, kUnmapped);
    // A label is the member whose ID it is, as far as the ID's width holds it: the ID AB is not the
    // label A (the ID's characters past the label must be blank), and a label wider than the IDs is
    // the ID it begins with.
    const int32_t common = std::max(std::min(in->long_width, nd->id_width), 0);
    for (int32_t m = 0; m < nd->member_count; ++m) {
      const char* id = nd->ids + int64_t{m} * nd->id_width;
      for (int32_t j = 0; j < in->member_count; ++j)
        if (same_padded_text(in->long_labels + int64_t{j} * in->long_width, common, id, nd->id_width)) {
          in->remap_array[j] = m;
          break;
        }
    }
    nd->remap_source = in;
    nd->remap_key_position = matched[i].position;
    for (int32_t j = 0; j < in->member_count; ++j)
      if (in->remap_array[j] == kUnmapped) {
        ypmlog(voq::msg583::kMemberUnmapped,
               host_trim(in->long_labels + int64_t{j} * in->long_width, in->long_width), dimension_name(in));
        unmapped = true;
      }
  }
  if (unmapped) {
    ypmlog(voq::msg583::kDataSetMismatch);
    return kWorkerUnmappedMembers;
  }
  return 0;
}

// True when the new dimensions are the input's, one to one and in the same order: only then can
// two input cells never fall onto one new key.
bool one_to_one_in_order(const std::vector<InputDimension>& matched, int32_t input_dimensions) {
  if (static_cast<int32_t>(matched.size()) != input_dimensions) return false;
  for (std::size_t i = 0; i < matched.size(); ++i)
    if (matched[i].position != static_cast<int32_t>(i)) return false;
  return true;
}

// The engine's consolidation settings from the hierarchy's special members and positions.
EngineSession::Consolidation consolidation_settings(const Hierarchy& h, const BuildFdbRequest& request,
                                                    FdbDimension** first, HostPool* pool) {
  const HierarchySpecials& s = h.specials;
  EngineSession::Consolidation c;
  set_special_members(s.members, c);
  c.currency_position = s.currency_position;
  c.org_position = s.org_position;
  c.partner_position = s.partner_position;
  c.journal_position = s.journal_position;
  c.all_currencies =
      request.all_currencies == 1 || s.currency_position < 0 || s.members.local.members.empty();
  c.build_option = request.build_option;
  c.first_dimension = first;
  c.account_dimension = s.account ? s.account->dimension : nullptr;
  c.account_position = s.account_position;
  c.high_account_types = s.high_account_types;
  c.eliminate = s.has_org && s.has_partner && s.has_journal;
  c.display_signs =
      s.account && !s.account->display_signs.empty() ? s.account->display_signs.data() : nullptr;
  c.audit_name = request.audit ? request.audit->audit_name : nullptr;
  c.audit_name_length = request.audit ? request.audit->audit_name_length : 0;
  c.options = request.options;
  c.pool = pool;
  return c;
}

// A trading-partner dimension asks for eliminations, which the engine books only with an organisation
// dimension and a journal dimension that has an ELIM member: says once what is missing, since the
// build itself succeeds without them.
void warn_unbookable_eliminations(const Hierarchy& h) {
  const HierarchySpecials& s = h.specials;
  if (!s.has_partner) return;
  const std::string partner =
      dimension_name(h.dimensions[static_cast<std::size_t>(s.partner_position)].dimension);
  if (!s.has_org) ypmlog(voq::msg583::kEliminationsNoOrganization, partner);
  if (!s.has_journal)
    ypmlog(voq::msg583::kEliminationsNoJournal, partner);
  else if (s.members.elim.members.empty())
    ypmlog(voq::msg583::kEliminationsNoElimMember,
           dimension_name(h.dimensions[static_cast<std::size_t>(s.journal_position)].dimension), partner);
}

std::string member_id(const FdbDimension* d, int32_t m) {
  return host_trim(d->ids + int64_t{m} * d->id_width, d->id_width);
}

// The engine eliminates a trading partner against the organisation of its position: a partner
// dimension that lists the organisations in another order would eliminate a sale against the wrong
// organisation, or none. So where eliminations are booked, each partner within the organisations'
// count must be the organisation of its position (by ID); partners beyond them (third parties) are
// not organisations. Refused before any work, naming the first partner out of place.
int refuse_partners_out_of_place(const Hierarchy& h) {
  const HierarchySpecials& s = h.specials;
  if (!(s.has_org && s.has_partner && s.has_journal && !s.members.elim.members.empty())) return 0;
  const FdbDimension* org = h.dimensions[static_cast<std::size_t>(s.org_position)].dimension;
  const FdbDimension* partner = h.dimensions[static_cast<std::size_t>(s.partner_position)].dimension;
  const int32_t count = std::min(org->member_count, partner->member_count);
  for (int32_t p = 0; p < count; ++p) {
    const std::string id = member_id(partner, p);
    const std::string there = member_id(org, p);
    if (id == there) continue;
    std::string instead = "no organisation has the ID " + id;
    for (int32_t o = 0; o < org->member_count; ++o)
      if (member_id(org, o) == id) instead = id + " is the organisation at position " + std::to_string(o + 1);
    ypmlog(voq::msg583::kPartnerOutOfPlace, id, p + 1, dimension_name(partner), dimension_name(org), there,
           instead);
    return kWorkerLogged;
  }
  return 0;
}

// The kind of an account type code: what a parent period of the account holds.
enum class AccountKind { kFlow, kOpening, kClosing };
AccountKind account_kind(int16_t code) {
  return code >= 19 ? AccountKind::kClosing : code >= 11 ? AccountKind::kOpening : AccountKind::kFlow;
}
const char* kind_text(AccountKind k) {
  switch (k) {
    case AccountKind::kOpening:
      return "an opening balance (a parent period takes its first period)";
    case AccountKind::kClosing:
      return "a closing balance (a parent period takes its last period)";
    default:
      return "a flow (a parent period sums its periods)";
  }
}

// Over the periods a total account follows its own kind: a flow total over a closing balance sums
// the balance's months into its quarter, where the balance's quarter is its last month. The totals
// are right as the account types say, but rarely what was meant: each such total is named with the
// kinds of its children, once, when the FDB has a period dimension.
void warn_totals_over_other_kinds(const Hierarchy& h) {
  const HierarchySpecials& s = h.specials;
  if (s.account == nullptr || s.account->dimension->account_types == nullptr) return;
  const bool periods =
      std::any_of(h.dimensions.begin(), h.dimensions.end(),
                  [](const HierarchyDimension& hd) { return hd.dimension->type_letter == 'P'; });
  if (!periods) return;
  const FdbDimension* d = s.account->dimension;
  const int32_t n = d->member_count;
  std::vector<int32_t> last_at_level(static_cast<std::size_t>(std::max(d->long_width, 0)) + 1, -1);
  // Per total, the first child of each other kind.
  std::map<int32_t, std::map<AccountKind, int32_t>> others;
  for (int32_t m = 0; m < n; ++m) {
    const int32_t level = std::clamp<int32_t>(d->levels[m], 0, std::max(d->long_width, 0));
    last_at_level[static_cast<std::size_t>(level)] = m;
    if (level == 0) continue;
    const int32_t parent = last_at_level[static_cast<std::size_t>(level - 1)];
    if (parent < 0) continue;
    const AccountKind kind = account_kind(d->account_types[m]);
    if (kind != account_kind(d->account_types[parent])) others[parent].emplace(kind, m);
  }
  for (const auto& [total, kinds] : others) {
    std::string children;
    for (const auto& [kind, child] : kinds)
      children += (children.empty() ? "" : "; ") + member_id(d, child) + " is " + kind_text(kind);
    ypmlog(voq::msg583::kTotalOverOtherKinds, member_id(d, total),
           kind_text(account_kind(d->account_types[total])), children);
  }
}

// A cell of the input whose value is the FDB's missing marker would be dropped by the consolidation:
// the build is refused, naming the first such cell as the new FDB keys it.
int refuse_marker_cells(EngineSession& engine, tcb* source, FdbDescription& input, const Hierarchy& h) {
  if (!EngineSession::has_data(source)) return 0;
  // The walk's records live only as long as the walk.
  WorkPool walk;
  if (!walk) {
    ypmlog(voq::msg583::kEngineOutOfMemory);
    return kWorkerNoMemory;
  }
  std::vector<int32_t> key(h.dimensions.size());
  const uint64_t marker = std::bit_cast<uint64_t>(double{input.header.missing_marker});
  std::vector<int32_t> marked;  // the first cell holding the marker
  // The walk hands over the cells that hold the marker too.
  EngineSession::set_missing_value(source, host_missing_value());
  int rc =
      engine.for_each_cell(source, walk.get(), input.first_dimension, [&](const int32_t* in, double value) {
        for (std::size_t i = 0; i < key.size(); ++i) {
          const FdbDimension* nd = h.dimensions[i].dimension;
          key[i] = nd->remap_source->remap_array[in[nd->remap_key_position]];
        }
        if (marked.empty() && std::bit_cast<uint64_t>(value) == marker && value != 0.0 &&
            !host_is_special(value))
          marked = key;
        return 0;
      });
  EngineSession::set_missing_value(source, input.header.missing_marker);
  if (rc != 0 || marked.empty()) return rc;
  std::vector<const FdbDimension*> dims;
  for (const HierarchyDimension& hd : h.dimensions) dims.push_back(hd.dimension);
  ypmlog(voq::msg583::kInputValueIsMissingMarker, double{input.header.missing_marker},
         cell_text(dims, marked.data()));
  return kWorkerLogged;
}

// A model finds a member by its label (with its leading dots): two members of one label at one level
// build, but the FDB cannot be attached. Said once per pair, naming both by ID and parent.
void warn_labels_twice(const Hierarchy& h) {
  for (const HierarchyDimension& hd : h.dimensions) {
    const FdbDimension* d = hd.dimension;
    if (d->long_labels == nullptr || d->member_count < 2) continue;
    std::map<std::string, int32_t> first;
    std::vector<int32_t> parent(static_cast<std::size_t>(d->member_count), -1);
    std::vector<int32_t> last_at_level(100, -1);
    auto id_of = [&](int32_t m) {
      return m < 0 ? std::string("the top") : host_trim(d->ids + int64_t{m} * d->id_width, d->id_width);
    };
    for (int32_t m = 0; m < d->member_count; ++m) {
      const int32_t level = std::clamp<int32_t>(d->levels != nullptr ? d->levels[m] : 0, 0, 99);
      if (level > 0) parent[static_cast<std::size_t>(m)] = last_at_level[static_cast<std::size_t>(level - 1)];
      last_at_level[static_cast<std::size_t>(level)] = m;
      std::string label(d->long_labels + int64_t{m} * d->long_width, static_cast<std::size_t>(d->long_width));
      label.erase(label.find_last_not_of(' ') + 1);
      auto [it, made] = first.emplace(label, m);
      if (made) continue;
      const int32_t other = it->second;
      ypmlog(voq::msg583::kLabelTwiceAtLevel, dimension_name(d), label, id_of(other),
             id_of(parent[static_cast<std::size_t>(other)]), id_of(m),
             id_of(parent[static_cast<std::size_t>(m)]));
    }
  }
}

// A model finds a member by its short label too, whatever its level: a short label (SHRTDESC) on two
// members of one dimension builds, but the FDB cannot be attached. Said once per repeat, naming both
// members by ID. A blank short label is none.
void warn_short_labels_twice(const Hierarchy& h) {
  for (const HierarchyDimension& hd : h.dimensions) {
    const FdbDimension* d = hd.dimension;
    if (d->short_labels == nullptr || d->short_width <= 0) continue;
    std::map<std::string, int32_t> first;
    for (int32_t m = 0; m < d->member_count; ++m) {
      const std::string label = host_trim(d->short_labels + int64_t{m} * d->short_width, d->short_width);
      if (label.empty()) continue;
      const auto [it, made] = first.emplace(label, m);
      if (!made)
        ypmlog(voq::msg583::kShortLabelTwiceInBuild, dimension_name(d), label, member_id(d, it->second),
               member_id(d, m));
    }
  }
}

// Journal reclassification books a journal cell at its organisation's parent and moves it to the BASE
// member: asked for without what it needs it would do nothing, so the build is refused before any work.
int check_reclassification(const Hierarchy& h, int32_t build_option) {
  if (build_option != 1) return 0;
  const HierarchySpecials& s = h.specials;
  std::string needs;
  if (!s.has_journal)
    needs = "a journal dimension (TYPE J)";
  else if (!s.has_org)
    needs = "an organisation dimension (TYPE O)";
  else if (s.members.base.members.empty())
    needs = "a member of the journal dimension " +
            dimension_name(h.dimensions[static_cast<std::size_t>(s.journal_position)].dimension) +
            " whose ID begins with BASE";
  if (needs.empty()) return 0;
  ypmlog(voq::msg583::kReclassificationImpossible, needs);
  return kWorkerLogged;
}

// Only companies are copied: the engine places a copy of a member of the organisation dimension a
// second time and books the corrections of the double count on DUPD and DUPE; a copy elsewhere would
// hold nothing. A trading partner stands for the organisation of its position, so a partner's MAPTO is
// taken when it repeats that organisation's (the same ID copied) and refused otherwise. Refused before
// any work, naming the first copy, its dimension and what it copies.
int refuse_copies_outside_organisations(const Hierarchy& h) {
  const HierarchySpecials& s = h.specials;
  const FdbDimension* org =
      s.has_org ? h.dimensions[static_cast<std::size_t>(s.org_position)].dimension : nullptr;
  const auto copy_of = [](const FdbDimension* d, int32_t m) {
    return d->map_to == nullptr || d->map_to[m] == 0x7FFF || d->map_to[m] == m ? -1 : int32_t{d->map_to[m]};
  };
  for (std::size_t i = 0; i < h.dimensions.size(); ++i) {
    const FdbDimension* d = h.dimensions[i].dimension;
    if (d == org || d->map_to == nullptr) continue;
    const bool partner = static_cast<int32_t>(i) == s.partner_position && org != nullptr;
    for (int32_t m = 0; m < d->member_count; ++m) {
      const int32_t target = copy_of(d, m);
      if (target < 0) continue;
      if (!partner) {
        ypmlog(voq::msg583::kCopyOutsideOrganisations, member_id(d, m), dimension_name(d),
               member_id(d, target));
        return kWorkerLogged;
      }
      const int32_t there = m < org->member_count ? copy_of(org, m) : -1;
      if (there >= 0 && member_id(org, m) == member_id(d, m) && member_id(org, there) == member_id(d, target))
        continue;
      const std::string at = m >= org->member_count ? "none (it lists fewer members)"
                             : there < 0            ? member_id(org, m) + ", no copy"
                                         : member_id(org, m) + ", a copy of " + member_id(org, there);
      ypmlog(voq::msg583::kPartnerCopyUnlikeOrganisation, member_id(d, m), dimension_name(d),
             member_id(d, target), dimension_name(org), at);
      return kWorkerLogged;
    }
  }
  return 0;
}

// A part that entries are booked on, with several members and none the prefix itself, is refused
// where the build books on it.
int refuse_ambiguous_parts(const Hierarchy& h, int32_t build_option) {
  const HierarchySpecials& s = h.specials;
  if (!s.has_journal) return 0;
  const auto mapped = [](const FdbDimension* d) {
    for (int32_t m = 0; d->map_to != nullptr && m < d->member_count; ++m)
      if (d->map_to[m] != 0x7FFF && d->map_to[m] != m) return true;
    return false;
  };
  const bool any_mapped = std::any_of(h.dimensions.begin(), h.dimensions.end(),
                                      [&](const HierarchyDimension& hd) { return mapped(hd.dimension); });
  return refuse_parts_without_one_member(
      s.members, h.dimensions[static_cast<std::size_t>(s.journal_position)].dimension,
      s.has_org && s.has_partner, any_mapped, build_option == 1 && s.has_org);
}

}  // namespace

int build_fdb_from_data_set(const BuildFdbRequest& request) {
  char type[120];
  std::memset(type, ' ', sizeof type);
  if (yoinfo(request.data_set, 13, type, sizeof type) == 0 && std::memcmp(type, "FDBMERGE", 8) == 0)
    return merge_fdb_structures(request.data_set, request.out, request.out2, request.description);
  if (request.in == nullptr) {
    ypmlog(voq::msg583::kNoInputFdb);
    return kWorkerLogged;
  }
  // The input's description; its pool holds everything else of the call too.
  PooledDescription work;
  if (!work.pool) {
    ypmlog(voq::msg583::kEngineOutOfMemory);
    return kWorkerNoMemory;
  }
  FdbArena& arena = work.arena;
  Hierarchy h;
  if (int rc = read_hierarchy(request.data_set, arena, HierarchyOptions{}, &h); rc != 0) return rc;
  // The engine consolidates along the account dimension and refuses a key without one.
  if (h.specials.account_position < 0) {
    ypmlog(voq::msg583::kHierarchyNoAccount);
    return kWorkerLogged;
  }

  if (int rc = refuse_copies_outside_organisations(h); rc != 0) return rc;
  if (int rc = check_reclassification(h, request.build_option); rc != 0) return rc;
  if (int rc = refuse_ambiguous_parts(h, request.build_option); rc != 0) return rc;
  if (int rc = refuse_partners_out_of_place(h); rc != 0) return rc;

  FdbDescription& input = work.description;
  if (int rc = work.read(request.in); rc != 0) return rc;

  std::vector<InputDimension> matched;
  if (int rc = match_dimensions(h, input, &matched); rc != 0) return rc;
  if (int rc = map_members(h, matched, arena); rc != 0) return rc;

  EngineSession engine;
  if (int rc = engine.load(); rc != 0) return rc;
  int code = 0;
  tcb* source =
      engine.create(input.header.dimension_count, request.memory_mb, request.buffer_size, nullptr, &code);
  if (source == nullptr) return code;
  const int32_t new_count = static_cast<int32_t>(h.dimensions.size());
  tcb* target = engine.create(new_count, 0, 0, source, &code);
  if (target == nullptr) return code;
  EngineSession::set_missing_value(target, input.header.missing_marker);
  if (int rc = engine.open_stored(source, request.in, input); rc != 0) return rc;
  const int32_t d = one_to_one_in_order(matched, input.header.dimension_count) ? 0 : 1;
  FdbDimension* first = h.first();
  const EngineSession::Consolidation c = consolidation_settings(h, request, &first, work.pool.get());
  if (int rc = refuse_marker_cells(engine, source, input, h); rc != 0) return rc;
  if (EngineSession::has_data(source))
    if (int rc = engine.merge(source, target, h.first(), d, d); rc != 0) return rc;
  if (int rc = engine.close(source); rc != 0) return rc;
  // The cells the copy made. The access clock, which starts at 1 and also counts cells of the
  // input that fell onto one new cell, would report one cell too many for a one-to-one copy.
  ypmlog(voq::msg583::kCellsSoFar, EngineSession::items_added(target));
  ypmlog(voq::msg583::kCellsCopied);

  warn_unbookable_eliminations(h);
  warn_labels_twice(h);
  warn_short_labels_twice(h);
  warn_totals_over_other_kinds(h);
  if (int rc = engine.consolidate(target, c); rc != 0)
    return rc == kConsolidateRefused ? kWorkerConsolidationRefused : rc;
  ypmlog(voq::msg583::kCellsSoFar, EngineSession::clock(target));
  ypmlog(voq::msg583::kConsolidationDone);

  FdbHeader header = input.header;
  std::memcpy(header.description, request.description, sizeof header.description);
  header.fdb_type = 2;
  header.inserted_cells = EngineSession::clock(target);
  header.dimension_count = new_count;
  header.largest_member_count = h.largest_member_count;
  header.missing_marker = input.header.missing_marker;

  const uint32_t options = request.options;
  const double started = (options & 0x10) ? vzdttme() : 0;
  int rc = engine.write_fdb(target, request.out, &header, first, work.pool.get(), options);
  if (options & 0x10) ypmlog(voq::msg583::kWriteTime, vzdttme() - started);
  if (rc != 0) return rc == kWorkerNoMemory ? rc : kWorkerCatalog;
  report_overflowed_totals(target, first);
  return 0;
}

}  // namespace voq::consobj
