// The files of a library directory with their bytes, and what differs between two such listings:
// how the command-line tests tell that a failed command left a library as it was.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "cli/cli_run.h"

namespace clitest {

// Every file of a directory with its bytes (a directory as "<dir>").
inline std::map<std::string, std::string> files_of(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& f : fs::directory_iterator(dir))
    files[f.path().filename().string()] = f.is_directory() ? "<dir>" : slurp(f.path());
  return files;
}

// What differs between two listings, leaving out the file `except` and its sum file; "" when nothing
// does.
inline std::string first_difference(const std::map<std::string, std::string>& before,
                                    const std::map<std::string, std::string>& after,
                                    const std::string& except = "") {
  auto left_out = [&](const std::string& name) {
    return !except.empty() && (name == except || name == except + ".sum");
  };
  for (const auto& [name, bytes] : before) {
    if (left_out(name)) continue;
    auto it = after.find(name);
    if (it == after.end()) return name + " is gone";
    if (it->second != bytes) return name + " changed";
  }
  for (const auto& [name, bytes] : after)
    if (before.count(name) == 0 && !left_out(name)) return name + " is new";
  return "";
}

}  // namespace clitest
