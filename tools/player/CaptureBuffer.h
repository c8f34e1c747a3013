// Live input for the analysis: the last frames heard, kept in a ring and
// laid out oldest first on request.
#pragma once

#include <cstddef>
#include <vector>

namespace tvlplayer {

class CaptureBuffer {
  public:
    // Interleaved stereo frames kept.
    explicit CaptureBuffer(std::size_t frames);

    void Push(const float* interleaved, std::size_t frames);
    // The ring in order, oldest first: Frames() interleaved stereo frames,
    // silence where nothing has arrived yet.
    const float* Ordered();
    std::size_t Frames() const { return frames; }

  private:
    std::size_t frames;
    std::vector<float> ring, ordered;
    std::size_t write = 0;
};

}  // namespace tvlplayer
