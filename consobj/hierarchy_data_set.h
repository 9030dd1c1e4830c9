// Reading the hierarchy data sets of _BUILD_FDB_: the account-hierarchy data set (one group of
// observations per dimension of the new FDB) and the FDBMERGE data set (one group, whose members
// name source FDBs).
//
// A group is: a dimension observation (NODE_ID the dimension name, TYPE its type letter, SIGN the
// member count), that many member observations (DESCR the label with one leading dot per level,
// NODE_ID the member ID, SIGN its sign, and the optional SHRTDESC, DISPSIGN, ACCTTYPE, MAPTO,
// NMAPPED, FDB), a level-count observation (SIGN = k) and 2k level observations (the first DESCR
// of each pair holds the five level colour and border fields, the second the font text).
//
// The dimensions are built as FdbDimension slots in an FdbArena, chained in data set order, with
// their label, short-label and ID tables, levels, signs, account types and level labels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/fdb_description.h"
#include "voqtrie/engine.h"

struct DataSet;

namespace voq::consobj {

// How member signs are coded.
enum class SignRule {
  kBuild,  // missing or > 0: 1; exactly 0: 999; < 0: -1
  kMerge,  // missing or > 0: 1; otherwise -1
};

// Per dimension of the build, beside its FdbDimension slot.
struct HierarchyDimension {
  FdbDimension* dimension = nullptr;
  std::vector<char> display_signs;        // account dimension with DISPSIGN: one byte per member
  std::vector<std::string> source_names;  // FDBMERGE: the FDB field of every member (200 characters)
};

// The members of one special part: every member whose ID begins with the part's prefix plays it.
struct SpecialPart {
  SpecialPart(const char* p, uint8_t r) : prefix(p), role(r) {}
  const char* prefix;
  uint8_t role;  // its kJournal* bit (0: the local currency)
  std::vector<int32_t> members;
  // The member entries of the part are booked on: its one member, or of several the one whose ID is
  // the prefix itself; -1 when there is none, or several and none of them is the prefix.
  int32_t booked = -1;
  bool ambiguous() const { return members.size() > 1 && booked < 0; }
  // The member the engine is handed: the booked one, else the first (whose number then only says
  // that the part has members).
  int32_t member() const { return booked >= 0 ? booked : members.empty() ? -1 : members.front(); }
};

// The special members of a consolidation, found by the beginnings of their IDs: in the currency
// dimension every member whose ID begins with LOC is a local currency; in the journal dimension each
// member plays the part of the first of ELIM, DUPD, DUPE, JOUR, TOTA and BASE that its ID begins with
// (DUPD and DUPE in any case).
struct SpecialMembers {
  SpecialPart elim{"ELIM", kJournalElim}, dupd{"DUPD", kJournalDupd}, dupe{"DUPE", kJournalDupe},
      jour{"JOUR", kJournalJour}, tota{"TOTA", kJournalTota}, base{"BASE", kJournalBase}, local{"LOC", 0};
  std::vector<uint8_t> journal_roles;     // per journal member: the kJournal* bit of its part, or 0
  std::vector<uint8_t> local_currencies;  // per currency member: 1 for a local currency
};
// Finds them in the journal and the currency dimension (either may be null).
void find_special_members(const FdbDimension* journal, const FdbDimension* currency, SpecialMembers* out);
// A part that entries are booked on needs one member: eliminations need the ELIM member, copied
// organisations the DUPD and DUPE members, reclassification the BASE member. Of several members of
// such a part, none of them the prefix itself, the consolidation cannot tell which one: refused with
// 583/1830 naming the dimension, the prefix and the members. kWorkerLogged, or 0.
int refuse_parts_without_one_member(const SpecialMembers& s, const FdbDimension* journal, bool eliminate,
                                    bool mapped, bool reclassify);
// Hands the special members to the engine's consolidation settings. `s` outlives the consolidation.
template <class Consolidation>
void set_special_members(const SpecialMembers& s, Consolidation& c) {
  c.elim_member = s.elim.member();
  c.dupd_member = s.dupd.member();
  c.dupe_member = s.dupe.member();
  c.journal_member = s.jour.member();
  c.total_member = s.tota.member();
  c.base_member = s.base.member();
  c.local_currency_member = s.local.member();
  c.journal_roles = s.journal_roles.empty() ? nullptr : s.journal_roles.data();
  c.journal_role_count = static_cast<int32_t>(s.journal_roles.size());
  c.local_currencies = s.local_currencies.empty() ? nullptr : s.local_currencies.data();
  c.local_currency_count = static_cast<int32_t>(s.local_currencies.size());
}

// What the engine needs to know about the special members and dimensions of a build.
struct HierarchySpecials {
  SpecialMembers members;
  int32_t org_position = -1, partner_position = -1, journal_position = -1;  // -1 when absent
  bool has_org = false, has_partner = false, has_journal = false;
  int32_t currency_position = -1;
  int32_t account_position = -1;  // -1: no account dimension
  HierarchyDimension* account = nullptr;
  bool high_account_types = false;  // an account type code of 11 or more
};

// Whether a member ID begins with prefix (upper case), exactly or in any case.
bool id_begins(std::string_view id, std::string_view prefix, bool any_case);

// The special dimensions a type letter names, as the build finds them: the account dimension (A),
// the organisations (O), the trading partners (T), the journals (J) and the currencies (C); of two
// dimensions of one type the later counts. `specials` is any record with those position fields.
template <class Specials>
void note_special_dimension(char type, int32_t position, Specials& specials) {
  switch (type) {
    case 'A':
      specials.account_position = position;
      break;
    case 'O':
      specials.org_position = position;
      break;
    case 'T':
      specials.partner_position = position;
      break;
    case 'J':
      specials.journal_position = position;
      break;
    case 'C':
      specials.currency_position = position;
      break;
    default:
      break;
  }
}

struct HierarchyOptions {
  SignRule signs = SignRule::kBuild;
  bool merge = false;  // FDBMERGE: FDB required, exactly one group, no MAPTO/NMAPPED/DISPSIGN/ACCTTYPE
};

struct Hierarchy {
  std::vector<HierarchyDimension> dimensions;  // data set order; dimension->next chains them
  HierarchySpecials specials;
  int32_t largest_member_count = 0;
  FdbDimension* first() const { return dimensions.empty() ? nullptr : dimensions.front().dimension; }
};

// Reads the data set from its current position. 0, or:
//   -1      a required variable is missing or of the wrong type (146/411 for each);
//   -5000   an observation cannot be read (host code logged), SIGN missing or negative on a dimension
//           observation, SIGN missing on a level-count observation, a count out of range, or no
//           group at all (583/163);
//   -10000  out of memory (583/37).
int read_hierarchy(DataSet* data_set, FdbArena& arena, const HierarchyOptions& options, Hierarchy* out);

// The account type code of an ACCTTYPE letter (0 for a letter that has none).
int32_t account_type_code(char letter);
// The level of a label: its leading dots within width; a label of dots only has level 0.
int32_t label_level(const char* label, int32_t width);

}  // namespace voq::consobj
