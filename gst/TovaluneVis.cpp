#include "gst/TovaluneVis.h"

#include "drive/Session.h"
#include "gst/DibPool.h"
#include "host/TovaluneLook.h"

#include <gst/audio/audio.h>
#include <gst/video/video.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <string>

GST_DEBUG_CATEGORY_STATIC(tovalune_vis_debug);
#define GST_CAT_DEFAULT tovalune_vis_debug

namespace {

constexpr int defaultPreset = 4;
constexpr float defaultGain = 0.0f;
// A host shows the picture as designed at every size; the classic look is
// the module's own default, for frames like any media player's.
constexpr int defaultLook = TOVALUNE_LOOK_PROPORTIONAL;

enum { PROP_0, PROP_PRESET, PROP_GAIN, PROP_MODULE, PROP_LOOK, PROP_TRANSPARENT };

GType LookType()
{
    static gsize type = 0;
    static const GEnumValue values[] = {
        {TOVALUNE_LOOK_PROPORTIONAL, "The same picture at every size and shape, drawn sharp at large sizes",
         "proportional"},
        {TOVALUNE_LOOK_CLASSIC, "The frames the visualization has always drawn (as any media player shows it)",
         "classic"},
        {0, nullptr, nullptr}};
    if (g_once_init_enter(&type)) g_once_init_leave(&type, g_enum_register_static("GstTovaluneVisLook", values));
    return static_cast<GType>(type);
}

// What the element keeps beside the GObject: C++ members need construction.
struct VisState {
    // Properties, under the object lock.
    int preset = defaultPreset;
    float gainDb = defaultGain;
    std::string modulePath;
    int look = defaultLook;
    bool transparent = false;
    bool presetChanged = false, gainChanged = false, lookChanged = false;

    // The visualization and its memory of the input; its clock is its own,
    // so elements on other threads need no lock around their frames.
    tvldrive::Session session;
    bool playing = false;

    GstPadChainFunction baseChain = nullptr;
    GstPadEventFunction baseEvent = nullptr;
    GstPadQueryFunction baseSrcQuery = nullptr;
    GstPad* src = nullptr;

    // From the negotiated caps: BGRA frames that show the sky (asked for
    // opaque, or the module cannot leave it out) get alpha 255.
    bool forceOpaque = false;
    bool warnedNoAlpha = false;  // the fall-back to BGRx is told once

    // The input, from its caps.
    bool haveAudio = false;
    tvldrive::SampleFormat format = tvldrive::SampleFormat::s16;
    int channels = 0, rate = 0, bpf = 0;
    GstSegment segment;
    // Stays set until the next audio buffer, since the announcement needs the channels and rate
    // that the caps bring.
    bool newMedia = true;
    std::string title;

    // Frame fitting: frame i starts at input frame origin + round(i * rate / fps),
    // as the player places its frames on a file.
    bool originSet = false;
    // Remains NONE when the buffer at the origin had no timestamp; clock and stamp are then
    // counted in samples from originFrame.
    GstClockTime originPts = GST_CLOCK_TIME_NONE;
    std::int64_t originFrame = 0;
    std::int64_t nextFrame = 0;
    int fpsN = 0, fpsD = 1;

    // The frame the base class is rendering now.
    tvldrive::FrameTime pending;

    // The module's clock never runs backwards, also across a flushing seek.
    std::int64_t clockBase = 0;
    // -1 means that no frame has been timed yet, so there is nothing to hold the clock to.
    std::int64_t lastClock = -1;

    GstMemory* blank = nullptr;  // the stand-in audio handed to the base class
    gsize blankSize = 0;

    // Drops only the element's own reference; a block still in use elsewhere holds its own.
    ~VisState()
    {
        if (blank) gst_memory_unref(blank);
    }
};

}  // namespace

// GObject allocates this struct as plain zeroed memory and runs no C++ constructors, so the C++
// members sit behind a pointer. The parent must come first for the casts to work.
struct _GstTovaluneVis {
    GstAudioVisualizer parent;
    VisState* state;
};

G_DEFINE_TYPE(GstTovaluneVis, gst_tovalune_vis, GST_TYPE_AUDIO_VISUALIZER)

namespace {

// Valid from gst_tovalune_vis_init, which creates the state, until Finalize deletes it.
VisState& State(gpointer self) { return *GST_TOVALUNE_VIS(self)->state; }

bool IsFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The module installed beside the plug-in: lib/tovalune/ next to
// lib/gstreamer-1.0/ once installed (../../../lib/tovalune/ from a user's
// share/gstreamer-1.0/plugins/), build/bin/ next to build/lib/ in a build.
// Empty when none exists.
std::string ModuleBesidePlugin()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<const void*>(&ModuleBesidePlugin), &info) || !info.dli_fname) return {};
    std::string self = info.dli_fname;
    std::size_t slash = self.find_last_of('/');
    std::string dir = slash == std::string::npos ? std::string(".") : self.substr(0, slash);
    for (const char* relative : {"/../tovalune", "/../../bin", "/../../../lib/tovalune"}) {
        std::string folder = dir + relative;
        if (IsFile(folder + "/Tovalune_Download.dll")) return folder;
    }
    return {};
}

// The module named, else the registered visualization, else the one
// installed beside the plug-in, registered as the player registers its own.
bool OpenSession(VisState& s, const std::string& module, int preset, float gainDb, int look, std::string& error)
{
    if (!module.empty() && !IsFile(module)) {
        error = module + ": no such file";
        return false;
    }
    if (module.empty()) {
        static std::once_flag once;
        static std::string beside;
        std::call_once(once, [] {
            beside = ModuleBesidePlugin();
            if (!beside.empty()) tvldrive::SetDefaultModuleFolder(beside);
        });
        bool registered = false;
        for (const auto& e : tvldrive::FindVisualizations())
            if (IsFile(e.serverPath)) registered = true;
        if (!registered && beside.empty()) {
            error = "no visualization is registered and no Tovalune_Download.dll is installed beside the plug-in";
            return false;
        }
    }
    tvldrive::SessionOptions options;
    options.modulePath = module;
    options.width = 1280;
    options.height = 720;
    options.preset = preset;
    options.gainDb = gainDb;
    options.look = look;
    // The stage reads the clock when it is built: start it at 0 as the
    // player's offline render does.
    options.clock = tvldrive::ClockMode::Driven;
    options.clockStart = 0;
    options.historyFrames = static_cast<std::size_t>(tvldrive::fftSize);
    return s.session.Open(options, error);
}

void SetPlaying(VisState& s, bool on)
{
    if (on == s.playing) return;
    s.playing = on;
    s.session.SetPlayState(on ? tvldrive::PlayState::Playing : tvldrive::PlayState::Stopped);
}

// Length of one frame in whole milliseconds, rounded down: 30/1 gives 1000 * 1 / 30 = 33. The same
// 33 stands in while no frame rate is known.
std::int64_t FrameMs(const VisState& s) { return s.fpsN > 0 ? gst_util_uint64_scale(1000, s.fpsD, s.fpsN) : 33; }

void ResetStream(VisState& s)
{
    s.session.ResetAudio(0);
    s.originSet = false;
    s.nextFrame = 0;
}

// Places frame 0 of the fitting at input frame `at` (timestamp `pts`).
void SetOrigin(VisState& s, std::int64_t at, GstClockTime pts)
{
    s.originSet = true;
    s.originFrame = at;
    s.originPts = pts;
    // Frame numbers count from the origin, so they restart whenever it moves.
    s.nextFrame = 0;
}

// Timestamp of an input position, counted in samples from the origin: at 48000 Hz, 24000 frames
// past it add 500 ms. The difference is cast to unsigned, so position must not lie before
// originFrame.
GstClockTime PositionPts(const VisState& s, std::int64_t position)
{
    if (!GST_CLOCK_TIME_IS_VALID(s.originPts)) return GST_CLOCK_TIME_NONE;
    return s.originPts + gst_util_uint64_scale(static_cast<guint64>(position - s.originFrame), GST_SECOND,
                                               static_cast<guint64>(s.rate));
}

// Computed afresh from the index instead of adding a step each time, so rounding never adds up. At
// 44100 Hz and 30000/1001 fps a frame spans 1471.47 samples: frame 1 lands on 1471 and frame 2 on
// 2943. fpsN must not be 0 here.
std::int64_t FramePosition(const VisState& s, std::int64_t index)
{
    return s.originFrame + static_cast<std::int64_t>(gst_util_uint64_scale_round(
                               static_cast<guint64>(index), static_cast<guint64>(s.rate) * s.fpsD, s.fpsN));
}

// The module's clock for a frame: its running time in milliseconds.
std::uint32_t ClockFor(VisState& s, GstClockTime pts, std::int64_t position)
{
    std::int64_t ms;
    // The conversion also yields NONE for a timestamp outside the segment; both cases fall back to
    // time counted in samples from the origin.
    GstClockTime running = GST_CLOCK_TIME_IS_VALID(pts) ? gst_segment_to_running_time(&s.segment, GST_FORMAT_TIME, pts)
                                                        : GST_CLOCK_TIME_NONE;
    if (GST_CLOCK_TIME_IS_VALID(running))
        ms = static_cast<std::int64_t>(running / GST_MSECOND);
    else
        ms = static_cast<std::int64_t>(
            gst_util_uint64_scale(static_cast<guint64>(position - s.originFrame), 1000, static_cast<guint64>(s.rate)));
    std::int64_t clock = s.clockBase + ms;
    // When time steps back, the base takes up the difference for good, so later frames advance
    // from there. With lastClock 5000, base 0 and ms 4000, the base becomes 1000 and the clock
    // holds at 5000; a next frame at 4033 gives 5033.
    if (s.lastClock >= 0 && clock < s.lastClock) {
        s.clockBase += s.lastClock - clock;
        clock = s.lastClock;
    }
    s.lastClock = clock;
    return static_cast<std::uint32_t>(clock);
}

// Returns a new buffer around one shared block of silence. The memory is reused from frame to
// frame, while the buffer is new because it carries its own timestamp and flags.
GstBuffer* BlankAudio(VisState& s, gsize size)
{
    // The size follows the base class's samples per frame and audio format, so it changes only
    // after a renegotiation.
    if (!s.blank || s.blankSize != size) {
        if (s.blank) gst_memory_unref(s.blank);
        s.blank = gst_allocator_alloc(nullptr, size, nullptr);
        s.blankSize = size;
        GstMapInfo map;
        if (gst_memory_map(s.blank, &map, GST_MAP_WRITE)) {
            std::memset(map.data, 0, map.size);
            gst_memory_unmap(s.blank, &map);
        }
    }
    GstBuffer* buffer = gst_buffer_new();
    // Appending takes over a reference, so one is added and the element keeps its own for the next
    // block.
    gst_buffer_append_memory(buffer, gst_memory_ref(s.blank));
    return buffer;
}

GstFlowReturn Chain(GstPad* pad, GstObject* parent, GstBuffer* buffer)
{
    auto* scope = GST_AUDIO_VISUALIZER(parent);
    VisState& s = State(parent);
    if (!s.haveAudio || s.bpf <= 0) {
        gst_buffer_unref(buffer);
        return GST_FLOW_NOT_NEGOTIATED;
    }
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (s.originSet && GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT) && GST_CLOCK_TIME_IS_VALID(pts) &&
        GST_CLOCK_TIME_IS_VALID(s.originPts)) {
        // A real gap or jump (not just the first buffer's flag): fit afresh.
        GstClockTimeDiff off = GST_CLOCK_DIFF(PositionPts(s, s.session.AudioEnd()), pts);
        if (off > static_cast<GstClockTimeDiff>(GST_SECOND / s.rate) ||
            -off > static_cast<GstClockTimeDiff>(GST_SECOND / s.rate))
            s.originSet = false;
    }
    if (!s.originSet) SetOrigin(s, s.session.AudioEnd(), pts);
    if (s.newMedia) {
        s.session.NewMedia(s.channels, s.rate, s.title);
        SetPlaying(s, true);
        s.newMedia = false;
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        gst_buffer_unref(buffer);
        GST_ELEMENT_ERROR(parent, STREAM, FAILED, ("cannot read the audio buffer"), (nullptr));
        return GST_FLOW_ERROR;
    }
    s.session.PushAudio(map.data, map.size / static_cast<gsize>(s.bpf));
    gst_buffer_unmap(buffer, &map);
    gst_buffer_unref(buffer);

    GstFlowReturn ret = GST_FLOW_OK;
    while (ret == GST_FLOW_OK && s.fpsN > 0) {
        const std::int64_t position = FramePosition(s, s.nextFrame);
        // A frame shows the audio from its own time on: it is due once a
        // sample at or after that time has arrived.
        if (position >= s.session.AudioEnd()) break;
        const GstClockTime framePts = PositionPts(s, position);
        s.pending.mediaFrame = position;
        s.pending.clockMs = ClockFor(s, framePts, position);
        GstClockTime stream = GST_CLOCK_TIME_IS_VALID(framePts)
                                  ? gst_segment_to_stream_time(&s.segment, GST_FORMAT_TIME, framePts)
                                  : GST_CLOCK_TIME_NONE;
        s.pending.timeStamp100ns =
            GST_CLOCK_TIME_IS_VALID(stream)
                ? static_cast<std::int64_t>(stream / 100)
                : static_cast<std::int64_t>(gst_util_uint64_scale(static_cast<guint64>(position - s.originFrame),
                                                                  10000000, static_cast<guint64>(s.rate)));
        // The base class renders one frame per discontinuous block of exactly
        // req_spf samples at the block's timestamp; it keeps QoS, the pool and
        // renegotiation. Its own fitting cannot give the player's frames:
        // after a frame it keeps the adapter's last spf samples for overlap,
        // so frames fall on the input's buffer boundaries (1024-sample
        // buffers at 44.1 kHz and 30 fps: samples 0, 578, 1602, ... for 0,
        // 1470, 2940, ...), a call that leaves exactly spf samples draws that
        // block twice, spf is rounded down (44.1 kHz at 24 fps drifts half a
        // sample a frame), and the last part-frame is never drawn. So the
        // fitting is ours and the block is a stand-in.
        guint spf = scope->req_spf > 0 ? scope->req_spf : 1;
        GstBuffer* block =
            BlankAudio(s, static_cast<gsize>(spf) * static_cast<gsize>(GST_AUDIO_INFO_BPF(&scope->ainfo)));
        GST_BUFFER_PTS(block) = framePts;
        GST_BUFFER_FLAG_SET(block, GST_BUFFER_FLAG_DISCONT);
        ret = s.baseChain(pad, parent, block);
        ++s.nextFrame;
    }
    return ret;
}

gboolean SinkEvent(GstPad* pad, GstObject* parent, GstEvent* event)
{
    VisState& s = State(parent);
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_CAPS: {
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        GstAudioInfo info;
        if (!caps || !gst_audio_info_from_caps(&info, caps)) break;
        const int channels = GST_AUDIO_INFO_CHANNELS(&info), rate = GST_AUDIO_INFO_RATE(&info);
        if (s.haveAudio && (channels != s.channels || rate != s.rate)) {
            // Another stream shape: the module hears of it as new media.
            s.newMedia = true;
            s.originSet = false;
        }
        s.format = GST_AUDIO_INFO_FORMAT(&info) == GST_AUDIO_FORMAT_F32 ? tvldrive::SampleFormat::f32
                                                                        : tvldrive::SampleFormat::s16;
        s.channels = channels;
        s.rate = rate;
        s.bpf = GST_AUDIO_INFO_BPF(&info);
        s.haveAudio = rate > 0 && channels > 0;
        // A new rate starts the session's positions again at 0; the fitting
        // starts afresh above.
        if (s.haveAudio) s.session.SetInputFormat(channels, rate, s.format);
        break;
    }
    case GST_EVENT_STREAM_START:
        s.newMedia = true;
        s.title.clear();
        break;
    case GST_EVENT_TAG: {
        GstTagList* tags = nullptr;
        gst_event_parse_tag(event, &tags);
        gchar* title = nullptr;
        if (tags && gst_tag_list_get_string(tags, GST_TAG_TITLE, &title) && title) s.title = title;
        g_free(title);
        break;
    }
    case GST_EVENT_SEGMENT:
        gst_event_copy_segment(event, &s.segment);
        s.originSet = false;
        break;
    case GST_EVENT_FLUSH_STOP:
        ResetStream(s);
        gst_segment_init(&s.segment, GST_FORMAT_TIME);
        // Running time starts again at 0; the module's clock goes on.
        if (s.lastClock >= 0) s.clockBase = s.lastClock + FrameMs(s);
        break;
    case GST_EVENT_EOS: SetPlaying(s, false); break;
    default: break;
    }
    return s.baseEvent(pad, parent, event);
}

bool WantsTransparent(gpointer self)
{
    GST_OBJECT_LOCK(self);
    const bool on = State(self).transparent;
    GST_OBJECT_UNLOCK(self);
    return on;
}

// The background the negotiated format can carry: without the sky only in
// BGRA and when asked for; BGRA frames that show the sky are made opaque.
void SetUpBackground(GstAudioVisualizer* scope, VisState& s)
{
    const bool wanted = WantsTransparent(scope);
    const bool outputAlpha = GST_VIDEO_INFO_FORMAT(&scope->vinfo) == GST_VIDEO_FORMAT_BGRA;
    const tvldrive::Background background =
        wanted && outputAlpha ? tvldrive::Background::Transparent : tvldrive::Background::Sky;
    if (s.session.CurrentBackground() != background && FAILED(s.session.SetBackground(background)) &&
        !s.warnedNoAlpha) {
        GST_ELEMENT_WARNING(scope, STREAM, FORMAT,
                            ("the visualization cannot draw a transparent background: its frames show the sky"),
                            (nullptr));
        s.warnedNoAlpha = true;
    }
    if (wanted && !outputAlpha && !s.warnedNoAlpha) {
        GST_ELEMENT_WARNING(scope, STREAM, FORMAT,
                            ("downstream takes no BGRA: the frames show the sky (BGRx) in place of a transparent "
                             "background"),
                            ("negotiated %s", gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&scope->vinfo))));
        s.warnedNoAlpha = true;
    }
    s.forceOpaque = outputAlpha && s.session.CurrentBackground() == tvldrive::Background::Sky;
}

gboolean Setup(GstAudioVisualizer* scope)
{
    VisState& s = State(scope);
    const int fpsN = GST_VIDEO_INFO_FPS_N(&scope->vinfo), fpsD = GST_VIDEO_INFO_FPS_D(&scope->vinfo);
    if (fpsN <= 0 || fpsD <= 0) {
        GST_WARNING_OBJECT(scope, "a visualization needs a frame rate");
        return FALSE;
    }
    if (scope->req_spf == 0) scope->req_spf = 1;
    if (fpsN != s.fpsN || fpsD != s.fpsD) {
        // A new rate refits from the frame being made now (or the next one).
        if (s.originSet && s.fpsN > 0) {
            const std::int64_t at = FramePosition(s, s.nextFrame);
            SetOrigin(s, at, PositionPts(s, at));
        }
        s.fpsN = fpsN;
        s.fpsD = fpsD;
    }
    s.session.Resize(GST_VIDEO_INFO_WIDTH(&scope->vinfo), GST_VIDEO_INFO_HEIGHT(&scope->vinfo));
    SetUpBackground(scope, s);
    GST_DEBUG_OBJECT(scope, "%dx%d at %d/%d", GST_VIDEO_INFO_WIDTH(&scope->vinfo), GST_VIDEO_INFO_HEIGHT(&scope->vinfo),
                     fpsN, fpsD);
    return TRUE;
}

void ApplyProperties(GstTovaluneVis* self, VisState& s)
{
    GST_OBJECT_LOCK(self);
    bool presetChanged = s.presetChanged, gainChanged = s.gainChanged, lookChanged = s.lookChanged;
    int preset = s.preset, look = s.look;
    float gain = s.gainDb;
    s.presetChanged = s.gainChanged = s.lookChanged = false;
    GST_OBJECT_UNLOCK(self);
    if (presetChanged) s.session.SetPreset(preset);
    if (gainChanged) s.session.SetGainDb(gain);
    // A module without looks draws as it always has.
    if (lookChanged && FAILED(s.session.SetLook(look)))
        GST_WARNING_OBJECT(self, "the visualization cannot change its look to %d", look);
}

gboolean Render(GstAudioVisualizer* scope, GstBuffer*, GstVideoFrame* video)
{
    auto* self = GST_TOVALUNE_VIS(scope);
    VisState& s = State(scope);
    ApplyProperties(self, s);
    const int width = GST_VIDEO_FRAME_WIDTH(video), height = GST_VIDEO_FRAME_HEIGHT(video);
    auto* out = static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(video, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(video, 0);
    RECT rect{};
    HDC dc = tvlgst::DibBufferDc(video->buffer, &rect);
    if (dc && rect.right == width && rect.bottom == height) {
        if (FAILED(s.session.Render(s.pending, dc, &rect))) return FALSE;
    } else {
        // Downstream's own buffers: render into the session's frame and copy the rows in.
        if (FAILED(s.session.RenderOwnFrame(s.pending, width, height)) || !s.session.Frame()) return FALSE;
        const std::uint32_t* pixels = s.session.Frame()->Pixels();
        for (int y = 0; y < height; ++y)
            std::memcpy(out + static_cast<std::ptrdiff_t>(y) * stride, pixels + static_cast<std::ptrdiff_t>(y) * width,
                        static_cast<std::size_t>(width) * 4);
    }
    // The sky frame's fourth byte is no alpha: in BGRA it says opaque.
    if (s.forceOpaque)
        for (int y = 0; y < height; ++y) {
            guint8* row = out + static_cast<std::ptrdiff_t>(y) * stride;
            for (int x = 0; x < width; ++x) row[x * 4 + 3] = 0xFF;
        }
    return TRUE;
}

// Offers the element's own DIB pool so that Render can draw straight into the output buffers, and
// leaves the choice to the base class when that pool refuses the layout.
gboolean DecideAllocation(GstAudioVisualizer* scope, GstQuery* query)
{
    GstCaps* caps = nullptr;
    gst_query_parse_allocation(query, &caps, nullptr);
    GstVideoInfo info;
    if (!caps || !gst_video_info_from_caps(&info, caps)) return FALSE;
    GstBufferPool* pool = tvl_dib_pool_new();
    GstStructure* config = gst_buffer_pool_get_config(pool);
    const guint size = static_cast<guint>(GST_VIDEO_INFO_SIZE(&info));
    // At least two buffers, and 0 for no upper limit. The set_config call below takes over the
    // config structure, whether it succeeds or not.
    gst_buffer_pool_config_set_params(config, caps, size, 2, 0);
    if (!gst_buffer_pool_set_config(pool, config)) {
        GST_WARNING_OBJECT(scope, "the frame layout is not a DIB's; downstream's pool is used and frames are copied");
        gst_object_unref(pool);
        return GST_AUDIO_VISUALIZER_CLASS(gst_tovalune_vis_parent_class)->decide_allocation(scope, query);
    }
    // Ours first: its buffers are what the module draws into.
    if (gst_query_get_n_allocation_pools(query) > 0)
        gst_query_set_nth_allocation_pool(query, 0, pool, size, 2, 0);
    else
        gst_query_add_allocation_pool(query, pool, size, 2, 0);
    // The query holds its own reference to the pool, so the one from creation is released.
    gst_object_unref(pool);
    return TRUE;
}

GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition)
{
    auto* self = GST_TOVALUNE_VIS(element);
    VisState& s = State(element);
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
        GST_OBJECT_LOCK(self);
        std::string module = s.modulePath;
        int preset = s.preset, look = s.look;
        float gain = s.gainDb;
        s.presetChanged = s.gainChanged = s.lookChanged = false;
        GST_OBJECT_UNLOCK(self);
        std::string error;
        if (!OpenSession(s, module, preset, gain, look, error)) {
            GST_ELEMENT_ERROR(element, RESOURCE, OPEN_READ, ("cannot start the visualization: %s", error.c_str()),
                              (nullptr));
            return GST_STATE_CHANGE_FAILURE;
        }
        ResetStream(s);
        gst_segment_init(&s.segment, GST_FORMAT_TIME);
        s.newMedia = true;
        s.playing = false;
        s.forceOpaque = s.warnedNoAlpha = false;
        s.clockBase = 0;
        s.lastClock = -1;
    }
    GstStateChangeReturn ret = GST_ELEMENT_CLASS(gst_tovalune_vis_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY ||
        (transition == GST_STATE_CHANGE_READY_TO_PAUSED && ret == GST_STATE_CHANGE_FAILURE)) {
        tvldrive::Session::CloseResult closed = s.session.Close();
        const tvldrive::EffectHost::CloseReport& report = closed.report;
        ResetStream(s);
        s.playing = false;
        // The element's own leak check: the object and the module let go
        // (the module stays in use while another element holds an object).
        const bool unloadable = report.canUnload == S_OK || closed.othersOpen;
        const bool clean = report.lastRelease == 0 && unloadable && report.sinksLeft == 0 &&
                           report.coreReferences == 0 && report.pointReferences == 0 && report.mediaReferences == 0;
        GstStructure* st =
            gst_structure_new("tovalunevis-closed", "last-release", G_TYPE_UINT, static_cast<guint>(report.lastRelease),
                              "can-unload", G_TYPE_BOOLEAN, report.canUnload == S_OK, "core-references", G_TYPE_INT,
                              static_cast<gint>(report.coreReferences), "sinks-left", G_TYPE_UINT,
                              static_cast<guint>(report.sinksLeft), "media-references", G_TYPE_INT,
                              static_cast<gint>(report.mediaReferences), "clean", G_TYPE_BOOLEAN, clean, nullptr);
        gst_element_post_message(element, gst_message_new_element(GST_OBJECT(element), st));
        if (!clean)
            GST_ELEMENT_WARNING(element, RESOURCE, CLOSE,
                                ("the visualization did not let go: last Release %u, DllCanUnloadNow 0x%08X",
                                 static_cast<unsigned>(report.lastRelease), static_cast<unsigned>(report.canUnload)),
                                (nullptr));
    }
    return ret;
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec)
{
    VisState& s = State(object);
    GST_OBJECT_LOCK(object);
    switch (id) {
    case PROP_PRESET:
        s.preset = g_value_get_int(value);
        s.presetChanged = true;
        break;
    case PROP_GAIN:
        s.gainDb = g_value_get_float(value);
        s.gainChanged = true;
        break;
    case PROP_MODULE: {
        const gchar* v = g_value_get_string(value);
        s.modulePath = v ? v : "";
        break;
    }
    case PROP_LOOK:
        s.look = g_value_get_enum(value);
        s.lookChanged = true;
        break;
    case PROP_TRANSPARENT: {
        const bool on = g_value_get_boolean(value) != FALSE;
        const bool changed = on != s.transparent;
        s.transparent = on;
        GST_OBJECT_UNLOCK(object);
        // The output format follows: renegotiated before the next frame.
        if (changed && s.src) gst_pad_mark_reconfigure(s.src);
        return;
    }
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    GST_OBJECT_UNLOCK(object);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec)
{
    VisState& s = State(object);
    GST_OBJECT_LOCK(object);
    switch (id) {
    case PROP_PRESET: g_value_set_int(value, s.preset); break;
    case PROP_GAIN: g_value_set_float(value, s.gainDb); break;
    case PROP_MODULE: g_value_set_string(value, s.modulePath.empty() ? nullptr : s.modulePath.c_str()); break;
    case PROP_LOOK: g_value_set_enum(value, s.look); break;
    case PROP_TRANSPARENT: g_value_set_boolean(value, s.transparent); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    GST_OBJECT_UNLOCK(object);
}

void Finalize(GObject* object)
{
    auto* self = GST_TOVALUNE_VIS(object);
    delete self->state;
    self->state = nullptr;
    G_OBJECT_CLASS(gst_tovalune_vis_parent_class)->finalize(object);
}

// 1280x720 at 30 fps unless downstream asks otherwise: the base class
// fixates to the first structure that fits, so the preferred ones come first.
#define TVL_VIDEO_RANGE "width = (int) [ 16, 8192 ], height = (int) [ 16, 8192 ]"
#define TVL_VIDEO_CAPS_IN(format)                                                                                      \
    "video/x-raw, format = (string) " format ", width = (int) 1280, height = (int) 720, framerate = (fraction) 30/1; " \
    "video/x-raw, format = (string) " format ", width = (int) 1280, height = (int) 720, "                              \
    "framerate = (fraction) [ 1/1, 240/1 ]; "                                                                          \
    "video/x-raw, format = (string) " format ", " TVL_VIDEO_RANGE ", framerate = (fraction) 30/1; "                    \
    "video/x-raw, format = (string) " format ", " TVL_VIDEO_RANGE ", framerate = (fraction) [ 1/1, 240/1 ]"
// BGRx: the frames as drawn; BGRA: straight alpha (transparent=true), or
// alpha 255 for a downstream that takes nothing else.
#define TVL_VIDEO_CAPS_OPAQUE TVL_VIDEO_CAPS_IN("BGRx") "; " TVL_VIDEO_CAPS_IN("BGRA")
#define TVL_VIDEO_CAPS_ALPHA TVL_VIDEO_CAPS_IN("BGRA") "; " TVL_VIDEO_CAPS_IN("BGRx")

GstStaticPadTemplate srcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(TVL_VIDEO_CAPS_OPAQUE));

// What the element offers downstream now: the format the property prefers first.
GstCaps* OfferedCaps(bool transparent)
{
    static GstStaticCaps opaque = GST_STATIC_CAPS(TVL_VIDEO_CAPS_OPAQUE);
    static GstStaticCaps alpha = GST_STATIC_CAPS(TVL_VIDEO_CAPS_ALPHA);
    return gst_static_caps_get(transparent ? &alpha : &opaque);
}

gboolean SrcQuery(GstPad* pad, GstObject* parent, GstQuery* query)
{
    if (GST_QUERY_TYPE(query) != GST_QUERY_CAPS) return State(parent).baseSrcQuery(pad, parent, query);
    GstCaps* filter = nullptr;
    gst_query_parse_caps(query, &filter);
    GstCaps* caps = OfferedCaps(WantsTransparent(parent));
    if (filter) {
        GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = both;
    }
    gst_query_set_caps_result(query, caps);
    gst_caps_unref(caps);
    return TRUE;
}

// The base class negotiates with what downstream answers, intersected with
// the template: downstream's answer is narrowed here to one format, the
// preferred one where downstream takes it, so that the choice follows the
// property and not the order of downstream's list.
GstPadProbeReturn NarrowPeerCaps(GstPad* pad, GstPadProbeInfo* info, gpointer self)
{
    GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
    if (!query || GST_QUERY_TYPE(query) != GST_QUERY_CAPS) return GST_PAD_PROBE_OK;
    GstCaps* peer = nullptr;
    gst_query_parse_caps_result(query, &peer);
    if (!peer) return GST_PAD_PROBE_OK;
    const bool transparent = WantsTransparent(self);
    GstCaps* templ = gst_pad_get_pad_template_caps(pad);
    for (const char* format : {transparent ? "BGRA" : "BGRx", transparent ? "BGRx" : "BGRA"}) {
        GstCaps* only = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, format, nullptr);
        GstCaps* narrowed = gst_caps_intersect_full(peer, only, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(only);
        if (gst_caps_can_intersect(narrowed, templ)) {
            gst_query_set_caps_result(query, narrowed);
            gst_caps_unref(narrowed);
            break;
        }
        gst_caps_unref(narrowed);
    }
    gst_caps_unref(templ);
    return GST_PAD_PROBE_OK;
}

GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) { " GST_AUDIO_NE(S16) ", " GST_AUDIO_NE(
        F32) " }, layout = (string) interleaved, rate = (int) [ 1, MAX ], channels = (int) [ 1, 2 ]"));

}  // namespace

static void gst_tovalune_vis_class_init(GstTovaluneVisClass* klass)
{
    auto* object = G_OBJECT_CLASS(klass);
    auto* element = GST_ELEMENT_CLASS(klass);
    auto* scope = GST_AUDIO_VISUALIZER_CLASS(klass);
    object->set_property = SetProperty;
    object->get_property = GetProperty;
    object->finalize = Finalize;

    g_object_class_install_property(
        object, PROP_PRESET,
        g_param_spec_int(
            "preset", "Preset",
            "Quality preset: 0 medium effects at 640x480, 1 minimum effects, 2 small effects, "
            "3 large effects at 800x600, 4 large effects at the output's own size",
            0, 4, defaultPreset,
            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));
    g_object_class_install_property(
        object, PROP_GAIN,
        g_param_spec_float(
            "gain", "Gain", "Decibels added to the spectrum", -60.0f, 60.0f, defaultGain,
            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));
    g_object_class_install_property(
        object, PROP_MODULE,
        g_param_spec_string(
            "module", "Module",
            "The visualization module to load (default: the registered visualization, else "
            "the Tovalune_Download.dll installed beside the plug-in)",
            nullptr, static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY)));
    g_object_class_install_property(
        object, PROP_LOOK,
        g_param_spec_enum(
            "look", "Look",
            "How the picture is composed: proportional keeps it the same at every size and shape (wide, tall, 4K), "
            "classic draws the frames any media player shows",
            LookType(), defaultLook,
            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));
    g_object_class_install_property(
        object, PROP_TRANSPARENT,
        g_param_spec_boolean(
            "transparent", "Transparent",
            "Leave out the sky: BGRA with straight (not premultiplied) alpha, 0 where the sky would be, when "
            "downstream takes BGRA (else the sky in BGRx, with a warning). Changed while playing, the output is "
            "renegotiated before the next frame",
            FALSE, static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));
    gst_type_mark_as_plugin_api(LookType(), static_cast<GstPluginAPIFlags>(0));

    gst_element_class_set_static_metadata(element, "Tovalune visualization", "Visualization",
                                          "A dancer on a night stage, moving to the music", "Brenvik");
    gst_element_class_add_static_pad_template(element, &srcTemplate);
    gst_element_class_add_static_pad_template(element, &sinkTemplate);
    element->change_state = ChangeState;
    scope->setup = Setup;
    scope->render = Render;
    scope->decide_allocation = DecideAllocation;
}

static void gst_tovalune_vis_init(GstTovaluneVis* self)
{
    self->state = new VisState;
    VisState& s = *self->state;
    gst_segment_init(&s.segment, GST_FORMAT_TIME);
    // Every frame is drawn whole: no fading of the previous one.
    g_object_set(self, "shader", 0, nullptr);
    GstPad* sink = gst_element_get_static_pad(GST_ELEMENT(self), "sink");
    s.baseChain = GST_PAD_CHAINFUNC(sink);
    s.baseEvent = GST_PAD_EVENTFUNC(sink);
    gst_pad_set_chain_function(sink, Chain);
    gst_pad_set_event_function(sink, SinkEvent);
    gst_object_unref(sink);
    // The src pad lives as long as the element: kept without a reference.
    GstPad* src = gst_element_get_static_pad(GST_ELEMENT(self), "src");
    s.src = src;
    s.baseSrcQuery = GST_PAD_QUERYFUNC(src);
    gst_pad_set_query_function(src, SrcQuery);
    gst_pad_add_probe(src, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM | GST_PAD_PROBE_TYPE_PULL),
                      NarrowPeerCaps, self, nullptr);
    gst_object_unref(src);
}

static gboolean plugin_init(GstPlugin* plugin)
{
    GST_DEBUG_CATEGORY_INIT(tovalune_vis_debug, "tovalunevis", 0, "Tovalune visualization");
    return gst_element_register(plugin, "tovalunevis", GST_RANK_NONE, GST_TYPE_TOVALUNE_VIS);
}

#define PACKAGE "tovalune"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, tovalune, "The Tovalune music visualization", plugin_init,
                  TVL_VERSION, "Proprietary", "Tovalune", TVL_ORIGIN_URL)
