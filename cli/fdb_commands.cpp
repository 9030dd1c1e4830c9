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
#include <set>
#include <string>
#include <vector>

#include "common/fdb_description.h"
#include "common/fdb_entry.h"
#include "common/fdb_handle.h"
#include "engine_calls.h"
#include "frame.h"
#include "script_internal.h"
#include "voqhost/catalog.h"
#include "voqhost/dataset.h"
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

bool cmd_cells(Context& c, const Words& w) {
  module_globals.cross_module_dispatcher = &host_dispatch;  // the program reaches the engine like a module
  OpenFdb fdb;
  if (fdb.pool == nullptr) return false;
  long status = 0;
  fdb.entry =
      open_fdb_entry_named(w[1].data(), static_cast<int32_t>(w[1].size()), kEntryRead, nullptr, &status);
  if (fdb.entry == nullptr) return false;
  if (fdb_read_description(fdb.entry, fdb.arena, FdbReadOptions{}, &fdb.description) != 0) return false;
  const FdbHeader& header = fdb.description.header;
  const bool has_cells = header.engine_data_length > 0;
  if (has_cells) {
    if (engine_load() != 0) return false;
    fdb.calls = engine_calls();
    JumpBuffer local;
    if (host_guarded(local,
                     [&] { fdb.engine = fdb.calls.create(header.dimension_count, 1, 0, 0, nullptr); }) != 0 ||
        fdb.engine == nullptr) {
      c.failure = "the engine has no memory for the FDB";
      return false;
    }
    if (fdb_open_stored_trie(fdb.calls, fdb.engine, fdb.entry, fdb.description) != 0) {
      c.failure = "the stored cells cannot be read";
      return false;
    }
  }

  // The variables: VALUE, then each dimension's ID (or label) in key-position order.
  std::vector<const FdbDimension*> dims;
  std::set<std::string> names = {"VALUE"};
  for (const FdbDimension* d = fdb.description.first_dimension; d != nullptr; d = d->next) {
    const std::string name = variable_name(d);
    if (name.empty() || znamver(name.data(), static_cast<int32_t>(name.size())) != 0 ||
        !names.insert(name).second) {
      c.failure = "the dimension name " + name + " cannot name a variable";
      return false;
    }
    dims.push_back(d);
  }
  DataSet* out = host_dataset_open(w[2], kDataSetOutput, &status);
  if (out == nullptr) return false;
  OutputDataSet ods;
  ods.handle = out;
  int row_length = 8;
  bool defined = yvputi(out, static_cast<int>(dims.size()) + 1, &ods.variables) == 0;
  auto define = [&](const std::string& name, bool numeric, int length) {
    VariableAttributes a;
    yvnamei(&a);
    std::memcpy(a.name, name.data(), std::min<std::size_t>(name.size(), 8));
    a.type = numeric ? kVariableNumeric : kVariableCharacter;
    a.length = static_cast<int16_t>(length);
    defined = defined && yvputd(ods.variables, &a, row_length - (numeric ? 8 : 0), 0, length) == 0;
  };
  define("VALUE", true, 8);
  for (const FdbDimension* d : dims) {
    const int width = d->id_width >= 1 ? d->id_width : d->long_width;
    define(variable_name(d), false, width);
    row_length += width;
  }
  defined = defined && yvpute(ods.variables) == 0;
  if (!defined) {
    yoclose(out, 1);
    c.failure = "the variables of " + w[2] + " could not be defined";
    return false;
  }
  std::vector<unsigned char> row(static_cast<std::size_t>(row_length));
  ods.row = row.data();
  int rc = 0;
  if (fdb.engine != nullptr) {
    int written = 0;
    rc = host_guarded(fdb.engine->error_jump, [&] {
      written = fdb.calls.write_dataset(fdb.engine, fdb.description.first_dimension, &ods);
    });
    if (rc == 0) rc = written;
  }
  if (rc != 0 || yoclose(out, 0) != 0) {
    if (rc != 0) yoclose(out, 1);  // nothing of a failed walk is kept
    c.failure = "the cells could not be written";
    return false;
  }
  // Options may hold a password: the FDB is named without them.
  c.out << "wrote the cells of " << w[1].substr(0, w[1].find('(')) << " to " << w[2] << "\n";
  return true;
}

}  // namespace

void add_fdb_commands(std::map<std::string, Command>& commands) {
  commands["cells"] = {3, 3, "cells LIB.FDB[(options)] LIB.MEMBER", cmd_cells};
}

}  // namespace voq::cli
