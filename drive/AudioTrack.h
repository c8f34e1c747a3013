// Audio held in memory: interleaved float frames (the demo track; files
// are streamed by AudioStream).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tvldrive {

struct AudioTrack {
    std::string title;
    int sampleRate = 0;
    int channels = 0;            // as stored here
    int sourceChannels = 0;      // as in the file
    int sourceSampleRate = 0;    // as in the file
    std::vector<float> samples;  // interleaved

    std::size_t FrameCount() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }
    double Seconds() const { return sampleRate > 0 ? static_cast<double>(FrameCount()) / sampleRate : 0.0; }
};

}  // namespace tvldrive
