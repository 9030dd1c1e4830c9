// write_summary_database and open_data_set (contract in zell_writer.h).
//
// The data set is read by the SummaryPass (summary_pass.h), which leaves the NWAY cells in memory
// keyed by stored value positions. Every hierarchy's cells stay in memory until the member is written, so a
// hierarchy rolled up from an earlier one that is not its direct predecessor reads that one's cells from
// memory, in the stored order, instead of back from the member being written.
#include "cube/database/zell_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/fdb_entry.h"
#include "common/stored_cipher.h"
#include "cube/database/crossing_query.h"
#include "cube/database/summary_pass.h"
#include "frame.h"
#include "voqhost/catalog.h"
#include "voqhost/dataset.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/message_ids.h"
#include "voqhost/messages.h"
#include "voqhost/representation.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace {

// Runs one request from data set to finished member. run() checks the request, resolves each
// hierarchy's classes to indices, lets the pass read and order the observations, completes the
// header and only then calls write_member(), so its earlier failures come before the first write.
// write_member() lays the parts down in sequence and goes back to patch records whose lengths or
// positions were unknown at first. roll_up() is called from there, one hierarchy at a time, and
// depends on the earlier entries of cells_ still being filled.
class Writer {
 public:
  explicit Writer(SummaryRequest* r) : r_(r), pass_(r) {}
  int run();

 private:
  int write_member();
  // Returns 0 or kZellReadFailed, after logging the number of the write and the host's code. The
  // count goes up before the call, so the logged number is that of the failing write, starting at
  // 1.
  int write(const void* data, std::size_t length) {
    ++writes_;
    if (long rc = ycwrite(r_->member, data, length); rc != 0) {
      ypmlog(msg584::kWriteFailed, writes_);
      yprlog(rc);
      return kZellReadFailed;
    }
    return 0;
  }
  // Moves to a position taken earlier from ycnoted. A seek is not counted, so a failure here logs
  // the number of the last write issued before it.
  int seek(double position) {
    if (long rc = ycpntd(r_->member, position); rc != 0) {
      ypmlog(msg584::kWriteFailed, writes_);
      yprlog(rc);
      return kZellReadFailed;
    }
    return 0;
  }
  void roll_up(int32_t h);

  SummaryRequest* r_;
  SummaryPass pass_;
  ZellHeader header_{};
  std::vector<PassCells> cells_;  // per hierarchy, NWAY first
  // For each hierarchy, its classes as indices into the NWAY class list, in the order the
  // hierarchy names them; cell keys follow the same order.
  std::vector<std::vector<int32_t>> hierarchy_classes_;
  // The hierarchy each one was rolled up from, set by roll_up and read again for the log message.
  std::vector<int32_t> sources_;
  int32_t writes_ = 0;
};

// Fills cells_[h] by projecting the cells of an earlier hierarchy onto this one's classes and
// merging those whose shortened keys coincide. Source keys (0,1) and (0,2), reduced to the first
// class, both become (0) and end as one cell.
void Writer::roll_up(int32_t h) {
  const std::vector<int32_t>& mine = hierarchy_classes_[h];
  int32_t source = 0;
  // Searches backwards so that the nearest hierarchy holding all the classes wins. With
  // hierarchies {0,1,2}, {0,1}, {1,2} and {1}, the last is rolled up from {1,2}, not from NWAY. If
  // none matches, source stays 0, the NWAY.
  for (int32_t g = h - 1; g >= 0; --g) {
    const std::vector<int32_t>& theirs = hierarchy_classes_[g];
    if (theirs.size() >= mine.size() && std::all_of(mine.begin(), mine.end(), [&](int32_t c) {
          return std::find(theirs.begin(), theirs.end(), c) != theirs.end();
        })) {
      source = g;
      break;
    }
  }
  sources_[h] = source;
  // Where each class of this hierarchy sits in the source key. Taking {2,0} from a source ordered
  // {0,1,2} gives {2,0}; from a source ordered {1,2} class 2 would be at 0.
  std::vector<int32_t> at;
  for (int32_t c : mine)
    at.push_back(static_cast<int32_t>(
        std::find(hierarchy_classes_[source].begin(), hierarchy_classes_[source].end(), c) -
        hierarchy_classes_[source].begin()));
  const PassCells& from = cells_[source];
  PassCells& to = cells_[h];
  to.key_count = static_cast<int32_t>(mine.size());
  std::vector<int32_t> key(mine.size());
  const std::size_t s = pass_.empty_cell.size();
  for (int32_t i = 0; i < from.size(); ++i) {
    for (std::size_t j = 0; j < at.size(); ++j)
      key[j] = from.keys[static_cast<std::size_t>(i) * from.key_count + at[j]];
    const double* in = from.stats.data() + static_cast<std::size_t>(i) * s;
    bool added = false;
    const int32_t cell = to.find_or_add(key.data(), &added);
    // A new key takes the source statistics as they are, which keeps row n of stats beside key n.
    // A known key is combined by the kind of each statistic, since a minimum cannot be added like
    // a sum.
    if (added) {
      to.stats.append(in, in + s);
    } else {
      combine_base_statistics(pass_.kinds.data(), static_cast<int32_t>(s),
                              to.stats.data() + static_cast<std::size_t>(cell) * s, in);
    }
  }
}

// Writes the member front to back, then rewrites the hierarchy records. Any failing step returns
// at once with its code.
int Writer::write_member() {
  const int32_t n_classes = r_->class_count;
  // One scratch buffer, reused for the header and for each variable, class and hierarchy record;
  // the hierarchy record grows with the class count, hence the maximum.
  std::vector<uint8_t> bytes(
      std::max<std::size_t>(kZellHeaderLength, static_cast<std::size_t>(hierarchy_record_length(n_classes))));
  uint8_t preamble[kZellPreambleLength];
  host_repr_native_header(preamble, 0);
  store_int32(preamble + 24, kZellHeaderLength);
  store_int32(preamble + 28, kZellPasswordOffset);
  if (int rc = write(preamble, sizeof preamble); rc != 0) return rc;
  header_.created = vzdttme();
  encode_header(header_, bytes.data());
  if (int rc = write(bytes.data(), kZellHeaderLength); rc != 0) return rc;
  for (int32_t v = 0; v < r_->variable_count; ++v) {
    encode_variable(r_->variables[v], bytes.data());
    if (int rc = write(bytes.data(), kZellVariableRecordLength); rc != 0) return rc;
  }

  for (PassClass& w : pass_.classes) {
    ZellClassRecord& rec = w.record;
    // Remembered because an enciphered block's stored length is known only after the record has
    // been written, and the record must then be written again here.
    const double record_position = ycnoted(r_->member);
    encode_class(rec, bytes.data());
    if (int rc = write(bytes.data(), kZellClassRecordLength); rc != 0) return rc;
    std::vector<char> block(static_cast<std::size_t>(rec.value_count) * rec.value_width);
    std::vector<char> raw(rec.raw_kept ? static_cast<std::size_t>(rec.value_count) * rec.raw_width : 0);
    for (int32_t v = 0; v < rec.value_count; ++v) {
      // Values are held in the pass's own numbering but stored by position, the same numbering the
      // cell keys use. If value 0 has position 2 and the width is 8, its text starts at byte 16.
      // Raw values move in step.
      const auto p = static_cast<std::size_t>(w.position[v]);
      std::memcpy(block.data() + p * rec.value_width, w.formatted(static_cast<std::size_t>(v)),
                  static_cast<std::size_t>(rec.value_width));
      if (rec.raw_kept)
        std::memcpy(raw.data() + p * rec.raw_width, w.raw(static_cast<std::size_t>(v)),
                    static_cast<std::size_t>(rec.raw_width));
    }
    bool enciphered = false;
    // Writes a block plain, or enciphers it first and hands back the length actually stored.
    // Without enciphering, stored_length is left untouched. The enciphered buffer is freed on
    // success and failure alike.
    auto put_block = [&](std::vector<char>& plain, bool encipher, int32_t* stored_length) {
      if (!encipher) return write(plain.data(), plain.size());
      char* stored = nullptr;
      int32_t length = 0;
      if (encipher_buffer(plain.data(), static_cast<int32_t>(plain.size()), &length, &stored) != 0) {
        ymfree(stored);
        ypmlog(msg584::kBlockNotEnciphered);
        return -1;
      }
      *stored_length = length;
      enciphered = true;
      const int rc = write(stored, static_cast<std::size_t>(length));
      ymfree(stored);
      return rc;
    };
    const bool password = r_->password != nullptr;
    if (int rc = put_block(block, password, &rec.values_stored_length); rc != 0) return rc;
    if (rec.raw_kept) {
      // With a password, raw values are enciphered for character classes only; those of other
      // classes are written as they are.
      if (int rc = put_block(raw, password && rec.type == kClassCharacter, &rec.raw_stored_length); rc != 0)
        return rc;
    }
    // Overwrites the class record with the stored lengths now filled in. The return to the noted
    // end is essential: without it the next class would be written over this one's value block.
    if (enciphered) {
      const double end = ycnoted(r_->member);
      encode_class(rec, bytes.data());
      if (int rc = seek(record_position); rc != 0) return rc;
      if (int rc = write(bytes.data(), kZellClassRecordLength); rc != 0) return rc;
      if (int rc = seek(end); rc != 0) return rc;
    }
  }

  // The first pass over these records reserves their space, because cell positions and counts are
  // known only once the cells have been written.
  const double hierarchy_position = ycnoted(r_->member);
  auto write_hierarchies = [&]() {
    for (int32_t h = 0; h < r_->hierarchy_count; ++h) {
      encode_hierarchy(r_->hierarchies[h], n_classes, bytes.data());
      if (int rc = write(bytes.data(), static_cast<std::size_t>(hierarchy_record_length(n_classes))); rc != 0)
        return rc;
    }
    return 0;
  };
  if (int rc = write_hierarchies(); rc != 0) return rc;

  const std::size_t s = pass_.empty_cell.size();
  for (int32_t h = 0; h < r_->hierarchy_count; ++h) {
    // Rolled up just before writing, in ascending order, so every possible source is complete by
    // now.
    if (h > 0) roll_up(h);
    PassCells& cells = cells_[h];
    ZellHierarchyRecord& y = r_->hierarchies[h];
    const double position = ycnoted(r_->member);
    y.position = position;
    // The 32-bit copy of the position is -1 from 2147483647 upwards; the double keeps the full
    // value.
    y.position32 = position < 2147483647.0 ? static_cast<int32_t>(position) : -1;
    y.cell_count = cells.size();
    // A cell is its statistics as doubles followed by its key as 32-bit integers: 7 statistics and
    // 3 classes take 56 + 12 = 68 bytes.
    const std::size_t record = 8 * s + 4 * static_cast<std::size_t>(cells.key_count);
    std::vector<uint8_t> run;
    run.reserve(std::min<std::size_t>(record * static_cast<std::size_t>(y.cell_count), std::size_t{1} << 20) +
                record);
    for (int32_t i = 0; i < y.cell_count; ++i) {
      const std::size_t at = run.size();
      run.resize(at + record);
      for (std::size_t j = 0; j < s; ++j) store_double(run.data() + at + 8 * j, cells.stats[i * s + j]);
      for (int32_t j = 0; j < cells.key_count; ++j)
        store_int32(run.data() + at + 8 * s + 4 * j,
                    cells.keys[static_cast<std::size_t>(i) * cells.key_count + j]);
      // Cells are gathered until the buffer reaches 1 MiB, so a run always ends on a cell
      // boundary. At 68 bytes a cell, it is written after 15421 cells, at 1048628 bytes. The last
      // cell flushes the rest; a hierarchy without cells writes nothing.
      if (run.size() >= (std::size_t{1} << 20) || i + 1 == y.cell_count) {
        if (int rc = write(run.data(), run.size()); rc != 0) return rc;
        run.clear();
      }
    }
    if (h == 0) {
      ypmlog(msg584::kNwayWritten, y.cell_count);
    } else {
      ypmlog(msg584::kHierarchyWritten, host_trim(y.name, 32),
             host_trim(r_->hierarchies[sources_[h]].name, 32), y.cell_count);
    }
    // The cells of a hierarchy no later one rolls up from are no longer needed.
  }
  // The same records in the same order and length, now carrying position and cell_count.
  if (int rc = seek(hierarchy_position); rc != 0) return rc;
  return write_hierarchies();
}

// The order of the steps matters: statistic_count comes from find_variables, the value counts from
// read_observations, and the stored positions from order_values.
int Writer::run() {
  if (r_->class_count < 1 || r_->variable_count < 1) return -1;
  if (r_->password != nullptr) {
    std::memcpy(header_.password, r_->password, 8);
    std::memset(header_.password + 8, 0, 8);
    if (encipher_in_place(header_.password, 8, kZellPasswordLength) != 0) {
      ypmlog(msg584::kPasswordNotEnciphered);
      return -1;
    }
  } else {
    std::memset(header_.password, 0, sizeof header_.password);
  }
  pass_.fill_source(&header_);
  if (r_->description != nullptr) {
    std::memcpy(header_.description, r_->description, 200);
  } else {
    std::memset(header_.description, ' ', 200);
  }
  header_.missing_value = kZellMissing;

  if (int rc = pass_.find_variables(nullptr, 0); rc != 0) return rc;
  header_.statistic_count = pass_.statistic_count;
  hierarchy_classes_.resize(static_cast<std::size_t>(r_->hierarchy_count));
  sources_.assign(static_cast<std::size_t>(r_->hierarchy_count), 0);
  // Turns class names into NWAY indices before any observation is read, so an unknown class fails
  // early. Names are compared as 8 bytes, case and padding included. If NWAY names REGION and
  // YEAR, a hierarchy of YEAR alone becomes {1}.
  for (int32_t h = 0; h < r_->hierarchy_count; ++h) {
    const ZellHierarchyRecord& y = r_->hierarchies[h];
    for (int32_t k = 0; k < y.class_count; ++k) {
      int32_t found = -1;
      for (int32_t c = 0; c < r_->class_count && found < 0; ++c)
        if (std::memcmp(y.class_names + 8 * k, r_->hierarchies[0].class_names + 8 * c, 8) == 0) found = c;
      if (found < 0) {
        ypmlog(msg584::kClassNotRequested, host_trim(y.class_names + 8 * k, 8), host_trim(y.name, 32));
        return -1;
      }
      hierarchy_classes_[h].push_back(found);
    }
  }
  // Sized once here, since roll_up holds references to two elements at the same time.
  cells_.resize(static_cast<std::size_t>(r_->hierarchy_count));
  if (int rc = pass_.read_observations(); rc != 0) return rc;
  pass_.order_values();
  // NWAY keys become stored positions before anything is rolled up or written.
  pass_.map_keys_to_positions();
  cells_[0] = std::move(pass_.nway);

  ZellHeader& h = header_;
  h.version = r_->private_database ? kZellVersionPrivate : kZellVersion611;
  h.flags = r_->private_database ? kZellFlagPrivate : kZellFlagPositionsStored;
  h.owner_stamp = r_->private_database ? r_->stamp : 0;
  h.class_count = r_->class_count;
  h.hierarchy_count = r_->hierarchy_count;
  h.variable_count = r_->variable_count;
  h.hierarchy_record_length = hierarchy_record_length(r_->class_count);
  h.cell_statistics_length = 8 * h.statistic_count;
  // Finds the largest block, never below 16000, from the unenciphered sizes. Products are taken in
  // 64 bits: 50000000 values of width 200 make 10000000000, which is then capped at INT32_MAX.
  int64_t largest = 16000;
  for (const PassClass& w : pass_.classes) {
    largest = std::max<int64_t>(largest, int64_t{w.record.value_count} * w.record.value_width);
    if (w.record.raw_kept)
      largest = std::max<int64_t>(largest, int64_t{w.record.value_count} * w.record.raw_width);
  }
  largest =
      std::max<int64_t>({largest, kZellHeaderLength, kZellVariableRecordLength, kZellClassRecordLength,
                         h.hierarchy_record_length, cell_record_length(h.statistic_count, r_->class_count)});
  h.largest_block = static_cast<int32_t>(std::min<int64_t>(largest, INT32_MAX));
  return write_member();
}

}  // namespace

// Turns an allocation failure anywhere in the run into a logged status; other exceptions pass
// through.
int write_summary_database(SummaryRequest* request) {
  try {
    Writer writer(request);
    return writer.run();
  } catch (const std::bad_alloc&) {
    return log_zell_out_of_memory();
  }
}

// Splits the name at its first "(", fills a descriptor with library and member, applies the
// options to it and opens it. Each refusal is logged before null is returned.
DataSet* open_data_set(const char* name, int32_t length, int32_t mode, int32_t level) {
  DataSetDescriptor d{};
  std::memcpy(d.type, "DATA    ", 8);
  d.mode = mode;
  d.minus_one = -1;
  d.one = 1;
  d.level = static_cast<int16_t>(level);
  d.one16 = 1;
  std::string_view text(name, static_cast<std::size_t>(std::max(length, 0)));
  // An empty name names no data set (a blank one would open a member of blank name).
  if (name == nullptr || vzstrip(name, length) == 0) {
    ypmlog(voq::msg132::kNameRefused, std::string());
    return nullptr;
  }
  std::string options;
  // "LIB.SALES(WHERE=(X>1)) " gives the name LIB.SALES and the options WHERE=(X>1)), trailing
  // blank removed. The check below sees the whole name, and only after it has passed is the final
  // ")" dropped, leaving WHERE=(X>1).
  const std::size_t open = text.find('(');
  if (open != std::string_view::npos) {
    options.assign(text.substr(open + 1));
    while (!options.empty() && options.back() == ' ') options.pop_back();
    text = text.substr(0, open);
    // Options not closed at the end, or with a ")" that closes nothing, refuse the name: it is not
    // read as the text before "(".
    if (refuse_unclosed_options(split_name_options(name, length))) {
      yprlog(kHostDataSetBadOptions);
      return nullptr;
    }
    options.pop_back();
  }
  if (split_two_level_name(text.data(), static_cast<int32_t>(text.size()), d.library, d.member) != 0) {
    yprlog(kHostDataSetBadName);
    return nullptr;
  }
  if (open != std::string_view::npos) {
    // Options go into the same descriptor, so they must be applied after the name is split and
    // before yoopen reads it.
    if (long rc = yoopt(mode == 1 ? 1 : 2, options.c_str(), &d); rc != 0) {
      yprlog(rc);
      return nullptr;
    }
  }
  DataSet* handle = nullptr;
  // A zero code with no handle also counts as a failure and is logged as kHostDataSetBadHandle.
  if (long rc = yoopen(&handle, &d); rc != 0 || handle == nullptr) {
    yprlog(rc != 0 ? rc : kHostDataSetBadHandle);
    return nullptr;
  }
  return handle;
}

}  // namespace voq::cube
