// The script command that turns an FDB's cells into a data set:
//
//   cells LIB.FDB[(options)] LIB.MEMBER   one observation per stored cell: VALUE, then one character
//                                         variable per dimension (named after it) holding the
//                                         member's ID, or its label when the dimension has no IDs
//
// The FDB is read through its description and the engine's data set writer, as the class modules
// read FDBs; options may carry the entry's password (never shown).
#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cells_parallel.h"
#include "common/fdb_description.h"
#include "common/fdb_entry.h"
#include "common/fdb_handle.h"
#include "engine_calls.h"
#include "frame.h"
#include "script_internal.h"
#include "voqhost/catalog.h"
#include "voqhost/dataset.h"
#include "voqhost/formats.h"
#include "voqhost/interrupt.h"
#include "voqhost/jump.h"
#include "voqhost/modules.h"
#include "voqhost/strings.h"
#include "voqtrie/engine.h"
#include "voqtrie/output_data_set.h"

namespace voq::cli {
namespace {

// What one cells command holds open: the entry, its description (in a pool of its own) and the
// engine handle bound to its stored trie. All released on every path.
struct OpenFdb {
  CatalogEntry* entry = nullptr;
  HostPool* pool = ympoolc(32700, 32700, 0);
  FdbArena arena{pool};
  FdbDescription description;
  EngineCalls calls{};
  tcb* engine = nullptr;
  ~OpenFdb() {
    if (engine != nullptr) {
      host_guarded(engine->error_jump, [&] { calls.close(engine); });
      ymfree(engine->direct_nodes);
      ymfree(engine->pool);
      ymfree(engine);
    }
    fdb_close_converters(&description);
    if (entry != nullptr) ycclose(entry, 0);
    ympoold(pool);
  }
};

// The name of a dimension's variable: the dimension name without trailing blanks.
std::string variable_name(const FdbDimension* d) {
  return host_trim(d->name, 8);
}

// Opens the FDB named by `name` (options may carry its password) and reads its description; with
// `cells`, also binds the engine to its stored trie (when it has cells). false after a message.
bool open_fdb(Context& c, const std::string& name, bool cells, OpenFdb& fdb) {
  if (fdb.pool == nullptr) return false;
  long status = 0;
  fdb.entry =
      open_fdb_entry_named(name.data(), static_cast<int32_t>(name.size()), kEntryRead, nullptr, &status);
  if (fdb.entry == nullptr) return false;
  if (fdb_read_description(fdb.entry, fdb.arena, FdbReadOptions{}, &fdb.description) != 0) return false;
  const FdbHeader& header = fdb.description.header;
  if (!cells || header.engine_data_length <= 0) return true;
  module_globals.cross_module_dispatcher = &host_dispatch;  // the program reaches the engine like a module
  if (engine_load() != 0) return false;
  fdb.calls = engine_calls();
  JumpBuffer local;
  if (host_guarded(local, [&] { fdb.engine = fdb.calls.create(header.dimension_count, 1, 0, 0, nullptr); }) !=
          0 ||
      fdb.engine == nullptr) {
    c.failure = "the engine has no memory for the FDB";
    return false;
  }
  if (fdb_open_stored_trie(fdb.calls, fdb.engine, fdb.entry, fdb.description) != 0) {
    c.failure = "the stored cells cannot be read";
    return false;
  }
  return true;
}

// What cells writes beside VALUE for one dimension.
struct CellColumn {
  const FdbDimension* dimension;
  const char* table;  // member texts: the IDs, or the labels when the dimension has none
  int32_t width;
  std::string name;
  std::string label_name;  // with labels: the variable of the member labels; empty when none
};

// A variable name for a dimension's labels: NAME_L, shortened to fit 8 characters, numbered when
// taken.
std::string label_variable(const std::string& dimension, std::set<std::string>& names) {
  std::string candidate = dimension.substr(0, 6) + "_L";
  for (int k = 1; !names.insert(candidate).second && k < 100; ++k)
    candidate = dimension.substr(0, 5 - (k > 9)) + "_L" + std::to_string(k);
  return candidate;
}

// The cells of one FDB as the engine's writer hands them over, by their members, kept so that they
// can be sorted into the dimensions' member order. Members of one text are one member to the sort:
// each is kept as the first member of its text.
struct CellCollector {
  std::vector<std::vector<int32_t>> first_of_text;  // per dimension: member -> first member of its text
  std::unique_ptr<CellBlocks> rows;
  std::vector<int32_t> key;

  void prepare(const std::vector<CellColumn>& columns) {
    for (const CellColumn& col : columns) {
      const int32_t count = col.dimension->member_count;
      std::unordered_map<std::string_view, int32_t> first;
      first.reserve(static_cast<std::size_t>(count));
      auto& of = first_of_text.emplace_back(static_cast<std::size_t>(count));
      for (int32_t m = 0; m < count; ++m)
        of[static_cast<std::size_t>(m)] = first
                                              .emplace(std::string_view(col.table + int64_t{m} * col.width,
                                                                        static_cast<std::size_t>(col.width)),
                                                       m)
                                              .first->second;
    }
    key.resize(columns.size());
    rows = std::make_unique<CellBlocks>(columns.size(), 8192);
  }
  // The engine checked each member against its table.
  long take(double value, const int32_t* members) {
    for (std::size_t p = 0; p < key.size(); ++p)
      key[p] = first_of_text[p][static_cast<std::size_t>(members[p])];
    rows->add(value, key.data());
    return 0;
  }
};

long collect_cell(OutputDataSet* ods, double value, const int32_t* members) {
  return static_cast<CellCollector*>(ods->cell_context)->take(value, members);
}

// Defines the variables of a data set written through `ods`: VALUE (with the number format, when
// one is given), then per dimension its member column and, with labels, the labels. The row
// length is returned in *row_length.
bool define_cell_variables(DataSet* out, OutputDataSet& ods, const std::vector<CellColumn>& columns,
                           const std::string& format, bool labels, int* row_length) {
  int count = 1;
  for (const CellColumn& col : columns) count += 1 + (labels && !col.label_name.empty());
  bool ok = yvputi(out, count, &ods.variables) == 0;
  int offset = 0;
  auto define = [&](const std::string& name, bool numeric, int length, const std::string& label) {
    VariableAttributes a;
    yvnamei(&a);
    vzstmov(a.name, 8, name.data(), static_cast<int>(std::min<std::size_t>(name.size(), 8)));
    vzstmov(a.label, sizeof a.label, label.data(),
            static_cast<int>(std::min<std::size_t>(label.size(), sizeof a.label)));
    a.type = numeric ? kVariableNumeric : kVariableCharacter;
    a.length = static_cast<int16_t>(length);
    if (numeric && !format.empty()) {
      char name16[16];
      int width = 0, decimals = 0;
      host_format_split(format.data(), static_cast<int>(format.size()), name16, &width, &decimals);
      std::string family = host_trim(std::string_view(name16, 16));
      if (family.empty()) family = "F";
      vzstmov(a.format, 8, family.data(), static_cast<int>(std::min<std::size_t>(family.size(), 8)));
      a.format_width = static_cast<int16_t>(width);
      a.format_decimals = static_cast<int16_t>(decimals);
    }
    ok = ok && yvputd(ods.variables, &a, offset, 0, length) == 0;
    offset += length;
  };
  define("VALUE", true, 8, "");
  for (const CellColumn& col : columns) {
    define(col.name, false, col.width, col.dimension->id_width >= 1 ? "member ID" : "member label");
    if (labels && !col.label_name.empty())
      define(col.label_name, false, col.dimension->long_width, col.name + " label");
  }
  *row_length = offset;
  return ok && yvpute(ods.variables) == 0;
}

// The variables cells writes beside VALUE: each dimension's ID (or label) in key-position order, and
// with labels a label variable for each dimension with IDs. false with c.failure set.
bool cell_columns(Context& c, const OpenFdb& fdb, bool labels, std::vector<CellColumn>* columns) {
  std::set<std::string> names = {"VALUE"};
  for (const FdbDimension* d = fdb.description.first_dimension; d != nullptr; d = d->next) {
    const std::string name = variable_name(d);
    if (name.empty() || znamver(name.data(), static_cast<int32_t>(name.size())) != 0 ||
        !names.insert(name).second) {
      c.failure = "the dimension name " + name + " cannot name a variable";
      return false;
    }
    const bool ids = d->id_width >= 1 && d->ids != nullptr;
    columns->push_back({d, ids ? d->ids : d->long_labels, ids ? d->id_width : d->long_width, name, ""});
  }
  if (labels)
    for (CellColumn& col : *columns)
      if (col.dimension->id_width >= 1 && col.dimension->long_labels != nullptr)
        col.label_name = label_variable(col.name, names);
  for (const CellColumn& col : *columns)
    if (col.table == nullptr && col.dimension->member_count > 0) {
      c.failure = "the dimension " + col.name + " has no member table";
      return false;
    }
  return true;
}

// The engine writes the stored cells: plainly into the output in storage order, or (collect) into a
// scratch data set's variables, where the collector catches each row instead of adding it. false
// after a message or with c.failure set.
bool write_engine_cells(Context& c, const Words& w, OpenFdb& fdb, const std::vector<CellColumn>& columns,
                        const std::string& format, bool collect, CellCollector* collector) {
  long status = 0;
  DataSet* scratch = host_dataset_open(collect ? "WORK._CELLS_" : w[2], kDataSetOutput, &status);
  if (scratch == nullptr) return false;
  OutputDataSet ods;
  // A failed write names the output (a one-level name is in WORK).
  const std::string target = collect ? "WORK._CELLS_" : w[2].substr(0, w[2].find('('));
  const std::size_t dot = target.find('.');
  const std::string library = dot == std::string::npos ? "WORK" : target.substr(0, dot);
  const std::string member = dot == std::string::npos ? target : target.substr(dot + 1);
  vzstmov(ods.open_block.library, 8, library.data(),
          static_cast<int>(std::min<std::size_t>(library.size(), 8)));
  vzstmov(ods.open_block.member, 8, member.data(), static_cast<int>(std::min<std::size_t>(member.size(), 8)));
  ods.handle = scratch;
  int row_length = 0;
  if (!define_cell_variables(scratch, ods, columns, collect ? "" : format, false, &row_length)) {
    yoclose(scratch, 1);
    c.failure = "the variables of " + w[2] + " could not be defined";
    return false;
  }
  std::vector<unsigned char> row(static_cast<std::size_t>(row_length));
  ods.row = row.data();
  if (collect) {
    collector->prepare(columns);
    ods.add_cell = &collect_cell;
    ods.cell_context = collector;
  }
  int written = 0;
  int rc = host_guarded(fdb.engine->error_jump, [&] {
    written = fdb.calls.write_dataset(fdb.engine, fdb.description.first_dimension, &ods);
  });
  if (rc == 0) rc = written;
  // A stored cell that could not be written (its member lies outside a member table) fails the
  // command: the data set would lack it. It is said once, with the count; the first is named above.
  const bool refused = rc == 0 && ods.refused > 0;
  if (collect || rc != 0 || refused) {
    yoclose(scratch, 1);
  } else if (yoclose(scratch, 0) != 0) {
    rc = -1;
  }
  if (refused) {
    c.failure = std::to_string(ods.refused) + " of the " + std::to_string(ods.refused + ods.written) +
                " cells of " + w[1].substr(0, w[1].find('(')) +
                " could not be written: a member of each lies outside its member table (the first is named "
                "above); " +
                w[2] + " is not written";
    return false;
  }
  if (rc != 0) {
    c.failure = "the cells could not be written";
    return false;
  }
  return true;
}

// The collected cells into the output `name`: in the dimensions' member order (ordered), each with
// its labels (labels). false after a message or with c.failure set.
bool write_collected_cells(Context& c, const std::string& name, const std::vector<CellColumn>& columns,
                           const CellCollector& collector, const std::string& format, bool ordered,
                           bool labels) {
  const std::size_t k = columns.size();
  const CellBlocks* cells = collector.rows.get();
  const std::size_t n = cells != nullptr ? cells->cells() : 0;
  const std::size_t threads = static_cast<std::size_t>(host_worker_threads());
  // Member positions follow each hierarchy top-down, so totals come before their parts.
  const auto key_of = [&](std::size_t i) { return cells->key(i); };
  std::vector<uint32_t> order;
  std::vector<std::size_t> long_order;  // for more cells than 32 bits count
  if (ordered && n <= UINT32_MAX)
    order = sort_cells<uint32_t>(key_of, k, n, threads);
  else if (ordered)
    long_order = sort_cells<std::size_t>(key_of, k, n, threads);
  const auto cell_at = [&](std::size_t i) -> std::size_t {
    return !ordered ? i : n <= UINT32_MAX ? order[i] : long_order[i];
  };
  long status = 0;
  DataSet* out = host_dataset_open(name, kDataSetOutput, &status);
  if (out == nullptr) return false;
  OutputDataSet ods;
  int row_length = 0;
  if (!define_cell_variables(out, ods, columns, format, labels, &row_length)) {
    yoclose(out, 1);
    c.failure = "the variables of " + name + " could not be defined";
    return false;
  }
  // The rows laid out in parts on the worker threads, added in their order on this one.
  const auto build = [&](std::size_t i, char* row) {
    const std::size_t cell = cell_at(i);
    const double value = cells->value(cell);
    const int32_t* key = cells->key(cell);
    std::memcpy(row, &value, 8);
    std::size_t offset = 8;
    for (std::size_t p = 0; p < k; ++p) {
      const CellColumn& col = columns[p];
      const int64_t member = key[p];
      std::memcpy(row + offset, col.table + member * col.width, static_cast<std::size_t>(col.width));
      offset += static_cast<std::size_t>(col.width);
      if (labels && !col.label_name.empty()) {
        // The label without the dots that mark its level: the order of the rows shows the levels.
        const std::size_t lw = static_cast<std::size_t>(col.dimension->long_width);
        std::string_view label(col.dimension->long_labels + member * static_cast<int64_t>(lw), lw);
        label.remove_prefix(std::min(label.find_first_not_of('.'), lw));
        std::memcpy(row + offset, label.data(), label.size());
        std::memset(row + offset + label.size(), ' ', lw - label.size());
        offset += lw;
      }
    }
  };
  long st = 0;
  write_rows_in_order(n, static_cast<std::size_t>(row_length), threads, 4096, build,
                      [&](const char* rows, std::size_t count) {
                        st = host_dataset_add_rows(out, ods.variables, rows, count,
                                                   static_cast<std::size_t>(row_length));
                        return st == 0;
                      });
  if (st != 0) {
    // A row refused after an interrupt is not a fault of its own: the host said the job was stopped.
    if (!host_interrupted()) yprlog(st);
    yoclose(out, 1);
    c.failure = "the cells could not be written";
    return false;
  }
  return yoclose(out, 0) == 0;
}

// cells LIB.FDB[(options)] LIB.MEMBER [format=FORMAT] [labels] [unordered]: the columns, the engine's
// writer, and (ordered or with labels) the collected cells written in order.
bool cmd_cells(Context& c, const Words& w) {
  WordOptions o;
  if (!parse_word_options(c, w, 3, {"format", "labels", "unordered"}, &o)) return false;
  const bool formatted = o.count("format") != 0;
  const std::string format = formatted ? o["format"] : std::string();
  const bool labels = o.count("labels") != 0, ordered = o.count("unordered") == 0;
  if (formatted && host_format_check(format.data(), static_cast<int>(format.size()), 'N', 'N', 0) <= 0) {
    c.failure = "format=" + format + " is no numeric format (write it w.d or NAMEw.d: 15.2, COMMA15.2)";
    return false;
  }
  OpenFdb fdb;
  if (!open_fdb(c, w[1], true, fdb)) return false;
  std::vector<CellColumn> columns;
  if (!cell_columns(c, fdb, labels, &columns)) return false;
  CellCollector collector;
  const bool collect = ordered || labels;
  if (fdb.engine != nullptr && !write_engine_cells(c, w, fdb, columns, format, collect, &collector))
    return false;
  if ((collect || fdb.engine == nullptr) &&
      !write_collected_cells(c, w[2], columns, collector, format, ordered, labels))
    return false;
  // Options may hold a password: the FDB is named without them.
  c.out << "wrote the cells of " << w[1].substr(0, w[1].find('(')) << " to " << w[2] << "\n";
  return true;
}

// describe of an FDB: its description, type, cell count and dimensions.
bool describe_fdb(Context& c, const std::string& name) {
  OpenFdb fdb;
  if (!open_fdb(c, name, false, fdb)) return false;
  // The cell count comes from the header: the cells behind it are checked too, so that a damaged
  // FDB is not described as a sound one.
  if (host_entry_verify(fdb.entry) != 0) {
    c.failure = "the FDB is damaged";
    return false;
  }
  const FdbHeader& h = fdb.description.header;
  c.out << "FDB " << name.substr(0, name.find('(')) << ": '"
        << host_trim(std::string_view(h.description, 200)) << "', type " << h.fdb_type << ", "
        << h.inserted_cells << " cells, " << h.dimension_count << " dimensions\n";
  int i = 0;
  for (const FdbDimension* d = fdb.description.first_dimension; d != nullptr; d = d->next) {
    c.out << ++i << " " << variable_name(d);
    if (d->type_letter > ' ') c.out << " type " << d->type_letter;
    c.out << ", " << d->member_count << (d->member_count == 1 ? " member" : " members");
    if (d->id_width >= 1) c.out << ", IDs of " << d->id_width;
    c.out << ", labels of " << d->long_width;
    if (d->deepest_level > 0) c.out << ", " << d->deepest_level + 1 << " levels";
    c.out << "\n";
  }
  return true;
}

// entry-accept LIB.MEMBER.TYPE: takes an older version put back in place of an entry (a backup)
// back as the entry, once its blocks are checked against what its sum file recorded of it.
bool cmd_entry_accept(Context& c, const Words& w) {
  const std::string& name = w[1];
  const std::size_t first = name.find('.'), last = name.rfind('.');
  if (first == std::string::npos || first == last || name.find('.', first + 1) != last) {
    c.failure = "name the entry as LIB.MEMBER.TYPE, for example L.SALES.FDB";
    return false;
  }
  EntryAcceptOutcome outcome = EntryAcceptOutcome::kAccepted;
  const long rc = host_entry_accept_version(std::string_view(name).substr(0, first),
                                            std::string_view(name).substr(first + 1, last - first - 1),
                                            std::string_view(name).substr(last + 1), &outcome);
  if (rc == 0 && outcome == EntryAcceptOutcome::kNothingToAccept)
    c.out << "nothing to accept: " << name << " is the committed version already (or has no sum file)\n";
  return rc == 0;
}

}  // namespace

void add_fdb_commands(std::map<std::string, Command>& commands) {
  commands["cells"] = {
      3, 6, "cells LIB.FDB[(options)] LIB.MEMBER [format=FORMAT] [labels] [unordered]", cmd_cells,
      "write an FDB's cells as a data set: VALUE, then one member ID per dimension (labels: and its label)"};
  commands["entry-accept"] = {
      2, 2, "entry-accept LIB.MEMBER.TYPE", cmd_entry_accept,
      "take an older version put back in place of an entry (a backup) back as the entry, once checked"};
}

bool describe_fdb_entry(Context& c, const std::string& name) {
  return describe_fdb(c, name);
}

}  // namespace voq::cli
