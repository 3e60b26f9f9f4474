/*
 * Starts this same executable again through /proc/self/exe with a pipe on its standard output,
 * collects everything the child writes, and reports it only on a clean exit; status_kb reads one
 * kB figure from /proc/self/status.
 */
#include "bench/common/child_process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace nubo_bench {

std::optional<std::string> run_self_as_child(const std::string& name, const std::string& argument) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  const pid_t pid = fork();
  // In the child, standard output becomes the pipe's write end and both original ends are closed;
  // if execl returns, the child leaves with 127.
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    if (argument.empty()) {
      execl("/proc/self/exe", name.c_str(), "--child", static_cast<char*>(nullptr));
    } else {
      execl("/proc/self/exe", name.c_str(), "--child", argument.c_str(),
            static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  // The parent must close its write end, or read would never see end of file.
  close(out[1]);
  std::string reply;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  // A failed fork also ends here, after a read that sees end of file at once.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return reply;
}

long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    // Matches the field as a prefix; atol skips the spaces after it and stops at " kB".
    if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length + 1);
  }
  return 0;
}

}  // namespace nubo_bench
