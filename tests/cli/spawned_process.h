// Starting another program from the command-line tests: its standard input a pipe the test holds,
// its output (both streams) in a file.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace clitest {

struct SpawnedProcess {
  pid_t pid = -1;  // -1 when it could not start
  int input = -1;  // the write end of its standard input
};

// Starts `program` with `args` (argv[0] first), writing both streams to `log`. With
// default_interrupts, SIGINT, SIGTERM and SIGHUP start at their defaults and unblocked (a test
// runner may ignore or block them).
inline SpawnedProcess spawn_process(const std::string& program, const std::vector<std::string>& args,
                                    const std::filesystem::path& log, bool default_interrupts) {
  SpawnedProcess p;
  int input[2];
  if (pipe2(input, O_CLOEXEC) != 0) return p;
  p.input = input[1];
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (default_interrupts) {
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&p.pid, program.c_str(), &actions, &attributes, argv.data(), environ) != 0) p.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(input[0]);
  return p;
}

}  // namespace clitest
