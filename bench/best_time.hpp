#pragma once

#include <algorithm>
#include <chrono>

namespace vexlorin::bench {

// The fastest of `runs` runs of `run`, in milliseconds.
template <class F>
double best_ms(int runs, F&& run) {
    double best = 1e300;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

}  // namespace vexlorin::bench
