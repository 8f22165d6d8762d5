#include "check_runner.h"

#include "fault_report.h"
#include "processing.h"
#include "tools/host/guarded_memory.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quenvale::validate {

namespace {

constexpr char kPassed = 'P';
constexpr char kFailed = 'F';
constexpr char kSkipped = 'S';

std::string runGuarded(const Check& check, CheckContext& context, char& verdict) {
    std::string detail;
    try {
        detail = check.run(context);
        verdict = kPassed;
    } catch (const CheckNotApplicable& reason) {
        verdict = kSkipped;
        detail = reason.what();
    } catch (const CheckFailure& failure) {
        verdict = kFailed;
        detail = failure.what();
    } catch (const host::PluginFault& fault) {
        verdict = kFailed;
        detail = fault.what();
    } catch (const std::exception& error) {
        verdict = kFailed;
        detail = std::string("unexpected exception: ") + error.what();
    }
    const std::string heapCalls = heapCallFinding();
    if (heapCalls.empty()) {
        return detail;
    }
    const bool alreadyFailed = verdict == kFailed;
    verdict = kFailed;
    return alreadyFailed ? detail + "; besides, " + heapCalls : heapCalls;
}

void writeAll(int descriptor, const std::string& data) {
    size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = write(descriptor, data.data() + written, data.size() - written);
        if (n <= 0) {
            return;
        }
        written += static_cast<size_t>(n);
    }
}

[[noreturn]] void runChild(const Check& check, const ValidationOptions& options, int resultPipe,
                           const sigset_t& hostMask) {
    // A group of its own: whatever the plug-in starts (a licence or GUI
    // helper, say) ends with the check.
    setpgid(0, 0);
    std::signal(SIGCHLD, SIG_DFL);
    sigprocmask(SIG_SETMASK, &hostMask, nullptr);
    // Whatever the plug-in prints goes to standard error, keeping the
    // report on standard output one line per check.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    reportFaultsTo(resultPipe);
    {
        CheckContext context(options, checkSeed(options.seed, check.name));
        char verdict = kFailed;
        const std::string detail = runGuarded(check, context, verdict);
        // Reported before the library is unloaded: a crash while unloading
        // then still shows what the check itself found.
        writeAll(resultPipe, std::string(1, verdict) + detail);
    }
    close(resultPipe);
    // exit, not _exit: leak checkers report when the process exits.
    std::exit(0);
}

Verdict verdictOf(char code) {
    switch (code) {
    case kPassed:
        return Verdict::Passed;
    case kSkipped:
        return Verdict::Skipped;
    // Any letter other than P or S counts as a failure.
    default:
        return Verdict::Failed;
    }
}

struct ChildEnd {
    std::string report;
    int status = 0;
    bool timedOut = false;
};

CheckOutcome judgeChild(const ChildEnd& end, unsigned timeoutSeconds) {
    const std::string& report = end.report;
    const int status = end.status;
    CheckOutcome outcome;
    const bool reported = !report.empty();
    if (reported) {
        outcome.verdict = verdictOf(report[0]);
        outcome.detail = report.substr(1);
    }
    std::string ending;
    if (end.timedOut) {
        ending = "timed out after " + std::to_string(timeoutSeconds) + " s";
    } else if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        ending =
            "the process died of signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    } else if (WEXITSTATUS(status) != 0) {
        ending = "the process exited with status " + std::to_string(WEXITSTATUS(status)) +
                 " (a sanitizer or memory checker report on standard error)";
    } else if (!reported) {
        ending = "the process ended without a verdict";
    }
    if (!ending.empty()) {
        outcome.verdict = Verdict::Failed;
        outcome.detail =
            reported ? ending + " after the check reported: " + outcome.detail : ending;
    }
    return outcome;
}

// SIGCHLD is held back while the parent is not waiting and let through
// while it waits in ppoll, so the end of the check's process wakes the wait
// at once, even while something the plug-in started still holds the pipe.
class ChildSignalScope {
public:
    ChildSignalScope() {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        sigaction(SIGCHLD, &action, &previousAction);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGCHLD);
        sigprocmask(SIG_BLOCK, &blocked, &previousMask);
        waiting = previousMask;
        sigdelset(&waiting, SIGCHLD);
    }
    ~ChildSignalScope() {
        sigprocmask(SIG_SETMASK, &previousMask, nullptr);
        sigaction(SIGCHLD, &previousAction, nullptr);
    }
    ChildSignalScope(const ChildSignalScope&) = delete;
    ChildSignalScope& operator=(const ChildSignalScope&) = delete;

    const sigset_t& hostMask() const { return previousMask; }
    const sigset_t& waitingMask() const { return waiting; }

private:
    struct sigaction previousAction {};
    sigset_t previousMask{};
    sigset_t waiting{};
};

// Whether the child has ended, leaving it unreaped: its process group then
// still exists to be ended.
bool hasEnded(pid_t child) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == child;
}

// What the non-blocking pipe holds now; false at its end.
bool readAvailable(int descriptor, std::string& data) {
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(descriptor, chunk, sizeof chunk);
        if (n > 0) {
            data.append(chunk, static_cast<size_t>(n));
        } else if (n == 0) {
            return false;
        } else if (errno != EINTR) {
            return true;
        }
    }
}

timespec asTimespec(std::chrono::steady_clock::duration span) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(span - seconds);
    return {static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

// The parent keeps the deadline: the child is waited for until it ends or
// the time is up, whatever it does with its signals or the pipe. Its whole
// process group is ended afterwards, so no helper outlives the check.
ChildEnd awaitChild(pid_t child, int resultPipe, unsigned timeoutSeconds,
                    const sigset_t& waitingMask) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    ChildEnd end;
    pollfd result{resultPipe, POLLIN, 0};
    while (!hasEnded(child)) {
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            end.timedOut = true;
            break;
        }
        const timespec wait = asTimespec(left);
        // At the pipe's end only the child's own end is left to wait for.
        if (ppoll(&result, 1, &wait, &waitingMask) > 0 && !readAvailable(resultPipe, end.report)) {
            result.fd = -1;
        }
    }
    if (result.fd >= 0) {
        readAvailable(resultPipe, end.report);
    }
    kill(-child, SIGKILL);
    while (waitpid(child, &end.status, 0) < 0 && errno == EINTR) {
    }
    return end;
}

} // namespace

uint64_t checkSeed(uint64_t runSeed, const std::string& name) {
    uint64_t hash = 0xcbf29ce484222325ull; // FNV-1a
    // Taken as unsigned so that bytes above 127 are not sign-extended, which would make the seed
    // depend on the platform's char type.
    for (unsigned char c : name) {
        hash = (hash ^ c) * 0x100000001b3ull;
    }
    // One SplitMix64 step spreads the mixed value over all bits.
    uint64_t z = runSeed ^ hash;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

CheckOutcome runIsolated(const Check& check, const ValidationOptions& options) {
    int pipeEnds[2];
    // Close-on-exec: a helper program the plug-in starts does not keep the
    // pipe open.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return {Verdict::Failed, std::string("cannot create a pipe: ") + std::strerror(errno)};
    }
    fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
    const ChildSignalScope childSignal;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return {Verdict::Failed, std::string("cannot fork: ") + std::strerror(errno)};
    }
    if (child == 0) {
        close(pipeEnds[0]);
        runChild(check, options, pipeEnds[1], childSignal.hostMask());
    }
    // Set on both sides, so the group exists whichever runs first.
    setpgid(child, child);
    close(pipeEnds[1]);
    const ChildEnd end =
        awaitChild(child, pipeEnds[0], options.timeoutSeconds, childSignal.waitingMask());
    close(pipeEnds[0]);
    return judgeChild(end, options.timeoutSeconds);
}

} // namespace quenvale::validate
