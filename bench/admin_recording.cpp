// Writes the recording of write_admin_recording into a recordings database.
// Usage: admin_recording DB_PATH [CALLS]  (default 3000 calls). Prints the baseline and run
// session ids on one line, then the id of the first recorded call of each business API.
// bench/analyze_loop.sh times the `vxl api` commands over it.
#include "admin_recording.hpp"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: admin_recording DB_PATH [CALLS]\n");
        return 2;
    }
    const int calls = argc > 2 ? std::atoi(argv[2]) : 3000;
    const vexlorin::bench::AdminRecording recording = vexlorin::bench::write_admin_recording(argv[1], calls);
    std::printf("%lld %lld\n", static_cast<long long>(recording.baseline), static_cast<long long>(recording.run));
    for (std::int64_t id : recording.targets) std::printf("%lld ", static_cast<long long>(id));
    std::printf("\n");
    return 0;
}
