// The visualization's whole state; lives inline in the effects object.
#pragma once

#include <effects.h>
#include <windows.h>

#include "sdib32gl/ISDib32GL.h"
#include "stage/BandWorkers.h"
#include "stage/BlitCommand.h"
#include "stage/RecordPool.h"

// One sky object or effect particle.
struct Particle {
    BYTE active;
    LONG levelScaled;  // 1: the drawn height follows the bass level
    LONG sprite;
    float x, y, z;
    float vx, vy, vz;  // world units per time step
    double scaleX;
    double scaleY;
    float alpha;      // 0..255; not drawn unless above 0
    float alphaRate;  // per time step
};

// One rocket (generation 1) or spark (generation 0).
struct Firework {
    BYTE active;
    LONG generation;
    LONG colour;  // 0..3
    float x, y, z;
    float vx, vy, vz;  // world units per frame
    LONG fuse;         // frames left
    LONG brightness;   // opacity of the trail it leaves; none once negative
};

struct Camera {
    LONG posX;
    LONG posZ;
    double posY;
    double yaw;
    double pitch;
    double roll;
    double fieldOfView;
    LONG centreX;
    LONG centreY;
};

inline constexpr LONG skyObjectCapacity = 200;
inline constexpr LONG effectCapacity = 65535;
inline constexpr LONG fireworkCapacity = 40000;
inline constexpr LONG ringBarCount = 188;
inline constexpr LONG danceSetCount = 7;
inline constexpr LONG danceSetFrameCount[danceSetCount] = {9, 4, 6, 10, 4, 6, 4};
// Room for every blit a frame can issue: each effect particle and sky object
// with its reflection, each ring bar with its reflection and peak, and the
// sky, dancer, floor logos and screen logos.
inline constexpr LONG frameCommandCapacity = 2 * effectCapacity + 2 * skyObjectCapacity + 3 * ringBarCount + 32;
// Back buffers from this size on are drawn by the band workers: a 1280 x 720
// frame takes a few milliseconds on one core, well inside the 35 ms tick, and
// gains less from threads than waking them costs.
inline constexpr long long parallelBandMinPixels = 1000000;
// The work (see frameWork) that pays for one more thread: about 1.5 ms of
// drawing on one core. A thread costs more than its wake: the blits set up
// again in every band, the bands' uneven ends, rows in another core's
// cache. A quiet 1920 x 1080 frame is drawn on one thread, a busy one on
// two, a busy 3840 x 2160 one on seven.
inline constexpr long long parallelBandMinWork = 10000000;
// A frame is drawn while it is recorded when the last one recorded this many
// blits: its recording then takes long enough (a few hundred microseconds)
// to pay for the workers' waits.
inline constexpr LONG streamBandMinCommands = 2048;
inline constexpr LONG maxBandViews = 64;
// Every loaded image, in load order; the larger sets of the new look hold
// the same images drawn at these factors of their size (each image as far
// as the stage enlarges it: most to 4, the small glows further).
inline constexpr LONG assetSlotCount = 62;
inline constexpr LONG artSetFactors[] = {2, 3, 4, 6, 8, 12, 16, 24};
inline constexpr LONG artSetCount = sizeof artSetFactors / sizeof artSetFactors[0];
// The new look draws a sprite from the set that keeps its enlargement
// within this; beyond it, enlarged by filtering.
inline constexpr double artSetEnlargementLimit = 1.5;

// How the stage composes its frame: classicLook is the module's own;
// proportionalLook keeps the picture's proportions at every size and draws
// from the larger art sets.
inline constexpr LONG classicLook = 0;
inline constexpr LONG proportionalLook = 1;

struct Stage {
    // Built once by the effects object's constructor; releases in ReleaseStage.
    void BuildStage();
    // The same with the surface class given instead of chosen from the processor.
    void BuildStageWithClass(REFCLSID surfaceClassToUse);
    void ReleaseStage();
    // First step of every frame: the preset's quality row and back-buffer size.
    void ApplyPresetQuality(LONG preset, const RECT* target);
    void ResizeBackBuffer(LONG width, LONG height);
    // The frame: the body of the effects object's Render. Always S_OK.
    HRESULT Render(LONG currentPreset, TimedLevel* levels, HDC hdc, RECT* target);

    // Timing and audio, run at the start of every frame, in this order.
    void UpdateTiming();
    LONG AnalyseAudio(const TimedLevel* levels);  // returns the frame's amplitude
    void MoveCamera(const TimedLevel* levels, LONG amplitude);

    // Camera and sprites.
    void PlaceCamera();
    bool ProjectPoint(double x, double y, double z, LONG* screenX, LONG* screenY, double* scale) const;
    // The projection's second half, from the point turned by the yaw.
    bool ProjectTurned(double x1, double z1, double dy, LONG* screenX, LONG* screenY, double* scale) const;
    void DrawSprite(ISDib32GL* surface, float x, float y, float z, LONG alpha, double scaleX, double scaleY);
    void DrawGlow(ISDib32GL* surface, float x, float y, float z, LONG alpha, double scaleX, double scaleY);
    void DrawBar(ISDib32GL* surface, float x, float y, float z, LONG level);
    // DrawGlow at (x, y, z), then, when reflect is set, DrawGlow at (x, -y, z)
    // with reflectionAlpha; the two projections share their yaw step.
    void DrawGlowAndReflection(ISDib32GL* surface, float x, float y, float z, LONG alpha, LONG reflectionAlpha,
                               double scaleX, double scaleY, bool reflect);

    // Dance.
    LONG UpdateDance(int state, LONG amplitude);  // returns the dance frame index
    void DrawDancerReflection(LONG frameIndex);
    void DrawDancer(LONG frameIndex);

    // Fireworks and effect particles.
    void LaunchFirework(int state, LONG amplitude);
    void UpdateFireworks();
    void UpdateEffects();

    // The look; SetLook finds which larger art sets there are the first
    // time the new look is chosen. False: no such look.
    bool SetLook(LONG newLook);
    void LoadArtSets();
    // Reads the sets a picture of that reference width needs, when it is
    // wider than any before.
    void LoadArtSetsFor(double referenceWidth);
    ISDib32GL* ArtSet(LONG f, LONG slot);  // artSets[f][slot], read on first use
    void ReleaseArtSets();
    // The slot of a loaded image, or -1.
    LONG AssetSlotOf(const ISDib32GL* surface) const;
    // The new look's sizes for this frame (from the back buffer's).
    void PlaceLook();
    // The new look's camera, after PlaceCamera: the focal length of the
    // reference frame, less where the dancer, her feet or the floor logos
    // would leave the frame, and the view centre moved up or down as little
    // as keeps them inside.
    void FrameTheScene();
    // A blit of src at a drawn size of (w, h) and its source area in src's
    // own pixels: in the new look from the set that keeps the enlargement
    // within the limit, filtered beyond it; the classic blit otherwise.
    void BlitArt(BlitKind kind, ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize, const POINT* srcPos,
                 const SIZE* srcSize, LONG opacity);

    // Sky, ring and logos.
    void DrawSky();
    void DrawSkyObjects();
    void UpdateRing(const TimedLevel* levels);
    void DrawFloorLogos();
    void DrawBadge();
    void DrawCornerLogo();
    void DrawBanner();

    // Every blit onto the back buffer: drawn at once, or recorded while a
    // frame is composed (a full list is drawn and emptied first).
    void BlitToBackBuffer(BlitKind kind, ISDib32GL* src, LONG x, LONG y, const SIZE* dstSize, const POINT* srcPos,
                          const SIZE* srcSize, LONG opacity);
    // Draws the recorded list onto the back buffer in frameBands horizontal
    // bands, each replaying the whole list clipped to its rows. The list is
    // kept until the next frame starts recording.
    void ReplayFrameCommands();
    // Draws commands in order onto back (and, in a transparent frame, onto
    // the cover buffer as well).
    void ReplayAll(ISDib32GL* back, const BlitCommand* commands, LONG count);
    // The replay by the band workers; false when this frame cannot use them
    // (nothing drawn then).
    bool ReplayWithWorkers();
    // Surfaces of each band's size whose row table points at the back
    // buffer's rows, made once per back buffer; false when they cannot be.
    bool PrepareBandViews(LONG count);
    // A surface drawing into rows [top, top + rows) of `of`, or null.
    ISDib32GL* MakeRowView(ISDib32GL* of, LONG top, LONG rows) const;
    void ReleaseBandViews();
    // Replays commands [replayBegin, replayEnd) onto band view `band`, and
    // ends the band's run (see EndBand).
    void ReplayBand(LONG band);
    // The order the bands of the run [replayBegin, replayEnd) are taken in.
    void OrderBandsByWork();
    // The threads this frame's list pays for, of the `threads` there are
    // (of `work` recorded: the threads a frame of that work would pay for).
    LONG ThreadsForWork(LONG threads) const { return ThreadsForWork(threads, frameWork); }
    LONG ThreadsForWork(LONG threads, long long work) const;
    // Draws commands [begin, end) onto band view `band`.
    void ReplayBandRange(LONG band, LONG begin, LONG end);
    // A band whose run is drawn: makes its rows of a transparent frame and
    // shows them, when the run is the frame's last.
    void EndBand(LONG band);
    // Whether the band workers may draw this frame: there are some, the
    // back buffer is large enough and its clip is the whole buffer.
    bool BandsMayDraw() const;
    // Starts threads for up to `paid` and makes their bands (and cover
    // views): the threads the frame draws on, or 0 when the bands cannot
    // be made.
    LONG StartBands(LONG paid);
    // Before a run: whether it is the frame's last, whose bands then make
    // their rows of a transparent frame and show them; after it, what they
    // did.
    void PlanRunEnd(bool last);
    void EndRun();

    // The frame drawn while it is recorded: when the last frame recorded
    // streamMinCommands blits or more and its work paid for three threads
    // or more, the workers start with the frame and each band follows the
    // list as it grows, so the list is built and drawn at once. Begun by
    // Render as the frame starts recording; false: drawn as usual.
    bool BeginStream();
    // Publishes the whole list and waits until every band has drawn it:
    // `showing` when the frame is being shown (its bands then show their
    // rows); otherwise the list is drawn and emptied, and the rest of the
    // frame is drawn as usual.
    void EndStream(bool showing);
    // Hands the bands the commands recorded so far, and wakes the workers
    // whose bands they reach.
    void PublishStream();
    // A worker's part: takes any band with commands it has not drawn, until
    // the stream ends and every band is done.
    void FollowStream(LONG follower);
    // The bands [*first, *end) a stream's worker keeps to (none for the
    // recording thread's part).
    void StreamBandsOf(LONG follower, LONG* first, LONG* end) const;
    // Sets a source's key, and first ends the stream when the key changes:
    // the bands may be reading the source.
    void KeySource(ISDib32GL* src, PixelARGB key);

    // The transparent background: the frame is drawn twice from the same
    // commands, over black onto the back buffer and over white onto the
    // cover buffer; what the white shows through gives each pixel's alpha
    // (see CombineTransparentRows). False: the surfaces cannot be made, the
    // frame is drawn with its sky.
    bool PrepareTransparentFrame();
    void ReleaseTransparentSurfaces();
    // Views of the cover buffer's rows beside the band views, the same bands.
    bool PrepareCoverViews();
    void ReleaseCoverViews();
    // The source a command reads in the pass over white.
    ISDib32GL* CoverSource(ISDib32GL* src) const
    {
        return src == backgroundBlack ? backgroundWhite : src == backBuffer ? coverBuffer : src;
    }
    // Rows [top, bottom) of the two passes into straight BGRA on the back buffer.
    void CombineTransparentRows(LONG top, LONG bottom);
    // The frame's end: draws the recorded list and stretches the back buffer
    // onto hdc's rectangle (0, 0) to target's right and bottom, band by band
    // when the workers draw the bands.
    void ShowFrame(HDC hdc, const RECT* target);
    // Which target rows each band shows once it is drawn (false: the bands
    // are too thin for the stretch, which is then done whole).
    bool PlanBandStretch();
    // Shows band `band`'s rows, and the rows it shares with a neighbour that
    // is done; on the band's thread, one at a time.
    void StretchBand(LONG band);

    // Pools: the lowest free record, or -1 when the pool is full. The record
    // comes back with active set; freeing clears it.
    LONG AllocateEffect();
    LONG AllocateFirework();
    void FreeEffect(LONG index);
    void FreeFirework(LONG index);

    // Stage fields.
    LONG cameraAngle = 0;  // tenths of a degree
    LONG moveTimer = 0;    // ticks
    LONG currentMove = 0;
    LONG nextMove = 0;
    LONG moveFrameCount = 0;
    LONG moveDuration = 0;  // units of 100 ticks
    LONG moveBaseFrame = 0;
    DWORD previousTime = 0;
    DWORD currentTime = 0;
    float timeStep = 0.0f;  // units of 35 ms
    LONG launchChanceDivisor = 1;
    LONG burstDivisor = 16;
    float cameraDistance = 600.0f;
    float zoomVelocity = 0.0f;
    CLSID surfaceClass{};
    ISDib32GL* backBuffer = nullptr;
    ISDib32GL* skySurface = nullptr;
    ISDib32GL* barSurface = nullptr;
    ISDib32GL* barPeakSurface = nullptr;
    ISDib32GL* cornerLogoSurface = nullptr;
    ISDib32GL* badgeSurface = nullptr;
    ISDib32GL* bannerSurface = nullptr;
    ISDib32GL* effectSprites[9] = {};
    ISDib32GL* danceFrames[danceSetCount][10] = {};
    ISDib32GL* floorLogoSurface = nullptr;
    LONG backBufferWidth = 0;
    LONG backBufferHeight = 0;
    ISDib32GL* skySprites[3] = {};
    Particle skyObjects[skyObjectCapacity] = {};
    LONG skyObjectCount = 0;
    Particle effects[effectCapacity] = {};
    Firework fireworks[fireworkCapacity] = {};
    Camera camera{};
    LONG badgeAngle = 0;  // whole degrees
    float peakAmplitude = 0.0f;
    LONG ringLevel[1024] = {};
    LONG ringPeak[1024] = {};
    float bassLevel = 0.0f;
    float skyScroll = 500.0f;
    float skyScrollVelocity = 0.0f;
    float skyScrollMin = 500.0f;
    float skyScrollMax = 12000.0f;

    LONG look = classicLook;
    // The host's background: the sky (false) or none, with alpha (true);
    // transparentFrame is this frame's, fixed when it starts.
    bool transparentBackground = false;
    bool transparentFrame = false;
    ISDib32GL* coverBuffer = nullptr;      // the back buffer's size, drawn over white
    ISDib32GL* backgroundBlack = nullptr;  // 1 x 1, stretched over the frame in place of the sky
    ISDib32GL* backgroundWhite = nullptr;
    ISDib32GL* coverViews[maxBandViews] = {};
    LONG coverViewCount = 0;
    ISDib32GL* coverViewsOf = nullptr;
    bool finalReplay = false;           // ShowFrame's replay
    bool bandCombineInRun = false;      // the bands combine their rows in this run
    bool frameCombinedByBands = false;  // and did so this frame
    bool artSetsLoaded = false;
    ISDib32GL* artSets[artSetCount][assetSlotCount] = {};  // by artSetFactors
    LONG artSetLargest[assetSlotCount] = {};               // each image's largest set there is (1: none)
    // How many of each image's sets (from the smallest) the widest picture
    // so far may draw from; each is read when a sprite is first drawn from
    // it, so a size reads only the sets its frames use.
    LONG artSetsServed[assetSlotCount] = {};
    bool artSetRead[artSetCount][assetSlotCount] = {};
    double artSetsWidth = 0.0;  // the widest picture served
    // The new look's frame: the 16:9 frame whose picture it shows, centred
    // (its width sets the projection, its height the sky's), and the scale
    // of the screen logos.
    double lookReferenceWidth = 0.0;
    double lookReferenceHeight = 0.0;
    double lookScreenScale = 1.0;
    double lookFloorLogoSpread = 1.0;
    // The last frame's largest enlargement of a sprite drawn from an art
    // set, and of one drawn filtered (the sky apart), and the sky's.
    double frameLargestEnlargement = 0.0;
    double frameLargestFilteredEnlargement = 0.0;
    double frameSkyEnlargement = 0.0;
    // Where the last frame's sky was drawn: its top row and height.
    LONG frameSkyTop = 0;
    LONG frameSkyRows = 0;

    // Working values of the frame and of the camera.
    LONG currentPreset = 0;
    double cameraSine = 0.0;  // sine of the orbit angle, from PlaceCamera
    double yawCos = 1.0, yawSin = 0.0, pitchCos = 1.0, pitchSin = 0.0, rollCos = 1.0, rollSin = 0.0;
    double focalLength = 0.0;
    float ringX[ringBarCount] = {};
    float ringZ[ringBarCount] = {};

    // Which records are free, kept beside the active flags so the lowest free
    // record is found without walking the pool.
    RecordPool<effectCapacity> effectsFree;
    RecordPool<fireworkCapacity> fireworksFree;
    // Finds free records by walking the pool from record 0 instead (the
    // benchmark's reference); both ways pick the same record.
    bool scanForFreeRecords = false;

    // The frame's blits: recorded (recordFrames) and replayed at its end, or
    // drawn as they are issued.
    bool recordFrames = true;
    bool recording = false;
    LONG frameBands = 1;  // 1: the list is replayed unclipped
    LONG frameCommandCount = 0;
    BlitCommand frameCommands[frameCommandCapacity] = {};
    BlitRows frameCommandRows[frameCommandCapacity] = {};

    // Worker threads for the replay (the effects object's), used for back
    // buffers of at least parallelMinPixels pixels; null: the caller's thread.
    BandWorkers* bandWorkers = nullptr;
    long long parallelMinPixels = parallelBandMinPixels;
    // The recorded list's work: each blit's drawn pixels within the back
    // buffer, weighed by how dear its kind is, and a share for the call
    // itself; the frame's final copy counts too. A thread is woken for each
    // parallelMinWork of it (0: every thread draws every frame the workers
    // draw).
    long long frameWork = 0;
    long long parallelMinWork = parallelBandMinWork;
    LONG frameThreads = 1;  // the threads the last replay drew on
    // The whole frame's work, and the last frame's (which the next one's
    // stream is begun for).
    long long frameWorkTotal = 0;
    long long lastFrameWork = 0;
    LONG frameCommandsTotal = 0;  // and its blits, and the last frame's
    LONG lastFrameCommands = 0;
    // The stream: commands [0, streamPublished) may be drawn, and none
    // comes once streamFinished is set; both are written by the recording
    // thread and read by the bands' threads, atomically. Each band is
    // claimed by one thread at a time, which draws what it has not drawn
    // yet; each on a line of its own, so the bands' threads share none.
    struct StreamBand {
        LONG claim;
        LONG drawnUpTo;  // read and written under the claim
        LONG closed;     // drawn to the end of the stream, and ended
        LONG padding[13];
    };
    LONG streamMinCommands = streamBandMinCommands;  // 0: every frame the workers may draw
    bool streaming = false;
    bool frameStreamed = false;  // the last frame was drawn while recorded
    LONG streamThreads = 1;
    // On a line of their own: the bands' threads look at them all the
    // time, and the recording thread writes its own fields on every blit.
    LONG streamLinePadding[16] = {};
    LONG streamPublished = 0;
    LONG streamFinished = 0;
    LONG streamLinePadding2[16] = {};
    LONG streamPublishedAt = 0;  // the recording thread's copy
    long long streamWorkUnpublished = 0;
    LONG streamBandHeight = 1;
    // The bands the commands not yet published reach, and each worker's
    // own bands, a bit each.
    unsigned long long streamBandsReached = 0;
    unsigned long long streamBandsOwned[maxBandViews] = {};
    StreamBand streamBands[maxBandViews] = {};
    ISDib32GL* bandViews[maxBandViews] = {};
    LONG bandViewTop[maxBandViews] = {};
    LONG bandOrder[maxBandViews] = {};
    LONG bandViewCount = 0;
    ISDib32GL* bandViewsOf = nullptr;  // the back buffer they show
    LONG replayBegin = 0;
    LONG replayEnd = 0;
    // The frame's final stretch, banded: each band, once drawn, shows the
    // target rows [bandShowTop, bandShowBottom) whose source rows (and a
    // margin: a system's stretch may combine or round rows) lie in the band;
    // the rows between two bands' are shown by whichever of the two is done
    // last. One to one, a band copies its own rows; scaled, it draws the
    // whole stretch clipped to its rows, so each pixel is the one the whole
    // stretch gives.
    HDC bandStretchDC = nullptr;
    HDC bandStretchSource = nullptr;
    SIZE bandStretchSize{};  // the target's
    bool bandStretchOneToOne = false;
    bool bandStretchInRun = false;
    bool bandStretchDone = false;
    bool bandStretchFailed = false;  // a clip could not be set: stretched whole
    LONG bandShowTop[maxBandViews] = {};
    LONG bandShowBottom[maxBandViews] = {};
    bool bandShown[maxBandViews] = {};
    // The last frame's stretches onto the target and the rows the bands'
    // showed (each row once when they show it all).
    LONG frameStretchCount = 0;
    long long bandStretchRows = 0;
};
