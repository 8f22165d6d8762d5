// The web package's WebAssembly modules (scalar and SIMD128) timed in node,
// in the same run as the native kernels: each benchmark starts node with
// web/bench/module-bench.mjs and has it process blocks like the native
// single-instance benchmark (512-frame blocks of stereo noise at 44.1 kHz,
// default knobs, after a warm-up), taking node's own timing of each batch
// as the iteration's time.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int kBlockFrames = 512;
constexpr int kWarmUpBlocks = 200;
constexpr int kBlocksPerIteration = 20;

// node running the timing script, spoken to over two pipes.
class NodeTimer {
public:
    explicit NodeTimer(const std::string& module) {
        int toChild[2];
        int fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        std::string node = QUENVALE_NODE;
        std::string script = QUENVALE_WASM_BENCH_SCRIPT;
        std::string modulePath = module;
        char* argv[] = {node.data(), script.data(), modulePath.data(), nullptr};
        started = posix_spawn(&pid, node.c_str(), &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        commands = fdopen(toChild[1], "w");
        answers = fdopen(fromChild[0], "r");
    }

    NodeTimer(const NodeTimer&) = delete;
    NodeTimer& operator=(const NodeTimer&) = delete;

    ~NodeTimer() {
        if (commands != nullptr) {
            std::fclose(commands); // node ends at the end of its input
        }
        if (answers != nullptr) {
            std::fclose(answers);
        }
        if (started) {
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }

    // The nanoseconds node took for the blocks, or a negative number when it
    // does not answer.
    double run(int blocks) {
        if (!started || commands == nullptr || answers == nullptr ||
            std::fprintf(commands, "run %d\n", blocks) < 0 || std::fflush(commands) != 0) {
            return -1.0;
        }
        char line[64];
        if (std::fgets(line, sizeof line, answers) == nullptr) {
            return -1.0;
        }
        return std::strtod(line, nullptr);
    }

private:
    pid_t pid = 0;
    bool started = false;
    std::FILE* commands = nullptr;
    std::FILE* answers = nullptr;
};

void moduleInNode(benchmark::State& state, const std::string& module) {
    NodeTimer node(module);
    if (node.run(kWarmUpBlocks) < 0.0) {
        state.SkipWithError(("node did not run " + module).c_str());
        return;
    }
    double total = 0.0;
    for (auto _ : state) {
        const double nanoseconds = node.run(kBlocksPerIteration);
        if (nanoseconds < 0.0) {
            state.SkipWithError("node stopped answering");
            return;
        }
        total += nanoseconds;
        state.SetIterationTime(nanoseconds * 1e-9);
    }
    const double frames =
        static_cast<double>(state.iterations()) * kBlocksPerIteration * kBlockFrames;
    state.counters["ns_per_frame"] = total / frames;
    state.counters["x_realtime"] = frames / 44100.0 / (total * 1e-9);
}

BENCHMARK_CAPTURE(moduleInNode, scalar, std::string(QUENVALE_WEB_PACKAGE_DIR "/quenvale.wasm"))
    ->Name("wasm_scalar_node/float/defaults_44k1")
    ->UseManualTime();
BENCHMARK_CAPTURE(moduleInNode, simd, std::string(QUENVALE_WEB_PACKAGE_DIR "/quenvale-simd.wasm"))
    ->Name("wasm_simd_node/float/defaults_44k1")
    ->UseManualTime();

} // namespace
