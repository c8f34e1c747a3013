#include "obs/AudioTimeline.h"

namespace tvlobs {

std::uint64_t AudioTimeline::TimeOf(std::int64_t position) const
{
    // Whole seconds apart from the rest, so a day's position cannot overflow.
    const std::int64_t d = position - originPosition;
    const std::int64_t offset = d / rate * 1'000'000'000 + d % rate * 1'000'000'000 / rate;
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(originTime) + offset);
}

AudioTimeline::Fit AudioTimeline::Place(std::uint64_t timestamp, std::int64_t frames)
{
    Fit fit;
    if (frames <= 0) return fit;
    const std::int64_t gapNs = started ? static_cast<std::int64_t>(timestamp - TimeOf(end)) : 0;
    if (!started || gapNs > jumpNs || gapNs < -jumpNs) {
        // The first block, or a jump: its first frame is the timeline's start.
        fit.restart = true;
        started = true;
        originTime = timestamp;
        originPosition = end;
        fit.take = frames;
        end += frames;
        return fit;
    }
    // Less than a frame off counts as on time: stamps are whole nanoseconds.
    const std::int64_t gap = gapNs * rate / 1'000'000'000;
    if (gap > 0) fit.silence = gap;
    if (gap < 0) fit.skip = -gap < frames ? -gap : frames;
    fit.take = frames - fit.skip;
    end += fit.silence + fit.take;
    return fit;
}

std::int64_t AudioTimeline::FillTo(std::uint64_t timestamp)
{
    if (!started) {
        started = true;
        originTime = timestamp;
        originPosition = end;
        return 0;
    }
    const std::int64_t aheadNs = static_cast<std::int64_t>(timestamp - TimeOf(end));
    if (aheadNs <= 0) return 0;
    const std::int64_t frames = aheadNs * rate / 1'000'000'000;
    end += frames;
    return frames;
}

}  // namespace tvlobs
