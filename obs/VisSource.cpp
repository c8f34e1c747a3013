/*
 * Turns captured audio into timed pictures for an OBS source. Audio callbacks copy samples into a
 * queue under queueMutex; one render thread swaps that queue out, places the blocks on an
 * AudioTimeline, feeds the drawing session and draws each video frame once its audio is there and
 * its time has come. Settings cross to that thread under settingsMutex with a changed flag, while
 * attachMutex guards which audio is followed. The session and the frame grid belong to the render
 * thread alone and need no lock. On destruction the thread is joined before the audio callbacks
 * are removed.
 */
#include "obs/VisSource.h"

#include "drive/Session.h"
#include "host/TovaluneLook.h"

#include <util/platform.h>
#include <util/threading.h>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

namespace tvlobs {

namespace {

// Without audio for this long the source follows OBS's clock with silence,
// so a stopped or missing audio source still gives pictures.
constexpr std::uint64_t silentAfterNs = 250'000'000;
// More than this behind the audio, the picture jumps ahead instead of
// drawing every frame late.
constexpr std::int64_t maxBehindSeconds = 1;
// A failed module is tried again this often.
constexpr std::uint64_t retryNs = 5'000'000'000;

// Counts processor time of the calling thread, so waiting is not included. Subtract only values
// taken on the same thread.
std::uint64_t ThreadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

// The value is limited while still 64 bits wide, so a huge setting ends at the limit instead of
// wrapping when narrowed.
int Clamp(long long v, int lo, int hi) { return static_cast<int>(std::clamp<long long>(v, lo, hi)); }

}  // namespace

// Saved settings can hold any number, so they are brought into range here and the rest of the
// class relies on that. A look other than the classic one becomes the proportional one.
VisSettings ReadSettings(obs_data_t* data)
{
    VisSettings s;
    const char* audio = obs_data_get_string(data, "audio_source");
    s.audioSource = audio ? audio : "";
    s.preset = Clamp(obs_data_get_int(data, "preset"), 0, presetCount - 1);
    s.gainDb = std::clamp(obs_data_get_double(data, "gain_db"), -60.0, 60.0);
    s.width = Clamp(obs_data_get_int(data, "width"), minSize, maxSize);
    s.height = Clamp(obs_data_get_int(data, "height"), minSize, maxSize);
    s.look =
        obs_data_get_int(data, "look") == TOVALUNE_LOOK_CLASSIC ? TOVALUNE_LOOK_CLASSIC : TOVALUNE_LOOK_PROPORTIONAL;
    s.transparent = obs_data_get_bool(data, "transparent");
    return s;
}

// The render thread's own state: the session and the frame grid.
class Drawing {
  public:
    tvldrive::Session session;
    bool open = false;
    // In os_gettime_ns time; zero lets the first attempt happen at once.
    std::uint64_t nextTry = 0;
    AudioTimeline timeline{48000};
    bool media = false;   // NewMedia said for the current timeline
    bool silent = false;  // following the clock, not audio
    // When the last block was taken from the queue by OBS's clock, not the block's own timestamp.
    std::uint64_t lastAudio = 0;
    // Grid: frame `index` of the timeline starting at `originIndex`.
    std::int64_t index = 0, originIndex = 0;
    std::uint32_t fpsNum = 30, fpsDen = 1;
    // What the session was last given, compared with new settings to find what has to change.
    VisSettings applied;
    // What drawing and handing frames to OBS cost this thread.
    std::uint64_t frames = 0, drawNs = 0, handNs = 0;

    // Counts from the origin each time, so rounding errors do not add up. At 48000 Hz and
    // 60000/1001 frames a second, the first frame after the origin is at 800.8, rounded to 801,
    // and the fifth at exactly 4004.
    std::int64_t Position(std::int64_t i) const
    {
        return timeline.Origin() + static_cast<std::int64_t>(std::llround(static_cast<double>(i - originIndex) *
                                                                          fpsDen / fpsNum * timeline.Rate()));
    }
    // Uses the running index, not the distance from originIndex, so this clock goes on through
    // timeline restarts. At 30 frames a second, index 1 gives 33 ms and index 3 gives 100 ms.
    DWORD ClockMs(std::int64_t i) const
    {
        return static_cast<DWORD>(static_cast<long long>(i) * 1000 * fpsDen / fpsNum);
    }
};

VisSource::VisSource(obs_source_t* src, obs_data_t* data) : source(src)
{
    settings = ReadSettings(data);
    // Frames are stamped with their audio's time and pushed when due: OBS
    // shows each as it comes.
    obs_source_set_async_unbuffered(source, true);
    Attach(settings.audioSource);
    // Started last, because Run uses the settings and the attachment made above.
    thread = std::thread([this] { Run(); });
}

VisSource::~VisSource()
{
    // The thread first: it attaches again when it finds the audio gone.
    {
        std::lock_guard lock(queueMutex);
        // Set under the mutex, so the render thread cannot check the flag, miss the notification
        // and then go to sleep.
        stop = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
    std::lock_guard lock(attachMutex);
    // Callbacks may still arrive up to this point; Queue drops their blocks once stop is set.
    DetachLocked();
}

void VisSource::Update(obs_data_t* data)
{
    VisSettings next = ReadSettings(data);
    bool reattach;
    {
        std::lock_guard lock(settingsMutex);
        reattach = next.audioSource != settings.audioSource;
        settings = next;
        // Several updates before the render thread looks collapse into one, as it reads the latest
        // settings whole.
        settingsChanged = true;
    }
    // Done after settingsMutex is released, so nobody waits on that lock while OBS is called.
    if (reattach) Attach(next.audioSource);
    wake.notify_all();
}

void VisSource::Show()
{
    {
        std::lock_guard lock(queueMutex);
        showing = true;
    }
    wake.notify_all();
}

// The session stays open and audio is still taken in; Run merely steps over frames without drawing
// them.
void VisSource::Hide()
{
    std::lock_guard lock(queueMutex);
    showing = false;
}

std::uint32_t VisSource::Width()
{
    std::lock_guard lock(settingsMutex);
    return static_cast<std::uint32_t>(settings.width);
}

std::uint32_t VisSource::Height()
{
    std::lock_guard lock(settingsMutex);
    return static_cast<std::uint32_t>(settings.height);
}

// Returns a copy, since the render thread can replace the list when it opens a session.
std::vector<std::string> VisSource::PresetTitles()
{
    std::lock_guard lock(settingsMutex);
    return presetTitles;
}

// ---- audio in ------------------------------------------------------------

void VisSource::SourceAudio(void* param, obs_source_t* from, const audio_data* audio, bool muted)
{
    auto* self = static_cast<VisSource*>(param);
    // What the source's sync offset delays, the picture follows.
    const std::int64_t offset = obs_source_get_sync_offset(from);
    // A negative offset wraps in unsigned arithmetic and so subtracts: -20 ms on a stamp of 1000
    // ms gives 980 ms.
    const std::uint64_t ts = audio->timestamp + static_cast<std::uint64_t>(offset);
    const auto* left = reinterpret_cast<const float*>(audio->data[0]);
    // Mono audio is used for both sides.
    const auto* right = audio->data[1] ? reinterpret_cast<const float*>(audio->data[1]) : left;
    if (!left) return;
    self->Queue(ts, left, right, 1, audio->frames, muted);
}

void VisSource::MixAudio(void* param, size_t, audio_data* audio)
{
    auto* self = static_cast<VisSource*>(param);
    const auto* interleaved = reinterpret_cast<const float*>(audio->data[0]);
    if (!interleaved) return;
    // AttachLocked asks for interleaved stereo floats, so both channels are in the first plane:
    // the right one begins one float later and each steps by two.
    self->Queue(audio->timestamp, interleaved, interleaved + 1, 2, audio->frames, false);
}

// Runs in OBS's audio callbacks, so it only copies the samples and leaves timing and drawing to
// the render thread.
void VisSource::Queue(std::uint64_t timestamp, const float* left, const float* right, std::size_t stride,
                      std::uint32_t frames, bool muted)
{
    if (frames == 0) return;
    std::unique_lock lock(queueMutex);
    if (stop) return;
    // A render thread that stopped draining (a long stall) does not grow this without end.
    if (queue.size() > 512) queue.erase(queue.begin());
    Block b;
    // Blocks handed back by the render thread keep their memory, which spares an allocation for
    // most audio callbacks once things are running.
    if (!spare.empty()) {
        b = std::move(spare.back());
        spare.pop_back();
    }
    b.timestamp = timestamp;
    b.samples.resize(static_cast<std::size_t>(frames) * 2);
    // A muted block is still queued, as zeros. It keeps the timeline moving and stops Run from
    // treating the source as gone.
    if (muted) {
        std::fill(b.samples.begin(), b.samples.end(), 0.0f);
    } else {
        for (std::uint32_t i = 0; i < frames; ++i) {
            b.samples[2 * i] = left[i * stride];
            b.samples[2 * i + 1] = right[i * stride];
        }
    }
    queue.push_back(std::move(b));
    // Unlocked before the notification, so the woken thread need not wait for the mutex.
    lock.unlock();
    wake.notify_all();
}

// One lock over letting go and taking hold: the render thread's retry and
// an update may come at once, and each callback must be registered once.
void VisSource::Attach(const std::string& name)
{
    std::lock_guard lock(attachMutex);
    AttachLocked(name);
}

// The caller must hold attachMutex. The wanted name is stored before the lookup, so RetryAttach
// can try again when the source is not found.
void VisSource::AttachLocked(const std::string& name)
{
    DetachLocked();
    wantMix = name.empty();
    wantName = name;
    if (wantMix) {
        obs_audio_info oai{};
        if (!obs_get_audio_info(&oai)) return;
        audio_convert_info conv{};
        // OBS's own rate is kept, the same rate Run gives the timeline; only the sample format and
        // channel layout are converted.
        conv.samples_per_sec = oai.samples_per_sec;
        conv.format = AUDIO_FORMAT_FLOAT;
        conv.speakers = SPEAKERS_STEREO;
        obs_add_raw_audio_callback(0, &conv, &VisSource::MixAudio, this);
        mixAttached = true;
        return;
    }
    obs_source_t* from = obs_get_source_by_name(name.c_str());
    if (!from) return;  // not there (yet): the render thread tries again
    // Following itself is refused, and so is a source without audio. The attached pointer then
    // stays null.
    if (from != source && (obs_source_get_output_flags(from) & OBS_SOURCE_AUDIO)) {
        obs_source_add_audio_capture_callback(from, &VisSource::SourceAudio, this);
        // A weak reference, so following a source does not keep it alive after it is removed.
        attached = obs_source_get_weak_source(from);
        blog(LOG_INFO, "[tovalune] %s: follows the audio of '%s'", obs_source_get_name(source), name.c_str());
    }
    obs_source_release(from);
}

// The caller must hold attachMutex. Both fields are cleared, so a second call does nothing.
void VisSource::DetachLocked()
{
    if (mixAttached) obs_remove_raw_audio_callback(0, &VisSource::MixAudio, this);
    mixAttached = false;
    if (attached) {
        // This gives null once the source is destroyed; there is then no callback to remove, but
        // the weak reference must still be released.
        if (obs_source_t* from = obs_weak_source_get_source(attached)) {
            obs_source_remove_audio_capture_callback(from, &VisSource::SourceAudio, this);
            obs_source_release(from);
        }
        obs_weak_source_release(attached);
        attached = nullptr;
    }
}

// A followed source made after this one (a scene collection loads in its own
// order), or removed and made again.
void VisSource::RetryAttach()
{
    std::lock_guard lock(attachMutex);
    // The mix is not a source that can vanish or be made again.
    if (wantMix) return;
    if (attached) {
        obs_source_t* from = obs_weak_source_get_source(attached);
        // A removed source can live on while others hold references, so existing is not enough to
        // count as alive.
        const bool alive = from && !obs_source_removed(from);
        if (from) obs_source_release(from);
        if (alive) return;
    }
    // Passes a copy, because AttachLocked assigns to wantName while reading its parameter.
    AttachLocked(std::string(wantName));
}

// ---- drawing ----------------------------------------------------------

void VisSource::Warn(const std::string& what)
{
    // A failure that repeats on every retry or frame is logged once until a different message
    // comes or a session opens.
    if (what == lastWarning) return;
    lastWarning = what;
    blog(LOG_WARNING, "[tovalune] %s: %s", obs_source_get_name(source), what.c_str());
}

bool VisSource::OpenSession(Drawing& d)
{
    VisSettings s;
    {
        std::lock_guard lock(settingsMutex);
        // An update arriving after this copy leaves settingsChanged set, so Run applies it to the
        // open session.
        s = settings;
    }
    tvldrive::SessionOptions o;
    o.width = s.width;
    o.height = s.height;
    o.preset = s.preset;
    o.gainDb = static_cast<float>(s.gainDb);
    o.look = s.look;
    o.background = s.transparent ? tvldrive::Background::Transparent : tvldrive::Background::Sky;
    o.clock = tvldrive::ClockMode::Driven;
    std::string error;
    if (!d.session.Open(o, error)) {
        Warn("the visualization cannot start (" + error + "); the source stays blank");
        return false;
    }
    // The module draws without its artwork and says nothing (it has no
    // channel to say it on): a stage without a sky or a dancer is no picture.
    const std::string module = d.session.Host().ModulePath();
    // Keeps the final slash. Without a slash in the path, npos + 1 is 0 and the folder is empty,
    // which means the current one.
    const std::string folder = module.substr(0, module.find_last_of('/') + 1);
    struct stat st {};
    if (::stat((folder + "data.dig").c_str(), &st) != 0 && ::stat((folder + "data").c_str(), &st) != 0) {
        // Closed here because a false result leaves d.open false, and Run closes the session at
        // its end only when d.open is set.
        d.session.Close();
        Warn("no artwork beside " + module + " (neither data.dig nor a data folder); the source stays blank");
        return false;
    }
    std::vector<std::string> titles;
    // Collected before taking the lock, so a properties dialog does not wait for the module.
    for (LONG i = 0; i < d.session.Host().PresetCount(); ++i) titles.push_back(d.session.Host().PresetTitle(i));
    {
        std::lock_guard lock(settingsMutex);
        presetTitles = titles;
    }
    d.applied = s;
    // Lets the same problem be logged again if it returns after this success.
    lastWarning.clear();
    blog(LOG_INFO, "[tovalune] %s: %s from %s", obs_source_get_name(source), d.session.Host().Title().c_str(),
         module.c_str());
    return true;
}

// Each pass takes the queued audio, checks the attachment, the frame rate and the settings,
// extends the timeline with audio or silence, draws what is due and then sleeps until more audio
// or the next frame.
void VisSource::Run()
{
    os_set_thread_name("tovalune-render");
    Drawing d;
    obs_audio_info oai{};
    if (obs_get_audio_info(&oai) && oai.samples_per_sec > 0)
        d.timeline = AudioTimeline(static_cast<int>(oai.samples_per_sec));
    std::vector<Block> blocks;
    std::uint64_t nextAttach = 0;
    // True while OBS has no picture from this source, so that clearing it is done once and not for
    // every failed frame.
    bool blank = true;

    for (;;) {
        bool show;
        {
            std::unique_lock lock(queueMutex);
            if (stop) break;
            // The local list is empty here, so the swap empties the queue while holding the lock
            // only briefly.
            blocks.swap(queue);
            show = showing;
        }
        const std::uint64_t now = os_gettime_ns();
        if (now >= nextAttach) {
            RetryAttach();
            nextAttach = now + 250'000'000;
        }
        obs_video_info ovi{};
        if (obs_get_video_info(&ovi) && ovi.fps_num > 0 && ovi.fps_den > 0 &&
            (ovi.fps_num != d.fpsNum || ovi.fps_den != d.fpsDen)) {
            d.fpsNum = ovi.fps_num;
            d.fpsDen = ovi.fps_den;
            // Older indexes were counted at the old rate. The current index becomes the new grid's
            // start, and the reset makes the next audio or silence set a matching origin.
            d.originIndex = d.index;
            d.timeline.Reset();
        }

        // A session is opened first when the source is shown, and stays open when it is hidden
        // again.
        if (show && !d.open && now >= d.nextTry) {
            d.open = OpenSession(d);
            if (d.open) {
                d.session.SetInputFormat(2, d.timeline.Rate(), tvldrive::SampleFormat::f32);
                // Forces the next block to restart the timeline, which gives the new session its
                // ResetAudio position.
                d.timeline.Reset();
                d.media = false;
                // Silence only once the audio has had its chance to arrive.
                d.silent = false;
                d.lastAudio = now;
            } else {
                d.nextTry = now + retryNs;
            }
        }
        if (d.open) {
            VisSettings s;
            bool changed;
            {
                std::lock_guard lock(settingsMutex);
                s = settings;
                changed = settingsChanged;
                settingsChanged = false;
            }
            if (changed) {
                if (s.preset != d.applied.preset && FAILED(d.session.SetPreset(s.preset)))
                    Warn("the visualization has no preset " + std::to_string(s.preset));
                d.session.SetGainDb(static_cast<float>(s.gainDb));
                if (s.width != d.applied.width || s.height != d.applied.height) d.session.Resize(s.width, s.height);
                if (s.look != d.applied.look && FAILED(d.session.SetLook(s.look)))
                    Warn("the visualization has no look " + std::to_string(s.look));
                const auto background = s.transparent ? tvldrive::Background::Transparent : tvldrive::Background::Sky;
                if (s.transparent != d.applied.transparent && FAILED(d.session.SetBackground(background))) {
                    Warn("the visualization cannot draw a transparent background; it is drawn with its sky");
                    // Records what is really drawn: frames then go out without alpha, and a later
                    // settings change tries transparency again.
                    s.transparent = false;
                }
                d.applied = s;
            }
        }

        // Audio into the timeline (and the session).
        for (Block& b : blocks) {
            const auto frames = static_cast<std::int64_t>(b.samples.size() / 2);
            // Sound after silence is a new track: its timeline starts with it.
            if (d.silent) d.timeline.Reset();
            // Done even without a session, so the timeline is current when one opens.
            AudioTimeline::Fit fit = d.timeline.Place(b.timestamp, frames);
            // Puts the next frame to draw exactly at the new origin.
            if (fit.restart) d.originIndex = d.index;
            if (d.open) {
                if (fit.restart) d.session.ResetAudio(d.timeline.Origin());
                // Silence goes in before the samples, in timeline order. At 48000 Hz, a block 10
                // ms late gets 480 frames of silence first; a block of 1024 frames that is 10 ms
                // early loses its first 480 and adds 544.
                if (fit.silence > 0) d.session.PushSilence(static_cast<std::size_t>(fit.silence));
                if (fit.take > 0)
                    d.session.PushAudio(b.samples.data() + fit.skip * 2, static_cast<std::size_t>(fit.take));
            }
            if (!d.media || d.silent) {
                if (d.open) {
                    d.session.NewMedia(2, d.timeline.Rate(), obs_source_get_name(source));
                    d.session.SetPlayState(tvldrive::PlayState::Playing);
                }
                // Stays false without a session, so the media is announced with the first block
                // after one opens.
                d.media = d.open;
                d.silent = false;
            }
            d.lastAudio = now;
        }
        {
            // Returns the blocks with their memory for Queue to fill again.
            std::lock_guard lock(queueMutex);
            for (Block& b : blocks) spare.push_back(std::move(b));
        }
        blocks.clear();

        // No audio: OBS's clock drives the pictures, over silence.
        if (!d.silent && now - d.lastAudio > silentAfterNs) {
            d.silent = true;
            if (d.open) d.session.SetPlayState(tvldrive::PlayState::Stopped);
        }
        if (d.silent) {
            // Must be read before FillTo, which starts the timeline. A fresh start adds no frames
            // but needs the same reset and grid origin as a restarting block; otherwise silence
            // continues from the last position, 12000 frames for 250 ms at 48000 Hz.
            const bool fresh = !d.timeline.Started();
            std::int64_t fill = d.timeline.FillTo(now);
            if (fresh) {
                if (d.open) d.session.ResetAudio(d.timeline.Origin());
                d.originIndex = d.index;
            }
            if (d.open && fill > 0) d.session.PushSilence(static_cast<std::size_t>(fill));
        }

        // Every grid frame whose audio is there, and whose time has come.
        std::uint64_t waitUntil = now + 1'000'000'000ull * d.fpsDen / d.fpsNum;
        if (d.open && d.timeline.Started()) {
            // The limit in sample positions, 48000 at 48000 Hz. Frames further back are skipped by
            // raising the index without drawing.
            const std::int64_t behind = d.timeline.Rate() * maxBehindSeconds;
            while (d.Position(d.index + 1) + behind < d.timeline.End()) ++d.index;
            while (d.Position(d.index) < d.timeline.End()) {
                const std::int64_t position = d.Position(d.index);
                const std::uint64_t due = d.timeline.TimeOf(position);
                // Reads the clock again, because earlier frames in this loop may have taken a
                // while to draw.
                if (due > os_gettime_ns()) {
                    waitUntil = std::min(waitUntil, due);
                    break;
                }
                tvldrive::FrameTime t;
                t.mediaFrame = position;
                const std::int64_t rel = position - d.timeline.Origin();
                // Counted from the timeline's origin in units of 100 ns, so it starts again with
                // each restart: one second in is 10,000,000.
                t.timeStamp100ns =
                    static_cast<std::int64_t>(std::llround(static_cast<double>(rel) * 1e7 / d.timeline.Rate()));
                t.clockMs = d.ClockMs(d.index);
                const int w = d.applied.width, h = d.applied.height;
                const std::uint64_t c0 = ThreadCpuNs();
                // While hidden, the index still advances, so showing the source again does not
                // start with a backlog.
                HRESULT hr = show ? d.session.RenderOwnFrame(t, w, h) : S_OK;
                const std::uint64_t c1 = ThreadCpuNs();
                d.drawNs += c1 - c0;
                // Advanced before the exits below, or a hidden or failed frame would be tried
                // forever.
                ++d.index;
                if (!show) continue;
                if (FAILED(hr)) {
                    Warn("the visualization failed to draw a frame (error " + std::to_string(hr) +
                         "); the source stays blank");
                    if (!blank) obs_source_output_video(source, nullptr);
                    blank = true;
                    continue;
                }
                const tvldrive::FrameTarget& f = *d.session.Frame();
                obs_source_frame frame{};
                // The cast is needed because OBS's frame structure takes non-const pointers.
                frame.data[0] = reinterpret_cast<std::uint8_t*>(const_cast<std::uint32_t*>(f.Pixels()));
                frame.linesize[0] = static_cast<std::uint32_t>(f.Width()) * 4;
                frame.width = static_cast<std::uint32_t>(f.Width());
                frame.height = static_cast<std::uint32_t>(f.Height());
                frame.timestamp = due;
                // Straight alpha, as OBS blends BGRA frames.
                frame.format = d.applied.transparent ? VIDEO_FORMAT_BGRA : VIDEO_FORMAT_BGRX;
                frame.full_range = true;
                obs_source_output_video(source, &frame);
                d.handNs += ThreadCpuNs() - c1;
                ++d.frames;
                blank = false;
            }
        } else if (!d.open && !blank) {
            obs_source_output_video(source, nullptr);
            blank = true;
        }

        // Audio that came in while drawing is handled at once; without this check it would wait
        // for the next wake-up.
        std::unique_lock lock(queueMutex);
        if (stop) break;
        if (!queue.empty()) continue;
        const auto waitNs = waitUntil > os_gettime_ns() ? waitUntil - os_gettime_ns() : 0;
        // The timeout serves frames that become due; stop or a new block ends the wait early.
        wake.wait_for(lock, std::chrono::nanoseconds(waitNs), [this] { return stop || !queue.empty(); });
    }
    // Also keeps the averages from dividing by zero when nothing was drawn.
    if (d.frames > 0)
        blog(LOG_INFO, "[tovalune] %s: %llu frames; this thread's CPU a frame: %.3f ms drawing, %.3f ms handing over",
             obs_source_get_name(source), static_cast<unsigned long long>(d.frames), d.drawNs / 1e6 / d.frames,
             d.handNs / 1e6 / d.frames);
    // Closed on the thread that opened it and drew with it.
    if (d.open) d.session.Close();
}

}  // namespace tvlobs
