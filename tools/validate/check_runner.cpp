/*
 * Forks a child for each check and judges it by two things: the report it sends through a pipe, a
 * verdict letter followed by the detail, and the way its process ended. The parent reads the pipe
 * to its end, then waits for the child, and a bad ending overrides whatever verdict was reported.
 * Seeds depend only on the run's seed and the check's name.
 */
#include "check_runner.h"

#include "fault_report.h"
#include "processing.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
    } catch (const std::exception& error) {
        verdict = kFailed;
        detail = std::string("unexpected exception: ") + error.what();
    }
    // Asked after every outcome caught above, since a heap call finding fails even a check that
    // passed or was skipped. Its text replaces their detail, but is added to that of a check that
    // had already failed.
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

std::string readAll(int descriptor) {
    std::string data;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = read(descriptor, chunk, sizeof chunk)) > 0) {
        data.append(chunk, static_cast<size_t>(n));
    }
    return data;
}

[[noreturn]] void runChild(const Check& check, const ValidationOptions& options, int resultPipe) {
    // Whatever the plug-in prints goes to standard error, keeping the
    // report on standard output one line per check.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    // An ignored SIGALRM would be inherited through fork, and the alarm would then pass unnoticed.
    // The default action kills the process, which judgeChild recognises as a timeout. The alarm
    // also covers unloading and exit handlers.
    std::signal(SIGALRM, SIG_DFL);
    alarm(options.timeoutSeconds);
    reportFaultsTo(resultPipe);
    {
        // The inner block destroys the context before std::exit, which does not run the
        // destructors of local objects.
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

CheckOutcome judgeChild(const std::string& report, int status, unsigned timeoutSeconds) {
    CheckOutcome outcome;
    const bool reported = !report.empty();
    if (reported) {
        outcome.verdict = verdictOf(report[0]);
        outcome.detail = report.substr(1);
    }
    std::string ending;
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        ending = signal == SIGALRM ? "timed out after " + std::to_string(timeoutSeconds) + " s"
                                   : "the process died of signal " + std::to_string(signal) + " (" +
                                         strsignal(signal) + ")";
    } else if (WEXITSTATUS(status) != 0) {
        ending = "the process exited with status " + std::to_string(WEXITSTATUS(status)) +
                 " (a sanitizer or memory checker report on standard error)";
    } else if (!reported) {
        ending = "the process ended without a verdict";
    }
    // A report of "Pfine" from a child that then dies of signal 11 becomes Failed, with the signal
    // first and "after the check reported: fine" behind it.
    if (!ending.empty()) {
        outcome.verdict = Verdict::Failed;
        outcome.detail =
            reported ? ending + " after the check reported: " + outcome.detail : ending;
    }
    return outcome;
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
    if (pipe(pipeEnds) != 0) {
        return {Verdict::Failed, std::string("cannot create a pipe: ") + std::strerror(errno)};
    }
    // Text still buffered at the fork would be copied into the child and written a second time
    // when it exits.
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
        runChild(check, options, pipeEnds[1]);
    }
    // The parent's copy of the write end must go first: readAll sees the end of the pipe only when
    // no process holds it open.
    close(pipeEnds[1]);
    // Read before waiting, because a child whose report overfills the pipe blocks until someone
    // reads and would never exit.
    const std::string report = readAll(pipeEnds[0]);
    close(pipeEnds[0]);
    int status = 0;
    // An interrupted wait is repeated; otherwise `status` would stay 0 and pass for a normal exit.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return judgeChild(report, status, options.timeoutSeconds);
}

} // namespace quenvale::validate
