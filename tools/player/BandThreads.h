// A few threads that each take one band of a job, the caller's thread
// taking the first: for work on a whole frame that splits into independent
// bands (a colour conversion, a copy). The helpers start with the first job
// that wants them and are joined at destruction. One caller at a time.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tvlplayer {

class BandThreads {
  public:
    explicit BandThreads(int threads);
    ~BandThreads();
    BandThreads(const BandThreads&) = delete;
    BandThreads& operator=(const BandThreads&) = delete;

    int Threads() const { return threads; }
    // Calls work(band, Threads()) once for each band, on as many threads,
    // and returns when all are done.
    void Run(const std::function<void(int band, int bands)>& work);

  private:
    void Help(int band);

    int threads;
    std::vector<std::thread> helpers;
    std::mutex mutex;
    std::condition_variable start, done;
    const std::function<void(int, int)>* job = nullptr;
    long generation = 0;
    int pending = 0;
    bool stopping = false;
};

}  // namespace tvlplayer
