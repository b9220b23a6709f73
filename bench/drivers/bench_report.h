// Figures of the driver benchmarks: percentiles and the result lines that
// bench/run-benchmarks.sh gathers into one table.
#pragma once
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace benchreport {

inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// Counts scale with KIV_BENCH_SCALE (default 1) for a quicker run; never below `least`.
inline int scaled(int count, int least = 1) {
    const char* s = std::getenv("KIV_BENCH_SCALE");
    double f = s ? std::atof(s) : 1.0;
    int n = static_cast<int>(count * (f > 0 ? f : 1.0));
    return n < least ? least : n;
}

// One row: system, figure, the driver's value, the baseline's value (empty: none), the ratio
// driver/baseline (empty: none), the target, and a note. Tab-separated after "RESULT".
inline void row(const std::string& system, const std::string& figure, const std::string& value,
                const std::string& baseline = "", const std::string& ratio = "", const std::string& target = "",
                const std::string& note = "") {
    std::printf("RESULT\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", system.c_str(), figure.c_str(), value.c_str(),
                baseline.c_str(), ratio.c_str(), target.c_str(), note.c_str());
    std::fflush(stdout);
}

inline std::string num(double v, const char* format = "%.1f") {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

} // namespace benchreport
