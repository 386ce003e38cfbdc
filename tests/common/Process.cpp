/*
 * Finds programs on the PATH and runs one to completion, collecting its output, error text and
 * exit status or signal. RunProgram wires three pipes to the child, spawns it, then closes its own
 * copies of the child's ends. One poll loop moves data until both outputs reach end of file, and
 * only then is the child reaped. The pipe ends are closed by hand where end of file matters; the
 * destructors catch whatever is left on the early return.
 */
#include "common/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace Movra {
namespace World {
namespace Testing {

namespace {

// A pipe whose ends close with it.
struct TPipe {
  int ends[2] = {-1, -1};
  TPipe() {
    // Close-on-exec keeps the child from inheriting the raw ends; otherwise it would hold the
    // write end of its own input and never see it end. The copies made by dup2 do not carry the
    // flag.
    if (::pipe2(ends, O_CLOEXEC) != 0) ends[0] = ends[1] = -1;
  }
  ~TPipe() {
    Close(0);
    Close(1);
  }
  void Close(int end) {
    if (ends[end] >= 0) ::close(ends[end]);
    // Marking the end as closed makes a second Close harmless and lets the poll loop test whether
    // it is still open.
    ends[end] = -1;
  }
};

}  // namespace

// Returns the first executable regular file in PATH order, or an empty string. An empty entry
// means the current directory: with PATH "/a::/b", the name "x" is tried as "/a/x", "./x" and
// "/b/x".
std::string FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::string();
  std::string directories = path;
  std::size_t start = 0;
  // The bound is inclusive so that a trailing empty entry counts: "/a:" has size 3, and the second
  // round starts at 3 and tries ".".
  while (start <= directories.size()) {
    std::size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    std::string candidate = directories.substr(start, end - start);
    if (candidate.empty()) candidate = ".";
    candidate += "/" + name;
    struct stat info;
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return std::string();
}

TRunResult RunProgram(const std::vector<std::string>& arguments,
                      const TRunOptions& options) {
  TRunResult result;
  TPipe input, output, error;
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    environment.push_back(*entry);
  }
  environment.insert(environment.end(), options.environment.begin(),
                     options.environment.end());
  std::vector<char*> envp;
  // Pointers are taken only once the list is complete, since growing it could move the strings.
  for (std::string& entry : environment) envp.push_back(&entry[0]);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.ends[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output.ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(
      &actions,
      options.errorDescriptor >= 0 ? options.errorDescriptor : error.ends[1],
      STDERR_FILENO);
  if (!options.directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());
  }
  // The child starts with SIGPIPE at its default, whatever this process
  // does with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t child = -1;
  // A name containing a slash is run as a path; a bare name is searched for in PATH.
  const int spawned =
      arguments.empty() || arguments[0].find('/') != std::string::npos
          ? posix_spawn(&child, argv[0], &actions, &attributes, argv.data(),
                        envp.data())
          : posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(),
                         envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  input.Close(0);
  // While this process held a write end, reading that pipe would never reach end of file and the
  // loop below would not finish.
  output.Close(1);
  error.Close(1);
  if (spawned != 0) {
    result.status = 127;
    result.err = std::strerror(spawned);
    return result;
  }

  // Feeds the input and drains both outputs at once, so that no pipe fills
  // up while the other is waited on. A child that stops reading its input
  // must not end this process with SIGPIPE.
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  std::size_t written = 0;
  if (options.input.empty()) input.Close(1);
  char buffer[65536];
  while (output.ends[0] >= 0 || error.ends[0] >= 0) {
    pollfd fds[3];
    int count = 0;
    int outAt = -1, errAt = -1, inAt = -1;
    if (output.ends[0] >= 0) {
      fds[count] = {output.ends[0], POLLIN, 0};
      outAt = count++;
    }
    if (error.ends[0] >= 0) {
      fds[count] = {error.ends[0], POLLIN, 0};
      errAt = count++;
    }
    if (input.ends[1] >= 0) {
      fds[count] = {input.ends[1], POLLOUT, 0};
      inAt = count++;
    }
    if (::poll(fds, static_cast<nfds_t>(count), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto drain = [&](int at, TPipe& pipe, std::string& into) {
      // Any event counts, not just POLLIN: a hang-up with no data must still reach read, whose 0
      // closes the pipe and lets the loop end. With an errorDescriptor given, the error pipe has
      // no writer left and closes this way at once.
      if (at < 0 || fds[at].revents == 0) return;
      const ssize_t got = ::read(pipe.ends[0], buffer, sizeof buffer);
      if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        pipe.Close(0);
      }
    };
    drain(outAt, output, result.out);
    drain(errAt, error, result.err);
    if (inAt >= 0 && fds[inAt].revents != 0) {
      const ssize_t put = ::write(input.ends[1], options.input.data() + written,
                                  options.input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      // A partial write resumes from `written` next round. A failed one, as when the child has
      // closed its input, drops the rest without failing the run.
      if (put < 0 || written == options.input.size()) input.Close(1);
    }
  }
  input.Close(1);
  ::sigaction(SIGPIPE, &previous, nullptr);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace Testing
}  // namespace World
}  // namespace Movra
