// How a ZELL table's cost grows with its class values: _MAKE_TABLE_ and _WRITE_ of a class of N
// values crossed with a class of 2, at N and at 4 N, in CPU time. A step that searches or rescans
// per written row costs the square of the values: 16 times the time at 4 times the values, where
// a cost that grows as n log n stays near 4 times. The bound (6 times) leaves room for the caches
// of a larger table and a busy machine; each size takes the best of 3 runs.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "zell_object_fixture.h"

using namespace cube_test;

namespace {

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

class ZellScaleTest : public ZellObjectTest {
 protected:
  // Writes a database of a class A of `values` values by a class B of 2 and opens it; then the
  // best CPU seconds of 3 runs of _MAKE_TABLE_ A by B and _WRITE_ of it.
  double table_and_write_seconds(int values) {
    const std::vector<Column> columns = {{"A", true, 8}, {"B", true, 1}, {"X", false, 8}};
    std::vector<Row> rows;
    char text[16];
    for (int i = 0; i < values; ++i) {
      std::snprintf(text, sizeof text, "V%07d", i);
      for (const char* b : {"p", "q"}) rows.push_back({Value::str(text), Value::str(b), Value::num(i % 97)});
    }
    write_data_set("SCALE", columns, rows);
    MemberSpec spec;
    spec.classes = {{"A"}, {"B"}};
    spec.variables = {{"X", voq::cube::kBaseN | voq::cube::kBaseSum, ""}};
    EXPECT_EQ(write_member("SCALEZ", "SCALE", spec), 0) << messages_->dump();
    EXPECT_EQ(call("_SET_ZELL_TABLE_", {HostCallArgument::str(lib("SCALEZ"))}), 0) << messages_->dump();
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
      const double start = cpu_seconds();
      EXPECT_EQ(make({"A", "B"}), 0) << messages_->dump();
      EXPECT_EQ(call("_WRITE_", {HostCallArgument::str("CLIB.OUT"), HostCallArgument::str("Y")}), 0)
          << messages_->dump();
      best = std::min(best, cpu_seconds() - start);
    }
    return best;
  }
};

TEST_F(ZellScaleTest, TableAndWriteCostGrowNoFasterThanTheirValues) {
  const double small = table_and_write_seconds(5'000);
  const double large = table_and_write_seconds(20'000);
  EXPECT_LT(large, 6 * small) << "5,000 values: " << small << " s of CPU, 20,000: " << large << " s";
}

}  // namespace
