// Shapes shared by the plain and blended primitives: clipped rectangles,
// Bresenham lines and filled-ellipse spans. F is applied to each covered
// destination pixel.
#pragma once

#include <cstdint>

#include "sdib32gl/Int128.h"
#include "sdib32gl/SDib32GLBase.h"

namespace sdib {

template <class F> void ForEachInRect(CSDib32GLBase* s, LONG x, LONG y, LONG w, LONG h, F f)
{
    for (LONG j = 0; j < h; ++j) {
        PixelARGB* d = s->lineTable[y + j] + x;
        for (LONG i = 0; i < w; ++i) f(d[i]);
    }
}

template <class F> void ForEachOnLine(CSDib32GLBase* s, LONG x1, LONG y1, LONG x2, LONG y2, F f)
{
    const std::int64_t dx = x2 > x1 ? std::int64_t(x2) - x1 : std::int64_t(x1) - x2;
    const std::int64_t dy = y2 > y1 ? std::int64_t(y2) - y1 : std::int64_t(y1) - y2;
    const LONG sx = x2 > x1 ? 1 : -1;
    const LONG sy = y2 > y1 ? 1 : -1;
    const LONG cl = s->clipLeft, ct = s->clipTop, cr = s->clipRight, cb = s->clipBottom;
    LONG x = x1, y = y1;
    auto plot = [&] {
        if (x >= cl && x < cr && y >= ct && y < cb) f(s->lineTable[y][x]);
    };
    if (dy < dx) {
        std::int64_t t = -dx;
        for (;;) {
            plot();
            if (x == x2) break;
            t += 2 * dy;
            x += sx;
            if (t >= 0) {
                y += sy;
                t -= 2 * dx;
            }
        }
    } else {
        std::int64_t t = -dy;
        for (;;) {
            plot();
            if (y == y2) break;
            t += 2 * dx;
            if (t >= 0) {
                x += sx;
                t -= 2 * dy;
            }
            y += sy;
        }
    }
}

// Filled ellipse as horizontal spans; returns when a span lies wholly right
// or left of the clip (every later span is narrower).
template <class F> void ForEachInEllipse(CSDib32GLBase* s, LONG cx, LONG cy, LONG rx, LONG ry, F f)
{
    const std::int64_t X = cx, Y = cy;
    const std::int64_t a = rx < 0 ? -std::int64_t(rx) : rx;
    const std::int64_t b = ry < 0 ? -std::int64_t(ry) : ry;
    // error terms reach 4 * rx^2 * ry: wider than 64 bits for huge radii
    using Wide = Int128;
    const Wide A = Wide(a) * a, B = Wide(b) * b;
    const std::int64_t cl = s->clipLeft, ct = s->clipTop, cr = s->clipRight, cb = s->clipBottom;
    // false when the operation ends
    auto span = [&](std::int64_t row, std::int64_t l, std::int64_t r) {
        if (l >= cr || r < cl) return false;
        if (row >= ct && row < cb) {
            if (l < cl) l = cl;
            if (r >= cr) r = cr - 1;
            PixelARGB* d = s->lineTable[row];
            for (std::int64_t i = l; i <= r; ++i) f(d[i]);
        }
        return true;
    };
    if (!span(Y, X - a, X + a)) return;
    std::int64_t r = a, i = 0;
    Wide e1 = 2 * A + B - 2 * a * B;
    Wide e2 = A + 2 * B - 4 * a * B;
    bool pending = false;
    do {
        if (pending) {
            if (!span(Y + i, X - r, X + r)) return;
            if (!span(Y - i, X - r, X + r)) return;
            pending = false;
        }
        if (e1 < 0) {
            i += 1;
            e1 += 4 * A * i + 2 * A;
            e2 += 4 * A * i;
            pending = true;
        } else if (e2 >= 0) {
            r -= 1;
            e1 += 2 * B - 4 * B * r;
            e2 -= 4 * B * r;
        } else {
            r -= 1;
            i += 1;
            e1 += 4 * A * i - 4 * B * r + 2 * A;
            e2 += 4 * A * i - 4 * B * r + 2 * B;
            pending = true;
        }
    } while (r >= 0);
}

}  // namespace sdib
