// The consolidation audit data set: one observation per booked elimination or duplication entry.
// Its variables: one per dimension (the source cell's member; for the journal, the journal booked),
// CPARENT (the organisation booked), DATA_SRC (the source cell's journal), VALUE (the source cell's
// value), then CPARTNER (the trading partner booked, blank without one) and BOOKED (the amount booked,
// with its sign), so that entries of one source cell can be told apart and summed.
//
// States: closed --open (name length > 0, yoopen and yvputi succeed)--> open, variables undefined
//         --first row (yvputd... yvpute)--> defined --close--> closed.
// Any failure logs its message and drops the audit (the consolidation goes on); a failed observation
// is reported and the next one is still written.
#include <algorithm>
#include <cstring>

#include "consolidation_internal.h"
#include "voqhost/dotted_names.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"

namespace voq::engine {

namespace {

std::string trimmed(const char* field, size_t width) {
  std::string s(field, width);
  size_t end = s.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

// Copies a member's ID (blank when the member or the table is out of reach) into width bytes.
void put_id(unsigned char* out, int width, const FdbDimension* d, int32_t member) {
  std::memset(out, ' ', size_t(width));
  if (d == nullptr || d->ids == nullptr || d->id_width <= 0 || member < 0 || member >= d->member_count)
    return;
  std::memcpy(out, d->ids + size_t(member) * size_t(d->id_width), size_t(std::min(width, d->id_width)));
}

}  // namespace

void ConsolidationAudit::log_failure(voq::MessageId message, long status) {
  if (status != 0) yprlog(status);
  ypmlog(message, library_, member_);
}

void ConsolidationAudit::open(OutputDataSet* out, int dimension_count) {
  out_ = nullptr;
  if (out == nullptr || out->requested_name_length <= 0 || out->requested_name == nullptr) return;
  std::memset(&out->open_block, 0, sizeof out->open_block);
  out->open_block.mode = 2;
  out->open_block.minus_one = -1;
  out->open_block.one = 1;
  int32_t parts = 0;
  const int split = split_dotted_name(out->requested_name, out->requested_name_length, &parts, 2,
                                      out->open_block.library, out->open_block.member);
  library_ = trimmed(out->open_block.library, 8);
  member_ = trimmed(out->open_block.member, 8);
  out->handle = nullptr;
  // A refused name is never opened under a cut or partial form.
  long status = split != 0 ? kHostDataSetBadName : yoopen(&out->handle, &out->open_block);
  if (status != 0 || out->handle == nullptr) {
    log_failure(voq::msg583::kAuditUnopenable, status);
    out->handle = nullptr;
    return;
  }
  out->row = nullptr;
  out->name_buffers[0] = out->name_buffers[1] = nullptr;
  status = yvputi(out->handle, dimension_count + 5, &out->variables);
  if (status == 0) yvnamei(&out->descriptor);
  if (status != 0) {
    log_failure(voq::msg583::kAuditDropped, status);
    yoclose(out->handle, 0);
    out->handle = nullptr;
    return;
  }
  ypmlog(voq::msg583::kAuditOpen, library_, member_);
  out_ = out;
}

bool ConsolidationAudit::define(const std::vector<FdbDimension*>& dims, const Positions& at) {
  const int organization_position = at.organization, journal_position = at.journal;
  defined_ = true;
  auto width_of = [](const FdbDimension* d) { return d && d->id_width > 0 ? d->id_width : 1; };
  int offset = 0;
  auto put = [&](const char* name, size_t name_length, int type, int width) {
    yvnamei(&out_->descriptor);
    std::memset(out_->descriptor.name, ' ', sizeof out_->descriptor.name);
    std::memcpy(out_->descriptor.name, name, std::min(name_length, sizeof out_->descriptor.name));
    out_->descriptor.type = uint8_t(type);
    out_->descriptor.length = int16_t(width);
    long status = yvputd(out_->variables, &out_->descriptor, offset, 0, width);
    offsets_.push_back(offset);
    widths_.push_back(width);
    offset += width;
    return status;
  };
  long status = 0;
  for (FdbDimension* d : dims)
    if (status == 0) status = put(d->name, 8, kVariableCharacter, width_of(d));
  org_width_ = organization_position >= 0 ? width_of(dims[size_t(organization_position)]) : 1;
  journal_width_ = journal_position >= 0 ? width_of(dims[size_t(journal_position)]) : 1;
  if (status == 0) status = put("CPARENT", 7, kVariableCharacter, org_width_);
  if (status == 0) status = put("DATA_SRC", 8, kVariableCharacter, journal_width_);
  if (status == 0) status = put("VALUE", 5, kVariableNumeric, 8);
  partner_width_ = at.partner >= 0 ? width_of(dims[size_t(at.partner)]) : 1;
  if (status == 0) status = put("CPARTNER", 8, kVariableCharacter, partner_width_);
  if (status == 0) status = put("BOOKED", 6, kVariableNumeric, 8);
  if (status == 0) status = yvpute(out_->variables);
  if (status != 0) {
    log_failure(voq::msg583::kOutputFailed, status);
    return false;
  }
  out_->row = static_cast<unsigned char*>(ymalloc(kGeneralPool, size_t(offset) + 8, kYmZero));
  out_->name_buffers[0] = static_cast<char*>(ymalloc(kGeneralPool, size_t(org_width_), kYmZero));
  out_->name_buffers[1] = static_cast<char*>(ymalloc(kGeneralPool, size_t(journal_width_), kYmZero));
  return out_->row && out_->name_buffers[0] && out_->name_buffers[1];
}

void ConsolidationAudit::write_row(const int32_t* source_key, const int32_t* booked_key, double value,
                                   double booked, const std::vector<FdbDimension*>& dims,
                                   const Positions& at) {
  if (!active() || unusable_) return;
  const int organization_position = at.organization, journal_position = at.journal;
  if (!defined_ && !define(dims, at)) {
    unusable_ = true;
    return;
  }
  unsigned char* row = out_->row;
  auto* org_name = reinterpret_cast<unsigned char*>(out_->name_buffers[0]);
  auto* journal_name = reinterpret_cast<unsigned char*>(out_->name_buffers[1]);
  for (size_t p = 0; p < dims.size(); ++p) {
    int32_t member = source_key[p];
    if (int(p) == organization_position) put_id(org_name, org_width_, dims[p], booked_key[p]);
    if (int(p) == journal_position) {
      put_id(journal_name, journal_width_, dims[p], source_key[p]);
      member = booked_key[p];
    }
    put_id(row + offsets_[p], widths_[p], dims[p], member);
  }
  size_t n = dims.size();
  if (organization_position >= 0)
    std::memcpy(row + offsets_[n], org_name, size_t(org_width_));
  else
    std::memset(row + offsets_[n], ' ', size_t(widths_[n]));
  if (journal_position >= 0)
    std::memcpy(row + offsets_[n + 1], journal_name, size_t(journal_width_));
  else
    std::memset(row + offsets_[n + 1], ' ', size_t(widths_[n + 1]));
  std::memcpy(row + offsets_[n + 2], &value, 8);
  if (at.partner >= 0)
    put_id(row + offsets_[n + 3], partner_width_, dims[size_t(at.partner)], booked_key[at.partner]);
  else
    std::memset(row + offsets_[n + 3], ' ', size_t(widths_[n + 3]));
  std::memcpy(row + offsets_[n + 4], &booked, 8);
  output_observation(out_);
}

void ConsolidationAudit::close() {
  if (out_ == nullptr) return;
  // Without a booked entry no variable was defined: the data set is kept empty.
  if (out_->handle != nullptr) yoclose(out_->handle, 0);
  out_->handle = nullptr;
  ymfree(out_->row);
  ymfree(out_->name_buffers[0]);
  ymfree(out_->name_buffers[1]);
  out_->row = nullptr;
  out_->name_buffers[0] = out_->name_buffers[1] = nullptr;
  out_ = nullptr;
}

}  // namespace voq::engine
