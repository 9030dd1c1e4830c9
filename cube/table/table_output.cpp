// _WRITE_: one table of the model written to an output data set, one observation per visible cell
// (long layout) or per visible combination of the outer classes with the innermost class spread
// across numeric variables (wide layout). The values are what the table's cells show before the
// multiplier and the format: derived statistics, or the computed-value program's result. A write
// that fails (a computed cell whose program run failed among them) is discarded: a data set of the
// same name stays as it was.
//
// The walk is an odometer over the displayed values of the displayed classes, the last class in
// display order fastest. A combination is written only when each of its values is visible in its
// axis tree (hidden, drilled-away or absent values drop it); a spread value that is not visible in
// its row's axis path is written as missing.
// A computed cell whose run logged an error (a send the model refused or that failed) stops the
// write as a failed run does: the program went on without what it asked for.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "cube/computed/computed_program.h"
#include "cube/database/cell_statistics.h"
#include "cube/statistics/derived_statistics.h"
#include "cube/table/tables.h"
#include "frame/frame.h"
#include "voqhost/catalog.h"
#include "voqhost/dataset.h"
#include "voqhost/formats.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/parallel.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace {

bool yes(const MethodArguments& args, int n) {
  const std::string_view text = args.text(n).value_or(std::string_view());
  const char c = text.empty() ? ' ' : text[0];
  return c == 'Y' || c == 'y';
}

// Blank-pads (or cuts) text into a field of `width` characters.
void put_field(char* field, std::size_t width, std::string_view text) {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

// A work buffer of the model holding at least `count` words, zero-filled; null after 146/3.
int32_t* work_words(ZellModelRecord* model, char** buffer, int32_t* size, int32_t count) {
  const auto bytes = static_cast<int32_t>(sizeof(int32_t) * static_cast<std::size_t>(std::max(count, 1)));
  if (*buffer == nullptr || *size < bytes) {
    ymfree(*buffer);
    *buffer = nullptr;
    *size = 0;
    void* block = ymalloc(model->pool, static_cast<std::size_t>(bytes));
    if (block == nullptr) {
      ypmlog(msg146::kOutOfMemory);
      return nullptr;
    }
    *buffer = static_cast<char*>(block);
    *size = bytes;
  }
  std::memset(*buffer, 0, static_cast<std::size_t>(*size));
  return reinterpret_cast<int32_t*>(*buffer);
}

const char* value_text(const ClassDescriptor* d, int32_t v) {
  return d->values + static_cast<std::size_t>(v) * d->value_width;
}

bool is_computed_value(const ClassDescriptor* d, int32_t v) {
  return v >= d->value_count - d->computed_count;
}

// The variable attributes of a displayed class: its name, its label (or name), its width.
void class_attributes(const TableClassEntry* e, VariableAttributes* a) {
  const ClassDescriptor* d = e->descriptor;
  std::memcpy(a->name, d->name, 8);
  a->type = kVariableCharacter;
  if ((d->flags & kClassLabelSet) != 0 && d->label != nullptr)
    put_field(a->label, 40,
              std::string_view(d->label, static_cast<std::size_t>(vzstrip(d->label, d->label_length))));
  else
    put_field(a->label, 40, std::string_view(d->name, static_cast<std::size_t>(vzstrip(d->name, 8))));
  a->length = static_cast<int16_t>(d->value_width);
  std::memset(a->format, ' ', 8);
  a->format_width = 0;
  a->format_decimals = 0;
}

void numeric_attributes(const ZellModelRecord* model, std::string_view name, std::string_view label,
                        VariableAttributes* a) {
  put_field(a->name, 8, name);
  a->type = kVariableNumeric;
  put_field(a->label, 40, label);
  a->length = 8;
  std::memset(a->format, ' ', 8);
  a->format_width = 0;
  a->format_decimals = 0;
  if (model->format_code != 0) {
    if (const FormatRecord* f = yfshow(model->format_code - model->format_decimals)) {
      std::memcpy(a->format, f->name, 8);
      a->format_width = static_cast<int16_t>(model->format_width);
      a->format_decimals = static_cast<int16_t>(model->format_decimals);
    }
  }
}

// The name of the numeric variable of spread value `v` at 0-based position `p`.
std::string spread_name(const ZellModelRecord* model, const TableClassEntry* spread, int32_t v, int32_t p) {
  const ClassDescriptor* d = spread->descriptor;
  if (!is_computed_value(d, v)) {
    if ((spread->flags & kEntryStatistics) != 0)
      return host_trim(kStatisticTable[model->statistic_indexes[v]].name.data(), 8);
    if ((spread->flags & kEntryAnalysis) != 0) return host_trim(model->database->variables[v].name, 8);
  }
  return "VAL" + std::to_string(p + 1);
}

// The axis paths walked so far and each displayed class's visible positions: one walk's state.
struct AxisWalk {
  std::vector<int32_t> row_path, column_path;
  std::vector<VisiblePositions> positions;  // per displayed class, of the level last walked
  // When set, per displayed class, indexes built before the walk and only read during it: the
  // workers of one write share them instead of each indexing those levels again.
  const std::vector<VisiblePositions>* shared = nullptr;
};

// Tests the displayed class at display position p against its axis tree; false when value v is
// not visible there. Keeps the axis paths walked so far. Reads the table only.
bool visible_in_axis(const TableRecord* table, AxisWalk* walk, int32_t p, int32_t v) {
  const int32_t rows = row_class_total(table);
  const int axis = p < rows ? 1 : 2;
  std::vector<int32_t>& path = axis == 1 ? walk->row_path : walk->column_path;
  const int32_t depth = axis == 1 ? p : p - rows;
  path.resize(static_cast<std::size_t>(depth));
  const AxisLevel* level = nullptr;
  if (depth == 0) {
    level = axis_tree(table, axis);
  } else {
    AxisNode* node = nullptr;
    if (find_axis_node(table, axis, path.data(), depth, &node, nullptr, nullptr, nullptr) != 0 ||
        node == nullptr)
      return false;
    level = node->child;
  }
  if (level == nullptr) return false;
  const VisiblePositions* shared =
      walk->shared != nullptr ? &(*walk->shared)[static_cast<std::size_t>(p)] : nullptr;
  const int32_t position = shared != nullptr && shared->indexes(level)
                               ? shared->find(v)
                               : walk->positions[static_cast<std::size_t>(p)].of(level, v);
  if (position == 0) return false;
  path.push_back(position);
  return true;
}

// Whether a class of the table has computed values (its cells may run the computed-value program).
bool has_computed_class(const TableRecord* table) {
  if (table == nullptr || table->entries == nullptr) return false;
  for (int32_t j = 0; j < table->entry_count; ++j)
    if (table->entries[j].descriptor != nullptr && table->entries[j].descriptor->computed_count != 0)
      return true;
  return false;
}

class TableWriter {
 public:
  TableWriter(ZellModelRecord* model, TableRecord* table, bool wide)
      : model_(model), table_(table), wide_(wide) {}

  // 0, or -1 after a message: the caller then discards the output. A computed cell whose program
  // run failed stops the walk (584/930), so that no data set is kept with that cell missing.
  int run(DataSet* handle, std::string_view name);

 private:
  int declare(DataSet* handle);
  // The walk of a table none of whose cells runs the computed-value program: its rows of the
  // odometer made in parts on the worker threads, stored in order by the calling thread.
  int run_in_parts(DataSet* handle, int32_t spread);
  // Tests the displayed class at display position p against its axis tree; false when the value at
  // the counter is not visible there. Keeps the axis paths walked so far.
  bool visible(int32_t p, int32_t v);
  double cell_value();
  int put(DataSet* handle, const char* record);
  // Stores `count` records laid out one after another, as put of each in turn would.
  int put_rows(DataSet* handle, const char* records, int32_t count);
  // The displayed classes with their values at the counters: "REGION East, YEAR Growth".
  std::string describe_cell() const;
  // Logs why the cell at the counters stops the write; -1.
  int refuse_failed_cell(std::string_view name) const {
    ypmlog(run_logged_error_ ? msg584::kWriteProgramError : msg584::kWriteProgramFailed, std::string(name),
           describe_cell());
    return -1;
  }

  ZellModelRecord* model_;
  TableRecord* table_;
  bool wide_;
  PutList* put_list_ = nullptr;
  std::vector<char> record_;
  std::vector<int32_t> offsets_;  // record offset of each displayed class's text
  std::vector<int32_t> counters_;
  AxisWalk walk_;
  int32_t* key_ = nullptr;
  uint32_t* request_ = nullptr;
  int32_t variable_ = -1;
  int32_t statistic_ = -1;
  // The key position and total of the class that percentages are of (-1: none), the same for
  // every cell of the table.
  int32_t base_position_ = -1, base_total_ = -1;
  bool computed_ = false;
  // The class values of the cell at the counters, in the order selected: a computed cell's program
  // reads them, so they go into its image only when one runs.
  std::vector<std::pair<const ClassDescriptor*, int32_t>> cell_classes_;
  bool run_failed_ = false;        // a computed cell's program run failed or was not made
  bool run_logged_error_ = false;  // ... and logged an error while it went on (a failed send)
};

int TableWriter::declare(DataSet* handle) {
  const int32_t n = table_->displayed_count;
  const TableClassEntry* spread = wide_ && n > 0 ? displayed_entry(table_, n - 1) : nullptr;
  const int32_t classes = spread != nullptr ? n - 1 : n;
  const int32_t numbers = spread != nullptr ? spread->displayed_count : 1;
  int32_t offset = 8 * numbers;
  offsets_.assign(static_cast<std::size_t>(n), 0);
  for (int32_t p = 0; p < classes; ++p) {
    offsets_[static_cast<std::size_t>(p)] = offset;
    offset += displayed_entry(table_, p)->descriptor->value_width;
  }
  record_.assign(static_cast<std::size_t>(offset), ' ');
  VariableAttributes a{};
  yvnamei(&a);
  if (long rc = yvputi(handle, classes + numbers, &put_list_); rc != 0) return static_cast<int>(rc);
  for (int32_t p = 0; p < classes; ++p) {
    const TableClassEntry* e = displayed_entry(table_, p);
    class_attributes(e, &a);
    if (long rc = yvputd(put_list_, &a, offsets_[static_cast<std::size_t>(p)], 0, a.length); rc != 0)
      return static_cast<int>(rc);
  }
  if (spread == nullptr) {
    numeric_attributes(model_, "VALUE", "Value", &a);
    if (long rc = yvputd(put_list_, &a, 0, 0, 8); rc != 0) return static_cast<int>(rc);
  } else {
    const ClassDescriptor* d = spread->descriptor;
    for (int32_t i = 0; i < spread->displayed_count; ++i) {
      const int32_t v = spread->displayed_values[i];
      numeric_attributes(model_, spread_name(model_, spread, v, i),
                         std::string_view(value_text(d, v), static_cast<std::size_t>(d->value_width)), &a);
      if (long rc = yvputd(put_list_, &a, 8 * i, 0, 8); rc != 0) return static_cast<int>(rc);
    }
  }
  return static_cast<int>(yvpute(put_list_));
}

bool TableWriter::visible(int32_t p, int32_t v) {
  return visible_in_axis(table_, &walk_, p, v);
}

double TableWriter::cell_value() {
  const int32_t variables = model_->database->header.variable_count;
  if (!computed_ && cell_has_computed_value(key_, model_) != 0) computed_ = true;
  if (computed_) {
    double value = host_missing_value();
    char text[kCellTextCapacity];
    int32_t length = -1;
    for (const auto& [d, v] : cell_classes_) set_program_class_variable(model_, d, v);
    const int64_t failures = program_run_failures(), errors = program_run_errors();
    const bool ran = run_computed_cell(model_, &value, text, &length) != 0;
    if (program_run_failures() != failures) run_failed_ = true;
    if (program_run_errors() != errors) run_logged_error_ = true;
    return ran ? value : host_missing_value();
  }
  if (variable_ < 0 || variable_ >= variables || statistic_ < 0) return host_missing_value();
  std::memset(request_, 0, sizeof(uint32_t) * static_cast<std::size_t>(variables));
  request_[variable_] = kStatisticTable[model_->statistic_indexes[statistic_]].mask;
  if (derive_cell_statistics(table_->cells, key_, request_, base_position_, base_total_) == 0)
    return host_missing_value();
  const double v = model_->database->statistic_work[0];
  return v == model_->database->header.missing_value ? host_missing_value() : v;
}

int TableWriter::put_rows(DataSet* handle, const char* records, int32_t count) {
  if (long status =
          host_dataset_add_rows(handle, put_list_, records, static_cast<std::size_t>(count), record_.size());
      status != 0) {
    yofprc(handle, status, 4, 0);
    return -1;
  }
  return 0;
}

int TableWriter::put(DataSet* handle, const char* record) {
  long status = yyvput(put_list_, record);
  if (status == 0) status = host_dataset_add(handle);
  if (status != 0) {
    yofprc(handle, status, 4, 0);
    return -1;
  }
  return 0;
}

std::string TableWriter::describe_cell() const {
  std::string cell;
  for (int32_t p = 0; p < table_->displayed_count; ++p) {
    const TableClassEntry* e = displayed_entry(table_, p);
    const ClassDescriptor* d = e->descriptor;
    const int32_t v = e->displayed_values[counters_[static_cast<std::size_t>(p)]];
    cell += (p == 0 ? "" : ", ") + host_trim(d->name, 8) + " " + host_trim(value_text(d, v), d->value_width);
  }
  return cell;
}

int TableWriter::run(DataSet* handle, std::string_view name) {
  if (declare(handle) != 0) {
    yprlog(kHostDataSetBadVariable);
    ypmlog(msg146::kDataSetNotOpened);
    return -1;
  }
  key_ = work_words(model_, &model_->work_buffer, &model_->work_buffer_size, table_->entry_count);
  request_ = reinterpret_cast<uint32_t*>(work_words(model_, &model_->work_buffer2, &model_->work_buffer2_size,
                                                    model_->database->header.variable_count));
  if (key_ == nullptr || request_ == nullptr) return -1;
  // Every cell of the table is asked for in turn: each found by one slot read, not a search.
  index_cells_directly(table_->cells);
  if (const int32_t base = percent_base_class(table_); base >= 0) {
    const TableClassEntry* e = displayed_entry(table_, base);
    base_position_ = e->key_position;
    base_total_ = e->descriptor->total_index;
  }
  const int32_t n = table_->displayed_count;
  for (int32_t p = 0; p < n; ++p)
    if (displayed_entry(table_, p)->displayed_count == 0) return 0;  // no combination at all
  counters_.assign(static_cast<std::size_t>(n), 0);
  walk_.positions.assign(static_cast<std::size_t>(n), VisiblePositions());
  const int32_t spread = wide_ && n > 0 ? n - 1 : -1;
  if (!has_computed_class(table_) && !has_computed_class(model_->current_table)) {
    try {
      return run_in_parts(handle, spread);
    } catch (const std::bad_alloc&) {
      ypmlog(msg146::kOutOfMemory);
      return -1;
    }
  }

  // Selects what a class value stands for: a key position, a statistic, an analysis variable.
  auto select = [&](const TableClassEntry* e, int32_t v) {
    const ClassDescriptor* d = e->descriptor;
    if ((e->flags & kEntryStatistics) != 0) {
      if (is_computed_value(d, v))
        computed_ = true;
      else
        statistic_ = v;
    } else if ((e->flags & kEntryAnalysis) != 0) {
      if (is_computed_value(d, v))
        computed_ = true;
      else
        variable_ = v;
    } else {
      key_[e->key_position] = v;
    }
    cell_classes_.emplace_back(d, v);
  };

  bool row_ok = true;  // wide layout: every tested value of the current row is visible
  bool row_started = false;
  for (;;) {
    computed_ = false;
    cell_classes_.clear();
    variable_ = -1;
    statistic_ = -1;
    for (int32_t j = 0; j < table_->entry_count; ++j) {
      const TableClassEntry* e = &table_->entries[j];
      if ((e->flags & kEntryNotDisplayed) != 0 && e->displayed_count > 0) select(e, e->displayed_values[0]);
    }
    bool ok = true;
    bool spread_visible = false;
    for (int32_t p = 0; p < n; ++p) {
      const TableClassEntry* e = displayed_entry(table_, p);
      const int32_t v = e->displayed_values[counters_[static_cast<std::size_t>(p)]];
      select(e, v);
      if (p != spread) {
        std::memcpy(record_.data() + offsets_[static_cast<std::size_t>(p)], value_text(e->descriptor, v),
                    static_cast<std::size_t>(e->descriptor->value_width));
        if (ok && !visible(p, v)) ok = false;
      } else {
        spread_visible = ok && visible(p, v);
      }
    }
    if (spread < 0) {
      if (ok) {
        const double v = cell_value();
        if (run_failed_) return refuse_failed_cell(name);
        std::memcpy(record_.data(), &v, sizeof v);
        if (put(handle, record_.data()) != 0) return -1;
      }
    } else {
      const int32_t i = counters_[static_cast<std::size_t>(spread)];
      if (i == 0) {
        row_ok = ok;
        row_started = true;
        const double missing = host_missing_value();
        for (int32_t k = 0; k < displayed_entry(table_, spread)->displayed_count; ++k)
          std::memcpy(record_.data() + 8 * k, &missing, sizeof missing);
      }
      // A hidden spread value (a hidden column) stays missing in its row, as the table and the long
      // layout leave it out.
      if (row_ok && spread_visible) {
        const double v = cell_value();
        if (run_failed_) return refuse_failed_cell(name);
        std::memcpy(record_.data() + 8 * i, &v, sizeof v);
      }
    }
    // Advance the odometer, the last class fastest.
    int32_t p = n - 1;
    for (; p >= 0; --p) {
      int32_t& c = counters_[static_cast<std::size_t>(p)];
      if (++c < displayed_entry(table_, p)->displayed_count) break;
      c = 0;
    }
    if (spread >= 0 && p < spread && row_started) {
      // The carry moved past the spread class: the row is complete.
      if (row_ok && put(handle, record_.data()) != 0) return -1;
      row_started = false;
    }
    if (p < 0) break;
  }
  // The image holds the last cell's class values, as it would had every cell put them there.
  for (const auto& [d, v] : cell_classes_) set_program_class_variable(model_, d, v);
  return 0;
}

// One part of the walk: the records of a run of odometer rows, and the spread warnings of their
// cells (record number, analysis variable), in cell order.
struct WalkPart {
  std::vector<char> records;
  int32_t count = 0;
  std::vector<std::pair<int32_t, int32_t>> unreliable;
};

// One worker's state over the parts it makes.
struct PartWalker {
  AxisWalk axes;
  std::vector<int32_t> counters, key;
  std::vector<uint32_t> request;
  std::vector<double> work;
  std::vector<uint8_t> unreliable;
  std::vector<char> record;
};

int TableWriter::run_in_parts(DataSet* handle, int32_t spread) {
  const int32_t n = table_->displayed_count;
  const int32_t variables = model_->database->header.variable_count;
  // The odometer's rows: every combination of the displayed classes but the last, each holding
  // the last class's values (one row of one cell when nothing is displayed).
  int64_t rows = 1;
  for (int32_t p = 0; p + 1 < n; ++p) rows *= displayed_entry(table_, p)->displayed_count;
  const int32_t inner = n > 0 ? displayed_entry(table_, n - 1)->displayed_count : 1;
  const std::size_t threads = static_cast<std::size_t>(std::max(1, host_worker_threads()));
  // Parts of at most 8,192 cells, and at least 8 parts a thread where the table has the cells for
  // them, so that a small table is spread over the threads too; a part is whole rows.
  const int64_t part_cells =
      std::clamp<int64_t>(rows * inner / static_cast<int64_t>(8 * threads), 1, int64_t{8192});
  const int64_t rows_per_part = std::max<int64_t>(1, part_cells / inner);
  const auto parts = static_cast<std::size_t>((rows + rows_per_part - 1) / rows_per_part);
  const std::size_t window = 2 * threads + 2;
  const std::size_t record_size = record_.size();
  std::vector<WalkPart> slots(window);
  // The positions of the axes' top levels, the largest, are sorted once, before the workers start,
  // into one index they all read.
  const std::vector<VisiblePositions> top = [&] {
    std::vector<VisiblePositions> index(static_cast<std::size_t>(n));
    const int32_t row_classes = row_class_total(table_);
    for (int32_t p : {int32_t{0}, row_classes})
      if (p < n)
        if (const AxisLevel* level = axis_tree(table_, p < row_classes ? 1 : 2))
          index[static_cast<std::size_t>(p)].of(level, 0);
    return index;
  }();
  std::vector<PartWalker> walkers(threads);
  for (PartWalker& w : walkers) {
    w.axes.positions.assign(static_cast<std::size_t>(n), VisiblePositions());
    w.axes.shared = &top;
    w.counters.assign(static_cast<std::size_t>(n), 0);
    w.key.assign(static_cast<std::size_t>(std::max(table_->entry_count, 1)), 0);
    w.request.assign(static_cast<std::size_t>(std::max(variables, 1)), 0);
    w.work.assign(
        static_cast<std::size_t>(kStatisticCount) * static_cast<std::size_t>(std::max(variables, 1)), 0);
    w.unreliable.assign(static_cast<std::size_t>(std::max(variables, 1)), 0);
    w.record = record_;
  }
  const double missing = host_missing_value();
  const double stored_missing = model_->database->header.missing_value;
  const CellSet* cells = table_->cells;

  auto produce = [&](std::size_t part, std::size_t slot, std::size_t worker) {
    PartWalker& w = walkers[worker];
    WalkPart& out = slots[slot];
    out.count = 0;
    out.unreliable.clear();
    const int64_t first = static_cast<int64_t>(part) * rows_per_part;
    const int64_t last = std::min(rows, first + rows_per_part);
    out.records.resize(static_cast<std::size_t>((last - first) * (spread >= 0 ? 1 : inner)) * record_size);
    // The counters of the first row: its number in mixed radix, the last class fastest.
    int64_t rest = first;
    for (int32_t p = n - 2; p >= 0; --p) {
      const int32_t count = displayed_entry(table_, p)->displayed_count;
      w.counters[static_cast<std::size_t>(p)] = static_cast<int32_t>(rest % count);
      rest /= count;
    }
    char* record = w.record.data();
    for (int64_t row = first; row < last; ++row) {
      bool row_ok = true;
      for (int32_t i = 0; i < inner; ++i) {
        if (n > 0) w.counters[static_cast<std::size_t>(n - 1)] = i;
        int32_t variable = -1, statistic = -1;
        auto select = [&](const TableClassEntry* e, int32_t v) {
          if ((e->flags & kEntryStatistics) != 0)
            statistic = v;
          else if ((e->flags & kEntryAnalysis) != 0)
            variable = v;
          else
            w.key[static_cast<std::size_t>(e->key_position)] = v;
        };
        for (int32_t j = 0; j < table_->entry_count; ++j) {
          const TableClassEntry* e = &table_->entries[j];
          if ((e->flags & kEntryNotDisplayed) != 0 && e->displayed_count > 0)
            select(e, e->displayed_values[0]);
        }
        bool ok = true;
        bool spread_visible = false;
        for (int32_t p = 0; p < n; ++p) {
          const TableClassEntry* e = displayed_entry(table_, p);
          const int32_t v = e->displayed_values[w.counters[static_cast<std::size_t>(p)]];
          select(e, v);
          if (p != spread) {
            std::memcpy(record + offsets_[static_cast<std::size_t>(p)], value_text(e->descriptor, v),
                        static_cast<std::size_t>(e->descriptor->value_width));
            if (ok && !visible_in_axis(table_, &w.axes, p, v)) ok = false;
          } else {
            spread_visible = ok && visible_in_axis(table_, &w.axes, p, v);
          }
        }
        if (spread >= 0 && i == 0) {
          row_ok = ok;
          for (int32_t k = 0; k < inner; ++k) std::memcpy(record + 8 * k, &missing, sizeof missing);
        }
        const bool wanted = spread < 0 ? ok : row_ok && spread_visible;
        if (!wanted) continue;
        double value = missing;
        if (variable >= 0 && variable < variables && statistic >= 0) {
          std::fill(w.request.begin(), w.request.end(), 0);
          w.request[static_cast<std::size_t>(variable)] =
              kStatisticTable[model_->statistic_indexes[statistic]].mask;
          std::fill(w.unreliable.begin(), w.unreliable.end(), 0);
          if (derive_cell_statistics_into(cells, w.key.data(), w.request.data(), base_position_, base_total_,
                                          w.work.data(), w.unreliable.data()) != 0) {
            for (int32_t v = 0; v < variables; ++v)
              if (w.unreliable[static_cast<std::size_t>(v)] != 0) out.unreliable.emplace_back(out.count, v);
            value = w.work[0] == stored_missing ? missing : w.work[0];
          }
        }
        std::memcpy(record + (spread < 0 ? 0 : 8 * i), &value, sizeof value);
        if (spread < 0)
          std::memcpy(out.records.data() + static_cast<std::size_t>(out.count++) * record_size, record,
                      record_size);
      }
      if (spread >= 0 && row_ok)
        std::memcpy(out.records.data() + static_cast<std::size_t>(out.count++) * record_size, record,
                    record_size);
      // The next row: advance the odometer over every class but the last.
      for (int32_t p = n - 2; p >= 0; --p) {
        int32_t& c = w.counters[static_cast<std::size_t>(p)];
        if (++c < displayed_entry(table_, p)->displayed_count) break;
        c = 0;
      }
    }
  };
  bool failed = false;
  auto consume = [&](std::size_t, std::size_t slot) {
    const WalkPart& in = slots[slot];
    // The part's records go to the store as they lie, in runs: a warning is logged after the
    // records before its cell are stored, as record by record.
    int32_t stored = 0;
    auto store_to = [&](int32_t end) {
      if (end > stored && put_rows(handle, in.records.data() + static_cast<std::size_t>(stored) * record_size,
                                   end - stored) != 0) {
        failed = true;
        return false;
      }
      stored = std::max(stored, end);
      return true;
    };
    for (const auto& [record, variable] : in.unreliable)
      if (spread_warning_due(table_->cells, variable)) {
        if (!store_to(record)) return false;
        warn_unreliable_spread(table_->cells, variable);
      }
    return store_to(in.count);
  };
  run_in_order(parts, threads, window, produce, consume);
  if (failed) return -1;
  // The image holds the last cell's class values, as it would had every cell put them there.
  for (int32_t j = 0; j < table_->entry_count; ++j) {
    const TableClassEntry* e = &table_->entries[j];
    if ((e->flags & kEntryNotDisplayed) != 0 && e->displayed_count > 0)
      set_program_class_variable(model_, e->descriptor, e->displayed_values[0]);
  }
  for (int32_t p = 0; p < n; ++p) {
    const TableClassEntry* e = displayed_entry(table_, p);
    set_program_class_variable(model_, e->descriptor, e->displayed_values[e->displayed_count - 1]);
  }
  return 0;
}

}  // namespace

int zell_write(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodCall call(context, object);
  MethodArguments args(call.context(), object, 1, {Arg::kText, Arg::kText, Arg::kText, Arg::kText});
  if (!args) return args.status();
  ZellModelRecord* model = call.model();
  if (model == nullptr || call.require_database(model, "_WRITE_") != 0) return -1;
  TableRecord* table = model->current_table;
  if (args.given(4)) {
    const std::string_view name = args.text(4).value_or(std::string_view());
    table = find_table(model, name.data(), static_cast<int32_t>(name.size()));
    if (table == nullptr) {
      ypmlog(msg146::kTableNotFound, static_cast<int>(name.size()), name);
      return -1;
    }
  } else if (table == nullptr) {
    ypmlog(msg146::kTableNotMade, "_SET_TABLE_", "_WRITE_");
    return -1;
  }
  if (int rc = ensure_table_axes(model, table, 0, call.context()); rc != 0) return -1;
  const std::string_view name = args.text(1).value_or(std::string_view());
  if (vzstrip(name.data(), static_cast<int32_t>(name.size())) == 0) {
    ypmlog(msg146::kNoDataSetName);
    return -1;
  }
  DataSetDescriptor d{};
  int32_t parts = 0;
  if (split_dotted_name(name.data(), static_cast<int32_t>(name.size()), &parts, 2, d.library, d.member) !=
      0) {
    ypmlog(msg146::kBadDataSetName, std::string(name));
    return -1;
  }
  std::memcpy(d.type, "DATA    ", 8);
  d.minus_one = -1;
  d.one = 1;
  put_field(d.label, 40, std::string_view(model->database->header.description, 40));
  d.mode = kDataSetInput;
  DataSet* handle = nullptr;
  // The existence test opens only a data set that is there: opening an absent one would log that
  // it does not exist.
  const bool exists = host_entry_exists(host_trim(d.library, 8), host_trim(d.member, 8), "sqlite");
  if (exists && yoopen(&handle, &d) == 0 && handle != nullptr) {
    yoclose(handle, 0);
    if (!yes(args, 2)) {
      ypmlog(msg146::kDataSetExists, std::string(name));
      return -1;
    }
  }
  handle = nullptr;
  d.mode = kDataSetOutput;
  if (long rc = yoopen(&handle, &d); rc != 0 || handle == nullptr) {
    yprlog(rc != 0 ? rc : kHostDataSetBadHandle);
    ypmlog(msg146::kDataSetNotOpened);
    return -1;
  }
  TableWriter writer(model, table, yes(args, 3));
  if (writer.run(handle, host_trim(name)) != 0) {
    yoclose(handle, 1);  // the old data set, if any, stays as it was
    return -1;
  }
  if (long rc = yoclose(handle, 0); rc != 0) {
    ypmlog(msg146::kDataSetNotOpened);
    return -1;
  }
  return 0;
}

}  // namespace voq::cube
