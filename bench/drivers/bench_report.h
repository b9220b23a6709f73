// Figures of the driver benchmarks: percentiles, rounds of a driver figure taken beside its
// baseline, and the result lines that bench/run-benchmarks.sh gathers into one table.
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

// Rounds of every figure that has a baseline: KIV_BENCH_ROUNDS, at least 5 (the default).
inline int rounds() {
    const char* s = std::getenv("KIV_BENCH_ROUNDS");
    int n = s ? std::atoi(s) : 5;
    return n < 5 ? 5 : n;
}

inline std::string num(double v, const char* format = "%.1f") {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// One figure of the driver and of its baseline, taken back to back in each round, so that the
// machine's drift between rounds touches both alike.
struct Paired {
    std::vector<double> driver, baseline;

    void add(double d, double b) {
        driver.push_back(d);
        baseline.push_back(b);
    }
    double driverMedian() const { return percentile(driver, 50); }
    double baselineMedian() const { return percentile(baseline, 50); }
    // "min / median / max" of driver / baseline over the rounds.
    std::string ratios() const {
        std::vector<double> r;
        for (size_t i = 0; i < driver.size(); ++i)
            if (baseline[i] > 0) r.push_back(driver[i] / baseline[i]);
        if (r.empty()) return "";
        return num(percentile(r, 0), "%.2f") + " / " + num(percentile(r, 50), "%.2f") + " / " +
               num(percentile(r, 100), "%.2f");
    }
};

// Runs `rounds` rounds of both measurements, each returning its figure; the one that goes
// first alternates from round to round.
template <class Driver, class Baseline>
Paired interleave(int rounds, Driver driver, Baseline baseline) {
    Paired p;
    for (int r = 0; r < rounds; ++r) {
        double d, b;
        if (r % 2 == 0) {
            d = driver();
            b = baseline();
        } else {
            b = baseline();
            d = driver();
        }
        p.add(d, b);
    }
    return p;
}

// The driver against its plain baseline and against the floor its design pays, all three
// taken in every round in an order that rotates from round to round.
struct Trio {
    Paired againstBaseline, againstFloor;
};
template <class Driver, class Baseline, class Floor>
Trio interleave3(int rounds, Driver driver, Baseline baseline, Floor floor) {
    Trio t;
    for (int r = 0; r < rounds; ++r) {
        double v[3];
        for (int k = 0; k < 3; ++k) {
            const int which = (r + k) % 3;
            v[which] = which == 0 ? driver() : which == 1 ? baseline() : floor();
        }
        t.againstBaseline.add(v[0], v[1]);
        t.againstFloor.add(v[0], v[2]);
    }
    return t;
}

// One row: system, figure, the driver's value, the baseline's value (empty: none), the ratios
// driver/baseline as "min / median / max" over the rounds (empty: none), the target, and a
// note. Tab-separated after "RESULT".
inline void row(const std::string& system, const std::string& figure, const std::string& value,
                const std::string& baseline = "", const std::string& ratio = "", const std::string& target = "",
                const std::string& note = "") {
    std::printf("RESULT\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", system.c_str(), figure.c_str(), value.c_str(), baseline.c_str(),
                ratio.c_str(), target.c_str(), note.c_str());
    std::fflush(stdout);
}

// A row for a Paired figure: the medians of the rounds and their ratios.
inline void row(const std::string& system, const std::string& figure, const Paired& p, const char* format,
                const std::string& target = "", const std::string& note = "") {
    row(system, figure, num(p.driverMedian(), format), num(p.baselineMedian(), format), p.ratios(), target, note);
}

} // namespace benchreport
