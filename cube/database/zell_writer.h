// The summary database writer: a data set summarised into a ZELL database member.
//
// write_summary_database reads every observation of the request's data set once, finds the
// distinct formatted values of each class variable, accumulates the base statistics of every
// analysis variable in one NWAY cell per combination of class values, orders each class's values,
// and writes the member in the format of zell_format.h: header, variable records, class records
// with their value blocks, hierarchy records, the NWAY cells, then the cells of every further
// hierarchy rolled up from the nearest earlier hierarchy that crosses all of its classes (by the
// combination rule of crossing_query.h), and finally the hierarchy records again with their
// positions and cell counts. Cell keys are stored value positions (the class's display order).
//
// Accumulation per observation and analysis variable x with weight w (1 without a weight
// variable; a missing weight counts as 0): a missing x or w <= 0 adds 1 to NMISS only; otherwise
// N + 1, SUMWGT + w, SUM + w x, MIN and MAX of x, USS + w x x, UWSUM + x (an accumulator still at
// kZellMissing takes the first term).
//
// Value order per class: 1 ascending / 2 descending by raw value (raw values are stored too),
// 3 ascending / 4 descending by formatted value, 5 order of first appearance. Under order 1 a
// formatted value keeps the raw value of the latest observation that differs, under order 2 the
// first one.
//
// A private request writes version 99999 with flags 1 and the owner stamp (only that owner opens
// it); otherwise version 61100 with flags 2 (positions stored).
#pragma once

#include <cstdint>
#include <string_view>

#include "cube/database/zell_format.h"

struct CatalogEntry;
struct DataSet;

namespace voq::cube {

struct SummaryRequest {
  DataSet* data_set = nullptr;                 // open input data set
  CatalogEntry* member = nullptr;              // open output member
  int32_t class_count = 0;                     // the observation class included when present
  int32_t hierarchy_count = 0;                 // NWAY included
  ZellHierarchyRecord* hierarchies = nullptr;  // NWAY first: name, class_count, class_names, flags
  const int32_t* orders = nullptr;             // per class: 1..5
  int32_t variable_count = 0;
  ZellVariableRecord* variables = nullptr;  // name, weight_name, statistic_mask filled
  const char* description = nullptr;        // 200 characters, or null
  void* existing_database = nullptr;        // 0 from every caller
  const char* password = nullptr;           // 8 characters blank-padded, or null
  uint8_t private_database = 1;             // 1: written private to `stamp`
  double stamp = 0;                         // identifier of the owning model object
  int32_t observation_class = 0;            // 1: the class named __OBS__ is the observation class
  // Read only by the detail summary of explodes: the parent's column classes, whose values the
  // classes of the same names start with.
  ZellClassRecord* const* seed_classes = nullptr;
  int32_t seed_class_count = 0;
};

// The order code of a sort keyword of class variables (ASCENDING, DSORDER, ... in any case), or 0
// for another text (_SUMMARY_ZELL_ and the explode).
int32_t sort_order_code(std::string_view keyword);

// Writes the member. 0; -1 for a request without classes or analysis variables (nothing done),
// for an unknown variable (146/411), a hierarchy naming a class the request lacks (584/30), a data
// set without observations (584/82) or a failed encipherment (584/59, 584/60); kZellNoMemory
// (584/58); kZellReadFailed when a write fails (584/13 and the host's code). The member is left as
// far as it was written.
// REQUIRES: hierarchies[0] is NWAY naming every class; every other hierarchy names classes of it.
int write_summary_database(SummaryRequest* request);

// Logs that `name` is no variable of the open data set: 583/968 with the data set's name and its
// variables, so that a misspelt class or analysis variable can be put right.
void log_variable_not_in_data_set(DataSet* data_set, std::string_view name);

// Opens the data set "LIB.MEMBER(options)" (a one-level name: WORK) with a mode (callers pass 1)
// and a level (8). The options are the text between the first "(" and the end of the name, its
// closing ")" dropped. The handle, or null after yprlog of the host's code.
DataSet* open_data_set(const char* name, int32_t length, int32_t mode, int32_t level);

}  // namespace voq::cube
