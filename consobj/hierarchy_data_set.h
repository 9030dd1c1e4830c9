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

// What the engine needs to know about the special members and dimensions of a build.
struct HierarchySpecials {
  int32_t elim_member = -1, dupd_member = -1, dupe_member = -1, journal_member = -1, total_member = -1,
          base_member = -1, local_currency_member = -1;
  int32_t org_position = -1, partner_position = -1, journal_position = -1;  // -1 when absent
  bool has_org = false, has_partner = false, has_journal = false;
  int32_t currency_position = -1;
  int32_t account_position = -1;  // -1: no account dimension
  HierarchyDimension* account = nullptr;
  bool high_account_types = false;  // an account type code of 11 or more
};

// Whether a member ID begins with prefix (upper case), exactly or in any case.
bool id_begins(std::string_view id, std::string_view prefix, bool any_case);

// The special members a member ID names, as the build finds them: the local currency (an ID beginning
// LOC in a currency dimension) and, in a journal dimension, the first of ELIM, DUPD, DUPE, JOUR, TOTA
// and BASE that the ID begins with. `specials` is any record with those member fields.
template <class Specials>
void note_special_member(char type, std::string_view id, int32_t member, Specials& specials) {
  if (type == 'C' && id_begins(id, "LOC", false)) specials.local_currency_member = member;
  if (type != 'J') return;
  if (id_begins(id, "ELIM", false))
    specials.elim_member = member;
  else if (id_begins(id, "DUPD", true))
    specials.dupd_member = member;
  else if (id_begins(id, "DUPE", true))
    specials.dupe_member = member;
  else if (id_begins(id, "JOUR", false))
    specials.journal_member = member;
  else if (id_begins(id, "TOTA", false))
    specials.total_member = member;
  else if (id_begins(id, "BASE", false))
    specials.base_member = member;
}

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
