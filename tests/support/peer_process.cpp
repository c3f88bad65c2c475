/*
 * Runs a peer as a child process whose stdout and stderr share one pipe back to the test.
 * FillBuffer moves bytes from that pipe into buffer_, which ReadLine cuts into lines, and into
 * transcript_, which keeps them for failure messages. Stop ends the child and closes the pipe;
 * lines already buffered can still be read afterwards. RunPython stands apart: it works through
 * temporary files and touches no object state.
 */
#include "tests/support/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

std::string TempFile(const std::string& content) {
  char name[] = "/tmp/tervolin_peer_XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return name;
}

}  // namespace

PeerProcess::PeerProcess(std::vector<std::string> argv, bool waitForPort, std::chrono::milliseconds startTimeout) {
  int pipefd[2];
  // Both ends close on exec; the dup2 copies on 1 and 2 do not inherit the flag, so the peer holds
  // the pipe only through its output.
  if (pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(pipefd[1], 1);
    dup2(pipefd[1], 2);
    setpgid(0, 0);  // its own group, so Stop reaches its children too
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    dprintf(2, "exec %s: %s\n", args[0], strerror(errno));
    _exit(127);
  }
  // If this write end stayed open here, read would never report end of file after the peer exits.
  close(pipefd[1]);
  out_fd_ = pipefd[0];
  if (waitForPort) AwaitPort(argv[0], startTimeout);
}

void PeerProcess::Stop() {
  if (pid_ > 0) {
    // The group exists only once the child has run setpgid; the second kill reaches a child that
    // has not got there yet.
    kill(-pid_, SIGTERM);
    kill(pid_, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(2);
    int status;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      usleep(10000);
    }
    pid_ = -1;
  }
  if (out_fd_ >= 0) {
    close(out_fd_);
    out_fd_ = -1;
  }
}

bool PeerProcess::FillBuffer(std::chrono::milliseconds timeout) {
  if (out_fd_ < 0) return false;
  pollfd p{out_fd_, POLLIN, 0};
  int rc = poll(&p, 1, static_cast<int>(timeout.count()));
  if (rc <= 0) return false;
  char buf[4096];
  ssize_t n = read(out_fd_, buf, sizeof buf);
  if (n <= 0) return false;
  buffer_.append(buf, static_cast<size_t>(n));
  transcript_.append(buf, static_cast<size_t>(n));
  return true;
}

bool PeerProcess::ReadLine(std::string& line, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      line = buffer_.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      buffer_.erase(0, nl + 1);
      return true;
    }
    // A partial line stays in buffer_ for the next call, and a further pass waits only for what is
    // left of the timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !FillBuffer(left)) return false;
  }
}

std::string PeerProcess::RunPython(const std::string& script, const std::string& input) {
  std::string scriptFile = TempFile(script);
  // With files instead of pipes, the script cannot block on a full pipe while this process only
  // polls for its exit.
  std::string inputFile = TempFile(input);
  std::string outFile = scriptFile + ".out";
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(inputFile.c_str(), O_RDONLY);
    int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    execl(Python().c_str(), "python3", scriptFile.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(2000);
  }
  std::ifstream f(outFile, std::ios::binary);
  std::string out((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  unlink(scriptFile.c_str());
  unlink(inputFile.c_str());
  unlink(outFile.c_str());
  // status is the raw wait status, so exit code 1 shows as 256; a run killed at the deadline fails
  // WIFEXITED.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("python failed (status " + std::to_string(status) + "): " + out);
  return out;
}

}  // namespace testsupport
