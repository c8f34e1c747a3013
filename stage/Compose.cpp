#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <limits>

#include "stage/Stage.h"

namespace {
HRESULT Issue(ISDib32GL* back, const BlitCommand& c, ISDib32GL* src, LONG y, const SIZE* dstSize)
{
    const POINT* srcPos = c.given & blitGivesSrcPos ? &c.srcPos : nullptr;
    const SIZE* srcSize = c.given & blitGivesSrcSize ? &c.srcSize : nullptr;
    switch (c.kind) {
    case BlitKind::blt: return back->Blt(src, c.x, y, dstSize, srcPos, srcSize);
    case BlitKind::key: return back->BltKey(src, c.x, y, dstSize, srcPos, srcSize);
    case BlitKind::keyAlpha: return back->BltKeyAlpha(src, c.x, y, dstSize, srcPos, srcSize, c.opacity);
    case BlitKind::add: return back->BltAdd(src, c.x, y, dstSize, srcPos, srcSize);
    case BlitKind::addAlpha: return back->BltAddAlpha(src, c.x, y, dstSize, srcPos, srcSize, c.opacity);
    case BlitKind::smoothBlt:
        return back->BltSmooth(src, c.x, y, dstSize, srcPos, srcSize, SDIB_SMOOTH_COPY, c.opacity);
    case BlitKind::smoothKey: return back->BltSmooth(src, c.x, y, dstSize, srcPos, srcSize, SDIB_SMOOTH_KEY, c.opacity);
    case BlitKind::smoothKeyAlpha:
        return back->BltSmooth(src, c.x, y, dstSize, srcPos, srcSize, SDIB_SMOOTH_KEYALPHA, c.opacity);
    case BlitKind::smoothAdd: return back->BltSmooth(src, c.x, y, dstSize, srcPos, srcSize, SDIB_SMOOTH_ADD, c.opacity);
    case BlitKind::smoothAddAlpha:
        return back->BltSmooth(src, c.x, y, dstSize, srcPos, srcSize, SDIB_SMOOTH_ADDALPHA, c.opacity);
    }
    return E_UNEXPECTED;
}

HRESULT Issue(ISDib32GL* back, const BlitCommand& c, ISDib32GL* src)
{
    return Issue(back, c, src, c.y, c.given & blitGivesDstSize ? &c.dstSize : nullptr);
}

// The work of a blit: its drawn pixels weighed by what a pixel of its kind
// costs against a plain copy, and the call's own share (clipping, the plan,
// the column table), which a band pays again for each blit it meets.
constexpr long long blitCallWork = 500;
long long PixelWeight(BlitKind kind)
{
    switch (kind) {
    case BlitKind::blt:
    case BlitKind::key: return 1;
    case BlitKind::keyAlpha:
    case BlitKind::add: return 2;
    case BlitKind::addAlpha: return 3;
    case BlitKind::smoothBlt:
    case BlitKind::smoothKey:
    case BlitKind::smoothKeyAlpha:
    case BlitKind::smoothAdd:
    case BlitKind::smoothAddAlpha: return 4;
    }
    return 4;
}

// The part of [at, at + length) inside [0, limit).
long long Overlap(long long at, long long length, long long limit)
{
    const long long first = at < 0 ? 0 : at, last = at + length > limit ? limit : at + length;
    return last > first ? last - first : 0;
}
}  // namespace

LONG Stage::ThreadsForWork(LONG threads, long long recorded) const
{
    if (parallelMinWork <= 0) return threads;
    // The final copy onto the target is drawn by the bands too.
    const long long work = recorded + static_cast<long long>(backBufferWidth) * backBufferHeight;
    const long long paid = work / parallelMinWork;
    return paid < 1 ? 1 : paid < threads ? static_cast<LONG>(paid) : threads;
}

void Stage::ReplayAll(ISDib32GL* back, const BlitCommand* commands, LONG count)
{
    for (LONG i = 0; i < count; ++i) {
        const BlitCommand& c = commands[i];
        // Sources share their key between blits; give each the key it had.
        if (c.src->GetColorKey() != c.colorKey) c.src->SetColorKey(c.colorKey);
        Issue(back, c, c.src);  // results are ignored, as when drawn at once
        if (transparentFrame) Issue(coverBuffer, c, CoverSource(c.src));
    }
}

namespace {

void ReplayBandJob(void* stage, LONG index)
{
    Stage& s = *static_cast<Stage*>(stage);
    s.ReplayBand(s.bandOrder[index]);
}

void FollowStreamJob(void* stage, LONG index) { static_cast<Stage*>(stage)->FollowStream(index); }

// The stream's shared fields, loaded and stored sequentially consistent (a
// thread that announces a wait and then looks at the count, and the
// recording thread that stores the count and then looks for announced
// waits, cannot both miss the other's), and the bands' claims.
LONG LoadShared(LONG& value) { return std::atomic_ref<LONG>(value).load(); }
void StoreShared(LONG& value, LONG to) { std::atomic_ref<LONG>(value).store(to); }
bool Claim(LONG& flag)
{
    std::atomic_ref<LONG> f(flag);
    return f.load(std::memory_order_relaxed) == 0 && f.exchange(1, std::memory_order_acquire) == 0;
}

// The recorded list is handed to the bands this many commands at a time, or
// sooner once the commands not handed over are this much work (the sky is
// handed over at once).
constexpr LONG streamBatch = 128;
constexpr long long streamBatchWork = 1000000;
// A band's thread with nothing to draw looks again after a pause; after
// this many empty looks (some tens of microseconds) it waits for the next
// commands.
constexpr LONG streamSpinsBeforeWait = 64;
// A stream uses every thread its work pays for up to this many.
constexpr LONG streamFullThreads = 4;
}  // namespace

void Stage::BlitToBackBuffer(BlitKind kind, ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize, const POINT* srcPos,
                             const SIZE* srcSize, LONG opacity)
{
    if (!backBuffer || !src) return;
    BlitCommand c;
    c.src = src;
    c.x = x;
    c.y = y;
    c.dstSize = dstSize ? *dstSize : SIZE{0, 0};
    c.srcPos = srcPos ? *srcPos : POINT{0, 0};
    c.srcSize = srcSize ? *srcSize : SIZE{0, 0};
    c.opacity = opacity;
    c.colorKey = src->GetColorKey();
    c.kind = kind;
    c.given = static_cast<BYTE>((dstSize ? blitGivesDstSize : 0) | (srcPos ? blitGivesSrcPos : 0) |
                                (srcSize ? blitGivesSrcSize : 0));
    if (!recording) {
        Issue(backBuffer, c, src);
        if (transparentFrame) Issue(coverBuffer, c, CoverSource(src));
        return;
    }
    // The bands would read rows other bands are drawing: the stream ends
    // here (sources other than the frame's own are only read).
    if (streaming && (src == backBuffer || src == coverBuffer)) EndStream(false);
    if (frameCommandCount == frameCommandCapacity) {
        // Drawn in order all the same: what is recorded goes first.
        if (streaming)
            EndStream(false);
        else
            ReplayFrameCommands();
        frameCommandCount = 0;
        frameWork = 0;
    }
    // The drawn height is the given one (the destination's without one), or
    // the source's when the source area stands in for it: never more than
    // the larger of the two.
    const long long rows = std::max<long long>(
        dstSize ? (dstSize->cy < 0 ? -static_cast<long long>(dstSize->cy) : dstSize->cy) : backBuffer->GetHeight(),
        src->GetHeight());
    constexpr long long lastRow = std::numeric_limits<LONG>::max();  // LONG is 32 bits, as on the platform
    const long long bottom = std::min(static_cast<long long>(y) + rows, lastRow);
    // Without a size the blit covers the destination; with a source area
    // alone it is about as large.
    const long long width =
        dstSize ? (dstSize->cx < 0 ? -static_cast<long long>(dstSize->cx) : dstSize->cx) : backBufferWidth;
    const long long height =
        dstSize ? (dstSize->cy < 0 ? -static_cast<long long>(dstSize->cy) : dstSize->cy) : backBufferHeight;
    const long long work =
        blitCallWork + PixelWeight(kind) * Overlap(x, width, backBufferWidth) * Overlap(y, height, backBufferHeight);
    frameWork += work;
    frameWorkTotal += work;
    ++frameCommandsTotal;
    frameCommandRows[frameCommandCount] =
        BlitRows{y, static_cast<LONG>(bottom), static_cast<LONG>(std::min(work, lastRow))};
    frameCommands[frameCommandCount++] = c;
    if (streaming) {
        // The bands the blit reaches (they are of one height).
        const long long first = std::max<long long>(y, 0), last = std::min<long long>(bottom, backBufferHeight) - 1;
        if (last >= first) {
            const long long b0 = first / streamBandHeight, b1 = std::min<long long>(last / streamBandHeight, 63);
            streamBandsReached |= (b1 - b0 == 63 ? ~0ull : ((1ull << (b1 - b0 + 1)) - 1)) << b0;
        }
        streamWorkUnpublished += work;
        if (frameCommandCount - streamPublishedAt >= streamBatch || streamWorkUnpublished >= streamBatchWork)
            PublishStream();
    }
}

void Stage::PublishStream()
{
    streamPublishedAt = frameCommandCount;
    streamWorkUnpublished = 0;
    StoreShared(streamPublished, frameCommandCount);
    // Only the threads whose bands have new commands are woken.
    for (LONG f = 0; f + 1 < streamThreads; ++f)
        if (streamBandsReached & streamBandsOwned[f]) bandWorkers->Wake(f);
    streamBandsReached = 0;
}

void Stage::KeySource(ISDib32GL* src, PixelARGB key)
{
    if (src->GetColorKey() == key) return;
    if (streaming) EndStream(false);
    src->SetColorKey(key);
}

bool Stage::BeginStream()
{
    if (!recording || frameBands > 1 || !backBuffer || lastFrameCommands < streamMinCommands || !BandsMayDraw())
        return false;
    // The threads the last frame's work paid for, and of those beyond four
    // only every other one: drawn while it is recorded, every band of the
    // frame is in progress from start to end, and the threads share the
    // memory bus; more of them draw the frame no sooner and only cost CPU.
    // A frame that pays for two threads gains less than its worker's waits
    // cost. (With parallelMinWork 0, every thread draws.)
    LONG paid = ThreadsForWork(bandWorkers->Limit(), lastFrameWork);
    if (parallelMinWork > 0) {
        if (paid <= 2) return false;
        if (paid > streamFullThreads) paid = streamFullThreads + (paid - streamFullThreads) / 2;
    }
    if (paid <= 1 || (paid = StartBands(paid)) <= 1) return false;
    for (LONG b = 0; b < bandViewCount; ++b) streamBands[b] = StreamBand{};
    streamThreads = paid;
    streamBandHeight = bandViews[0]->GetHeight();
    streamBandsReached = 0;
    for (LONG f = 0; f + 1 < paid; ++f) {
        LONG first, end;
        StreamBandsOf(f, &first, &end);
        streamBandsOwned[f] = 0;
        for (LONG b = first; b < end; ++b) streamBandsOwned[f] |= 1ull << b;
    }
    streamPublished = 0;
    streamFinished = 0;
    streamPublishedAt = 0;
    streamWorkUnpublished = 0;
    if (!bandWorkers->Begin(paid, FollowStreamJob, this, paid)) return false;
    streaming = true;
    return true;
}

void Stage::EndStream(bool showing)
{
    // Planned before the end is published: the bands read it once they see it.
    PlanRunEnd(showing);
    StoreShared(streamPublished, frameCommandCount);
    StoreShared(streamFinished, 1);
    for (LONG f = 0; f < streamThreads; ++f) bandWorkers->Wake(f);
    bandWorkers->Finish();
    streaming = false;
    frameThreads = streamThreads;
    if (showing) frameStreamed = true;
    EndRun();
    if (!showing) {
        // Drawn: what the frame records from here is a list of its own.
        frameCommandCount = 0;
        frameWork = 0;
    }
}

void Stage::StreamBandsOf(LONG follower, LONG* first, LONG* end) const
{
    const LONG owners = streamThreads - 1;
    *first = follower < owners ? follower * bandViewCount / owners : 0;
    *end = follower < owners ? (follower + 1) * bandViewCount / owners : 0;
}

void Stage::FollowStream(LONG follower)
{
    const LONG bands = bandViewCount;
    // Each worker keeps to bands of its own while they have commands to
    // draw, so a band's rows stay in the cache of the thread that shows
    // them; it helps with the others' only when its own have none. The
    // recording thread joins last and has none of its own.
    LONG ownFirst, ownEnd;
    StreamBandsOf(follower, &ownFirst, &ownEnd);
    LONG idle = 0;
    for (;;) {
        // The end first: once it is seen, the count read after it is the last.
        const bool finished = LoadShared(streamFinished) != 0;
        const LONG published = LoadShared(streamPublished);
        bool drew = false;
        const auto take = [&](LONG b) {
            StreamBand& band = streamBands[b];
            if (LoadShared(band.closed)) return;
            if (!Claim(band.claim)) return;
            if (band.drawnUpTo < published) {
                ReplayBandRange(b, band.drawnUpTo, published);
                band.drawnUpTo = published;
                drew = true;
            }
            if (finished) {
                EndBand(b);
                StoreShared(band.closed, 1);
                drew = true;
            }
            StoreShared(band.claim, 0);
        };
        for (LONG b = ownFirst; b < ownEnd; ++b) take(b);
        if (!drew) {
            for (LONG k = 0; k < bands; ++k) {
                const LONG b = (ownEnd + k) % bands;
                if (b >= ownFirst && b < ownEnd) continue;
                take(b);
                if (drew) break;  // back to its own
            }
        }
        if (drew) {
            idle = 0;
            continue;
        }
        // Once the stream has ended, a band that is not closed is held by a
        // thread that closes it before letting it go: nothing is left here.
        if (finished) return;
        if (++idle < streamSpinsBeforeWait) {
            for (int i = 0; i < 16; ++i) _mm_pause();
            continue;
        }
        // Nothing new for a while: wait for the next commands, unless they
        // came while the wait was announced.
        bandWorkers->IdleBegin(follower);
        if (LoadShared(streamPublished) != published || LoadShared(streamFinished) != 0)
            bandWorkers->IdleCancel(follower);
        else
            bandWorkers->IdleWait(follower);
        idle = 0;
    }
}

void Stage::ReplayFrameCommands()
{
    frameThreads = 1;
    if (streaming) {
        if (bandStretchDC && !PlanBandStretch()) bandStretchDC = nullptr;
        EndStream(true);
        return;
    }
    if (!backBuffer || frameCommandCount <= 0) return;
    if (frameBands <= 1 && ReplayWithWorkers()) return;
    RECT clip;
    if (frameBands <= 1 || FAILED(backBuffer->GetClipRect(&clip)) || clip.bottom - clip.top < 2) {
        ReplayAll(backBuffer, frameCommands, frameCommandCount);
        return;
    }
    // Bands of equal height (the last one shorter) within the current clip.
    LONG rows = clip.bottom - clip.top;
    LONG bands = frameBands < rows ? frameBands : rows;
    LONG bandHeight = (rows + bands - 1) / bands;
    for (LONG top = clip.top; top < clip.bottom; top += bandHeight) {
        LONG bottom = clip.bottom - top > bandHeight ? top + bandHeight : clip.bottom;
        RECT band{clip.left, top, clip.right, bottom};
        if (FAILED(backBuffer->SetClipRect(&band))) continue;
        if (transparentFrame && FAILED(coverBuffer->SetClipRect(&band))) continue;
        ReplayAll(backBuffer, frameCommands, frameCommandCount);
    }
    backBuffer->SetClipRect(&clip);
    if (transparentFrame) coverBuffer->SetClipRect(&clip);
}

bool Stage::BandsMayDraw() const
{
    if (!bandWorkers) return false;
    const LONG width = backBuffer->GetWidth(), height = backBuffer->GetHeight();
    if (static_cast<long long>(width) * height < parallelMinPixels || height < 2) return false;
    // Band views cover the whole buffer: a narrower clip is drawn at once.
    RECT clip;
    return SUCCEEDED(backBuffer->GetClipRect(&clip)) && clip.left == 0 && clip.top == 0 && clip.right == width &&
           clip.bottom == height;
}

LONG Stage::StartBands(LONG paid)
{
    // Two bands a thread: the frame's work is uneven from top to bottom (the
    // fireworks burst high), and a thread that is done early takes the next.
    // The bands are laid out for every thread started, so a frame that
    // wakes fewer makes no new ones.
    const LONG threads = bandWorkers->StartUpTo(paid);
    if (threads <= 1 || !PrepareBandViews(threads * 2)) return 0;
    if (transparentFrame && !PrepareCoverViews()) return 0;
    return paid < threads ? paid : threads;
}

void Stage::PlanRunEnd(bool last)
{
    bandStretchInRun = last && bandStretchDC;
    bandStretchSource = bandStretchInRun ? backBuffer->GetSurfaceDC() : nullptr;
    bandCombineInRun = last && transparentFrame && finalReplay;
    for (LONG b = 0; b < bandViewCount; ++b) bandShown[b] = false;
}

void Stage::EndRun()
{
    if (bandCombineInRun) frameCombinedByBands = true;
    bandCombineInRun = false;
    if (bandStretchInRun) bandStretchDone = true;
    bandStretchInRun = false;
}

bool Stage::ReplayWithWorkers()
{
    if (!BandsMayDraw()) return false;
    LONG paid = ThreadsForWork(bandWorkers->Limit());
    if (paid <= 1 || (paid = StartBands(paid)) <= 1) return false;
    if (bandStretchDC && !PlanBandStretch()) bandStretchDC = nullptr;
    frameThreads = paid;

    // The workers only read the sources, so their keys are set here, between
    // runs: a run ends before a blit that needs another key than its source
    // holds. (The stage keeps each source's key, so a frame is one run.)
    LONG begin = 0;
    while (begin < frameCommandCount) {
        LONG end = begin;
        while (end < frameCommandCount) {
            const BlitCommand& c = frameCommands[end];
            if (c.src == backBuffer) break;  // it would read other bands' rows
            if (c.src->GetColorKey() != c.colorKey) {
                if (end > begin) break;
                c.src->SetColorKey(c.colorKey);
            }
            ++end;
        }
        if (end == begin) {
            // The back buffer as its own source: drawn whole, in order.
            ReplayAll(backBuffer, frameCommands + begin, 1);
            ++begin;
            continue;
        }
        replayBegin = begin;
        replayEnd = end;
        PlanRunEnd(end == frameCommandCount);
        OrderBandsByWork();
        bandWorkers->RunOn(paid, ReplayBandJob, this, bandViewCount);
        EndRun();
        begin = end;
    }
    return true;
}

void Stage::OrderBandsByWork()
{
    // Each blit's work shared out by the rows it may reach in each band (a
    // bound, so a sprite's rows below its drawn height count a little). The
    // bands are of one height, the last one shorter.
    long long work[maxBandViews] = {};
    const long long bandHeight = bandViews[0]->GetHeight(), height = backBuffer->GetHeight();
    for (LONG i = replayBegin; i < replayEnd; ++i) {
        const BlitRows& c = frameCommandRows[i];
        const long long top = c.top, rows = static_cast<long long>(c.bottom) - top;
        if (rows <= 0 || top >= height || top + rows <= 0) continue;
        for (long long b = top <= 0 ? 0 : top / bandHeight; b < bandViewCount && b * bandHeight < top + rows; ++b)
            work[b] += c.work * Overlap(top - b * bandHeight, rows, bandHeight) / rows;
    }
    // The dearest bands first: a thread that wakes late, or a band that is
    // dear, then leaves the others less to wait for at the end.
    for (LONG b = 0; b < bandViewCount; ++b) {
        LONG at = b;
        while (at > 0 && work[bandOrder[at - 1]] < work[b]) {
            bandOrder[at] = bandOrder[at - 1];
            --at;
        }
        bandOrder[at] = b;
    }
}

void Stage::ReplayBand(LONG band)
{
    ReplayBandRange(band, replayBegin, replayEnd);
    EndBand(band);
}

void Stage::ReplayBandRange(LONG band, LONG begin, LONG end)
{
    ISDib32GL* view = bandViews[band];
    const LONG top = bandViewTop[band];
    const LONG bottom = top + view->GetHeight();
    // A blit without a size covers the whole back buffer, not the band.
    const SIZE whole{backBuffer->GetWidth(), backBuffer->GetHeight()};
    ISDib32GL* cover = transparentFrame ? coverViews[band] : nullptr;
    for (LONG i = begin; i < end; ++i) {
        const BlitRows& r = frameCommandRows[i];
        if (r.bottom <= top || r.top >= bottom) continue;
        const BlitCommand& c = frameCommands[i];
        // The view's row 0 is the band's top row: the same blit moved up by
        // top against a clip moved up by top steps over the same pixels
        // (c.y - top cannot overflow: the blit reaches below top).
        const SIZE* size = c.given & blitGivesDstSize ? &c.dstSize : &whole;
        Issue(view, c, c.src, c.y - top, size);
        if (cover) Issue(cover, c, CoverSource(c.src), c.y - top, size);
    }
}

void Stage::EndBand(LONG band)
{
    const LONG top = bandViewTop[band];
    const LONG bottom = top + bandViews[band]->GetHeight();
    if (bandCombineInRun) CombineTransparentRows(top, bottom);
    if (bandStretchInRun) {
        bandWorkers->EnterOneAtATime();
        StretchBand(band);
        bandWorkers->LeaveOneAtATime();
    }
}

void Stage::ShowFrame(HDC hdc, const RECT* target)
{
    if (!backBuffer) return;
    frameStretchCount = 0;
    bandStretchRows = 0;
    bandStretchDone = false;
    bandStretchFailed = false;
    // An empty or mirrored target is stretched whole.
    bandStretchDC = target->right > 0 && target->bottom > 0 ? hdc : nullptr;
    bandStretchSize = SIZE{target->right, target->bottom};
    bandStretchOneToOne = target->right == backBufferWidth && target->bottom == backBufferHeight;
    // Shrinking drops whole pixels, as on every system; the DC's own mode
    // (the default ANDs them) goes back to the player afterwards.
    const int playerStretchMode = SetStretchBltMode(hdc, COLORONCOLOR);
    frameCombinedByBands = false;
    finalReplay = true;
    ReplayFrameCommands();
    finalReplay = false;
    bandStretchDC = nullptr;
    if (transparentFrame && !frameCombinedByBands) CombineTransparentRows(0, backBufferHeight);
    if (!bandStretchDone || bandStretchFailed) {
        StretchBlt(hdc, 0, 0, target->right, target->bottom, backBuffer->GetSurfaceDC(), 0, 0, backBufferWidth,
                   backBufferHeight, SRCCOPY);
        ++frameStretchCount;
    }
    if (playerStretchMode != 0) SetStretchBltMode(hdc, playerStretchMode);
    bandStretchDone = false;
}

bool Stage::PlanBandStretch()
{
    // Target row r shows source rows [r * src / dst, (r + 1) * src / dst),
    // give or take the margin (none one to one); the buffer's first and last
    // rows need none beyond them.
    const long long src = backBuffer->GetHeight(), dst = bandStretchSize.cy;
    const long long margin = bandStretchOneToOne ? 0 : 2;
    for (LONG b = 0; b < bandViewCount; ++b) {
        const long long top = bandViewTop[b], bottom = top + bandViews[b]->GetHeight();
        const long long first = top == 0 ? 0 : ((top + margin) * dst + src - 1) / src;
        const long long last = bottom == src ? dst : bottom <= margin ? 0 : (bottom - margin) * dst / src;
        // A band thinner than its rows' margins would leave rows that need
        // three bands: stretched whole instead.
        if (last < first) return false;
        bandShowTop[b] = static_cast<LONG>(first);
        bandShowBottom[b] = static_cast<LONG>(last);
    }
    return true;
}

void Stage::StretchBand(LONG band)
{
    bandShown[band] = true;
    LONG top = bandShowTop[band], bottom = bandShowBottom[band];
    if (band > 0 && bandShown[band - 1]) top = bandShowBottom[band - 1];
    if (band + 1 < bandViewCount && bandShown[band + 1]) bottom = bandShowTop[band + 1];
    if (top >= bottom) return;
    const LONG width = bandStretchSize.cx, rows = bottom - top;
    ++frameStretchCount;
    bandStretchRows += rows;
    if (bandStretchOneToOne) {
        StretchBlt(bandStretchDC, 0, top, width, rows, bandStretchSource, 0, top, width, rows, SRCCOPY);
    } else {
        // The same stretch as the whole one, so each row shows the source
        // rows the whole one would; only the clip is the band's.
        const int saved = SaveDC(bandStretchDC);
        if (saved != 0 && IntersectClipRect(bandStretchDC, 0, top, width, bottom) != ERROR)
            StretchBlt(bandStretchDC, 0, 0, width, bandStretchSize.cy, bandStretchSource, 0, 0, backBuffer->GetWidth(),
                       backBuffer->GetHeight(), SRCCOPY);
        else
            bandStretchFailed = true;
        if (saved != 0) RestoreDC(bandStretchDC, saved);
    }
    // The system may queue a thread's drawing: this band's must be done,
    // its clip given back, before the next thread sets its own or the frame
    // is shown.
    GdiFlush();
}

bool Stage::PrepareBandViews(LONG count)
{
    const LONG height = backBuffer->GetHeight();
    if (count > maxBandViews) count = maxBandViews;
    if (count > height) count = height;
    const LONG bandHeight = (height + count - 1) / count;
    count = (height + bandHeight - 1) / bandHeight;
    if (bandViewsOf == backBuffer && bandViewCount == count) return true;
    ReleaseBandViews();
    for (LONG b = 0; b < count; ++b) {
        const LONG top = b * bandHeight;
        const LONG n = height - top < bandHeight ? height - top : bandHeight;
        ISDib32GL* view = MakeRowView(backBuffer, top, n);
        if (!view) {
            ReleaseBandViews();
            return false;
        }
        bandViews[bandViewCount++] = view;
        bandViewTop[b] = top;
    }
    bandViewsOf = backBuffer;
    return true;
}

ISDib32GL* Stage::MakeRowView(ISDib32GL* of, LONG top, LONG rows) const
{
    ISDib32GL* view = nullptr;
    const HRESULT hr = CreateSurfaceView(of, top, rows, IID_ISDib32GL, reinterpret_cast<void**>(&view));
    if (SUCCEEDED(hr)) return view;
    if (hr != SDIB_E_FOREIGNSURFACE) return nullptr;
    // Another implementation's surface: a surface of the rows' size whose
    // line table is pointed at them (the blits reach every row through the
    // table; whole rows of one call are the table's first row on, at the
    // width's stride, as the source's rows lie). Its own pixels go unused.
    PixelARGB** rowsOf = of->GetLineTable();
    const LONG width = of->GetWidth();
    if (!rowsOf || top < 0 || rows <= 0 || top > of->GetHeight() - rows) return nullptr;
    if (FAILED(CreateSurface(width, rows, 0, nullptr, surfaceClass, IID_ISDib32GL, reinterpret_cast<void**>(&view))))
        return nullptr;
    PixelARGB** own = view->GetLineTable();
    if (!own || view->GetWidth() != width || view->GetHeight() != rows) {
        view->Release();
        return nullptr;
    }
    for (LONG j = 0; j < rows; ++j) own[j] = rowsOf[top + j];
    return view;
}

void Stage::ReleaseBandViews()
{
    for (LONG b = 0; b < bandViewCount; ++b) {
        bandViews[b]->Release();
        bandViews[b] = nullptr;
    }
    bandViewCount = 0;
    bandViewsOf = nullptr;
}
