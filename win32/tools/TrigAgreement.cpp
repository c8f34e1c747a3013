// Compares the stage's sine and cosine with the C library's over every
// argument the stage can form: the ring bars, the firework angles, the
// camera orbit for every non-negative tenth-of-a-degree angle (the orbit
// angle, the yaw and the pitch derived from it) and the badge for every
// whole-degree angle (as float and as double). Prints, per set, how many
// results differ and whether each difference is one step with the library's
// value the farther one from the unrounded result (a misrounding of the
// library's). Exits non-zero on any other difference. Takes minutes.
//   tovalune-trig-agreement [THREADS] [CAMERA_LIMIT]
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "stage/Trig.h"

namespace {

struct Tally {
    long long total = 0, differ = 0, unexplained = 0;
    void Add(const Tally& t)
    {
        total += t.total;
        differ += t.differ;
        unexplained += t.unexplained;
    }
};
std::atomic<long long> unexplainedPrinted{0};

template <class T> void Compare(Tally& tally, double x, bool cosine, T ours, T library)
{
    ++tally.total;
    if (ours == library) return;
    ++tally.differ;
    const StageDoubleDouble exact = StageSinCosUnrounded(x, cosine);
    const double oursOff = std::fabs((static_cast<double>(ours) - exact.hi) - exact.lo);
    const double libraryOff = std::fabs((static_cast<double>(library) - exact.hi) - exact.lo);
    if (std::nextafter(ours, library) != library || !(oursOff < libraryOff)) {
        ++tally.unexplained;
        if (unexplainedPrinted.fetch_add(1) < 20)
            std::printf("unexplained: %s(%a) ours %a library %a\n", cosine ? "cos" : "sin", x,
                        static_cast<double>(ours), static_cast<double>(library));
    }
}

void Both(Tally& tally, double x)
{
    Compare(tally, x, false, StageSin(x), std::sin(x));
    Compare(tally, x, true, StageCos(x), std::cos(x));
}

void Report(const char* name, const Tally& t)
{
    std::printf("%-34s %12lld results, %9lld differ (%.4f %%), %lld not explained by a library misrounding\n", name,
                t.total, t.differ, 100.0 * static_cast<double>(t.differ) / static_cast<double>(t.total ? t.total : 1),
                t.unexplained);
    std::fflush(stdout);
}

// Runs f(v, local) for v in [begin, end) on `threads` threads, each with its
// own tallies (count of them), added into `into` at the end.
template <class F> void Parallel(int threads, long long begin, long long end, Tally* into, int count, F f)
{
    std::vector<std::thread> pool;
    std::vector<std::vector<Tally>> locals(threads, std::vector<Tally>(count));
    std::atomic<long long> next{begin};
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&, i] {
            for (;;) {
                const long long from = next.fetch_add(1 << 16);
                if (from >= end) return;
                const long long to = from + (1 << 16) < end ? from + (1 << 16) : end;
                for (long long v = from; v < to; ++v) f(v, locals[i].data());
            }
        });
    for (std::thread& t : pool) t.join();
    for (const auto& local : locals)
        for (int k = 0; k < count; ++k) into[k].Add(local[k]);
}

}  // namespace

int main(int argc, char** argv)
{
    const int threads = argc > 1 ? std::atoi(argv[1]) : 4;
    const long long cameraLimit = argc > 2 ? std::atoll(argv[2]) : 2147483648ll;
    constexpr double degreesToRadians = 0.017444444444444446;

    Tally ring, firework;
    Tally badge[2];   // cosf, cos
    Tally camera[3];  // orbit angle, yaw, pitch
    for (int i = 0; i < 188; ++i) Both(ring, i * 0.03333333333333333);
    for (int k = -16; k <= 391; ++k) Both(firework, static_cast<double>(k * 0.017444445f));
    Report("ring bars", ring);
    Report("firework angles", firework);

    // Every whole-degree badge angle as the float the stage multiplies: the
    // integers a float holds exactly cover all LONG values it rounds to.
    Parallel(threads, -(1ll << 31), 1ll << 31, badge, 2, [](long long a, Tally* local) {
        const float degrees = static_cast<float>(a);
        if (static_cast<long long>(degrees) != a) return;  // a duplicate of a nearby integer's float
        const float x = degrees * 0.017444445f;
        Compare(local[0], x, true, StageCosf(x), std::cos(x));
        Compare(local[1], x, true, StageCos(static_cast<double>(x)), std::cos(static_cast<double>(x)));
    });
    Report("badge cosf (every LONG angle)", badge[0]);
    Report("badge cos (every LONG angle)", badge[1]);

    auto orbitAt = [&](double angle, Tally* local) {
        const double t = angle * 0.1 * degreesToRadians;
        Both(local[0], t);
        Both(local[1], 4.71 + t);
        Both(local[2], StageSin(t) * -5.0 * degreesToRadians);
    };
    Parallel(threads, 0, cameraLimit, camera, 3,
             [&](long long angle, Tally* local) { orbitAt(static_cast<double>(angle), local); });
    orbitAt(-2147483648.0, camera);  // 0x80000000 stays negative through the wrapping absolute value
    Report("camera orbit angle", camera[0]);
    Report("camera yaw", camera[1]);
    Report("camera pitch", camera[2]);

    long long unexplained = 0;
    for (const Tally* t : {&ring, &firework, &badge[0], &badge[1], &camera[0], &camera[1], &camera[2]})
        unexplained += t->unexplained;
    return unexplained == 0 ? 0 : 1;
}
