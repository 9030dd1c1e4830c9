// Data sets: tables of observations stored as SQLite files, one per data set.
//
// A data set LIB.MEMBER is the file <member>.sqlite in the library (catalog.h). Inside it:
//   observations(obs INTEGER PRIMARY KEY, "<VAR>" REAL | TEXT, ...)  numeric REAL, NULL = missing;
//                                                          character TEXT without trailing blanks
//   variables(position, name, type, length, label, format, format_width, format_decimals)
//   dataset(key, value)                                  the data set's TYPE and LABEL
//   indexes(name, position, variable)                    index keys, with an SQL index each
// Variable names pass the host name rule before they become column names; values are always bound
// parameters, and where clauses are evaluated by the host (where.h): no caller text becomes SQL.
//
// States of a handle:
//   closed --yoopen(mode 1)-----------> input: host_dataset_next reads in order (where applied)
//   closed --yoopen(mode 2)-----------> output: a new file; yvputi/yvputd/yvpute define variables,
//                                       yyvput + host_dataset_add append; yoclose(h, 0) commits
//                                       the file by rename, yoclose(h, 1) discards it
//   closed --yoopen(0x4008, 0x4408)---> update: read and position as input, youpd rewrites the
//                                       current observation, host_dataset_add appends; all of it in
//                                       one transaction committed by yoclose(h, 0)
//
// Variable numbers are 1-based in declaration order. Numbers held in memory use the host missing
// value (kHostMissing, bit pattern 0xFFFFD10000000000); every NaN is taken as missing.
// Statuses are 0 or a host code (kHostDataSet*). The host is single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct DataSet;
struct ReadList;
struct PutList;

// The host missing value and its test.
double host_missing_value();
bool host_is_missing(double v);

// Host codes of the data set service.
inline constexpr long kHostDataSetNotFound = 0x80000801L;  // input open of an absent data set
inline constexpr long kHostDataSetBadName = 0x80000802L;   // library, member or variable name refused
inline constexpr long kHostDataSetBadMode = 0x80000803L;
inline constexpr long kHostDataSetBadHandle = 0x80000804L;
inline constexpr long kHostDataSetEnd = 0x80000805L;          // no further observation (not an error)
inline constexpr long kHostDataSetIoError = 0x80000806L;      // SQLite or file system failure
inline constexpr long kHostDataSetBadVariable = 0x80000807L;  // unknown variable, wrong type, bad definition
inline constexpr long kHostDataSetBadOptions = 0x80000808L;   // data set options or where clause refused
inline constexpr long kHostDataSetNoIndex = 0x80000809L;
inline constexpr long kHostDataSetNoObservation = 0x8000080aL;  // no current observation
inline constexpr long kHostDataSetKeyNotFound = 0x101L;         // keyed positioning found no observation
inline constexpr long kHostDataSetInUse = 0x8000080bL;          // another writer has the data set open
inline constexpr long kHostDataSetDiskFull = 0x8000080cL;       // a write failed: the disk is full

// Open modes.
inline constexpr int kDataSetInput = 1;
inline constexpr int kDataSetOutput = 2;
inline constexpr int kDataSetUpdate = 0x4008;       // rewrite observations
inline constexpr int kDataSetKeyedUpdate = 0x4408;  // rewrite and append, positioned by index key

// The 216-byte open request handed to yoopt and yoopen (zero-filled by the caller).
struct DataSetDescriptor {
  char library[8];    // @0
  char member[8];     // @8
  char type[8];       // @16 "DATA    "
  int32_t zero0;      // @24
  int32_t mode;       // @28
  int32_t zero1;      // @32
  int32_t minus_one;  // @36 -1
  int32_t one;        // @40 1
  uint8_t zero2[60];  // @44
  char label[40];     // @104 label of an output data set (blank = none)
  int16_t level;      // @144
  int16_t one16;      // @146
  uint32_t options;   // @148 host token of the options given by yoopt (0 = none)
  uint8_t zero3[64];  // @152
};
static_assert(sizeof(DataSetDescriptor) == 216);
static_assert(offsetof(DataSetDescriptor, mode) == 28 && offsetof(DataSetDescriptor, label) == 104);
static_assert(offsetof(DataSetDescriptor, level) == 144 && offsetof(DataSetDescriptor, options) == 148);

// The 140-byte variable attribute record (yvnamei, yvputd, yvname).
struct VariableAttributes {
  int32_t number;           // @0 variable number (yvname)
  char name[8];             // @4 blank-padded
  uint8_t type;             // @12 1 numeric, 2 character
  uint8_t zero0[7];         // @13
  char label[40];           // @20 blank-padded
  uint8_t zero1[8];         // @60
  int16_t length;           // @68 bytes (8 for numbers)
  int16_t formatted_width;  // @70 width of the formatted value
  char format[8];           // @72 format name, blank = none
  int16_t format_width;     // @80 0 = the format's default
  int16_t format_decimals;  // @82
  int16_t default_width;    // @84 the format's default width
  uint8_t zero2[54];        // @86
};
static_assert(sizeof(VariableAttributes) == 140);
static_assert(offsetof(VariableAttributes, length) == 68 && offsetof(VariableAttributes, format) == 72);
static_assert(offsetof(VariableAttributes, format_width) == 80 &&
              offsetof(VariableAttributes, default_width) == 84);

inline constexpr int kVariableNumeric = 1;
inline constexpr int kVariableCharacter = 2;
inline constexpr int kGetRaw = 0x7a;        // yvgetd: the value as stored (double, or text)
inline constexpr int kGetFormatted = 0x76;  // yvgetd: the formatted text

// Options: parses "where=(...) type=NAME label='...'" (blank-separated) for a descriptor; mode 1 for
// input, 2 for output. 0, or kHostDataSetBadOptions after one message naming the fault.
long yoopt(int mode, const char* options, DataSetDescriptor* descriptor);

// Opens a data set. *handle is the handle, or null on failure.
long yoopen(DataSet** handle, const DataSetDescriptor* descriptor);
// Closes: 0 commits (output and update), 1 discards. A null handle is accepted. 0 or a host code.
long yoclose(DataSet* handle, int discard);

// Information items into a blank-padded buffer of `capacity` bytes: 11 library, 12 member, 13 type,
// 14 label, 46 third name part (blank). 0, or kHostDataSetBadOptions for another item.
long yoinfo(DataSet* handle, int item, char* buffer, int capacity = 120);
// Sets the data set's type (e.g. "FDBMERGE") and label; output and update handles.
long host_dataset_set_type(DataSet* handle, std::string_view type, std::string_view label);

// Variables.
int host_dataset_variable_count(DataSet* handle);
long yvallv(DataSet* handle, void* work = nullptr);  // describes the variables; kept for the callers
long yvfind(DataSet* handle, const char* name8, int16_t* number);
long yvname(DataSet* handle, int number, VariableAttributes* attributes);
void yvnamei(VariableAttributes* attributes);  // blank name, label and format; numeric, length 8

// Defining an output data set's variables: yvputi starts a put list of `count` variables; yvputd
// defines one at a byte offset of the caller's row (numeric: a double; character: `length` bytes
// blank-padded); yvpute ends the list (the first put list of an output data set defines its
// variables). On input and update handles yvputi/yvputd name existing variables to rewrite.
long yvputi(DataSet* handle, int count, PutList** list);
long yvputd(PutList* list, const VariableAttributes* attributes, int offset, int flags, int length);
long yvpute(PutList* list);
// Moves a row of the caller into the observation buffer.
long yyvput(PutList* list, const void* row);
// Appends the observation buffer as a new observation (the add-observation routine).
long host_dataset_add(DataSet* handle);
// Appends `count` rows laid out as the put list describes, row_length bytes apart, as yyvput and
// host_dataset_add of each in turn would (the same observations and status), a batch at a time.
long host_dataset_add_rows(DataSet* handle, PutList* list, const char* rows, std::size_t count,
                           std::size_t row_length);
// Rewrites the current observation from the observation buffer.
long youpd(DataSet* handle);

// Read lists: yvgeti starts one of `count` targets; yvgetd adds one (variable number, target,
// width, kGetRaw or kGetFormatted); yvgete ends it; yyvget moves the current observation's values
// into the targets (numbers raw: 8-byte double; texts: blank-padded to the width).
long yvgeti(DataSet* handle, int count, ReadList** list);
long yvgetd(ReadList* list, int number, void* target, int width, int code);
long yvgete(ReadList* list);
// yvgetd with kGetRaw: the value as stored.
long yvgett(ReadList* list, int number, void* target, int width);
long yvsele(ReadList* list);   // accepted: every listed variable is read
long yvnamfr(ReadList* list);  // accepted: nothing to free
long yyvget(ReadList* list, int flags = 0);
// The variables that will be read (item 66; null numbers = all). Accepted, 0.
long yffile(DataSet* handle, int item, const int16_t* numbers, int count);

// Reads the next observation that satisfies the where clause: 0, kHostDataSetEnd at the end, or
// an error code. host_dataset_rewind starts again from the first observation.
long host_dataset_next(DataSet* handle);
long host_dataset_rewind(DataSet* handle);
// Processes a status of a read (mode 1) or a write (mode 4): 0 stays 0; kHostDataSetEnd is returned
// unchanged without a message (end of data); any other status gets one message and is returned.
long yofprc(DataSet* handle, long status, int mode, int flags);

// One value of the current observation: a text (numbers formatted) into a zero-terminated buffer of
// capacity + 1 bytes, or a number (texts: kHostDataSetBadVariable).
long yvget1c(DataSet* handle, int number, int capacity, char* buffer);
long yvget1f(DataSet* handle, int number, double* value);

// Where clauses: yowprsi starts a clause, yowprs adds text, yowprst parses it and applies it to a
// handle (replacing any clause before) and rewinds. An empty clause selects everything.
long yowprsi();
long yowprs(const char* text, int length);
long yowprst(DataSet* handle, int flags1, int flags2);

// Index keys: yikobtn gives the data set's first index key (its variables, 1-based numbers);
// yikset makes it current; yikpnt positions on the first observation whose key equals `key` (one
// field of length / count bytes per key variable, trailing blanks not counting): 0, or
// kHostDataSetKeyNotFound.
struct IndexKey {
  std::string name;
  std::vector<int> variables;
};
long yikobtn(DataSet* handle, const IndexKey** key);
long yikset(DataSet* handle, const IndexKey* key);
long yikpnt(DataSet* handle, const char* key, int length);
// Test hook: the nth keyed read (yikpnt) from now (1 = the next one) fails with kHostDataSetIoError,
// leaving the current observation as it was; 0 turns the hook off.
void host_dataset_fail_keyed_read_after(long nth);
// Defines an index key over variables of an output or update data set (built at close or at once).
long host_dataset_define_index(DataSet* handle, std::string_view name,
                               const std::vector<std::string>& variables);

// Convenience for the command-line host and tests: opens "LIB.MEMBER(options)" (or "MEMBER", in
// WORK) with a mode. Null after one message on failure.
DataSet* host_dataset_open(std::string_view name, int mode, long* status = nullptr);
// Number of observations stored (ignores the where clause).
int64_t host_dataset_observation_count(DataSet* handle);
