// The caller's record of one output data set, shared by the engine's data set writers and the
// consolidation audit.
//
// The caller owns the record and sets the requested name; whoever opens the data set fills the open
// block, the handles and the buffers, and the same party closes it again (yoclose) and frees the
// buffers (ymfree). output_observation appends the row buffer as one observation.
#pragma once

#include <cstdint>

#include "voqhost/dataset.h"

struct OutputDataSet {
  DataSet* handle = nullptr;         // from yoopen; null when closed
  PutList* variables = nullptr;      // from yvputi
  unsigned char* row = nullptr;      // one observation as the variables were defined
  char* names[2] = {nullptr, nullptr};  // audit: organization and journal ID buffers
  const char* requested_name = nullptr;  // dotted LIB.MEMBER text, not terminated
  int32_t requested_length = 0;          // 0 or less: no data set
  DataSetDescriptor open_block{};        // library @0, member @8, 2 @28, -1 @36, 1 @40
  VariableAttributes descriptor{};       // the variable handed to yvputd
};

// Moves the row into the observation buffer and appends it. On a failure logs the host status and
// message 583/154 (library, member) and returns the status; 0 otherwise.
long output_observation(OutputDataSet* out);
