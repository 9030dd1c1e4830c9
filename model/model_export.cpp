// _EXPORT_FDB_ and _EXPORT_FDB_ORDERED_: every stored cell of the attached database (not only the
// displayed table) as one observation of a new data set, through the engine's data set writers.
// Built: both methods, and the output data set helpers the model's writers share (model_output.h).
//
// Invariants:
//  1. A name the name rule refuses opens nothing (146/433); every failure after the open closes the
//     data set and discards it.
//  2. The engine's writers consume the attached trie's nodes and put the stored handle back at its
//     top level, so the model reads its cells as before after an export.
#include <cstring>
#include <string>
#include <vector>

#include "frame.h"
#include "methods.h"
#include "model_internal.h"
#include "model_output.h"
#include "voqhost/catalog.h"
#include "voqhost/dataset.h"
#include "voqhost/interrupt.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::model {

// --- ModelDataSet ---

ModelDataSet::~ModelDataSet() {
  if (ods.handle != nullptr) yoclose(ods.handle, 1);
  ymfree(ods.row);
}

std::string ModelDataSet::output_library_name_of(const OutputDataSet& o) {
  return std::string(strip(std::string_view(o.open_block.library, 8)));
}
std::string ModelDataSet::output_member_name_of(const OutputDataSet& o) {
  return std::string(strip(std::string_view(o.open_block.member, 8)));
}

bool ModelDataSet::name(std::string_view text) {
  ods.open_block = DataSetDescriptor{};
  std::memset(ods.open_block.library, ' ', 8);
  std::memset(ods.open_block.member, ' ', 8);
  int32_t parts = 0;
  if (strip(text).empty() || split_dotted_name(text.data(), static_cast<int32_t>(text.size()), &parts, 2,
                                               ods.open_block.library, ods.open_block.member) != 0)
    return false;
  ods.open_block.mode = kDataSetOutput;
  ods.open_block.minus_one = -1;
  ods.open_block.one = 1;
  return true;
}

bool ModelDataSet::exists() const {
  DataSetDescriptor probe = ods.open_block;
  probe.mode = kDataSetInput;
  DataSet* handle = nullptr;
  // Only a data set that is there is opened: opening an absent one would log that it does not exist.
  if (!host_entry_exists(host_trim(probe.library, 8), host_trim(probe.member, 8), "sqlite")) return false;
  if (yoopen(&handle, &probe) != 0 || handle == nullptr) return false;
  yoclose(handle, 0);
  return true;
}

long ModelDataSet::open() {
  return yoopen(&ods.handle, &ods.open_block);
}

long ModelDataSet::begin_variables(int count) {
  if (long st = yvputi(ods.handle, count, &ods.variables); st != 0) return st;
  yvnamei(&ods.descriptor);
  return 0;
}

long ModelDataSet::define(std::string_view name, int type, int length, int offset, std::string_view label) {
  VariableAttributes& v = ods.descriptor;
  yvnamei(&v);
  vzstmov(v.name, 8, name.data(), static_cast<int>(std::min<std::size_t>(name.size(), 8)));
  vzstmov(v.label, 40, label.data(), static_cast<int>(std::min<std::size_t>(label.size(), 40)));
  v.type = static_cast<uint8_t>(type);
  v.length = static_cast<int16_t>(length);
  return yvputd(ods.variables, &v, offset, 0, length);
}

long ModelDataSet::end_variables() {
  return yvpute(ods.variables);
}

long ModelDataSet::write_row() {
  long st = yyvput(ods.variables, ods.row);
  if (st == 0 && ods.handle != nullptr) {
    st = ods.add_observation(ods.handle);
    if (st != 0) st = yofprc(ods.handle, st, 4, 0);
  }
  if (st != 0) {
    yprlog(st);
    ypmlog(voq::msg583::kOutputFailed, library(), member());
  } else {
    ++ods.written;
  }
  return st;
}

long ModelDataSet::commit() {
  DataSet* handle = ods.handle;
  ods.handle = nullptr;
  return yoclose(handle, 0);
}

// --- the export methods ---

namespace {

// The attached FDB's dimension chain, or a copy of it whose long labels are the stored ones where a
// dimension shows another fill character.
FdbDimension* stored_dimension_chain(ConsolidationModelRecord* model, std::vector<FdbDimension>* chain,
                                     std::vector<std::vector<char>>* label_copies) {
  FdbDimension* first = model->fdb->first_dimension;
  bool other_fill = false;
  for (int32_t k = 0; k < model->dimension_count; ++k)
    other_fill = other_fill || model->dimensions[k].fill_character != kStoredFillCharacter;
  if (!other_fill) return first;
  for (FdbDimension* d = first; d != nullptr; d = d->next) chain->push_back(*d);
  label_copies->resize(chain->size());
  for (std::size_t i = 0; i < chain->size(); ++i) {
    FdbDimension& c = (*chain)[i];
    c.next = i + 1 < chain->size() ? &(*chain)[i + 1] : nullptr;
    for (int32_t k = 0; k < model->dimension_count; ++k) {
      const DimensionRecord& r = model->dimensions[k];
      if (r.key_position != static_cast<int32_t>(i) || !r.long_labels.present()) continue;
      c.long_labels = const_cast<char*>(stored_long_labels(r, &(*label_copies)[i]));
      c.long_width = r.long_labels.width;
    }
  }
  return chain->empty() ? nullptr : &(*chain)[0];
}

int export_cells(CallContext* context, HostObject* object, bool ordered) {
  using voq::Arg;
  ModelMethod call(context, object, ordered ? 3 : 1,
                   ordered ? std::initializer_list<Arg>{Arg::kText, Arg::kList, Arg::kList}
                           : std::initializer_list<Arg>{Arg::kText});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  FdbHandle* fdb = model->fdb;
  if (fdb == nullptr || fdb->engine == nullptr || model->first_dimension == nullptr ||
      fdb->first_dimension == nullptr ||
      !require_current_fdb(model, ordered ? "_EXPORT_FDB_ORDERED_" : "_EXPORT_FDB_"))
    return -1;

  ModelDataSet out;
  if (!out.name(call.args.text(1).value_or(""))) {
    ypmlog(voq::msg146::kBadDataSetName, std::string(call.args.text(1).value_or("")));
    return -1;
  }
  if (long st = out.open(); st != 0) {
    yprlog(st);
    ypmlog(voq::msg583::kAuditUnopenable, out.library(), out.member());
    return -1;
  }
  int32_t dimensions = 0;
  for (FdbDimension* d = fdb->first_dimension; d != nullptr; d = d->next) ++dimensions;
  if (long st = out.begin_variables(ordered ? 4 : dimensions + 1); st != 0) {
    yprlog(st);
    ypmlog(voq::msg583::kAuditDropped, out.library(), out.member());
    return -1;
  }
  ypmlog(voq::msg583::kAuditOpen, out.library(), out.member());
  auto failed = [&](long st) {
    yprlog(st);
    ypmlog(voq::msg583::kOutputFailed, out.library(), out.member());
    return -1;
  };
  int offset = 8;
  if (ordered) {
    offset = 0;
    for (const char* name : {"VALUE", "ID", "MODIFIED", "TEMPVAL"}) {
      if (long st = out.define(name, kVariableNumeric, 8, offset); st != 0) return failed(st);
      offset += 8;
    }
  } else {
    for (FdbDimension* d = fdb->first_dimension; d != nullptr; d = d->next) {
      const int width = d->id_width >= 1 ? d->id_width : d->long_width;
      if (long st = out.define(std::string_view(d->name, 8), kVariableCharacter, width, offset); st != 0)
        return failed(st);
      offset += width;
    }
    if (long st = out.define("VALUE", kVariableNumeric, 8, 0); st != 0) return failed(st);
  }
  out.ods.row = static_cast<unsigned char*>(
      ymalloc(kGeneralPool, static_cast<std::size_t>(ordered ? 32 : offset + 8), kYmZero));
  if (out.ods.row == nullptr) return -1;
  if (long st = out.end_variables(); st != 0) return failed(st);

  // The members are named as the entry stores them, whatever fill character the model shows.
  std::vector<FdbDimension> chain;
  std::vector<std::vector<char>> label_copies;
  FdbDimension* first = stored_dimension_chain(model, &chain, &label_copies);
  int written = 0;
  const int jump = host_guarded(fdb->engine->error_jump, [&] {
    written = ordered ? fdb->calls.write_dataset_ordered(fdb->engine, first, &out.ods, call.args.list(2),
                                                         call.args.list(3))
                      : fdb->calls.write_dataset(fdb->engine, first, &out.ods);
  });
  if (jump != 0) {
    // An interrupt was said when the writer stopped for it; nothing was read or written amiss.
    if (!host_interrupted()) ypmlog(voq::msg146::kFdbReadWriteFailed);
    return -1;
  }
  // Lists that do not fit the FDB were said by the writer, and a cell it could not write leaves the
  // data set short: either way the data set is not committed.
  if (written != 0 || out.ods.refused > 0) {
    ypmlog(voq::msg132::kOutputNotWrittenAfterError, ordered ? "_EXPORT_FDB_ORDERED_" : "_EXPORT_FDB_",
           (out.library().empty() ? std::string("WORK") : out.library()) + "." + out.member());
    return -1;
  }
  if (out.commit() != 0) return -1;
  return 0;
}

}  // namespace

int export_fdb(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return export_cells(context, object, false);
}

int export_fdb_ordered(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return export_cells(context, object, true);
}

}  // namespace voq::model
