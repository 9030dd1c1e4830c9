// Output data sets: the open request and the observation output sequence.
#include "voqtrie/output_data_set.h"

#include <cstring>

#include "voqhost/interrupt.h"
#include "voqhost/messages.h"

namespace {

// Blank-pads to eight bytes and cuts a longer name, with no terminating null, so the field has to
// be read by length, as trimmed does: "ABC" is stored as ABC and five blanks.
void put_name8(char* field, const std::string& name) {
  std::memset(field, ' ', 8);
  std::memcpy(field, name.data(), name.size() < 8 ? name.size() : 8);
}

// Scans back from the eighth byte, so blanks inside a name stay and an all-blank field gives an
// empty string.
std::string trimmed(const char* field) {
  int n = 8;
  while (n > 0 && (field[n - 1] == ' ' || field[n - 1] == '\0')) --n;
  return std::string(field, static_cast<std::size_t>(n));
}

}  // namespace

void output_data_set_request(OutputDataSet* ods, const std::string& library, const std::string& member) {
  // Clears what an earlier request left in the block; the handle and the written count are not
  // touched.
  ods->open_block = DataSetDescriptor{};
  put_name8(ods->open_block.library, library);
  put_name8(ods->open_block.member, member);
  ods->open_block.mode = kDataSetOutput;
  ods->open_block.minus_one = -1;
  ods->open_block.one = 1;
}

std::string output_library_name(const OutputDataSet* ods) {
  return trimmed(ods->open_block.library);
}
std::string output_member_name(const OutputDataSet* ods) {
  return trimmed(ods->open_block.member);
}

void report_output_failure(const OutputDataSet* ods, long status) {
  yprlog(status);
  ypmlog(voq::msg583::kOutputFailed, output_library_name(ods), output_member_name(ods));
}

long output_observation(OutputDataSet* ods) {
  long status = yyvput(ods->variables, ods->row);
  // With no handle the row is still put, and a zero status from that alone counts as written.
  if (status == 0 && ods->handle != nullptr) {
    long (*add)(DataSet*) = ods->add_observation != nullptr ? ods->add_observation : host_dataset_add;
    status = add(ods->handle);
    // The result of yofprc replaces the add's status, so it decides whether settle_output counts
    // or reports the observation.
    if (status != 0) status = yofprc(ods->handle, status, 4, 0);
  }
  return settle_output(ods, status);
}

long settle_output(OutputDataSet* ods, long status) {
  // An observation refused for an interrupt was said by the host (the job was interrupted), once.
  if (status != 0 && !host_interrupted())
    report_output_failure(ods, status);
  else if (status == 0)
    ++ods->written;
  return status;
}
