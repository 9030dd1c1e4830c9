#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/fdb_description.h"
#include "consobj/shared/fdb_producer.h"
#include "voqhost/catalog.h"

namespace consobj_test {

Value missing() { return host_missing_value(); }

void write_data_set(const std::string& name, const std::vector<Var>& vars, const std::vector<Row>& rows,
                    const std::string& type) {
  long status = 0;
  DataSet* ds = host_dataset_open(name, kDataSetOutput, &status);
  ASSERT_NE(ds, nullptr) << name;
  PutList* pl = nullptr;
  ASSERT_EQ(yvputi(ds, static_cast<int>(vars.size()), &pl), 0);
  std::vector<int> offsets;
  int offset = 0;
  for (const Var& v : vars) {
    VariableAttributes a{};
    yvnamei(&a);
    std::memset(a.name, ' ', 8);
    std::memcpy(a.name, v.name.data(), v.name.size());
    a.type = v.numeric ? kVariableNumeric : kVariableCharacter;
    const int length = v.numeric ? 8 : v.width;
    a.length = static_cast<int16_t>(length);
    ASSERT_EQ(yvputd(pl, &a, offset, 0, length), 0) << v.name;
    offsets.push_back(offset);
    offset += (length + 7) / 8 * 8;
  }
  ASSERT_EQ(yvpute(pl), 0);
  if (!type.empty()) {
    ASSERT_EQ(host_dataset_set_type(ds, type, ""), 0);
  }
  std::vector<char> row(static_cast<std::size_t>(offset));
  for (const Row& r : rows) {
    std::fill(row.begin(), row.end(), ' ');
    for (std::size_t i = 0; i < vars.size() && i < r.size(); ++i) {
      char* at = row.data() + offsets[i];
      if (vars[i].numeric) {
        double d = std::holds_alternative<double>(r[i]) ? std::get<double>(r[i]) : host_missing_value();
        std::memcpy(at, &d, 8);
      } else if (std::holds_alternative<std::string>(r[i])) {
        const std::string& s = std::get<std::string>(r[i]);
        std::memcpy(at, s.data(), std::min<std::size_t>(s.size(), static_cast<std::size_t>(vars[i].width)));
      }
    }
    ASSERT_EQ(yyvput(pl, row.data()), 0);
    ASSERT_EQ(host_dataset_add(ds), 0);
  }
  ASSERT_EQ(yoclose(ds, 0), 0);
}

void write_flat_fdb(const std::string& library, const std::string& member, const std::vector<FlatDimension>& dims,
                    const std::string& password) {
  HostPool* pool = ympoolc(32700, 32700, 0);
  std::vector<FdbDimension*> slots;
  for (const FlatDimension& fd : dims) {
    auto* d = static_cast<FdbDimension*>(ymalloc(pool, sizeof(FdbDimension), kYmZero));
    new (d) FdbDimension();
    std::memset(d->name, ' ', 32);
    std::memcpy(d->name, fd.name.data(), fd.name.size());
    d->member_count = static_cast<int32_t>(fd.labels.size());
    d->long_width = fd.width;
    d->type_letter = ' ';
    d->long_labels = static_cast<char*>(ymalloc(pool, fd.labels.size() * fd.width + 1, kYmZero));
    std::memset(d->long_labels, ' ', fd.labels.size() * fd.width);
    for (std::size_t i = 0; i < fd.labels.size(); ++i)
      std::memcpy(d->long_labels + i * fd.width, fd.labels[i].data(), fd.labels[i].size());
    if (!slots.empty()) slots.back()->next = d;
    slots.push_back(d);
  }
  FdbHeader header{};
  std::memset(header.description, ' ', sizeof header.description);
  header.fdb_type = 1;
  header.missing_marker = host_missing_value();
  EntryDescriptor e{};
  std::memset(e.library, ' ', 8);
  std::memset(e.member, ' ', 8);
  std::memcpy(e.library, library.data(), library.size());
  std::memcpy(e.member, member.data(), member.size());
  std::memcpy(e.type, "FDB     ", 8);
  e.open_mode = kEntryCreate;
  e.word1 = 1;
  e.access = 4;
  std::memset(e.password, ' ', 8);
  std::memcpy(e.password, password.data(), password.size());
  CatalogEntry* entry = nullptr;
  ASSERT_EQ(ycopen2(&entry, &e), 0);
  CatalogByteStream out(entry);
  FdbWriteRequest request;
  request.header = &header;
  request.first_dimension = slots.empty() ? nullptr : slots.front();
  request.pool = pool;
  ASSERT_EQ(fdb_write_description(out, request), 0);
  ASSERT_EQ(ycclose(entry, 0), 0);
  ympoold(pool);
}

std::vector<Var> hierarchy_vars(bool with_accttype, bool with_mapto) {
  std::vector<Var> v = {{"DESCR", false, 12}, {"NODE_ID", false, 8}, {"SIGN", true, 8}, {"TYPE", false, 1}};
  if (with_accttype) v.push_back({"ACCTTYPE", false, 1});
  if (with_mapto) v.push_back({"MAPTO", false, 8});
  return v;
}

std::vector<Row> hierarchy_group(const std::string& name, char type, const std::vector<Member>& members) {
  std::vector<Row> rows;
  rows.push_back({std::string(), name, static_cast<double>(members.size()), std::string(1, type), std::string(" "),
                  std::string()});
  for (const Member& m : members) rows.push_back({m.descr, m.id, m.sign, std::string(" "), m.acct, m.mapto});
  rows.push_back({std::string(), std::string(), 0.0, std::string(" "), std::string(" "), std::string()});
  return rows;
}

}  // namespace consobj_test
