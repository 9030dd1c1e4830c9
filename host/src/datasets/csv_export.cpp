// Data sets written as CSV files: each observation a line, numbers as their shortest exact text or in
// a format, texts quoted where they need it; the file is replaced only when the whole export succeeded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "storage_internal.h"
#include "voqhost/catalog.h"
#include "voqhost/csv.h"
#include "voqhost/dataset.h"
#include "voqhost/dataset_ranges.h"
#include "voqhost/formats.h"
#include "voqhost/interrupt.h"
#include "voqhost/messages.h"
#include "voqhost/parallel.h"
#include "voqhost/strings.h"

namespace {

// How a data set's observations are read for export: its variables, where each lies in the row
// the read list fills, and each numeric variable's format.
struct ExportLayout {
  std::vector<VariableAttributes> vars;
  std::vector<int> offsets;
  std::vector<char> row;
  ReadList* rl = nullptr;
  std::vector<std::optional<NumericFormat>> formats;
};

void read_layout(DataSet* ds, ExportLayout* layout) {
  const int n = host_dataset_variable_count(ds);
  layout->vars.resize(static_cast<std::size_t>(n));
  int offset = 0;
  yvgeti(ds, n, &layout->rl);
  for (int i = 0; i < n; ++i) {
    yvname(ds, i + 1, &layout->vars[static_cast<std::size_t>(i)]);
    layout->offsets.push_back(offset);
    offset += layout->vars[static_cast<std::size_t>(i)].type == kVariableNumeric
                  ? 8
                  : layout->vars[static_cast<std::size_t>(i)].length;
  }
  layout->row.resize(static_cast<std::size_t>(offset) + 8);
  for (int i = 0; i < n; ++i) {
    const VariableAttributes& a = layout->vars[static_cast<std::size_t>(i)];
    yvgetd(layout->rl, i + 1, layout->row.data() + layout->offsets[static_cast<std::size_t>(i)],
           a.type == kVariableNumeric ? 8 : a.length, kGetRaw);
  }
  yvgete(layout->rl);
}

// Each numeric variable's format: the one asked for, else its own, else none (exact digits).
void choose_formats(const CsvExportOptions& options, const NumericFormat& asked, ExportLayout* layout) {
  const std::size_t n = layout->vars.size();
  layout->formats.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const VariableAttributes& a = layout->vars[i];
    if (a.type != kVariableNumeric) continue;
    if (!options.number_format.empty()) {
      layout->formats[i] = asked;
      continue;
    }
    std::string own = voq::host::storage::field_text({a.format, 8});
    if (own.empty()) continue;
    own += (a.format_width ? std::to_string(a.format_width) : "") + "." +
           (a.format_decimals ? std::to_string(a.format_decimals) : "");
    NumericFormat f;
    if (host_format_compile(own, &f)) layout->formats[i] = f;
  }
}

// The file the export writes: a new file beside the target, renamed over it at the end, or the
// target itself when it is a device or a FIFO (/dev/stdout, a pipe), which a rename would replace.
struct ExportTarget {
  std::string tmp;
  bool in_place = false;
  std::FILE* out = nullptr;
};

// Opens the target; false after its message.
bool open_target(const std::string& csv_path, ExportTarget* target) {
  std::filesystem::path path(csv_path);
  target->tmp = (path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path()) /
                ("." + path.filename().string() + ".XXXXXX");
  struct stat target_stat {};
  target->in_place = stat(csv_path.c_str(), &target_stat) == 0 && !S_ISREG(target_stat.st_mode) &&
                     !S_ISDIR(target_stat.st_mode);
  const bool in_place = target->in_place;
  int fd = in_place ? open(csv_path.c_str(), O_WRONLY | O_CLOEXEC) : mkostemp(target->tmp.data(), O_CLOEXEC);
  if (fd < 0 && in_place) {
    ypmlog(voq::msg132::kFileUnwritable, csv_path, std::error_code(errno, std::generic_category()).message());
    return false;
  }
  if (fd < 0) {
    // The file is written beside its target and renamed over it: the cause is the directory's.
    const std::string why = std::error_code(errno, std::generic_category()).message();
    const std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
    std::error_code ec;
    ypmlog(voq::msg132::kFileUnwritable, csv_path,
           std::filesystem::is_directory(dir, ec)
               ? "no new file can be made in its directory " + dir.string() + " (" + why + ")"
               : "its directory " + dir.string() + " does not exist");
    return false;
  }
  if (!in_place) fchmod(fd, 0644);
  target->out = fdopen(fd, "w");
  if (target->out == nullptr) {
    const int err = errno;
    close(fd);
    if (!in_place) unlink(target->tmp.c_str());
    ypmlog(voq::msg132::kFileUnwritable, csv_path, std::error_code(err, std::generic_category()).message());
    return false;
  }
  return true;
}

// The header line: each variable's name, or its label when labels are asked for and it has one.
std::string header_line(const ExportLayout& layout, const CsvExportOptions& options) {
  std::string line;
  for (std::size_t i = 0; i < layout.vars.size(); ++i) {
    if (i) line += options.delimiter;
    const VariableAttributes& a = layout.vars[i];
    const std::string label = options.labels ? voq::host::storage::field_text({a.label, 40}) : std::string();
    if (label.empty())
      line += voq::host::storage::field_text({a.name, 8});
    else
      host_csv_put_text(&line, label, options.delimiter);
  }
  line += '\n';
  return line;
}

// An observation laid out as the layout's row (row), appended to *line as a line of the file.
void observation_line(const ExportLayout& layout, const char* row, char delimiter, std::string* line) {
  for (std::size_t i = 0; i < layout.vars.size(); ++i) {
    if (i) *line += delimiter;
    const VariableAttributes& a = layout.vars[i];
    const char* at = row + layout.offsets[i];
    if (a.type == kVariableNumeric) {
      double v;
      std::memcpy(&v, at, sizeof v);
      if (host_is_missing(v)) continue;
      if (const auto& f = layout.formats[i]) {
        const std::string text = host_format_apply(v, *f);
        const std::size_t b = text.find_first_not_of(' ');
        host_csv_put_text(
            line, b == std::string::npos ? std::string_view() : std::string_view(text).substr(b), delimiter);
      } else {
        char text[kHostNumberTextRoom];
        line->append(text, host_number_text_into(v, text));
      }
    } else {
      host_csv_put_text(line, std::string_view(at, static_cast<std::size_t>(vzstrip(at, a.length))),
                        delimiter);
    }
  }
  *line += '\n';
}

// Tells the progress of every multiple of kCsvProgressEvery rows in (before, after].
void tell_progress(const CsvExportOptions& options, int64_t before, int64_t after) {
  if (!options.progress) return;
  for (int64_t at = (before / kCsvProgressEvery + 1) * kCsvProgressEvery; at <= after;
       at += kCsvProgressEvery)
    options.progress(at);
}

// The observations read through the handle, a line each, on the calling thread. false when a write
// failed (*err its cause) or the read did (*status its code, logged).
bool write_lines(DataSet* ds, ExportLayout& layout, const CsvExportOptions& options, std::FILE* out,
                 int64_t* count, int* err, long* status) {
  std::string line;
  long st = kHostDataSetEnd;
  while ((st = host_dataset_next(ds)) == 0) {
    yyvget(layout.rl, 0);
    line.clear();
    observation_line(layout, layout.row.data(), options.delimiter, &line);
    if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) {
      *err = errno;
      return false;
    }
    tell_progress(options, *count, *count + 1);
    ++*count;
  }
  if (st != kHostDataSetEnd) {
    yofprc(ds, st, 1, 0);
    *status = st;
    return false;
  }
  return true;
}

// One range of observations as the lines of the file, made on a worker thread.
struct RangeLines {
  std::string text;
  int64_t rows = 0;
  long status = 0;
  std::string error;
};

// The observations read in ranges on the worker threads, each range's lines made by the thread that
// read it and written in the ranges' order on the calling thread: the lines the handle's own read
// gives. false as for write_lines; *used false (nothing read or written) when the data set is not
// read in ranges.
bool write_lines_in_ranges(DataSet* ds, const ExportLayout& layout, const CsvExportOptions& options,
                           std::FILE* out, int64_t* count, int* err, long* status, bool* used) {
  *used = false;
  const std::size_t threads = static_cast<std::size_t>(host_worker_threads());
  if (threads < 2) return true;
  DataSetRangeRead read(ds);
  if (read.status() != 0) {
    *status = read.status();
    *used = true;
    return false;
  }
  const std::size_t readers = std::min({threads, read.cursor_limit(), read.range_count()});
  if (readers < 2) return true;
  // Each reader its cursor and the row its targets fill.
  struct Reader {
    std::unique_ptr<DataSetRangeCursor> cursor;
    std::vector<char> row;
  };
  std::vector<Reader> reader(readers);
  std::size_t opened = 0;
  for (; opened < readers; ++opened) {
    Reader& r = reader[opened];
    r.cursor = read.open_cursor();
    if (r.cursor == nullptr) break;
    r.row.resize(layout.row.size());
    long rc = 0;
    for (std::size_t i = 0; i < layout.vars.size() && rc == 0; ++i) {
      const VariableAttributes& a = layout.vars[i];
      rc = r.cursor->add_target(static_cast<int>(i) + 1, r.row.data() + layout.offsets[i],
                                a.type == kVariableNumeric ? 8 : a.length, kGetRaw);
    }
    if (rc != 0) {
      yprlog(rc);
      *status = rc;
      *used = true;
      return false;
    }
  }
  if (opened < 2) return true;  // the handle's own read does as well
  reader.resize(opened);
  *used = true;
  // Room for a range's lines, so that its text is seldom copied as it grows: a guess at the longest
  // line (a number in at most 32 characters, a text quoted and each character doubled), at most
  // 4 MiB a range.
  std::size_t longest = 1;
  for (const VariableAttributes& a : layout.vars)
    longest += 1 + (a.type == kVariableNumeric ? 32 : 2 * static_cast<std::size_t>(a.length) + 2);
  const std::size_t room =
      std::min(static_cast<std::size_t>(std::max<int64_t>(host_dataset_range_rows(), 1)) * longest,
               std::size_t{4} << 20);
  std::vector<RangeLines> slots(opened + 1);
  bool ok = true;
  const auto produce = [&](std::size_t range, std::size_t slot, std::size_t worker) {
    RangeLines& part = slots[slot];
    Reader& r = reader[worker];
    part.text.clear();
    part.text.reserve(room);
    part.rows = 0;
    part.status = r.cursor->read_range(range, &part.error, [&] {
      observation_line(layout, r.row.data(), options.delimiter, &part.text);
      ++part.rows;
    });
  };
  const auto consume = [&](std::size_t, std::size_t slot) {
    RangeLines& part = slots[slot];
    if (part.status != 0) {
      host_dataset_range_failed(ds, part.status, part.error);
      yofprc(ds, part.status, 1, 0);
      *status = part.status;
      return ok = false;
    }
    if (std::fwrite(part.text.data(), 1, part.text.size(), out) != part.text.size()) {
      *err = errno;
      return ok = false;
    }
    tell_progress(options, *count, *count + part.rows);
    *count += part.rows;
    return true;
  };
  voq::run_in_order(read.range_count(), opened, slots.size(), produce, consume);
  return ok;
}

}  // namespace

long host_export_csv(std::string_view name, const std::string& csv_path, int64_t* rows,
                     const CsvExportOptions& options) {
  if (rows) *rows = 0;
  NumericFormat asked;
  const std::string& nf = options.number_format;
  if (!nf.empty() && (host_format_check(nf.data(), static_cast<int>(nf.size()), 'N', 'N', 0) <= 0 ||
                      !host_format_compile(nf, &asked))) {
    ypmlog(voq::msg132::kNumberFormatRefused, options.number_format);
    return kHostDataSetBadOptions;
  }
  long status = 0;
  DataSet* ds = host_dataset_open(name, kDataSetInput, &status);
  if (ds == nullptr) return status ? status : kHostDataSetIoError;
  ExportLayout layout;
  read_layout(ds, &layout);
  choose_formats(options, asked, &layout);
  ExportTarget target;
  if (!open_target(csv_path, &target)) {
    yoclose(ds, 0);
    return kHostDataSetIoError;
  }
  const bool in_place = target.in_place;
  const std::string& tmp = target.tmp;
  std::FILE* out = target.out;
  const std::string header = header_line(layout, options);
  bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size();
  int err = ok ? 0 : errno;  // the first failure's cause, before the cleanup calls change errno
  int64_t count = 0;
  if (ok) {
    bool in_ranges = false;
    ok = write_lines_in_ranges(ds, layout, options, out, &count, &err, &status, &in_ranges);
    if (ok && !in_ranges) ok = write_lines(ds, layout, options, out, &count, &err, &status);
  }
  // Every write, the flush and the close are checked: a full disk or device fails the export.
  if (std::fflush(out) != 0 || !ok || std::ferror(out) != 0 || (!in_place && fsync(fileno(out)) != 0)) {
    if (err == 0) err = errno;
    ok = false;
  }
  if (std::fclose(out) != 0 && ok) {
    err = errno;
    ok = false;
  }
  yoclose(ds, 0);
  if (ok && !in_place && std::rename(tmp.c_str(), csv_path.c_str()) != 0) {
    err = errno;
    ok = false;
  }
  if (!ok) {
    if (!in_place) unlink(tmp.c_str());
    if (status == 0) {
      ypmlog(voq::msg132::kFileUnwritable, csv_path,
             std::error_code(err != 0 ? err : EIO, std::generic_category()).message());
      status = kHostDataSetIoError;
    }
    return status;
  }
  if (rows) *rows = count;
  return 0;
}
