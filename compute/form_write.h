// Writing an input form back: the formula audit data set and the records _WRITE_FORM_ hands to
// _COMPUTE_ in form mode.
//
// The audit data set is an existing keyed host data set: one character key variable per dimension of
// the cell key (named like the dimension, 16 characters of member ID each), USERID (8), FORM (40),
// VALUE, TIMESTMP and MODIFIED. An AuditDataSet is open from open() to close() within one
// _WRITE_FORM_; while it is open, _COMPUTE_ in form mode reads and writes the cells it computes
// through it. Everything written through it (the stamps too) is one change, which close() keeps
// or takes back whole. A member ID longer than a key field or its key variable is refused (never cut into
// another cell's key), and
// a failed keyed read leaves the record marked unread so that nothing of an earlier observation is
// written again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "voqhost/dataset.h"
#include "voqhost/lists.h"

namespace voq::compute {

inline constexpr int kAuditKeyField = 16;

// The form's writable crossings: the analysis and time dimensions, their members (as item names) and
// the CROSSINGS numbers t x (number of analysis members) + a for member positions t and a (from 1).
struct FormAxes {
  std::string analysis_dimension;
  std::string time_dimension;
  HostListRecord* analysis = nullptr;
  HostListRecord* time = nullptr;
  HostListRecord* crossings = nullptr;

  // Whether the crossing of the two members is one the form writes.
  bool writable(std::string_view analysis_member, std::string_view time_member) const;
};

// The room for a text in the audit data set's USERID or FORM: the variable's length, at most its
// field (8 or 40); -1 when the data set cannot be read or has no such variable.
int audit_text_room(std::string_view library, std::string_view member, std::string_view variable);

// The audit keys of the cells in computation during a form write, innermost last.
struct FormCells {
  std::vector<std::string> keys;
};

class AuditDataSet {
 public:
  AuditDataSet() = default;
  AuditDataSet(const AuditDataSet&) = delete;
  AuditDataSet& operator=(const AuditDataSet&) = delete;
  ~AuditDataSet() { close(); }

  // Opens LIBRARY.MEMBER for keyed update. 0, or the failing host call's code.
  long open(std::string_view library, std::string_view member);
  // The key from an ID list (item name = dimension, value = member ID): fields of dimensions the list
  // does not name stay blank. 0, or 1 when an ID does not fit its field or its key variable (its text
  // in *too_long, the room it had in *limit).
  int fill_key(HostListRecord* context, std::string* too_long = nullptr, int* limit = nullptr);
  // Positions on the key's observation: 0 found (its fields read), 1 not found (the next write
  // appends; TIMESTMP 0), -1 failure (the record holds nothing of any observation).
  int find();
  // Writes the fields into the current observation (found) or a new one, MODIFIED = modified.
  long write(double modified);
  // Stamps TIMESTMP of every observation outside the form's crossings with `stamp`. 0, or 1 when the
  // data set lacks a variable or cannot be read.
  int stamp(const FormAxes& axes, double stamp);
  // Closes the data set, keeping what was written (keep) or taking all of it back.
  void close(bool keep = false);

  std::string key;  // kAuditKeyField characters per key variable, in the index key's order
  double value = 0;
  double timestamp = 0;
  double modified = 0;
  std::string user_id;  // at most 8 characters
  std::string form;     // at most 40
  bool is_new = false;
  bool unread = true;  // the last find failed: nothing may be written
  double write_started = 0;

 private:
  struct Row;
  DataSet* data_set_ = nullptr;
  ReadList* get_ = nullptr;
  PutList* put_ = nullptr;
  std::vector<std::string> key_names_;  // blank-trimmed, in key order
  std::vector<int> key_lengths_;        // room for an ID in each key variable (at most kAuditKeyField)
  std::vector<char> row_;
};

}  // namespace voq::compute
