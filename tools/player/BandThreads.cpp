/*
 * Runs one job across the caller and its helper threads: Run publishes the job under the mutex by
 * raising generation, each helper does its band and lowers pending, and Run returns once pending
 * reaches zero.
 */
#include "tools/player/BandThreads.h"

#include <algorithm>

namespace tvlplayer {

BandThreads::BandThreads(int n) : threads(std::max(1, n)) {}

BandThreads::~BandThreads()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    start.notify_all();
    for (std::thread& t : helpers) t.join();
}

void BandThreads::Help(int band)
{
    long seen = 0;
    for (;;) {
        const std::function<void(int, int)>* mine = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Comparing with the last generation seen keeps a spurious wake-up, or a helper that
            // finishes early, from running the same job twice.
            start.wait(lock, [&] { return stopping || generation != seen; });
            if (stopping) return;
            seen = generation;
            mine = job;
        }
        (*mine)(band, threads);
        bool last;
        {
            std::lock_guard<std::mutex> lock(mutex);
            last = --pending == 0;
        }
        if (last) done.notify_one();
    }
}

void BandThreads::Run(const std::function<void(int band, int bands)>& work)
{
    if (threads == 1) {
        work(0, 1);
        return;
    }
    if (helpers.empty())
        for (int band = 1; band < threads; ++band) helpers.emplace_back([this, band] { Help(band); });
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Keeping only the address is enough, because Run waits for the helpers before it returns.
        job = &work;
        pending = threads - 1;
        ++generation;
    }
    start.notify_all();
    work(0, threads);
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return pending == 0; });
}

}  // namespace tvlplayer
