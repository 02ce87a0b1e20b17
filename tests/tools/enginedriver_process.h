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
    TempDir() {
        std::string Pattern = (std::filesystem::temp_directory_path() / "engine_driver_XXXXXX").string();
        // mkdtemp writes the final name over the X characters, so it needs a writable buffer with
        // a closing null.
        std::vector<char> Buf(Pattern.begin(), Pattern.end());
        Buf.push_back('\0');
        if (mkdtemp(Buf.data()) != nullptr) Path = Buf.data();
    }
    ~TempDir() {
        // With an error code remove_all reports a failure there instead of throwing out of the
        // destructor.
        std::error_code Ec;
        if (!Path.empty()) std::filesystem::remove_all(Path, Ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& Name) const { return Path + "/" + Name; }
    std::string Path;
};

class DriverProcess {
public:
    // Env: "NAME=value" entries added to the child's environment.
    explicit DriverProcess(const std::vector<std::string>& Env = {}) {
        int In[2], Out[2];
        // Close-on-exec keeps drivers started later from inheriting these ends; a stray copy of a
        // write end would hold back the end of file its reader waits for. If a pipe fails, Pid_
        // stays -1 and Started gives false.
        if (pipe2(In, O_CLOEXEC) != 0 || pipe2(Out, O_CLOEXEC) != 0) return;
        Pid_ = fork();
        if (Pid_ == 0) {
            // The copies made by dup2 do not carry the close-on-exec flag, so descriptors 0 and 1
            // survive execl.
            dup2(In[0], 0);
            dup2(Out[1], 1);
            for (const std::string& E : Env) putenv(const_cast<char*>(E.c_str()));
            execl(ENGINE_DRIVER_PATH, "engine-driver", static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit skips the exit handlers and stream buffers
            // copied from the parent, and Wait then gives 127.
            _exit(127);
        }
        // The parent must drop its copy of the child's output end, or read would not see the end
        // of file when the child ends.
        close(In[0]);
        close(Out[1]);
        ToChild_ = In[1];
        FromChild_ = Out[0];
    }
    ~DriverProcess() {
        CloseInput();
        if (Pid_ > 0 && !Reaped_) {
            kill(Pid_, SIGKILL);
            Wait();
        }
        if (FromChild_ >= 0) close(FromChild_);
    }
    DriverProcess(const DriverProcess&) = delete;
    DriverProcess& operator=(const DriverProcess&) = delete;

    bool Started() const { return Pid_ > 0 && ToChild_ >= 0; }

    // Sends a line without waiting for the answer.
    bool Send(const std::string& Line) {
        std::string L = Line + "\n";
        size_t Done = 0;
        // write may take only part of the line, so the rest is sent from where it stopped.
        while (Done < L.size()) {
            ssize_t N = write(ToChild_, L.data() + Done, L.size() - Done);
            if (N <= 0) return false;
            Done += size_t(N);
        }
        return true;
    }
    // The next answer line; "<eof>" when the child ended, "<timeout>" after
    // TimeoutMs.
    std::string Answer(int TimeoutMs = 30000) {
        // The deadline is fixed once, so output arriving without a line end does not prolong the
        // wait.
        auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        for (;;) {
            // One read may bring several lines: from "ok 1\nok 2\n" the first call returns "ok 1"
            // and the next finds "ok 2" here. Whole lines are handed out before the end of file is
            // reported; an unfinished last line is not returned.
            size_t Nl = Buffer_.find('\n');
            if (Nl != std::string::npos) {
                std::string L = Buffer_.substr(0, Nl);
                Buffer_.erase(0, Nl + 1);
                return L;
            }
            if (Eof_) return "<eof>";
            int Left = int(std::chrono::duration_cast<std::chrono::milliseconds>(Deadline -
                                                                                 std::chrono::steady_clock::now())
                               .count());
            if (Left <= 0) return "<timeout>";
            pollfd P{FromChild_, POLLIN, 0};
            // A timeout or an interrupted poll goes back to the top, where the deadline decides.
            if (poll(&P, 1, Left) <= 0) continue;
            char Buf[4096];
            ssize_t N = read(FromChild_, Buf, sizeof Buf);
            if (N <= 0)
                Eof_ = true;
            else
                Buffer_.append(Buf, size_t(N));
        }
    }
    // Returns the next line in the pipe, which belongs to this command only if the answers to
    // earlier Send calls have been read.
    std::string Run(const std::string& Line) {
        if (!Send(Line)) return "<send failed>";
        return Answer();
    }
    // Every answer still coming, until the child's output ends.
    std::vector<std::string> Rest(int TimeoutMs = 30000) {
        std::vector<std::string> R;
        for (;;) {
            // The time limit applies to each answer, not to the total, and the result does not
            // tell a timeout from the end of output.
            std::string A = Answer(TimeoutMs);
            if (A == "<eof>" || A == "<timeout>") break;
            R.push_back(A);
        }
        return R;
    }
    void CloseInput() {
        if (ToChild_ >= 0) close(ToChild_);
        // Marks the pipe closed, so the destructor can call this again without closing a reused
        // descriptor.
        ToChild_ = -1;
    }
    void Kill() {
        // Once reaped, the process number may belong to another process, so no signal is sent.
        // Wait is still needed after a kill.
        if (Pid_ > 0 && !Reaped_) kill(Pid_, SIGKILL);
    }
    // The exit code, or 128 + signal.
    int Wait() {
        if (Pid_ <= 0) return -1;
        // The status can be collected only once; later calls decode the stored one. A driver ended
        // by SIGKILL gives 128 + 9 = 137.
        if (!Reaped_) {
            waitpid(Pid_, &Status_, 0);
            Reaped_ = true;
        }
        if (WIFEXITED(Status_)) return WEXITSTATUS(Status_);
        if (WIFSIGNALED(Status_)) return 128 + WTERMSIG(Status_);
        return -1;
    }

private:
    pid_t Pid_ = -1;
    int ToChild_ = -1;
    int FromChild_ = -1;
    bool Reaped_ = false;
    bool Eof_ = false;
    int Status_ = 0;
    std::string Buffer_;
};

// "ok 12" gives 12; anything else -1.
inline long RefOf(const std::string& Answer) {
    // The space is part of the match, so a bare "ok" without a number also gives -1.
    if (Answer.rfind("ok ", 0) != 0) return -1;
    return std::strtol(Answer.c_str() + 3, nullptr, 10);
}

}  // namespace driver_test
