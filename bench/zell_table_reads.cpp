// The ZELL Model's cell texts through the viewer protocol: _GET_DATA_ of every row of a 3-class
// table, against the plain reference of formatting the same statistics with snprintf straight from
// the crossing query's cells. Prints the two medians and their ratio (model / reference), and compares
// the two texts of every cell: the reference follows the host's rule that a value rounding to zero is
// written without a minus sign ("0.00", where printf writes "-0.00"), and the program counts the cells
// where printf's text differs by that sign alone (the two byte counts differ by that count). Exits
// with status 2 when any cell's texts differ.
//
//   zell_table_reads [RUNS]      (default 5)
//
// The data: classes A (40 values), B (25) and C (20), every combination twice with a random
// analysis variable X, summarised with _SUMMARY_ZELL_ into a temporary library (not timed). The
// table crosses A on the rows with B, C and the statistics N and SUM on the columns, totals
// included: 41 rows of 1,092 columns, 44,772 cells.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "cube/database/crossing_query.h"
#include "cube/object/method_table.h"
#include "cube/table/tables.h"
#include "voqhost/catalog.h"
#include "voqhost/csv.h"
#include "voqhost/lists.h"
#include "voqhost/messages.h"
#include "voqhost/modules.h"
#include "voqhost/objects.h"
#include "voqhost/viewer_blocks.h"

namespace {

using Clock = std::chrono::steady_clock;

int32_t list_of(std::initializer_list<std::pair<const char*, const char*>> items) {
  HostListRecord* list = nullptr;
  const int32_t id = host_list_create(&list, nullptr, 'L');
  for (auto [name, value] : items)
    host_list_insert_char(list, value, static_cast<int32_t>(std::strlen(value)), -1, name,
                          name != nullptr ? static_cast<int32_t>(std::strlen(name)) : 0);
  return id;
}

// The reference text of v: printf's, with the sign of a value that rounds to zero dropped.
std::string reference_text(double v) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%.2f", v);
  std::string out(text, static_cast<std::size_t>(n));
  if (out == "-0.00") out.erase(0, 1);
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zell_table_reads_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  host_add_module_dir(VOQ_BENCH_MODULE_DIR);
  if (host_define_library("B", dir) != 0) return 1;
  {
    std::ofstream csv(dir / "data.csv");
    csv << "A,B,C,X\n";
    std::mt19937 random(7);
    std::uniform_real_distribution<double> x(-50, 150);
    for (int repeat = 0; repeat < 2; ++repeat)
      for (int a = 0; a < 40; ++a)
        for (int b = 0; b < 25; ++b)
          for (int c = 0; c < 20; ++c) csv << "a" << a << ",b" << b << ",c" << c << "," << x(random) << "\n";
  }
  int64_t rows = 0;
  if (host_import_csv((dir / "data.csv").string(), "B.DATA", &rows) != 0) return 1;

  host_class_catalog_add(voq::cube::kZellClassName, "VOQOCUBE");
  int32_t class_id = 0;
  HostClass* cls = nullptr;
  if (host_class_load(voq::cube::kZellClassName, static_cast<int32_t>(std::strlen(voq::cube::kZellClassName)),
                      host_current_task(), 0, &class_id, &cls) != 0)
    return 1;
  HostObject* model = host_object_record(host_class_instantiate(nullptr, cls, 0));
  const int32_t classes = list_of({{"A", ""}, {"B", ""}, {"C", ""}});
  const int32_t hierarchies = list_of({});
  const int32_t statistics = list_of({{nullptr, "N"}, {nullptr, "SUM"}});
  HostListRecord* analysis = nullptr;
  const int32_t analysis_id = host_list_create(&analysis, nullptr, 'L');
  host_list_insert_sublist(analysis, statistics, -1, "X", 1);
  std::vector<HostCallArgument> summary = {HostCallArgument::str("B.DATA"), HostCallArgument::str("B.CUBE"),
                                           HostCallArgument::num(classes), HostCallArgument::num(hierarchies),
                                           HostCallArgument::num(analysis_id)};
  if (host_call_method(model, "_SUMMARY_ZELL_", summary) != 0) return 1;
  const int32_t table_classes = list_of({{nullptr, "A"}, {nullptr, "B"}, {nullptr, "C"}});
  std::vector<HostCallArgument> make = {HostCallArgument::num(table_classes)};
  if (host_call_method(model, "_MAKE_TABLE_", make) != 0) return 1;

  // The viewer's requests: one TEVL run per row, one record per column.
  std::vector<std::vector<int32_t>> columns;
  for (int32_t b = 1; b <= 26; ++b)
    for (int32_t c = 1; c <= 21; ++c)
      for (int32_t s = 1; s <= 2; ++s) columns.push_back({b, c, s});
  HostListRecord* holder = nullptr;
  const int32_t holder_id = host_list_create(&holder, nullptr, 'L');
  std::vector<ViewerCellRecord> records(columns.size());
  ViewerTagBlock block;
  std::memcpy(block.tag, kViewerCellTag, 4);
  block.cell_count = static_cast<int32_t>(records.size());
  block.cells = records.data();
  ViewerAttachment attachment{&block};
  holder->attachment = &attachment;
  std::vector<int32_t> row_address(1);
  std::size_t model_bytes = 0, reference_bytes = 0, signed_zeros = 0;
  // Texts of the first run, by row then column, for the cell-by-cell comparison.
  std::vector<std::string> model_texts, reference_texts;

  std::vector<double> model_times, reference_times;
  auto* record = static_cast<voq::cube::ZellModelRecord*>(host_object_instance(model));
  const int32_t statistic_offsets[2] = {0, 1};  // N, SUM of the one variable
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    model_bytes = 0;
    for (int32_t r = 1; r <= 41; ++r) {
      row_address[0] = r;
      for (std::size_t k = 0; k < records.size(); ++k) {
        records[k] = ViewerCellRecord();
        records[k].column_address = columns[k].data();
        records[k].column_address_length = 3;
      }
      records[0].row_address = row_address.data();
      records[0].row_address_length = 1;
      std::vector<HostCallArgument> args = {HostCallArgument::num(holder_id),
                                            HostCallArgument::num(static_cast<double>(records.size()))};
      if (host_call_method(model, "_GET_DATA_", args) != 0) return 1;
      for (const ViewerCellRecord& c : records) {
        model_bytes += static_cast<std::size_t>(c.text_length);
        if (run == 0) model_texts.emplace_back(c.text, static_cast<std::size_t>(c.text_length));
      }
    }
    model_times.push_back(std::chrono::duration<double>(Clock::now() - start).count());

    // Reference: the crossing query's cells formatted with snprintf, in the same order.
    const auto ref_start = Clock::now();
    voq::cube::CellSet* cells = nullptr;
    if (voq::cube::query_cells(record->database, 3, "A       B       C       ", nullptr, &cells, 1) != 0)
      return 1;
    reference_bytes = 0;
    char text[64];
    int32_t key[3];
    for (int32_t a = 0; a <= 40; ++a)
      for (int32_t b = 0; b <= 25; ++b)
        for (int32_t c = 0; c <= 20; ++c)
          for (int32_t s : statistic_offsets) {
            key[0] = a;
            key[1] = b;
            key[2] = c;
            const voq::cube::CellEntry* cell = voq::cube::find_cell(cells, key);
            const double v = cell != nullptr ? cells->statistics(cell)[s] : 0;
            const int n = std::snprintf(text, sizeof text, "%.2f", v);  // the timed work
            reference_bytes += static_cast<std::size_t>(n);
            if (run == 0) {
              reference_texts.push_back(reference_text(v));
              if (std::string_view(text, static_cast<std::size_t>(n)) == "-0.00") ++signed_zeros;
            }
          }
    voq::cube::free_cell_set(cells);
    reference_times.push_back(std::chrono::duration<double>(Clock::now() - ref_start).count());
  }
  holder->attachment = nullptr;
  const double ours = median(model_times), reference = median(reference_times);
  std::printf(
      "cells %zu; _GET_DATA_ %.4f s (%zu text bytes); query + snprintf %.4f s (%zu bytes); ratio %.2f\n",
      records.size() * 41, ours, model_bytes, reference, reference_bytes, ours / reference);
  // Row and column positions are 1-based value numbers; each class's Total is its last position, as
  // in the query's keys (the Total's number is the class's value count).
  std::size_t differ = 0;
  for (int32_t r = 1; r <= 41; ++r)
    for (std::size_t k = 0; k < columns.size(); ++k) {
      const int32_t a = r - 1, b = columns[k][0] - 1, c = columns[k][1] - 1;
      const std::size_t at =
          ((std::size_t(a) * 26 + std::size_t(b)) * 21 + std::size_t(c)) * 2 + std::size_t(columns[k][2] - 1);
      const std::string& model_text = model_texts[std::size_t(r - 1) * columns.size() + k];
      if (model_text != reference_texts[at] && ++differ <= 5)
        std::printf("differs: row %d column %zu: model \"%s\", reference \"%s\"\n", r, k, model_text.c_str(),
                    reference_texts[at].c_str());
    }
  std::printf(
      "texts compared cell by cell: %zu differ; %zu cells round to zero from below, where printf "
      "writes \"-0.00\" and the host \"0.00\"\n",
      differ, signed_zeros);
  host_object_terminate(model);
  std::filesystem::remove_all(dir);
  return differ == 0 ? 0 : 2;
}
