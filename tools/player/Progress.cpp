/*
 * Prints render progress in one of two styles, chosen once by asking whether the stream is a
 * terminal. Update takes the number of finished frames and decides whether a print is due, by time
 * on a terminal and by tenths elsewhere. Print does the arithmetic and the output, and Finish
 * makes the closing one.
 */
#include "tools/player/Progress.h"

#include <unistd.h>

#include <algorithm>
#include <string>

namespace tvlplayer {

namespace {
std::string Clock(double seconds)
{
    // Rounds to the nearest second: 89.6 becomes 90 and prints as 1:30.
    long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}
}  // namespace

// A total below 1 is raised to 1, so the divisions by it stay defined.
Progress::Progress(long total, std::FILE* out)
    : total(std::max(total, 1L)),
      out(out),
      terminal(::isatty(::fileno(out)) != 0),
      start(std::chrono::steady_clock::now()),
      lastPrint(start)
{
}

void Progress::Print(long done, bool final)
{
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double fraction = std::min(1.0, static_cast<double>(done) / total);
    // The mean time per frame so far, times the frames left: 20 s for 50 of 200 frames gives 0.4 *
    // 150 = 60 s, shown as 1:00. Before the first frame there is no mean.
    std::string eta = done > 0 ? Clock(elapsed / done * (total - done)) : std::string("?");
    if (terminal) {
        const int width = 30;
        int filled = static_cast<int>(fraction * width);
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.append(static_cast<std::size_t>(width - filled), '.');
        std::fprintf(out, "\r[%s] %3d%%  frame %ld/%ld  elapsed %s  ETA %s ", bar.c_str(),
                     static_cast<int>(fraction * 100), done, total, Clock(elapsed).c_str(), eta.c_str());
        if (final) std::fputc('\n', out);
    } else {
        std::fprintf(out, "progress: %3d%%  frame %ld/%ld  elapsed %s  ETA %s\n", static_cast<int>(fraction * 100),
                     done, total, Clock(elapsed).c_str(), eta.c_str());
    }
    std::fflush(out);
    lastPrinted = done;
}

void Progress::Update(long done)
{
    if (terminal) {
        auto now = std::chrono::steady_clock::now();
        if (now - lastPrint < std::chrono::milliseconds(100)) return;
        lastPrint = now;
        Print(done, false);
    } else {
        // Integer division: of 200 frames, 0 to 19 give tenth 0 and 20 gives 1. lastTenth starts
        // at -1, so the first call prints.
        int tenth = static_cast<int>(10 * done / total);
        if (tenth == lastTenth) return;
        lastTenth = tenth;
        Print(done, false);
    }
}

void Progress::Finish(long done)
{
    // A plain line for this count may already be out and is not repeated; a terminal still needs
    // the newline that ends its bar.
    if (terminal || done != lastPrinted) Print(done, true);
}

}  // namespace tvlplayer
