// The output data sets of the Consolidation Model (_WRITE_, _EXPORT_FDB_, _EXPORT_FDB_ORDERED_): the
// name split into library and member, the output open, the variable definitions and the close.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "voqtrie/output_data_set.h"

namespace voq::model {

// One output data set of a method. The data set is discarded when the object goes without commit().
class ModelDataSet {
 public:
  ModelDataSet() = default;
  ~ModelDataSet();
  ModelDataSet(const ModelDataSet&) = delete;
  ModelDataSet& operator=(const ModelDataSet&) = delete;

  // Splits a one- or two-level name into the open block. False when the name rule refuses it.
  bool name(std::string_view text);
  // Whether a data set of that name exists (an input open succeeds).
  bool exists() const;
  // The output open: 0 or the host's code (not logged).
  long open();
  // yvputi for count variables and yvnamei on the descriptor: 0 or the host's code.
  long begin_variables(int count);
  // One variable: 0 or the host's code.
  long define(std::string_view name, int type, int length, int offset, std::string_view label = {});
  // yvpute: 0 or the host's code.
  long end_variables();
  // Writes the row buffer as one observation; a failure is reported (yprlog, 583/154) and returned.
  long write_row();
  // Closes and keeps the data set: 0 or the host's code.
  long commit();

  OutputDataSet ods;
  std::string library() const { return output_library_name_of(ods); }
  std::string member() const { return output_member_name_of(ods); }

 private:
  static std::string output_library_name_of(const OutputDataSet& o);
  static std::string output_member_name_of(const OutputDataSet& o);
};

}  // namespace voq::model
