/*
 * Keeps the latest stereo frames in a ring where write is both the next slot to fill and the
 * oldest frame held.
 */
#include "tools/player/CaptureBuffer.h"

#include <algorithm>

namespace tvlplayer {

CaptureBuffer::CaptureBuffer(std::size_t n) : frames(n), ring(n * 2, 0.0f), ordered(n * 2, 0.0f) {}

void CaptureBuffer::Push(const float* interleaved, std::size_t n)
{
    for (std::size_t k = 0; k < n; ++k) {
        ring[write * 2] = interleaved[2 * k];
        ring[write * 2 + 1] = interleaved[2 * k + 1];
        write = (write + 1) % frames;
    }
}

const float* CaptureBuffer::Ordered()
{
    // With 4 frames and write at 1, slots 1, 2 and 3 are copied first and slot 0 last.
    const auto head = static_cast<std::ptrdiff_t>(write * 2);
    std::copy(ring.begin() + head, ring.end(), ordered.begin());
    std::copy(ring.begin(), ring.begin() + head, ordered.begin() + (static_cast<std::ptrdiff_t>(ring.size()) - head));
    return ordered.data();
}

}  // namespace tvlplayer
