// Writing a small data set for a test: columns of numbers or texts and rows of values, through the
// host's output data set calls. Shared by the component fixtures.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "voqhost/dataset.h"
#include "voqhost/lists.h"

namespace test_support {

// One column: numeric, or character of `length`; optionally a numeric column with a display
// format (name, width, decimals) and how a test's own roll-up shows its numbers.
struct TestColumn {
  TestColumn(std::string n, bool text = false, int len = 8)
      : name(std::move(n)), is_text(text), length(len) {}
  TestColumn(std::string n, std::string f, int width, int decimals, std::function<std::string(double)> s)
      : name(std::move(n)),
        format(std::move(f)),
        format_width(width),
        format_decimals(decimals),
        show(std::move(s)) {}
  std::string name;
  bool is_text = false;
  int length = 8;
  std::string format;  // with format_width 0: none
  int format_width = 0;
  int format_decimals = 0;
  std::function<std::string(double)> show;  // null: "%g"
};

// One value: a number (NaN = missing) or a text.
struct TestValue {
  double number = 0;
  std::string text;
  static TestValue num(double v) { return {v, {}}; }
  static TestValue str(std::string s) { return {0, std::move(s)}; }
};

// Writes data set `name` ("LIB.MEMBER") with the columns and rows; a failure fails the test.
inline void write_test_data_set(const std::string& name, const std::vector<TestColumn>& columns,
                                const std::vector<std::vector<TestValue>>& rows) {
  DataSet* ds = host_dataset_open(name, kDataSetOutput);
  ASSERT_NE(ds, nullptr);
  PutList* put = nullptr;
  ASSERT_EQ(yvputi(ds, static_cast<int>(columns.size()), &put), 0);
  std::vector<int> offsets;
  int size = 0;
  for (const TestColumn& c : columns) {
    VariableAttributes a;
    yvnamei(&a);
    std::memcpy(a.name, c.name.data(), std::min<std::size_t>(c.name.size(), 8));
    a.type = c.is_text ? kVariableCharacter : kVariableNumeric;
    a.length = static_cast<int16_t>(c.is_text ? c.length : 8);
    if (c.format_width != 0) {
      std::memset(a.format, ' ', 8);
      std::memcpy(a.format, c.format.data(), std::min<std::size_t>(c.format.size(), 8));
      a.format_width = static_cast<int16_t>(c.format_width);
      a.format_decimals = static_cast<int16_t>(c.format_decimals);
    }
    offsets.push_back(size);
    ASSERT_EQ(yvputd(put, &a, size, 0, a.length), 0);
    size += a.length;
  }
  ASSERT_EQ(yvpute(put), 0);
  std::vector<char> row(static_cast<std::size_t>(size));
  for (const auto& values : rows) {
    std::fill(row.begin(), row.end(), ' ');
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].is_text) {
        std::memcpy(
            row.data() + offsets[i], values[i].text.data(),
            std::min<std::size_t>(values[i].text.size(), static_cast<std::size_t>(columns[i].length)));
      } else {
        double v = std::isnan(values[i].number) ? host_missing_value() : values[i].number;
        std::memcpy(row.data() + offsets[i], &v, 8);
      }
    }
    ASSERT_EQ(yyvput(put, row.data()), 0);
    ASSERT_EQ(host_dataset_add(ds), 0);
  }
  ASSERT_EQ(yoclose(ds, 0), 0);
}

}  // namespace test_support
