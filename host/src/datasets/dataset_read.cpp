// Reading a data set: its description, its variables, and its observations in order.
//
// The read statement walks the observations after `position` in order; step_next skips those the where
// clause refuses and loads the next into `current` (and, for update, into the buffer that youpd
// writes back). A rewind or a keyed read (dataset_index.cpp) resets the statement, and the next read
// starts again after `position`. Read lists copy the current observation into the caller's targets,
// raw or formatted with the variable's format (or BEST).
#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "dataset_internal.h"
#include "storage_internal.h"
#include "voqhost/interrupt.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

using namespace voq::host::storage;

namespace voq::host::datasets {

namespace {

// Steps the read statement to the next row after the current position that passes the where clause.
long step_next(DataSet* ds) {
  // Each pass takes one row from the statement. A row the where clause refuses has already moved
  // `position`, so if the statement is bound again later the walk resumes after it and does not
  // test it twice.
  for (;;) {
    int rc = sqlite3_step(ds->read);
    // `position` stays on the last row walked. A statement that has run to its end is no longer
    // busy, so the next call to host_dataset_next binds it again from `position` + 1 instead of
    // starting over.
    if (rc == SQLITE_DONE) {
      ds->has_current = false;
      return kHostDataSetEnd;
    }
    if (rc != SQLITE_ROW) {
      // The statement no longer holds the row: a row not yet loaded is gone with it.
      if (ds->current_in_read) ds->has_current = ds->current_in_read = false;
      return sql_fail(ds, "read");
    }
    // Column 0 of the read statement is the observation number. The variables follow from column
    // 1, which is why variable index i is read from column i + 1 here and in load_current.
    ds->position = sqlite3_column_int64(ds->read, 0);
    ds->positioned = true;
    if (!ds->where && ds->kind != DataSet::Kind::kUpdate) {
      // Nothing needs the values now: they stay in the statement until asked for.
      ds->has_current = ds->current_in_read = true;
      return 0;
    }
    // Cleared because the values are about to live in `current`. yyvget uses this flag to choose
    // between the statement's columns and `current`, so it must say where the row really is.
    ds->current_in_read = false;
    for (std::size_t i = 0; i < ds->variables.size(); ++i)
      column_value(ds->read, static_cast<int>(i) + 1, &ds->current[i]);
    if (!ds->where || ds->where->matches(ds->current)) {
      ds->has_current = true;
      if (ds->kind == DataSet::Kind::kUpdate) ds->buffer = ds->current;
      return 0;
    }
  }
}

// The format a numeric variable is shown with in a field of `width`: its own format, or BEST.
NumericFormat display_format(const Variable& v, int width) {
  // The parts are joined into a format text, leaving out a width or decimals of zero: name COMMA
  // with width 10 and decimals 2 gives "COMMA10.2", and with both zero it gives "COMMA.".
  NumericFormat f;
  std::string fmt = v.format.empty() ? ""
                                     : v.format + (v.format_width ? std::to_string(v.format_width) : "") +
                                           "." + (v.format_decimals ? std::to_string(v.format_decimals) : "");
  // An absent format, or one that does not compile, falls back to BEST with the field width held
  // to 1 through 32, so a field of 200 bytes uses "BEST32.".
  if (fmt.empty() || !host_format_compile(fmt, &f))
    host_format_compile("BEST" + std::to_string(std::clamp(width, 1, 32)) + ".", &f);
  return f;
}

// A number as text, without leading blanks.
std::string formatted_number(const NumericFormat& format, double number) {
  std::string s = host_format_apply(number, format);
  std::size_t first = s.find_first_not_of(' ');
  // A result made only of blanks has no first non-blank position and becomes an empty string.
  return first == std::string::npos ? std::string() : s.substr(first);
}

// A value as text, without leading blanks.
std::string formatted(const NumericFormat& format, const WhereValue& value) {
  return value.is_text ? value.text : formatted_number(format, value.number);
}

// Fills exactly `width` bytes: longer text is cut, shorter text is padded with blanks, and no
// terminator is written. "ABC" in a field of 8 becomes ABC and five blanks. `width` must not be
// negative, since it is cast to an unsigned size.
void put_text(std::string_view s, char* target, int width) {
  std::size_t n = std::min(s.size(), static_cast<std::size_t>(width));
  if (n > 0) std::memcpy(target, s.data(), n);
  std::memset(target + n, ' ', static_cast<std::size_t>(width) - n);
}

}  // namespace

// Copies one column of the statement's present row straight into a target, without going through
// `current`. The statement must be standing on a row, and `col` counts the observation number as
// column 0.
void column_into_target(sqlite3_stmt* st, int col, const Variable& var, const ReadList::Target& t) {
  char* out = static_cast<char*>(t.target);
  if (var.is_text) {
    // The bytes as stored, without the terminated copy a text pointer would need; null for NULL and
    // for an empty text, a number converted to text as sqlite3_column_text converts it.
    const auto* p = static_cast<const char*>(sqlite3_column_blob(st, col));
    // The length is asked for after the blob call, because that call may convert a number to text
    // and the length must be that of the converted form.
    const std::size_t n = p ? static_cast<std::size_t>(sqlite3_column_bytes(st, col)) : 0;
    put_text(std::string_view(p ? p : "", n), out, t.width);
    return;
  }
  double v = sqlite3_column_double(st, col);
  // A stored zero also gives 0 here, so the column type tells it from NULL. Testing the value
  // first spares the type call for every other number.
  if (v == 0 && sqlite3_column_type(st, col) == SQLITE_NULL) v = host_missing_value();  // NULL reads as 0
  number_into_target(v, t);
}

// A raw number takes sizeof(double) bytes whatever `t.width` says, so yvgetd refuses a raw numeric
// target narrower than 8. memcpy also lets the target be unaligned.
void number_into_target(double v, const ReadList::Target& t) {
  char* out = static_cast<char*>(t.target);
  if (t.code == kGetRaw)
    std::memcpy(out, &v, sizeof(double));
  else
    put_text(formatted_number(t.format, v), out, t.width);
}

}  // namespace voq::host::datasets

using namespace voq::host::datasets;

// Moves a row still held by the statement into `current`; a second call does nothing. It must run
// before the statement is stepped or reset, as the column values are gone after that.
void voq::host::datasets::load_current(DataSet* ds) {
  if (!ds->current_in_read) return;
  ds->current_in_read = false;
  for (std::size_t i = 0; i < ds->variables.size(); ++i)
    column_value(ds->read, static_cast<int>(i) + 1, &ds->current[i]);
}

long yoinfo(DataSet* handle, int item, char* buffer, int capacity) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  // The answer is blank padded to `capacity` and not terminated, so a capacity of zero has no
  // meaning and is refused.
  if (buffer == nullptr || capacity <= 0) return kHostDataSetBadOptions;
  std::string v;
  switch (item) {
    case 11:
      v = upper(ds->library.empty() ? "WORK" : ds->library);
      break;
    case 12:
      v = upper(ds->member);
      break;
    case 13:
      v = ds->type;
      break;
    case 14:
      v = ds->label;
      break;
    // Item 46 is accepted but sets no text, so the buffer comes back all blanks.
    case 46:
      break;
    default:
      return kHostDataSetBadOptions;
  }
  put_text(v, buffer, capacity);
  return 0;
}

int host_dataset_variable_count(DataSet* handle) {
  DataSet* ds = checked(handle);
  return ds ? static_cast<int>(ds->variables.size()) : 0;
}

long yvallv(DataSet* handle, void*) {
  return checked(handle) ? 0 : kHostDataSetBadHandle;
}

// The name is at most 8 bytes and needs no terminator when it fills them all. Numbers given out
// start at 1; an unknown or null name has index -1, so `number` receives 0 along with the error.
long yvfind(DataSet* handle, const char* name8, int16_t* number) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  int i = name8 ? variable_index(ds, {name8, strnlen(name8, 8)}) : -1;
  if (number) *number = static_cast<int16_t>(i + 1);
  return i < 0 ? kHostDataSetBadVariable : 0;
}

void yvnamei(VariableAttributes* a) {
  if (a == nullptr) return;
  std::memset(a, 0, sizeof *a);
  std::memset(a->name, ' ', sizeof a->name);
  std::memset(a->label, ' ', sizeof a->label);
  std::memset(a->format, ' ', sizeof a->format);
  a->type = kVariableNumeric;
  a->length = 8;
}

long yvname(DataSet* handle, int number, VariableAttributes* a) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  if (!valid_number(ds, number) || a == nullptr) return kHostDataSetBadVariable;
  const Variable& v = ds->variables[static_cast<std::size_t>(number - 1)];
  // The defaults go in first, so a field not set below still has a defined value.
  yvnamei(a);
  a->number = number;
  vzstmov(a->name, 8, v.name.data(), static_cast<int>(std::min<std::size_t>(v.name.size(), 8)));
  a->type = v.is_text ? kVariableCharacter : kVariableNumeric;
  vzstmov(a->label, 40, v.label.data(), static_cast<int>(std::min<std::size_t>(v.label.size(), 40)));
  a->length = static_cast<int16_t>(v.length);
  vzstmov(a->format, 8, v.format.data(), static_cast<int>(std::min<std::size_t>(v.format.size(), 8)));
  a->format_width = static_cast<int16_t>(v.format_width);
  a->format_decimals = static_cast<int16_t>(v.format_decimals);
  FormatInfo info{};
  int code = 0;
  // The format is looked up among character or numeric formats according to the variable's type; a
  // variable without a format counts as unknown.
  bool known = !v.format.empty() && yfname(v.format.c_str(), v.is_text ? 'C' : 'F', &info, &code) == 0;
  a->default_width = known ? info.default_width : static_cast<int16_t>(v.is_text ? v.length : 12);
  // An explicit format width wins. Without one, text uses its length and a number the default
  // width: a number with no format gets 12 for both, and a text of length 20 with no format gets
  // 20 for both.
  a->formatted_width = v.format_width ? a->format_width : (v.is_text ? a->length : a->default_width);
  return 0;
}

long yvgeti(DataSet* handle, int count, ReadList** list) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  if (list == nullptr || count < 0) return kHostDataSetBadVariable;
  auto l = std::make_unique<ReadList>();
  l->dataset = ds;
  // `count` only reserves room; yvgetd may add more targets than that.
  l->targets.reserve(static_cast<std::size_t>(count));
  *list = l.get();
  // The data set owns the list, and the caller holds a borrowed pointer that must not be freed.
  ds->read_lists.push_back(std::move(l));
  return 0;
}

long yvgetd(ReadList* list, int number, void* target, int width, int code) {
  if (list == nullptr || open_sets().count(list->dataset) == 0) return kHostDataSetBadHandle;
  DataSet* ds = list->dataset;
  if (!valid_number(ds, number) || target == nullptr || width <= 0 ||
      (code != kGetRaw && code != kGetFormatted))
    return kHostDataSetBadVariable;
  const Variable& v = ds->variables[static_cast<std::size_t>(number - 1)];
  if (code == kGetRaw && !v.is_text && width < 8) return kHostDataSetBadVariable;
  // The variable is stored as an index from 0, and its format is compiled once here instead of for
  // each observation. The target pointer is kept, so that memory must stay valid for as long as
  // yyvget is called with this list.
  list->targets.push_back({number - 1, target, width, code, display_format(v, width)});
  return 0;
}

long yvgett(ReadList* list, int number, void* target, int width) {
  return yvgetd(list, number, target, width, kGetRaw);
}

long yvgete(ReadList* list) {
  return list ? 0 : kHostDataSetBadHandle;
}

long yvsele(ReadList* list) {
  return list ? 0 : kHostDataSetBadHandle;
}

long yvnamfr(ReadList* list) {
  return list ? 0 : kHostDataSetBadHandle;
}

long yffile(DataSet* handle, int, const int16_t*, int) {
  return checked(handle) ? 0 : kHostDataSetBadHandle;
}

long yyvget(ReadList* list, int) {
  if (list == nullptr || open_sets().count(list->dataset) == 0) return kHostDataSetBadHandle;
  DataSet* ds = list->dataset;
  if (!ds->has_current) return kHostDataSetNoObservation;
  // The row is still in the statement, so the columns are copied directly and `current`, which
  // does not hold this row, is left alone.
  if (ds->current_in_read) {
    for (const ReadList::Target& t : list->targets)
      column_into_target(ds->read, t.variable + 1, ds->variables[static_cast<std::size_t>(t.variable)], t);
    return 0;
  }
  for (const ReadList::Target& t : list->targets) {
    const WhereValue& v = ds->current[static_cast<std::size_t>(t.variable)];
    char* out = static_cast<char*>(t.target);
    if (t.code == kGetRaw && !v.is_text) {
      std::memcpy(out, &v.number, sizeof(double));
    } else {
      // Text goes out as it is under either code; the format matters only for numbers.
      put_text(t.code == kGetRaw ? v.text : formatted(t.format, v), out, t.width);
    }
  }
  return 0;
}

long host_dataset_rewind(DataSet* handle) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  ds->position = 0;
  ds->positioned = false;
  ds->has_current = ds->current_in_read = false;
  // The reset makes the statement not busy, which is what causes host_dataset_next to bind a new
  // starting point.
  if (ds->read) sqlite3_reset(ds->read);
  return 0;
}

// Gives the lowest observation number the next read may return. Before any positioning that is the
// smallest int64, so zero or negative numbers are not passed over; after observation 41 it is 42.
bool voq::host::datasets::next_number(const DataSet* ds, int64_t* first) {
  if (!ds->positioned) {
    *first = std::numeric_limits<int64_t>::min();
    return true;
  }
  // Nothing can follow the largest int64, and adding 1 to it would overflow.
  if (ds->position == std::numeric_limits<int64_t>::max()) return false;
  *first = ds->position + 1;
  return true;
}

long host_dataset_next(DataSet* handle) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  if (!ds->defined || ds->read == nullptr) return kHostDataSetEnd;
  if (host_stop_requested()) return kHostInterrupted;  // said once by the host
  if (long st = insert_added(ds); st != 0) return st;
  // A busy statement is in the middle of its walk and is simply stepped on. Otherwise it is reset,
  // as SQLite refuses to bind a statement still in use, and bound to start after `position`.
  if (sqlite3_stmt_busy(ds->read) == 0) {
    sqlite3_reset(ds->read);
    int64_t first = 0;
    if (!next_number(ds, &first)) {
      ds->has_current = ds->current_in_read = false;
      return kHostDataSetEnd;
    }
    sqlite3_bind_int64(ds->read, 1, first);
  }
  return step_next(ds);
}

// Returns `status` unchanged, so it can wrap another call's result. Success, end of data and an
// interruption pass without a message; `mode` only chooses which message is logged.
long yofprc(DataSet* handle, long status, int mode, int) {
  if (status == 0 || status == kHostDataSetEnd || status == kHostInterrupted) return status;
  // The handle is looked up among the open sets before its name is read, so a handle that is not
  // open is logged as "?".
  std::string name = open_sets().count(handle) ? handle->name : std::string("?");
  if (mode == 1)
    ypmlog(voq::msg132::kDataSetReadFailed, name,
           ypsstr("host code 0x%lx", static_cast<unsigned long>(status)));
  else
    ypmlog(voq::msg132::kDataSetFailed, name, ypsstr("host code 0x%lx", static_cast<unsigned long>(status)));
  return status;
}

// Unlike the read lists, this writes a terminated string, so `buffer` needs `capacity` + 1 bytes.
// With a capacity of 5, "123456" is stored as "12345" and the terminator goes to index 5.
long yvget1c(DataSet* handle, int number, int capacity, char* buffer) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  if (!valid_number(ds, number) || buffer == nullptr || capacity < 0) return kHostDataSetBadVariable;
  if (!ds->has_current) return kHostDataSetNoObservation;
  load_current(ds);
  const Variable& var = ds->variables[static_cast<std::size_t>(number - 1)];
  std::string s = formatted(display_format(var, 12), ds->current[static_cast<std::size_t>(number - 1)]);
  std::size_t n = std::min(s.size(), static_cast<std::size_t>(capacity));
  std::memcpy(buffer, s.data(), n);
  buffer[n] = '\0';
  return 0;
}

long yvget1f(DataSet* handle, int number, double* value) {
  DataSet* ds = checked(handle);
  if (ds == nullptr) return kHostDataSetBadHandle;
  if (!valid_number(ds, number) || value == nullptr ||
      ds->variables[static_cast<std::size_t>(number - 1)].is_text)
    return kHostDataSetBadVariable;
  if (!ds->has_current) return kHostDataSetNoObservation;
  // Once loaded, the value is taken from `current`, and a later yyvget on the same observation
  // reads from there too.
  load_current(ds);
  *value = ds->current[static_cast<std::size_t>(number - 1)].number;
  return 0;
}

// Counts every row of the table: neither the where clause nor the read position plays a part. It
// also returns 0 for a bad handle or a failed query.
int64_t host_dataset_observation_count(DataSet* handle) {
  DataSet* ds = checked(handle);
  if (ds == nullptr || !ds->defined) return 0;
  insert_added(ds);
  sqlite3_stmt* st = nullptr;
  int64_t n = 0;
  if (sqlite3_prepare_v2(ds->db, "SELECT count(*) FROM observations", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int64(st, 0);
  // Finalizing a null statement does nothing, so this also serves when the prepare failed.
  sqlite3_finalize(st);
  return n;
}
