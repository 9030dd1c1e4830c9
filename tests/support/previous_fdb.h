// An FDB of the previous storage format (version 61201), which no command writes: the writer the
// tests of its conversion keep.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/fdb_description.h"
#include "common/fdb_entry.h"
#include "common/stored_cipher.h"
#include "voqhost/catalog.h"
#include "voqhost/memory.h"
#include "voqhost/representation.h"

namespace previous_fdb {

// A dimension: its name, label width and member labels.
struct TestDimension {
  std::string name;
  int32_t width;
  std::vector<std::string> labels;
  std::vector<uint16_t> codes = {};  // non-empty: short labels, IDs, codes and one level label follow
  std::vector<double> values = {};   // first dimension of type 2: per-member doubles (empty: zeros)
};

// The member-label table: each label blank-padded to the width.
inline std::string table(const TestDimension& d) {
  std::string t;
  for (const std::string& l : d.labels) {
    std::string f(static_cast<std::size_t>(d.width), ' ');
    std::memcpy(f.data(), l.data(), std::min(l.size(), f.size()));
    t += f;
  }
  return t;
}

inline void put_enciphered(CatalogEntry* entry, const std::string& plain, int32_t* stored_length) {
  char* stored = nullptr;
  ASSERT_EQ(encipher_buffer(plain.data(), static_cast<int32_t>(plain.size()), stored_length, &stored), 0);
  ASSERT_EQ(ycwrite(entry, stored, static_cast<std::size_t>(*stored_length)), 0);
  ymfree(stored);
}

// A cell: its value and its member per dimension.
struct PreviousCell {
  double value;
  std::vector<uint16_t> members;
};

// An FDB of the previous format (version 61201): the description with 16-bit member codes, then
// fixed cell records {double, one 16-bit member per dimension}.
inline void write_previous_fdb_named(const std::string& name, int32_t type,
                                     const std::vector<TestDimension>& dims,
                                     const std::vector<PreviousCell>& cells, int32_t version = 61201,
                                     uint8_t header_byte5 = 0) {
  CatalogEntry* entry =
      open_fdb_entry_named(name.data(), static_cast<int32_t>(name.size()), kEntryCreate, nullptr, nullptr);
  ASSERT_NE(entry, nullptr) << name;
  uint8_t native[kRepresentationHeaderLength];
  host_repr_native_header(native, 0);
  if (header_byte5 != 0) native[5] = header_byte5;
  ASSERT_EQ(ycwrite(entry, native, sizeof native), 0);
  const int32_t header_length = kFdbHeaderLength;
  ASSERT_EQ(ycwrite(entry, &header_length, 4), 0);
  const int32_t n = static_cast<int32_t>(dims.size());
  FdbHeader header{};
  std::memset(header.identification, ' ', sizeof header.identification);
  header.version = version;
  header.fdb_type = type;
  header.dimension_count = n;
  header.inserted_cells =
      static_cast<int32_t>(cells.size()) - (type == 2 ? static_cast<int32_t>(dims[0].labels.size()) : 0);
  for (const TestDimension& d : dims)
    header.largest_member_count =
        std::max(header.largest_member_count, static_cast<int32_t>(d.labels.size()));
  header.work_divisor = 2 * n + 8;
  header.stored_int_size = 4;
  header.stored_double_size = 8;
  header.dimension_record_length = kFdbDimensionLength;
  header.level_label_length = kFdbLevelLabelLength;
  header.missing_marker = 1e-37;
  header.reserved_324 = 1e-36;
  ASSERT_EQ(ycwrite(entry, &header, kFdbHeaderLength), 0);
  for (std::size_t i = 0; i < dims.size(); ++i) {
    const TestDimension& d = dims[i];
    FdbDimensionStored record{};
    std::memset(record.name, ' ', sizeof record.name);
    std::memcpy(record.name, d.name.data(), d.name.size());
    record.member_count = static_cast<int32_t>(d.labels.size());
    record.long_width = d.width;
    record.type_letter = d.codes.empty() ? ' ' : 'A';
    const bool levels = !d.codes.empty();
    record.id_width = levels ? d.width : 0;
    record.level_count = levels ? 1 : 0;
    for (uint16_t c : d.codes) record.deepest_level = std::max<int32_t>(record.deepest_level, c % 100);
    // The stored lengths are known only after enciphering: write the tables first into a buffer.
    int64_t at = ycnote(entry);
    ASSERT_EQ(ycwrite(entry, &record, kFdbDimensionLength), 0);
    if (i == 0 && type == 2) {
      std::vector<double> values = d.values;
      values.resize(d.labels.size(), 0.0);
      ASSERT_EQ(ycwrite(entry, values.data(), values.size() * 8), 0);
    }
    put_enciphered(entry, table(d), &record.long_table_length);
    if (levels) {
      put_enciphered(entry, table(d), &record.id_table_length);
      ASSERT_EQ(ycwrite(entry, d.codes.data(), d.codes.size() * 2), 0);
      LevelLabelRecord label;
      std::memset(&label, ' ', sizeof label);
      std::memcpy(label.color, "RED", 3);
      std::memcpy(label.font, "Sans 10", 7);
      ASSERT_EQ(ycwrite(entry, &label, sizeof label), 0);
    }
    int64_t end = ycnote(entry);
    ASSERT_EQ(ycpoint(entry, at), 0);
    ASSERT_EQ(ycwrite(entry, &record, kFdbDimensionLength), 0);
    ASSERT_EQ(ycpoint(entry, end), 0);
  }
  for (const PreviousCell& c : cells) {
    ASSERT_EQ(ycwrite(entry, &c.value, 8), 0);
    ASSERT_EQ(ycwrite(entry, c.members.data(), c.members.size() * 2), 0);
  }
  ASSERT_EQ(ycclose(entry, 0), 0);
}

}  // namespace previous_fdb
