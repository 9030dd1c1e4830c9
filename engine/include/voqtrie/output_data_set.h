// The description of one output data set, and the sequence that writes one observation into it.
//
// An OutputDataSet belongs to its caller: the engine's data set writers, the consolidation audit
// data set and the model's export methods each fill one. Whoever opens the data set sets the open
// block (library @0 and member @8, blank-padded; the words 2, -1 and 1 @28, @36, @40), `handle`
// (yoopen), `variables` (yvputi) and the row buffer, and closes it with yoclose. The writers read
// only `handle`, `variables`, `row` and the library and member names of the open block.
//
// What stays true:
//  1. handle is 0 while no data set is open; output_observation then moves the row but appends
//     nothing.
//  2. Every failed observation is reported once (yprlog of the host status and message 583/154
//     with the library and member), and the caller goes on with the next one; one refused after an
//     interrupt is not (the host said the job was interrupted).
#pragma once

#include <cstdint>
#include <string>

#include "voqhost/dataset.h"

struct OutputDataSet {
  DataSet* handle = nullptr;             // from yoopen; null when closed
  PutList* variables = nullptr;          // variable-list handle from yvputi
  unsigned char* row = nullptr;          // one observation, laid out as the variables were defined
  char* name_buffers[2] = {};            // organization and journal IDs of the audit writer
  const char* requested_name = nullptr;  // dotted "LIBRARY.MEMBER" text; length <= 0: none
  int32_t requested_name_length = 0;
  DataSetDescriptor open_block{};   // the 216-byte host open request
  VariableAttributes descriptor{};  // the variable descriptor handed to yvputd
  // The add-observation routine of the handle; the host's unless a test puts another in.
  long (*add_observation)(DataSet* handle) = host_dataset_add;
  // When set, the plain writer (engine_write_dataset) hands each cell it would write over here instead
  // of laying out the row: its value and each dimension's member (key-position order, each within
  // its ID or label table). A non-zero status counts as a failed observation.
  long (*add_cell)(OutputDataSet* ods, double value, const int32_t* members) = nullptr;
  void* cell_context = nullptr;  // the add_cell routine's own
  int64_t written = 0;           // observations written so far
  int64_t refused = 0;           // cells not written because a member lies outside its table
};

// Fills the open block for an output request: zeroed, library and member blank-padded to 8
// characters, the request words 2, -1 and 1.
void output_data_set_request(OutputDataSet* ods, const std::string& library, const std::string& member);

// The library and member names of the open block, trailing blanks removed.
std::string output_library_name(const OutputDataSet* ods);
std::string output_member_name(const OutputDataSet* ods);

// Logs a failed output status: yprlog(status) and message 583/154 (library, member).
void report_output_failure(const OutputDataSet* ods, long status);

// Writes the row buffer as one observation: yyvput into the observation buffer, then (when that
// succeeded and a data set is open) the add-observation routine, whose non-zero status passes
// through yofprc(handle, status, 4, 0). A non-zero status is reported (report_output_failure) and
// returned; 0 on success.
long output_observation(OutputDataSet* ods);
// Settles one observation's status: counted as written when 0, else reported (unless the job was
// interrupted, which the host said once); returns status.
long settle_output(OutputDataSet* ods, long status);
