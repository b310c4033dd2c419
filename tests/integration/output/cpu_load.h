#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace quillet::testing {

// Busy processes, as during a build or a video call: each spins until it is stopped, and ends
// itself after `limit_seconds` should its parent die first.
class CpuLoad {
  public:
    CpuLoad(int processes, unsigned limit_seconds) {
        for (int i = 0; i < processes; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::alarm(limit_seconds);
                volatile unsigned long spin = 0;
                while (true)
                    spin = spin + 1;
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
    }
    ~CpuLoad() {
        for (pid_t pid : m_pids)
            ::kill(pid, SIGKILL);
        for (pid_t pid : m_pids)
            ::waitpid(pid, nullptr, 0);
    }
    CpuLoad(const CpuLoad&) = delete;
    CpuLoad& operator=(const CpuLoad&) = delete;

  private:
    std::vector<pid_t> m_pids;
};

// As many busy processes as the measurements used: three times the two cores.
constexpr int BUSY_PROCESSES = 6;

}  // namespace quillet::testing
