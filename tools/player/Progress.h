// Progress on stderr: a bar with elapsed time and ETA on a terminal, plain
// lines every tenth otherwise.
#pragma once

#include <chrono>
#include <cstdio>

namespace tvlplayer {

class Progress {
  public:
    explicit Progress(long total, std::FILE* out = stderr);
    void Update(long done);
    void Finish(long done);

  private:
    void Print(long done, bool final);
    long total;
    std::FILE* out;
    bool terminal;
    int lastTenth = -1;
    long lastPrinted = -1;
    std::chrono::steady_clock::time_point start, lastPrint;
};

}  // namespace tvlplayer
