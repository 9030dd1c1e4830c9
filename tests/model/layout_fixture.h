// The fixture of the dimension layout tests: the small FDB attached, a tree FDB made from given labels
// and levels, and a viewer whose calls are recorded.
#pragma once

#include <string>
#include <vector>

#include "dimension_layout.h"
#include "model_fixture.h"
#include "model_internal.h"

namespace model_test {

using voq::model::computed_cell_size;
using voq::model::ComputedCellRecord;
using voq::model::DimensionRecord;
namespace msg146 = voq::msg146;
namespace msg583 = voq::msg583;

class Layout : public SmallModelTest {
 protected:
  // The displayed members' value names.
  std::vector<std::string> shown(int i) {
    std::vector<std::string> names;
    const DimensionRecord* d = dim(i);
    for (int32_t p = 0; p < d->chosen_count; ++p)
      names.emplace_back(voq::model::member_name(d->value_names, d->chosen[p]));
    return names;
  }
  // MLIB.TREE: ACC (the given labels and levels, IDs I0, I1, ...) and PER (two members).
  void tree_fdb(const std::vector<std::string>& labels, const std::vector<int>& levels) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < labels.size(); ++i) ids.push_back("I" + std::to_string(i));
    consobj_test::write_fdb_with_cells(
        "MLIB", "TREE", {{"ACC", labels, 12, 'A', levels, {}, ids}, {"PER", {"JAN", "FEB"}, 8, 'P'}},
        {{{0, 0}, 1.0}}, 2);
    ASSERT_EQ(attach("MLIB.TREE"), 0);
  }
  int32_t viewer() {
    ConsolidationModelRecord* m = record();
    const int32_t id = host_viewer_create();
    m->viewer_ids = static_cast<int32_t*>(ymalloc(m->pool, sizeof(int32_t)));
    m->viewer_ids[0] = id;
    m->viewer_count = 1;
    return id;
  }
  std::vector<std::string> viewer_methods(int32_t id) {
    std::vector<std::string> methods;
    for (const HostViewerCall& c : host_viewer_calls(id)) methods.push_back(c.method);
    return methods;
  }
  void TearDown() override {
    if (ConsolidationModelRecord* m = record()) m->viewer_count = 0;
    ModelTest::TearDown();
  }
};

using Names = std::vector<std::string>;

}  // namespace model_test
