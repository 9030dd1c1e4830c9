// The CSV import's passes over a regular file, on the worker threads. The rows after the header are cut into
// chunks of about g_chunk_bytes (below); a chunk is guessed to begin at the first line start at or after its
// cut, a guess that a quoted field holding a line break makes wrong. The chunks are read on the
// workers and taken in order on the calling thread, which knows where the chunk before truly ended:
// a chunk whose guess was wrong is read again from there on the calling thread. Every chunk is read
// by the record reader of the one-thread pass, so the records are the same.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "csv_import.h"
#include "csv_reader.h"
#include "voqhost/interrupt.h"
#include "voqhost/messages.h"
#include "voqhost/parallel.h"

namespace voq::host::csv_import {

namespace {

// The bytes of a chunk of the passes on the worker threads (below).
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
std::atomic<std::size_t> g_chunk_bytes{kChunkBytes};

// The first offset at or after `cut` (after the header) where a line starts: after a \n, or after
// a \r that no \n follows; `end` when there is none.
int64_t line_start_after(int fd, int64_t cut, int64_t end) {
  char b[4096];
  int64_t at = cut - 1;  // the offset of b[i]
  int prev = -1;
  while (at < end) {
    const ssize_t n = pread(fd, b, sizeof b, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return end;
    for (ssize_t i = 0; i < n; ++i, ++at) {
      if (prev == '\n' || (prev == '\r' && b[i] != '\n')) return at;
      prev = static_cast<unsigned char>(b[i]);
    }
  }
  return end;
}

// One chunk's read: the records that begin at or after `start` and before `stop`; then where the
// last of them ended, the line breaks read, and a fault (its line counted from the chunk's first).
struct ChunkRead {
  ChunkRead() = default;
  ChunkRead(int64_t from, int64_t to) : start(from), stop(to) {}
  int64_t start = 0, stop = 0;
  bool empty_lines = false;  // each is given empty lines too
  int64_t end = 0, lines = 0;
  bool interrupted = false;
  long failure = 0;
  LineFault fault;
};

// Reads the chunk r->start .. r->stop of `source`, calling each(fields, line) for every record but
// an empty line; a non-zero return of each stops it as a fault. Its faults are kept in r->fault,
// not said.
template <class Each>
void read_chunk(const std::string& csv_path, const std::string& source, char delimiter, ChunkRead* r,
                Each&& each) {
  LineFault* const outer = std::exchange(t_deferred_fault, &r->fault);
  CsvReader in(source, delimiter, r->start, r->stop);
  std::vector<std::string> fields;
  int64_t records = 0;
  if (!in.ok())
    r->failure = fail_line(csv_path, 1, std::error_code(errno, std::generic_category()).message());
  while (r->failure == 0 && in.offset() < r->stop && in.next(&fields)) {
    if ((++records & 4095) == 0 && host_interrupted()) {
      r->interrupted = true;
      break;
    }
    if (fields.size() == 1 && fields[0].empty() && !r->empty_lines) continue;  // an empty line
    r->failure = each(fields, in.line());
  }
  if (r->failure == 0 && !r->interrupted && !in.error().empty()) {
    if (in.interrupted())
      r->interrupted = true;
    else
      r->failure = fail_line(csv_path, in.line(), in.error());
  }
  r->end = in.offset();
  r->lines = in.lines_read();
  t_deferred_fault = outer;
}

// Produces numbered chunks of a file on the worker threads and takes them in order on this one:
// produce(part, Part&) and consume(part, Part&) as voq::run_in_order's, each chunk in one of a
// window of Part slots (twice the worker threads) that the producers fill and the consumer takes.
template <class Part, class Produce, class Consume>
void run_chunks(std::size_t count, Produce&& produce, Consume&& consume) {
  // The calling thread takes the chunks; it reads one itself only when no worker has begun it.
  const std::size_t workers = static_cast<std::size_t>(host_worker_threads());
  const std::size_t threads = workers == 1 ? 1 : std::min(workers + 1, count);
  const std::size_t window = 2 * workers;
  std::vector<Part> slots(window);
  voq::run_in_order(
      count, std::max<std::size_t>(threads, 1), window,
      [&](std::size_t part, std::size_t slot, std::size_t) { produce(part, slots[slot]); },
      [&](std::size_t part, std::size_t slot) { return consume(part, slots[slot]); });
}

// Adds what a chunk found of a column (t, tf; lines counted from 1 at the chunk's first line
// `first_line`) to what the chunks before it found (c, f), as one pass reading on would have.
void merge_column(CsvColumn* c, ColumnForms* f, const CsvColumn& t, const ColumnForms& tf,
                  int64_t first_line) {
  const auto line = [&](int64_t in_chunk) { return first_line + in_chunk - 1; };
  // The forms of numbers are noted only while a column is numeric: none of the chunk's when an
  // earlier text made it text.
  if (c->numeric) {
    if (c->kept_why.empty() && !t.kept_why.empty()) {
      c->kept_text = t.kept_text;
      c->kept_line = line(t.kept_line);
      c->kept_why = t.kept_why;
    }
    c->best_width = std::max(c->best_width, t.best_width);
    if (f->decimals < 0) {
      f->decimals = tf.decimals;
      f->point = tf.point;
      f->vary = tf.vary;
    } else if (tf.decimals >= 0) {
      f->vary = f->vary || tf.vary || tf.decimals != f->decimals || tf.point != f->point;
    }
    f->trailing = f->trailing || tf.trailing;
    f->exponent = f->exponent || tf.exponent;
    f->rounded = f->rounded || tf.rounded;
    f->signed_zero = f->signed_zero || tf.signed_zero;
    f->whole = f->whole && tf.whole;
  }
  c->length = std::max(c->length, t.length);
  if (c->long_line == 0 && t.long_line != 0) c->long_line = line(t.long_line);
  c->numbers += t.numbers;
  if (c->texts == 0 && t.texts > 0) {
    c->first_text = t.first_text;
    c->first_text_line = line(t.first_text_line);
  }
  c->texts += t.texts;
  if (c->comma_numbers == 0 && t.comma_numbers > 0) {
    c->first_comma_number = t.first_comma_number;
    c->first_comma_line = line(t.first_comma_line);
  }
  c->comma_numbers += t.comma_numbers;
  c->numeric = c->numeric && t.numeric;
}

// One chunk of the first pass: its records surveyed from the columns as the header left them.
struct SurveyPart {
  ChunkRead read;
  std::vector<CsvColumn> columns;
  std::vector<ColumnForms> forms;
};

void survey_part(const std::string& csv_path, const std::string& source, char delimiter,
                 const std::vector<CsvColumn>& header, SurveyPart* p) {
  p->columns = header;
  p->forms.assign(header.size(), ColumnForms{});
  read_chunk(csv_path, source, delimiter, &p->read,
             [&](const std::vector<std::string>& fields, int64_t line) {
               if (fields.size() != p->columns.size())
                 return fail_line(csv_path, line,
                                  "expected " + std::to_string(p->columns.size()) + " fields, found " +
                                      std::to_string(fields.size()));
               for (std::size_t i = 0; i < fields.size(); ++i)
                 if (long rc = survey_field(csv_path, fields[i], line, &p->columns[i], &p->forms[i]); rc != 0)
                   return rc;
               return 0L;
             });
}

}  // namespace

// The first pass over a regular file on the worker threads: the records from `header_end` (whose
// line is `first_line`) surveyed chunk by chunk, the chunks' findings merged in the file's order.
// Where each chunk truly begins goes to *bounds. 0, or the failure after its message (the first
// line at fault, as one pass would name it).
long survey_chunks(const std::string& csv_path, char delimiter, int64_t header_end, int64_t first_line,
                   std::vector<CsvColumn>* columns, std::vector<ColumnForms>* forms, ChunkBounds* bounds) {
  forms->assign(columns->size(), ColumnForms{});
  const int fd = open(csv_path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    const int err = errno;
    if (fd >= 0) close(fd);
    ypmlog(voq::msg132::kFileUnreadable, csv_path, std::error_code(err, std::generic_category()).message());
    return kHostDataSetNotFound;
  }
  const int64_t size = std::max<int64_t>(st.st_size, header_end);
  const int64_t chunk = static_cast<int64_t>(std::max<std::size_t>(g_chunk_bytes.load(), 1));
  const std::size_t count =
      static_cast<std::size_t>(std::max<int64_t>((size - header_end + chunk - 1) / chunk, 1));
  const auto cut = [&](std::size_t part) {
    return part == 0       ? header_end
           : part >= count ? size
                           : line_start_after(fd, header_end + chunk * int64_t(part), size);
  };
  const std::vector<CsvColumn> header = *columns;
  int64_t at = header_end, line = first_line;
  long status = 0;
  try {
    run_chunks<SurveyPart>(
        count,
        [&](std::size_t part, SurveyPart& p) {
          p.read = ChunkRead(cut(part), cut(part + 1));
          survey_part(csv_path, csv_path, delimiter, header, &p);
        },
        [&](std::size_t, SurveyPart& p) {
          if (p.read.start != at) {  // a guess inside a quoted field: read from the true start
            p.read = ChunkRead(at, p.read.stop);
            survey_part(csv_path, csv_path, delimiter, header, &p);
          }
          if (p.read.interrupted || host_stop_requested()) {
            host_stop_requested();  // says so, once
            status = kHostInterrupted;
            return false;
          }
          for (std::size_t i = 0; i < columns->size(); ++i)
            merge_column(&(*columns)[i], &(*forms)[i], p.columns[i], p.forms[i], line);
          if (p.read.failure != 0) {
            status = fail_line(csv_path, line + p.read.fault.line - 1, p.read.fault.what);
            return false;
          }
          bounds->offsets.push_back(at);
          bounds->lines.push_back(line);
          at = std::max(at, p.read.end);
          line += p.read.lines;
          return true;
        });
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  bounds->offsets.push_back(at);
  return status;
}

namespace {

// One chunk of the read again: the rechecked columns' numbers, each with its column (an index into
// the rechecked ones), its text and its line in the chunk, in shares by the number's hash; `ended`
// when a line of another number of fields (an empty line) ended the read, as it ends the read on
// one thread.
struct RecheckPart {
  struct Number {
    std::size_t column;
    double value;
    std::string written;
    int64_t line;
  };
  ChunkRead read;
  std::vector<std::vector<Number>> shares;
  bool ended = false;
};

// The first number of a column in a share written otherwise than before: its text and line, and
// the text and line it was first written in.
struct Collision {
  int64_t line = 0;  // 0: none
  std::string written, first;
  int64_t first_line = 0;
};

}  // namespace

// The numbers of the chunks taken and not yet looked up that make the look-up run on the threads.
constexpr std::size_t kRecheckBatch = std::size_t{1} << 17;

// The read again over a regular file: its chunks on the worker threads, their numbers taken in the
// file's order. The numbers are shared out by their hash, each share with its own table of the
// numbers seen, looked up on as many threads a batch of chunks at a time: a number's every text is
// in one share, so a column's first number written two ways is the earliest of the shares' firsts.
// The read stops once every column read again is kept as written. 0, or kHostInterrupted after its
// message.
long recheck_chunks(const std::string& csv_path, char delimiter, const ChunkBounds& bounds,
                    std::vector<CsvColumn>* columns, const std::vector<ColumnForms>& forms,
                    const std::vector<std::size_t>& recheck) {
  const std::size_t shares = static_cast<std::size_t>(host_worker_threads());
  const std::size_t count = bounds.lines.size();
  std::vector<WrittenNumbers> seen(shares, WrittenNumbers(recheck.size()));
  std::vector<std::vector<Collision>> found(shares, std::vector<Collision>(recheck.size()));
  // The numbers taken, by share, their lines counted in the file, in the file's order.
  std::vector<std::vector<RecheckPart::Number>> waiting(shares);
  std::size_t waiting_numbers = 0;
  std::size_t open_columns = recheck.size();  // the columns not yet kept as written
  const auto take = [&](std::size_t q) {
    for (RecheckPart::Number& n : waiting[q]) {
      Collision& f = found[q][n.column];
      if (f.line != 0 || !(*columns)[recheck[n.column]].kept_why.empty()) continue;
      auto [it, added] = seen[q][n.column].try_emplace(n.value, n.written, n.line);
      if (!added && it->second.first != n.written)
        f = {n.line, std::move(n.written), it->second.first, it->second.second};
    }
    waiting[q].clear();
  };
  const auto look_up = [&] {
    if (waiting_numbers < 4096) {
      for (std::size_t q = 0; q < shares; ++q) take(q);
    } else {
      voq::run_parallel(shares, take);
    }
    waiting_numbers = 0;
    for (std::size_t k = 0; k < recheck.size(); ++k) {
      const Collision* first = nullptr;
      for (std::size_t q = 0; q < shares; ++q)
        if (found[q][k].line != 0 && (first == nullptr || found[q][k].line < first->line))
          first = &found[q][k];
      if (first == nullptr) continue;
      CsvColumn& c = (*columns)[recheck[k]];
      c.kept_text = first->written;
      c.kept_line = first->line;
      c.kept_why = "the same number as '" + first->first + "' on line " + std::to_string(first->first_line);
      --open_columns;
      for (std::size_t q = 0; q < shares; ++q) {
        seen[q][k].clear();
        found[q][k] = Collision{};
      }
    }
  };
  long status = 0;
  run_chunks<RecheckPart>(
      count,
      [&](std::size_t part, RecheckPart& p) {
        p.read = ChunkRead(bounds.offsets[part], bounds.offsets[part + 1]);
        p.read.empty_lines = true;
        p.shares.resize(shares);
        for (auto& share : p.shares) share.clear();
        p.ended = false;
        double v;
        read_chunk(csv_path, csv_path, delimiter, &p.read,
                   [&](const std::vector<std::string>& fields, int64_t line) {
                     if (fields.size() != columns->size()) {
                       p.ended = true;
                       return 1L;
                     }
                     for (std::size_t k = 0; k < recheck.size(); ++k) {
                       const std::string& f = fields[recheck[k]];
                       if (!blank(f) && read_number(f, &v) && forms[recheck[k]].may_have_twin(v))
                         p.shares[std::hash<double>{}(v) % shares].push_back({k, v, trim_blanks(f), line});
                     }
                     return 0L;
                   });
      },
      [&](std::size_t part, RecheckPart& p) {
        if (p.read.interrupted || host_stop_requested()) {
          host_stop_requested();  // says so, once
          status = kHostInterrupted;
          return false;
        }
        const int64_t first_line = bounds.lines[part];
        for (std::size_t q = 0; q < shares; ++q) {
          for (RecheckPart::Number& n : p.shares[q]) {
            n.line = first_line + n.line - 1;
            waiting[q].push_back(std::move(n));
          }
          waiting_numbers += p.shares[q].size();
        }
        // A line that ended the read, or the file changed: the read ends after this chunk.
        const bool last = part + 1 == count || p.ended || p.read.failure != 0;
        if (last || waiting_numbers >= kRecheckBatch) look_up();
        return !last && open_columns > 0;
      });
  return status;
}

namespace {

// One chunk of the second pass: its rows laid out.
struct RowsPart {
  ChunkRead read;
  std::vector<char> rows;
  std::size_t count = 0;
};

}  // namespace

// The second pass over a regular file: the chunks the first pass found read and laid out on the
// worker threads, their rows added in the file's order on this one. 0, or the failure after its
// message.
long write_rows_in_chunks(RowWrite* w, const ChunkBounds& bounds) {
  const std::size_t length = static_cast<std::size_t>(w->row_length);
  long status = 0;
  run_chunks<RowsPart>(
      bounds.lines.size(),
      [&](std::size_t part, RowsPart& p) {
        p.read = ChunkRead(bounds.offsets[part], bounds.offsets[part + 1]);
        p.count = 0;
        read_chunk(w->csv_path, w->source, w->options.delimiter, &p.read,
                   [&](const std::vector<std::string>& fields, int64_t line) {
                     if (fields.size() != w->columns.size())
                       return fail_line(w->csv_path, line, "the file changed while it was read");
                     if (p.rows.size() < (p.count + 1) * length) p.rows.resize(2 * (p.count + 1) * length);
                     lay_out_row(*w, fields, p.rows.data() + p.count++ * length);
                     return 0L;
                   });
      },
      [&](std::size_t part, RowsPart& p) {
        if (p.read.interrupted) {
          host_stop_requested();  // says so, once
          status = kHostInterrupted;
          return false;
        }
        const int64_t line = bounds.lines[part];
        if (p.read.failure != 0) {
          status = fail_line(w->csv_path, line + p.read.fault.line - 1, p.read.fault.what);
          return false;
        }
        if (p.read.end != bounds.offsets[part + 1]) {
          status = fail_line(w->csv_path, line + p.read.lines, "the file changed while it was read");
          return false;
        }
        status = add_rows(w, p.rows.data(), p.count);
        return status == 0;
      });
  return status;
}

}  // namespace voq::host::csv_import

std::size_t host_csv_set_chunk_bytes(std::size_t bytes) {
  return voq::host::csv_import::g_chunk_bytes.exchange(bytes == 0 ? voq::host::csv_import::kChunkBytes
                                                                  : bytes);
}
