/*
 * Reads and updates the audit data set one observation at a time through a single row buffer that
 * the read and write descriptions share. Opening builds the key layout from the data set's index
 * and binds the buffer; after that a cell goes through fill_key, find and write in that order,
 * because find looks up the key that fill_key left and write relies on what find learned. The
 * stamping pass uses the same handle but its own small buffer and descriptions, and skips the
 * crossings the form may write. Closing decides whether the updates are kept.
 */
#include "form_write.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace voq::compute {
namespace {

constexpr std::size_t kUserLength = 8;
constexpr std::size_t kFormLength = 40;

// 1-based position of the item named `name` (trailing blanks not counting), or 0.
int32_t position_of(HostListRecord* list, std::string_view name) {
  // Both sides are trimmed, so blank-padded text read straight from an observation matches too. A
  // null list gives 0, and the first of duplicate names wins.
  const std::string wanted = host_trim(name);
  int32_t at = 1;
  for (const HostListItem* item = list != nullptr ? list->first_item : nullptr; item != nullptr;
       item = item->next, ++at)
    if (host_trim(item->name) == wanted) return at;
  return 0;
}

// The name fields are fixed width and blank padded, without a terminator; a longer name is cut to
// its field.
DataSetDescriptor descriptor(std::string_view library, std::string_view member, int mode) {
  DataSetDescriptor d{};
  std::memset(d.library, ' ', sizeof d.library);
  std::memset(d.member, ' ', sizeof d.member);
  std::memcpy(d.library, library.data(), std::min(library.size(), sizeof d.library));
  std::memcpy(d.member, member.data(), std::min(member.size(), sizeof d.member));
  std::memcpy(d.type, "DATA    ", 8);
  d.mode = mode;
  d.minus_one = -1;
  d.one = 1;
  std::memset(d.label, ' ', sizeof d.label);
  return d;
}

DataSet* open_data_set(std::string_view library, std::string_view member, int mode) {
  const DataSetDescriptor d = descriptor(library, member, mode);
  DataSet* handle = nullptr;
  if (yoopen(&handle, &d) != 0 || handle == nullptr) {
    ypslog("Open failed: %.*s %.*s", static_cast<int>(library.size()), library.data(),
           static_cast<int>(member.size()), member.data());
    return nullptr;
  }
  return handle;
}

// Gives 0 when the data set has no such variable, which callers treat as absent.
int16_t find_variable(DataSet* handle, std::string_view name) {
  char padded[8];
  std::memset(padded, ' ', sizeof padded);
  std::memcpy(padded, name.data(), std::min(name.size(), sizeof padded));
  int16_t number = 0;
  return yvfind(handle, padded, &number) == 0 ? number : 0;
}

long put_variable(PutList* list, DataSet* handle, int16_t number, int offset, int length) {
  VariableAttributes a;
  if (yvname(handle, number, &a) != 0) return -1;
  return yvputd(list, &a, offset, 0, length);
}

}  // namespace

// The room is the smaller of the variable's length and the row field's width: a USERID variable of
// length 12 gives 8, a FORM variable of length 32 gives 32. It is -1 when the data set cannot be
// opened or lacks the variable, and the caller then checks no length. The handle is closed again
// here, before the write opens the data set for update.
int audit_text_room(std::string_view library, std::string_view member, std::string_view variable) {
  DataSet* handle = open_data_set(library, member, kDataSetInput);
  if (handle == nullptr) return -1;
  int room = -1;
  if (yvallv(handle) == 0)
    if (const int16_t number = find_variable(handle, variable); number != 0) {
      VariableAttributes a;
      if (yvname(handle, number, &a) == 0) {
        const std::size_t field = variable == "USERID" ? kUserLength : kFormLength;
        room = static_cast<int>(
            std::min<std::size_t>(static_cast<std::size_t>(std::max<int>(a.length, 0)), field));
      }
    }
  yoclose(handle, 0);
  return room;
}

bool FormAxes::writable(std::string_view analysis_member, std::string_view time_member) const {
  const int32_t a = position_of(analysis, analysis_member);
  const int32_t t = position_of(time, time_member);
  if (a == 0 || t == 0 || analysis == nullptr) return false;
  // Crossings are numbered by time position times the count of analysis members, plus the analysis
  // position. With 3 analysis members, the second time member and the first analysis member give 2
  // * 3 + 1 = 7. Both positions start at 1, so the smallest number here is 4, not 1.
  return host_list_find_number(crossings, static_cast<double>(t) * analysis->item_count + a) != 0;
}

// Field offsets in the row that the read and write descriptions bind.
struct AuditDataSet::Row {
  std::size_t keys;
  std::size_t user() const { return keys; }
  std::size_t form() const { return keys + kUserLength; }
  // Rounded up to a multiple of 8 so that the three doubles sit on 8-byte offsets. With 66 bytes
  // of keys the text ends at 114, and (114 + 7) / 8 * 8 puts the value at 120.
  std::size_t value() const { return (keys + kUserLength + kFormLength + 7) / 8 * 8; }
  std::size_t timestamp() const { return value() + 8; }
  std::size_t modified() const { return value() + 16; }
  std::size_t size() const { return value() + 24; }
};

long AuditDataSet::open(std::string_view library, std::string_view member) {
  close();
  data_set_ = open_data_set(library, member, kDataSetKeyedUpdate);
  if (data_set_ == nullptr) return -1;
  if (const long rc = yvallv(data_set_); rc != 0) return rc;
  const IndexKey* index = nullptr;
  if (const long rc = yikobtn(data_set_, &index); rc != 0 || index == nullptr) return rc != 0 ? rc : -1;
  if (const long rc = yikset(data_set_, index); rc != 0) return rc;
  const int count = host_dataset_variable_count(data_set_);
  key_names_.clear();
  key_lengths_.clear();
  // The key fields follow the index's own variable order, since find passes them as one
  // concatenated key.
  for (int number : index->variables) {
    VariableAttributes a;
    if (const long rc = yvname(data_set_, number, &a); rc != 0) return rc;
    key_names_.push_back(host_trim(a.name, 8));
    // Clamped to the field width, so an ID that passes fill_key's length test also fits its slot
    // in the key.
    key_lengths_.push_back(std::clamp<int>(a.length, 0, kAuditKeyField));
  }
  const Row row{kAuditKeyField * key_names_.size()};
  // The read description keeps addresses inside this buffer, so it must not be resized after the
  // binding below.
  row_.assign(row.size(), ' ');
  key.assign(row.keys, ' ');
  if (const long rc = yvgeti(data_set_, count, &get_); rc != 0) return rc;
  if (const long rc = yvputi(data_set_, count, &put_); rc != 0) return rc;
  // Binds a variable at the same offset for reading and writing; a variable the data set lacks is
  // left out of both descriptions.
  auto bind = [&](int16_t number, std::size_t offset, int length) -> long {
    if (number == 0) return 0;
    if (const long rc = yvgetd(get_, number, row_.data() + offset, length, kGetRaw); rc != 0) return rc;
    return put_variable(put_, data_set_, number, static_cast<int>(offset), length);
  };
  for (std::size_t k = 0; k < key_names_.size(); ++k)
    if (const long rc = bind(static_cast<int16_t>(index->variables[k]), kAuditKeyField * k, kAuditKeyField);
        rc != 0)
      return rc;
  const std::pair<const char*, std::pair<std::size_t, int>> fields[] = {
      {"USERID", {row.user(), static_cast<int>(kUserLength)}},
      {"FORM", {row.form(), static_cast<int>(kFormLength)}},
      {"VALUE", {row.value(), 8}},
      {"TIMESTMP", {row.timestamp(), 8}},
      {"MODIFIED", {row.modified(), 8}}};
  for (const auto& [name, place] : fields)
    if (const long rc = bind(find_variable(data_set_, name), place.first, place.second); rc != 0) return rc;
  if (const long rc = yvgete(get_); rc != 0) return rc;
  return yvpute(put_);
}

int AuditDataSet::fill_key(HostListRecord* context, std::string* too_long, int* limit) {
  // Starts from blanks, so a key variable the context does not name stays blank. The full width
  // must be kept, because find and write derive the row offsets from the key's size.
  key.assign(kAuditKeyField * key_names_.size(), ' ');
  for (const HostListItem* item = context != nullptr ? context->first_item : nullptr; item != nullptr;
       item = item->next) {
    const auto it = std::find(key_names_.begin(), key_names_.end(), host_trim(item->name));
    if (it == key_names_.end() || !item->is_character()) continue;
    const std::string id = host_trim(item->text(), item->text_length());
    // An ID longer than its key variable would be stored cut, as another cell's key: refused.
    const int room = key_lengths_[static_cast<std::size_t>(it - key_names_.begin())];
    if (id.size() > static_cast<std::size_t>(room)) {
      if (too_long != nullptr) *too_long = id;
      if (limit != nullptr) *limit = room;
      return 1;
    }
    key.replace(kAuditKeyField * static_cast<std::size_t>(it - key_names_.begin()), id.size(), id);
  }
  return 0;
}

// Returns 0 for an observation read, 1 for a key not in the data set (the fields are reset and
// write will append), and -1 on failure. The unread flag is raised first and lowered only on the
// first two outcomes, so write refuses after a failed lookup.
int AuditDataSet::find() {
  unread = true;
  if (data_set_ == nullptr) return -1;
  const long rc = yikpnt(data_set_, key.data(), static_cast<int>(key.size()));
  const Row row{key.size()};
  if (rc == kHostDataSetKeyNotFound) {
    is_new = true;
    unread = false;
    timestamp = 0;
    value = host_missing_value();
    modified = 0;
    user_id.clear();
    form.clear();
    return 1;
  }
  if (rc != 0 || yyvget(get_) != 0) return -1;
  is_new = false;
  unread = false;
  std::memcpy(&value, row_.data() + row.value(), 8);
  std::memcpy(&timestamp, row_.data() + row.timestamp(), 8);
  std::memcpy(&modified, row_.data() + row.modified(), 8);
  user_id = host_trim(row_.data() + row.user(), static_cast<int>(kUserLength));
  form = host_trim(row_.data() + row.form(), static_cast<int>(kFormLength));
  return 0;
}

long AuditDataSet::write(double flag) {
  if (data_set_ == nullptr || unread) return -1;
  modified = flag;
  const Row row{key.size()};
  std::memcpy(row_.data(), key.data(), key.size());
  auto text = [&](std::size_t offset, std::size_t length, const std::string& s) {
    std::memset(row_.data() + offset, ' ', length);
    std::memcpy(row_.data() + offset, s.data(), std::min(s.size(), length));
  };
  text(row.user(), kUserLength, user_id);
  text(row.form(), kFormLength, form);
  std::memcpy(row_.data() + row.value(), &value, 8);
  std::memcpy(row_.data() + row.timestamp(), &timestamp, 8);
  std::memcpy(row_.data() + row.modified(), &modified, 8);
  if (const long rc = yyvput(put_, row_.data()); rc != 0) return rc;
  // Appends or updates according to the last find.
  const long rc = is_new ? host_dataset_add(data_set_) : youpd(data_set_);
  // An appended observation is found by its key from now on.
  if (rc == 0) is_new = false;
  return rc;
}

void AuditDataSet::close(bool keep) {
  if (data_set_ != nullptr) yoclose(data_set_, keep ? 0 : 1);
  data_set_ = nullptr;
  get_ = nullptr;
  put_ = nullptr;
}

// Puts the stamp on observations outside the writable crossings. The caller passes its start time
// plus 1, so with a start of 1000 they carry 1001, and write_cell, seeing a time not before 1000,
// records them again without computing.
int AuditDataSet::stamp(const FormAxes& axes, double stamp) {
  DataSet* handle = data_set_;
  if (handle == nullptr) return 1;
  const int16_t time = find_variable(handle, axes.time_dimension);
  const int16_t analysis = find_variable(handle, axes.analysis_dimension);
  const int16_t timestamp = find_variable(handle, "TIMESTMP");
  ReadList* get = nullptr;
  PutList* put = nullptr;
  struct Fields {
    char time[kAuditKeyField];
    char analysis[kAuditKeyField];
    double stamp;
  } fields{};
  fields.stamp = stamp;
  // Each description must be started, filled and ended in this order, and the chain stops at the
  // first failure. If it fails, or one of the three variables is absent, no observation has been
  // touched.
  bool ok = time != 0 && analysis != 0 && timestamp != 0 && yvgeti(handle, 2, &get) == 0 &&
            yvgetd(get, time, fields.time, kAuditKeyField, kGetRaw) == 0 &&
            yvgetd(get, analysis, fields.analysis, kAuditKeyField, kGetRaw) == 0 && yvgete(get) == 0 &&
            yvputi(handle, 1, &put) == 0 &&
            put_variable(put, handle, timestamp, static_cast<int>(offsetof(Fields, stamp)), 8) == 0 &&
            yvpute(put) == 0;
  if (ok) {
    host_dataset_rewind(handle);
    while (host_dataset_next(handle) == 0) {
      if (yyvget(get) != 0) continue;
      if (axes.writable(std::string_view(fields.analysis, kAuditKeyField),
                        std::string_view(fields.time, kAuditKeyField)))
        continue;
      // Only the timestamp is in this write description, so the update leaves the other variables
      // as they were.
      if (yyvput(put, &fields) == 0) youpd(handle);
    }
  }
  return ok ? 0 : 1;
}

}  // namespace voq::compute
