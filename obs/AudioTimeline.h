// Fits timestamped blocks of audio into one gapless timeline of frame
// positions, as the analysis needs it: a block that starts a little late
// leaves silence before it, one that overlaps what is already there loses
// its overlap, and a jump (a seek, a new device, a clock step) starts the
// timeline again. Timestamps are OBS's nanoseconds.
#pragma once

#include <cstdint>

namespace tvlobs {

class AudioTimeline {
  public:
    // Jumps beyond this start the timeline again.
    static constexpr std::int64_t jumpNs = 1'000'000'000;

    explicit AudioTimeline(int sampleRate = 48000) : rate(sampleRate) {}

    struct Fit {
        bool restart = false;      // the timeline (re)starts at this block: Origin()
        std::int64_t silence = 0;  // frames of silence to append first
        std::int64_t skip = 0;     // frames at the block's start already covered
        std::int64_t take = 0;     // frames of the block to append
    };

    // Where a block of `frames` frames stamped `timestamp` goes. Updates the
    // timeline's end.
    Fit Place(std::uint64_t timestamp, std::int64_t frames);
    // Silence up to `timestamp` (nothing when the timeline is there already);
    // an unstarted timeline starts there, empty.
    std::int64_t FillTo(std::uint64_t timestamp);

    bool Started() const { return started; }
    int Rate() const { return rate; }
    // Position of the timeline's end and the time of any position.
    std::int64_t End() const { return end; }
    std::int64_t Origin() const { return originPosition; }
    std::uint64_t TimeOf(std::int64_t position) const;
    void Reset() { started = false; }

  private:
    int rate;
    bool started = false;
    std::uint64_t originTime = 0;
    std::int64_t originPosition = 0;
    std::int64_t end = 0;
};

}  // namespace tvlobs
