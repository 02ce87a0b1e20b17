// The engine driver as a child process: commands go down a pipe, answers come
// back one line each. Used by the driver, crash and station tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace driver_test {

class TempDir {
 public:
  // In Under when it is given, else in the temporary directory.
  explicit TempDir(const std::string& under = "") {
    std::string pattern = ((under.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(under)) /
                           "engine_driver_XXXXXX")
                              .string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) Path = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    if (!Path.empty()) std::filesystem::remove_all(Path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return Path + "/" + name; }
  std::string Path;
};

class DriverProcess {
 public:
  // Env: "NAME=value" entries added to the child's environment.
  explicit DriverProcess(const std::vector<std::string>& env = {}) {
    // The child's environment is made before the fork: the child of a test
    // with threads must not allocate (another thread may hold the lock).
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string v = *e;
      const size_t eq = v.find('=');
      const std::string name = eq == std::string::npos ? v : v.substr(0, eq + 1);
      bool given = false;
      for (const std::string& add : env) given = given || add.rfind(name, 0) == 0;
      if (!given) vars.push_back(v);
    }
    vars.insert(vars.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    char name[] = "engine-driver";
    char* argv[] = {name, nullptr};
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execve(ENGINE_DRIVER_PATH, argv, envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  ~DriverProcess() {
    CloseInput();
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (fromChild_ >= 0) close(fromChild_);
  }
  DriverProcess(const DriverProcess&) = delete;
  DriverProcess& operator=(const DriverProcess&) = delete;

  bool Started() const { return pid_ > 0 && toChild_ >= 0; }

  // Sends a line without waiting for the answer.
  bool Send(const std::string& line) {
    std::string l = line + "\n";
    size_t done = 0;
    while (done < l.size()) {
      ssize_t n = write(toChild_, l.data() + done, l.size() - done);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }
  // The next answer line; "<eof>" when the child ended, "<timeout>" after
  // TimeoutMs.
  std::string Answer(int timeoutMs = 30000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      if (eof_) return "<eof>";
      int left = int(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      if (left <= 0) return "<timeout>";
      pollfd p{fromChild_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fromChild_, buf, sizeof buf);
      if (n <= 0)
        eof_ = true;
      else
        buffer_.append(buf, size_t(n));
    }
  }
  std::string Run(const std::string& line) {
    if (!Send(line)) return "<send failed>";
    return Answer();
  }
  // Every answer still coming, until the child's output ends.
  std::vector<std::string> Rest(int timeoutMs = 30000) {
    std::vector<std::string> r;
    for (;;) {
      std::string a = Answer(timeoutMs);
      if (a == "<eof>" || a == "<timeout>") break;
      r.push_back(a);
    }
    return r;
  }
  void CloseInput() {
    if (toChild_ >= 0) close(toChild_);
    toChild_ = -1;
  }
  void Kill() {
    if (pid_ > 0 && !reaped_) kill(pid_, SIGKILL);
  }
  // The exit code, or 128 + signal.
  int Wait() {
    if (pid_ <= 0) return -1;
    if (!reaped_) {
      waitpid(pid_, &status_, 0);
      reaped_ = true;
    }
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  bool reaped_ = false;
  bool eof_ = false;
  int status_ = 0;
  std::string buffer_;
};

// "ok 12" gives 12; anything else -1.
inline long RefOf(const std::string& answer) {
  if (answer.rfind("ok ", 0) != 0) return -1;
  return std::strtol(answer.c_str() + 3, nullptr, 10);
}

}  // namespace driver_test
