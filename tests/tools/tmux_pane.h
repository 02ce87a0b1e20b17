// A tmux pane for the tests that run the kit's demo programs: keys and mouse
// reports go in with send-keys, the screen comes back with capture-pane.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace tmux_pane {

inline std::string Run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline bool HaveTmux() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class Tmux {
 public:
  // A server of its own, named for the test, and a temporary folder.
  explicit Tmux(const std::string& name) {
    std::string tmpl = "/tmp/" + name + "XXXXXX";
    dir_ = mkdtemp(tmpl.data()) ? tmpl : "/tmp";
    socket_ = name + std::to_string(getpid());
    tmux_ = "LC_ALL=C.UTF-8 tmux -u -L " + socket_ + " -f /dev/null ";
  }
  ~Tmux() {
    Run(tmux_ + "kill-server 2>/dev/null");
    Run("rm -rf '" + dir_ + "'");
  }
  bool Start() { return std::system((tmux_ + "new-session -d -s demo -x 100 -y 30 sh").c_str()) == 0; }
  void Keys(const std::string& keys) { Run(tmux_ + "send-keys -t demo " + keys); }
  // Bytes as they are (escape sequences of mouse reports).
  void Literal(const std::string& bytes) {
    std::string path = dir_ + "/keys";
    std::ofstream(path) << bytes;
    Run(tmux_ + "send-keys -t demo -l \"$(cat '" + path + "')\"");
  }
  std::string Screen() { return Run(tmux_ + "capture-pane -t demo -p"); }
  std::string Row(int row) {  // from 1
    std::istringstream s(Screen());
    std::string line;
    for (int i = 0; i < row && std::getline(s, line);) ++i;
    return line;
  }
  std::string Query(const std::string& format) {
    std::string r = Run(tmux_ + "display -t demo -p '" + format + "'");
    while (!r.empty() && r.back() == '\n') r.pop_back();
    return r;
  }
  // Waits up to 10 s for the condition.
  bool WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 200; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool WaitForText(const std::string& text) {
    return WaitFor([&] { return Screen().find(text) != std::string::npos; });
  }
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_, socket_, tmux_;
};

}  // namespace tmux_pane
