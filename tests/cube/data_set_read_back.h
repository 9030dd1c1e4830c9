// Reading back a data set a test's code under test wrote.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "voqhost/dataset.h"
#include "voqhost/strings.h"

namespace cube_test {

// Reads every observation left in the open data set `ds`, whose variables have these types, and
// closes it: per observation its texts (numbers as "") into *texts and its numbers (texts as 0)
// into *numbers.
inline void read_observations(DataSet* ds, const std::vector<int>& types,
                              std::vector<std::vector<std::string>>* texts,
                              std::vector<std::vector<double>>* numbers) {
  const int n = static_cast<int>(types.size());
  while (host_dataset_next(ds) == 0) {
    std::vector<std::string> t;
    std::vector<double> v;
    for (int i = 1; i <= n; ++i) {
      if (types[static_cast<std::size_t>(i - 1)] == kVariableCharacter) {
        char b[201];
        yvget1c(ds, i, 200, b);
        t.push_back(host_trim(b, static_cast<int32_t>(std::strlen(b))));
        v.push_back(0);
      } else {
        double x = 0;
        yvget1f(ds, i, &x);
        t.push_back("");
        v.push_back(x);
      }
    }
    texts->push_back(t);
    numbers->push_back(v);
  }
  yoclose(ds, 0);
}

}  // namespace cube_test
