// A directory of its own for each test: <temp>/<prefix>_<pid>_<test name>, emptied of whatever an
// earlier run left there. The caller creates it or defines a library on it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

inline std::filesystem::path fresh_test_dir(const std::string& prefix) {
  std::filesystem::path dir = std::filesystem::path(testing::TempDir()) /
                              (prefix + "_" + std::to_string(::getpid()) + "_" +
                               testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  return dir;
}
