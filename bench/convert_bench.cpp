// Times `vxl api analyze convert --call-id` as the skills run it, one process per API, over the
// admin recordings of 3,000 and 12,000 calls: one convert with no kept session facts and one
// with them (the first with its peak resident memory, the second with its page faults), every
// API one by one; and `vxl api analyze report --include-diff` with its peak resident memory. Prints the 12,000-call figures as multiples of the 3,000-call ones.
// Usage: convert_bench [runs]  (BENCH_QUICK=1 leaves out every API one by one).
#include "admin_recording.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Outcome {
    double ms = 0;
    long max_rss_kb = 0;
    long page_faults = 0;  // minor ones: the memory the process touched, a page each
};

// Runs `argv` in `cwd` with its output discarded; its wall time and peak resident memory.
Outcome run(const std::vector<std::string>& argv, const fs::path& cwd) {
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (::chdir(cwd.c_str()) != 0 || null < 0) ::_exit(127);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed (status %d): %s %s\n", status, argv[0].c_str(), argv.size() > 2 ? argv[2].c_str() : "");
        std::exit(1);
    }
    return {took.count(), usage.ru_maxrss, usage.ru_minflt};
}

struct Figures {
    int calls = 0;
    std::size_t apis = 0;
    double cold_ms = 0;    // one convert, no session facts kept yet
    long cold_kb = 0;      // its peak resident memory
    double warm_ms = 0;    // one convert, the facts kept by an earlier one
    long warm_faults = 0;  // its page faults
    double every_ms = 0;   // every API one by one, starting with none kept
    double report_ms = 0;
    long report_kb = 0;
};

Figures measure(const std::string& vxl, int calls, int runs, bool every) {
    // Per process: two benches at once must not share a recording.
    const fs::path work =
        fs::temp_directory_path() / ("vxl_convert_bench_" + std::to_string(calls) + "_" + std::to_string(::getpid()));
    fs::remove_all(work);
    fs::create_directories(work / ".brantiq");
    std::fclose(std::fopen((work / "brantiq.yaml").c_str(), "w"));
    const vexlorin::bench::AdminRecording recording =
        vexlorin::bench::write_admin_recording(work / ".brantiq" / "recordings.db", calls);
    const std::string session = std::to_string(recording.baseline);
    const auto convert = [&](std::int64_t call) {
        return run({vxl, "api", "analyze", "convert", "--db", ".brantiq/recordings.db", "--session-id", session,
                    "--call-id", std::to_string(call)},
                   work);
    };
    const fs::path kept = work / ".brantiq" / "convert_cache";
    Figures out{.calls = calls, .apis = recording.targets.size()};
    const std::int64_t one = recording.targets[7];
    out.cold_ms = out.warm_ms = out.report_ms = 1e300;
    for (int r = 0; r < runs; ++r) {
        fs::remove_all(kept);
        const Outcome cold = convert(one);
        out.cold_ms = std::min(out.cold_ms, cold.ms);
        out.cold_kb = std::max(out.cold_kb, cold.max_rss_kb);
        const Outcome warm = convert(one);
        out.warm_ms = std::min(out.warm_ms, warm.ms);
        out.warm_faults = out.warm_faults == 0 ? warm.page_faults : std::min(out.warm_faults, warm.page_faults);
        const Outcome report = run({vxl, "api", "analyze", "report", "--db", ".brantiq/recordings.db", "--session-id",
                                    std::to_string(recording.run), "--baseline-session-id", session, "--include-diff",
                                    "-o", "report.html"},
                                   work);
        out.report_ms = std::min(out.report_ms, report.ms);
        out.report_kb = std::max(out.report_kb, report.max_rss_kb);
    }
    if (every) {
        fs::remove_all(kept);
        const auto start = std::chrono::steady_clock::now();
        for (std::int64_t call : recording.targets) convert(call);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        out.every_ms = took.count();
    }
    fs::remove_all(work);
    return out;
}

void print(const Figures& f) {
    std::printf("%d calls, %zu APIs:\n", f.calls, f.apis);
    std::printf("  one convert, no facts kept : %8.1f ms, %ld KB resident at most\n", f.cold_ms, f.cold_kb);
    std::printf("  one convert, facts kept    : %8.1f ms, %ld page faults\n", f.warm_ms, f.warm_faults);
    if (f.every_ms > 0) {
        std::printf("  every API one by one       : %8.0f ms (%.1f ms per API)\n", f.every_ms,
                    f.every_ms / static_cast<double>(f.apis));
    }
    std::printf("  report --include-diff      : %8.1f ms, %ld KB resident at most\n", f.report_ms, f.report_kb);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::string vxl = (fs::absolute(argv[0]).parent_path() / "vxl").string();
    const bool every = std::getenv("BENCH_QUICK") == nullptr;
    const Figures small = measure(vxl, 3000, runs, every);
    print(small);
    const Figures large = measure(vxl, 12000, runs, every);
    print(large);
    std::printf("12,000 calls against 3,000: one convert %.2fx (facts kept %.2fx, its page faults %.2fx, memory %.2fx), "
                "report memory %.2fx",
                large.cold_ms / small.cold_ms, large.warm_ms / small.warm_ms,
                static_cast<double>(large.warm_faults) / static_cast<double>(small.warm_faults),
                static_cast<double>(large.cold_kb) / static_cast<double>(small.cold_kb),
                static_cast<double>(large.report_kb) / static_cast<double>(small.report_kb));
    if (every) std::printf(", every API %.2fx per API", (large.every_ms / large.apis) / (small.every_ms / small.apis));
    std::printf("\n");
    return 0;
}
