// _WRITE_: the table the model displays (its row leaves crossed with its column leaves) written to a
// new data set, down (one observation per cell) or across (the members of the last displayed
// dimension as VAL1, VAL2, ... variables), with stored or computed values, the values as displayed, or
// the display texts. Built: both layouts and all four value modes.
//
// Values come from the model's one cell path (build_cell_text): stored cells, summary lines and
// computed members (through the computed-cell cache and the compute class), so that a written table
// shows what a viewer sees.
//
// Invariants:
//  1. An existing data set is replaced only when asked; a refused or failed write leaves it as it was
//     (the output is a new version, discarded on every failure after the open).
//  2. Hidden rows and columns are not in the header trees, so they are not written.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "common/handle_error.h"
#include "dimension_layout.h"
#include "grid_index.h"
#include "methods.h"
#include "model_internal.h"
#include "model_output.h"
#include "voqhost/dataset.h"
#include "voqhost/interrupt.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::model {
namespace {

constexpr int kTextSlot = 200;

// One leaf of an axis: the members from the top level down and their positions among their
// siblings. An axis without dimensions has one leaf without members at position 1.
struct Leaf {
  std::vector<int32_t> members;
  std::vector<int32_t> positions;
  // Leaves with the same parent (the same positions above the last level) make one across run.
  bool same_parent(const Leaf& other) const {
    return positions.size() == other.positions.size() &&
           std::equal(positions.begin(), positions.end() - 1, other.positions.begin());
  }
};

std::vector<Leaf> axis_leaves(ConsolidationModelRecord* model, int32_t axis, int32_t dimensions) {
  std::vector<Leaf> leaves;
  if (dimensions == 0) {
    leaves.push_back(Leaf{{}, {1}});
    return leaves;
  }
  const HeaderNode* node = axis == kRowAxis ? model->row_header_tree : model->column_header_tree;
  if (node == nullptr) return leaves;
  while (node->first_child != nullptr) node = node->first_child;
  for (; node != nullptr; node = node->next_leaf) {
    Leaf leaf;
    for (const HeaderNode* n = node; n != nullptr; n = n->parent) {
      int32_t position = 1;
      for (const HeaderNode* p = n->previous; p != nullptr; p = p->previous) ++position;
      leaf.members.push_back(n->member);
      leaf.positions.push_back(position);
    }
    std::reverse(leaf.members.begin(), leaf.members.end());
    std::reverse(leaf.positions.begin(), leaf.positions.end());
    leaves.push_back(std::move(leaf));
  }
  return leaves;
}

// The member's text in a dimension variable: its value name as the table shows it (whole, or
// without the long label's level indentation under NOFILL), cut before the first "|" under HIDEMULT.
std::string member_text(const ConsolidationModelRecord* model, const DimensionRecord* d, int32_t member) {
  const NameTable& names = d->value_names;
  if (!names.present() || member < 0 || member >= d->member_count) return {};
  std::string text(names.name_of(member), static_cast<std::size_t>(names.width));
  text.erase(0, static_cast<std::size_t>(nofill_skip(d, member)));
  if ((model->flags & kModelHideMultiplier) != 0)
    if (const std::size_t bar = text.find('|'); bar != std::string::npos) text.erase(bar);
  return text;
}

void put_text(unsigned char* row, int offset, int width, std::string_view text) {
  std::memset(row + offset, ' ', static_cast<std::size_t>(width));
  std::memcpy(row + offset, text.data(), std::min<std::size_t>(text.size(), static_cast<std::size_t>(width)));
}

bool option(const voq::MethodArguments& args, int n) {
  if (!args.given(n)) return false;
  const std::string_view text = args.text(n).value_or("");
  return !text.empty() && std::toupper(static_cast<unsigned char>(text[0])) == 'Y';
}

// The value of one cell (and its display text when formatted); false when it has none.
bool cell_value(ConsolidationModelRecord* model, Leaf& row, Leaf& column, bool as_displayed, bool formatted,
                CallContext* context, double* value, std::string* text) {
  double raw = host_missing_value();
  double multiplier = host_missing_value();
  char buffer[kTextSlot];
  char* out = buffer;
  int32_t length = kTextSlot;
  AttributeRecord row_side;
  AttributeRecord column_side;
  const int status = build_cell_text(model, {.row_positions = row.positions.data(),
                                             .row_count = static_cast<int32_t>(row.positions.size()),
                                             .column_positions = column.positions.data(),
                                             .column_count = static_cast<int32_t>(column.positions.size()),
                                             .context = context,
                                             .text = &out,
                                             .text_length = &length,
                                             .value = &raw,
                                             .multiplier = &multiplier,
                                             .row_side = &row_side,
                                             .column_side = &column_side,
                                             .failure_as_missing = true});
  if (status != 0) return false;
  const bool found = !host_is_special(raw);
  *value = raw;
  if (found && as_displayed && !formatted && !host_is_special(multiplier) && multiplier != 0)
    *value = raw * multiplier;
  if (formatted) text->assign(out, static_cast<std::size_t>(std::clamp(length, 0, kTextSlot)));
  return found;
}

// Where each variable of the written table lies: the value slots (one, or one a member of the across
// dimension) first, then a text variable for each other shown dimension.
struct TableLayout {
  std::vector<DimensionRecord*> shown;  // the displayed dimensions in display order
  int32_t rows = 0;
  int32_t columns = 0;
  bool spread = false;  // across: the last shown dimension's members are the value variables
  bool as_displayed = false;
  bool formatted = false;
  DimensionRecord* across_dim = nullptr;
  std::size_t text_dims = 0;
  std::vector<int> text_offset;
  int slot = 8;   // bytes of one value slot
  int slots = 1;  // value slots in a row
  int row_length = 0;
};

int output_failed(const ModelDataSet& out, long status) {
  yprlog(status);
  ypmlog(voq::msg583::kOutputFailed, out.library(), out.member());
  return -1;
}

TableLayout plan_layout(ConsolidationModelRecord* model, bool across, bool as_displayed, bool formatted) {
  TableLayout t;
  const int32_t displayed = model->displayed_dimension_count;
  t.rows = std::min<int32_t>(model->row_dimension_count, displayed);
  t.columns = displayed - t.rows;
  for (int32_t p = 0; p < displayed; ++p) t.shown.push_back(model->dimension_at(p));
  t.spread = across && !t.shown.empty();
  t.as_displayed = as_displayed;
  t.formatted = formatted;
  t.slot = formatted ? kTextSlot : 8;
  t.across_dim = t.spread ? t.shown.back() : nullptr;
  t.text_dims = t.spread ? t.shown.size() - 1 : t.shown.size();
  t.slots = t.spread ? t.across_dim->member_count : 1;
  t.text_offset.resize(t.text_dims);
  int offset = t.slots * t.slot;
  for (std::size_t k = 0; k < t.text_dims; ++k) {
    t.text_offset[k] = offset;
    offset += std::max(t.shown[k]->value_names.width, 1);
  }
  t.row_length = std::max(offset, t.slot);
  return t;
}

// Defines the variables and allocates the output row. 0, or -1 after the message.
int define_variables(ConsolidationModelRecord* model, ModelDataSet& out, const TableLayout& t) {
  const int value_type = t.formatted ? kVariableCharacter : kVariableNumeric;
  const int variable_count =
      static_cast<int>(t.text_dims) + (t.spread ? std::max(t.across_dim->chosen_count, 0) : 1);
  if (long st = out.begin_variables(variable_count); st != 0) return output_failed(out, st);
  for (std::size_t k = 0; k < t.text_dims; ++k) {
    const std::string name(t.shown[k]->name, 8);
    if (long st = out.define(name, kVariableCharacter, std::max(t.shown[k]->value_names.width, 1),
                             t.text_offset[k], strip(name));
        st != 0)
      return output_failed(out, st);
  }
  if (t.spread) {
    for (int32_t k = 0; k < t.across_dim->chosen_count; ++k) {
      const int32_t member = t.across_dim->chosen[k];
      const std::string name = "VAL" + std::to_string(k + 1);
      if (long st =
              out.define(name, value_type, t.slot, member * t.slot, member_text(model, t.across_dim, member));
          st != 0)
        return output_failed(out, st);
    }
  } else if (long st = out.define("VALUE", value_type, t.slot, 0, "Value"); st != 0) {
    return output_failed(out, st);
  }
  out.ods.row =
      static_cast<unsigned char*>(ymalloc(kGeneralPool, static_cast<std::size_t>(t.row_length), kYmZero));
  if (out.ods.row == nullptr) {
    ypmlog(voq::msg146::kOutOfMemory);
    return -1;
  }
  if (long st = out.end_variables(); st != 0) return output_failed(out, st);
  return 0;
}

// The output row being filled: the member of each shown dimension for the current cell, and the value
// slots.
struct RowWriter {
  ConsolidationModelRecord* model;
  ModelDataSet& out;
  const TableLayout& t;
  std::vector<int32_t> members;

  void clear_slots() const {
    for (int s = 0; s < t.slots; ++s) {
      if (t.formatted) {
        std::memset(out.ods.row + s * t.slot, ' ', static_cast<std::size_t>(t.slot));
      } else {
        const double missing = host_missing_value();
        std::memcpy(out.ods.row + s * t.slot, &missing, 8);
      }
    }
  }
  void put_value(int at, double value, const std::string& text) const {
    if (t.formatted)
      put_text(out.ods.row, at, t.slot, text);
    else
      std::memcpy(out.ods.row + at, &value, 8);
  }
  void put_texts() const {
    for (std::size_t k = 0; k < t.text_dims; ++k)
      put_text(out.ods.row, t.text_offset[k], std::max(t.shown[k]->value_names.width, 1),
               member_text(model, t.shown[k], members[k]));
  }
  bool emit() const { return out.write_row() == 0; }  // a failed row was logged: the write stops
};

// Writes one row a cell (down) or a row a run of the across dimension's members under one parent
// (across). 0, or -1 at the first row that could not be written, whatever the cause (a full disk, a
// signal), or at a signal between rows: nothing more is tried.
int emit_rows(ConsolidationModelRecord* model, ModelDataSet& out, const TableLayout& t,
              CallContext* context) {
  RowWriter w{model, out, t, std::vector<int32_t>(t.shown.size(), -1)};
  w.clear_slots();
  std::vector<Leaf> row_leaves = axis_leaves(model, kRowAxis, t.rows);
  std::vector<Leaf> column_leaves = axis_leaves(model, kColumnAxis, t.columns);
  bool run_found = false;
  for (std::size_t r = 0; r < row_leaves.size(); ++r) {
    if (host_stop_requested()) return -1;
    Leaf& row_leaf = row_leaves[r];
    for (int32_t k = 0; k < t.rows; ++k)
      w.members[static_cast<std::size_t>(k)] = row_leaf.members[static_cast<std::size_t>(k)];
    for (std::size_t c = 0; c < column_leaves.size(); ++c) {
      Leaf& column_leaf = column_leaves[c];
      for (int32_t k = 0; k < t.columns; ++k)
        w.members[static_cast<std::size_t>(t.rows + k)] = column_leaf.members[static_cast<std::size_t>(k)];
      double value = host_missing_value();
      std::string text;
      const bool found =
          cell_value(model, row_leaf, column_leaf, t.as_displayed, t.formatted, context, &value, &text);
      if (!t.spread) {
        w.put_texts();
        w.put_value(0, value, text);
        if ((found || t.as_displayed) && !w.emit()) return -1;
        continue;
      }
      const int32_t member = w.members.back();
      if (member >= 0 && member < t.slots && (found || t.as_displayed))
        w.put_value(member * t.slot, value, text);
      w.put_texts();
      run_found = run_found || found;
      // A run ends with the last leaf of its parent on the across axis.
      const bool across_on_columns = t.columns > 0;
      bool run_ends;
      if (across_on_columns)
        run_ends = c + 1 == column_leaves.size() || !column_leaves[c + 1].same_parent(column_leaf);
      else
        run_ends = c + 1 == column_leaves.size() &&
                   (r + 1 == row_leaves.size() || !row_leaves[r + 1].same_parent(row_leaf));
      if (run_ends) {
        if ((run_found || t.as_displayed) && !w.emit()) return -1;
        run_found = false;
        w.clear_slots();
      }
    }
  }
  return 0;
}

}  // namespace

int write_table(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  using voq::Arg;
  ModelMethod call(context, object, 1, {Arg::kText, Arg::kText, Arg::kText, Arg::kText, Arg::kText});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  if (!require_current_fdb(model, "_WRITE_")) return -1;
  const bool replace = option(call.args, 2);
  const bool across = option(call.args, 3);
  const bool as_displayed = call.args.count() >= 4 && option(call.args, 4);
  const bool formatted = call.args.count() == 5 && option(call.args, 5);

  ModelDataSet out;
  if (!out.name(call.args.text(1).value_or(""))) {
    tell_viewers(model, voq::msg146::kBadDataSetName, call.args.text(1).value_or(""));
    return -1;
  }
  if (out.exists() && !replace) {
    tell_viewers(model, voq::msg146::kDataSetExists, call.args.text(1).value_or(""));
    return -1;
  }
  if (long st = out.open(); st != 0) {
    yprlog(st);
    tell_viewers(model, voq::msg146::kDataSetNotOpened, {});
    return -1;
  }
  model->current_context = call.frame.context();
  model->current_task_anchor = call.frame.anchor();
  const int built = ensure_header_trees(model, call.frame.context());
  model->current_context = nullptr;
  model->current_task_anchor = nullptr;
  if (built != 0) {
    if (send_handle_error(call.frame.anchor(), model->environment, nullptr, object, -1.0,
                          voq::msg146::kOutOfMemory) != 0) {
      ypmlog(voq::msg146::kOutOfMemory);
      return -1;
    }
    return 0;
  }

  const TableLayout layout = plan_layout(model, across, as_displayed, formatted);
  if (define_variables(model, out, layout) != 0) return -1;
  if (emit_rows(model, out, layout, call.frame.context()) != 0) return -1;
  // A computed cell that failed (its message was logged) fails the write: the data set is not
  // replaced.
  if (!model->reported_compute_failures.empty()) {
    ypmlog(voq::msg583::kComputedCellFailedNothingWritten, "_WRITE_");
    return -1;
  }
  if (out.commit() != 0) return -1;
  return 0;
}

}  // namespace voq::model
