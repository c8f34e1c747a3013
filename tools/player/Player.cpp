#include "tools/player/Player.h"

#include "drive/DemoTrack.h"
#include "drive/EffectHost.h"
#include "drive/FrameTarget.h"
#include "drive/Session.h"
#include "tools/player/PlayerConfig.h"
#include "tools/player/PngFile.h"
#include "drive/RegistryCheck.h"
#include "tools/player/RenderPipeline.h"
#include "tools/player/SafeFile.h"
#include "tools/player/Progress.h"
#include "tools/player/StreamFeed.h"
#include "tools/player/VideoWriter.h"

#include <PlatformHost.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace tvlplayer {

using namespace tvldrive;

// Set by the signal handler and polled between frames, so a frame already begun is still completed
// and submitted.
std::atomic<bool> gInterrupted{false};
std::atomic<int> gSignal{0};

namespace {

void OnSignal(int sig)
{
    // The number is stored before the flag, so code that sees the flag also finds the signal.
    gSignal = sig;
    gInterrupted = true;
}

// Ctrl-C, SIGTERM, a hangup (the terminal closed) and a broken pipe end the
// render the same way: the frames so far are finished into a valid file,
// then the exit says which it was.
class SignalScope {
  public:
    SignalScope()
    {
        gSignal = 0;
        gInterrupted = false;
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        for (int i = 0; i < 4; ++i) sigaction(handledSignals[i], &sa, &previous[i]);
    }
    ~SignalScope()
    {
        for (int i = 0; i < 3; ++i) sigaction(handledSignals[i], &previous[i], nullptr);
        // The last messages may meet the same closed pipe: they are lost, not fatal.
        std::signal(SIGPIPE, SIG_IGN);
    }
    SignalScope(const SignalScope&) = delete;
    SignalScope& operator=(const SignalScope&) = delete;

  private:
    static constexpr int handledSignals[4] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    struct sigaction previous[4];
};

// A frame name of ours: frame-NNNNNN.png.
bool IsFrameName(const char* name)
{
    if (std::strncmp(name, "frame-", 6) != 0) return false;
    const char* p = name + 6;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        ++p;
        ++digits;
    }
    // frame-000012.png and frame-1000000.png match; frame-12.png and frame-000012.png.bak do not.
    // The overwrite option deletes what matches here, so a looser test would remove other files.
    return digits >= 6 && std::strcmp(p, ".png") == 0;
}

bool ReadableFile(const std::string& path, std::string& error)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        struct stat dir {};
        std::string folder = FolderOf(path);
        if (errno == ENOENT && ::stat(folder.c_str(), &dir) != 0)
            error = path + ": no such file (the folder " + folder + " does not exist)";
        else
            error = path + ": no such file";
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = path + ": not a file but a folder";
        return false;
    }
    // Pipes and devices are refused too, not only folders.
    if (!S_ISREG(st.st_mode)) {
        error = path + ": not a file";
        return false;
    }
    if (::access(path.c_str(), R_OK) != 0) {
        error = path + ": cannot read";
        return false;
    }
    return true;
}

// Accepts a folder that already exists and otherwise makes just the last part of the path; a
// missing parent is an error.
bool MakeFolder(const std::string& dir, std::string& error)
{
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        error = dir + ": not a folder";
        return false;
    }
    if (::mkdir(dir.c_str(), 0777) != 0) {
        error = dir + ": cannot make the folder (" + ErrnoText(errno) + ")";
        return false;
    }
    return true;
}

// The frames an earlier render left in `dir`.
std::vector<std::string> FramesIn(const std::string& dir)
{
    // The list comes back empty both for a folder without frames and for one that cannot be
    // opened, so a folder not made yet counts as having no old frames. The order is whatever
    // readdir gives.
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (IsFrameName(e->d_name)) names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// One writer per processor, at most 8 (more only waits on the disk).
int DefaultThreads()
{
    // The count may be 0 when the system cannot tell; the clamp turns that into one thread.
    unsigned n = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(n, 1u, 8u));
}

VideoSettings SettingsFor(const PlayerOptions& o, int sampleRate)
{
    VideoSettings s;
    s.width = o.width;
    s.height = o.height;
    s.fps = o.fps;
    s.sampleRate = sampleRate;
    s.codec = o.codec;
    s.crf = o.crf;
    s.encoderPreset = o.encoderPreset;
    s.convertThreads = o.threads > 0 ? o.threads : DefaultThreads();
    s.alpha = o.transparent;
    return s;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Each stage's time a frame (they run at once, so the slowest sets the
// pace) and the peak memory of the whole run.
void PrintTiming(const PlayerOptions& options, long done, double wall, double renderSeconds, double finishSeconds,
                 const PipelineTiming& t, const RenderPipeline& pipeline, const VideoWriter& video)
{
    // Needs at least one finished frame, since the averages divide by done; RunOffline checks that
    // before calling.
    const double mediaSeconds = static_cast<double>(done) / options.fps;
    const double perFrame = 1000.0 / static_cast<double>(done);
    std::fprintf(stderr,
                 "timing: %ld frames of %dx%d, %.2f s of media in %.2f s (%.1fx real time)\n"
                 "timing: visualization %.1f frames/s (%.2f ms a frame, analysis included), "
                 "%.2f ms a frame waiting for a free frame\n",
                 done, options.width, options.height, mediaSeconds, wall, mediaSeconds / wall, done / renderSeconds,
                 renderSeconds * perFrame, t.waitSeconds * perFrame);
    if (!options.videoPath.empty()) {
        const int encoderThreads = video.EncoderThreads();
        // The temporary string made by to_string lives until the whole fprintf call ends, so its
        // pointer stays valid while printing.
        std::fprintf(stderr,
                     "timing: colour conversion %.2f ms a frame (%d threads), beside the visualization\n"
                     "timing: encoding %.1f frames/s (%.2f ms a frame, %s, %s threads), beside the conversion; "
                     "%.2f s to finish the file\n",
                     t.convertSeconds * perFrame, pipeline.ConvertThreads(), done / t.encodeSeconds,
                     t.encodeSeconds * perFrame, video.VideoCodecName().c_str(),
                     encoderThreads > 0 ? std::to_string(encoderThreads).c_str() : "its own choice of", finishSeconds);
    } else if (!options.outDir.empty()) {
        std::fprintf(stderr, "timing: encoding %.1f frames/s a writer (%.2f ms a frame, PNG level %d, %d writers)\n",
                     done / t.encodeSeconds, t.encodeSeconds * perFrame, options.pngLevel, pipeline.Writers());
    }
    rusage usage{};
    // Linux gives ru_maxrss in kilobytes, hence the division by 1024.
    if (::getrusage(RUSAGE_SELF, &usage) == 0)
        std::fprintf(stderr, "timing: peak memory %.0f MB\n", usage.ru_maxrss / 1024.0);
}

}  // namespace

int LoadInput(const PlayerOptions& options, PlayerInput& input, std::string& error)
{
    input = PlayerInput{};
    if (options.files.empty()) {
        input.sources.push_back(AudioSource::Memory(tvldrive::MakeDemoTrack()));
    } else {
        for (const std::string& file : options.files) {
            if (!ReadableFile(file, error)) return 2;
            input.sources.push_back(AudioSource::File(file));
        }
    }
    // Opened once to check every file and learn the timeline's rate and
    // length; each use opens its own stream and decodes as it goes.
    AudioStream stream;
    if (!stream.Open(input.sources, error)) return 2;
    input.sampleRate = stream.SampleRate();
    input.seconds = stream.Seconds();
    return 0;
}

namespace {

void PrintVisualization(const EffectHost& host)
{
    std::printf("  title: %s\n", host.Title().c_str());
    if (!host.Description().empty()) std::printf("  description: %s\n", host.Description().c_str());
    for (LONG i = 0; i < host.PresetCount(); ++i)
        std::printf("  preset %ld: %s\n", static_cast<long>(i), host.PresetTitle(i).c_str());
}

// --list --module PATH: that module alone, used once.
int ListOneOff(const std::string& path)
{
    EffectHost host;
    std::string error;
    if (FAILED(host.Open(path, nullptr, error))) {
        std::fprintf(stderr, "tovalune-player: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n  module: %s (given; the registry is not used)\n", path.substr(path.find_last_of('/') + 1).c_str(),
                path.c_str());
    PrintVisualization(host);
    host.Close();
    return 0;
}

}  // namespace

int RunList(const PlayerOptions& options)
{
    if (!options.modulePath.empty()) return ListOneOff(options.modulePath);
    std::vector<VisualizationEntry> entries = FindVisualizations();
    if (entries.empty()) {
        std::string problem = RegistryProblem();
        if (!problem.empty()) {
            std::fprintf(stderr, "tovalune-player: %s\n", problem.c_str());
            return 1;
        }
        std::string error;
        std::string path = DefaultModulePath();
        if (::access(path.c_str(), R_OK) == 0) {
            if (SUCCEEDED(RegisterBesideModule(path, error))) {
                entries = FindVisualizations();
            } else {
                std::fprintf(stderr, "tovalune-player: %s\n", error.c_str());
                return 1;
            }
        }
    }
    if (entries.empty()) {
        std::printf("No visualizations are registered.\n");
        return 0;
    }
    for (const VisualizationEntry& e : entries) {
        EffectHost host;
        std::string error;
        HRESULT hr = host.OpenEntry(e, e.serverPath, nullptr, error);
        std::printf("%s  %s\n  module: %s\n", e.keyName.c_str(), e.classidText.c_str(),
                    e.serverPath.empty() ? "(none)" : e.serverPath.c_str());
        if (FAILED(hr)) {
            std::printf("  cannot be loaded: %s\n", error.c_str());
            continue;
        }
        PrintVisualization(host);
        host.Close();
    }
    const std::string used = ModuleInUse();
    std::printf("The player uses %s\n", used.empty() ? "no module (none is there)" : used.c_str());
    return 0;
}

int CheckOfflineOutput(const PlayerOptions& options, std::string& error)
{
    struct stat st {};
    auto folderMissing = [&](const std::string& path, const char* what) {
        std::string folder = FolderOf(path);
        if (::stat(folder.c_str(), &st) == 0 || errno != ENOENT) return false;
        error = std::string("bad value for ") + what + ": the folder " + folder + " does not exist";
        return true;
    };
    if (!options.videoPath.empty()) {
        const std::string& v = options.videoPath;
        if (::stat(v.c_str(), &st) == 0) {
            // The file is replaced whole: only a regular file, and only when asked.
            if (S_ISDIR(st.st_mode)) {
                error = "bad value for --video: " + v + " is a folder";
                return 2;
            }
            if (!S_ISREG(st.st_mode)) {
                error = "bad value for --video: " + v + " is not a regular file (a pipe or a device); choose a file";
                return 2;
            }
            if (!options.overwrite) {
                error = v + " exists; choose another name or add --overwrite";
                return 2;
            }
        }
        if (folderMissing(v, "--video")) return 2;
        if (!CheckVideoChoice(v, SettingsFor(options, 0), error)) return 2;
    }
    if (!options.outDir.empty()) {
        std::string dir = options.outDir;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        if (::stat(dir.c_str(), &st) != 0 && folderMissing(dir, "--out")) return 2;
        std::vector<std::string> old = FramesIn(dir);
        if (!old.empty() && !options.overwrite) {
            error = dir + " holds " + std::to_string(old.size()) +
                    " frames of an earlier render; choose another folder or add --overwrite";
            return 2;
        }
    }
    return 0;
}

namespace {

// Frames to render: --frames, else --duration or the rest of the playlist
// from --start; 0 when there is nothing (the message is the caller's).
long OfflineFrameCount(const PlayerOptions& options, const PlayerInput& input)
{
    if (options.frames >= 0) return options.frames;
    double span = options.duration > 0 ? options.duration : input.seconds - options.start;
    return span > 0 ? static_cast<long>(std::ceil(span * options.fps - 1e-9)) : 0;
}

// Where --out frames go while they are drawn. One render at a time holds the
// folder (a lock on the folder itself, so nothing is left behind); over an
// earlier render's frames (--overwrite) the new ones are drawn into a
// staging folder inside it, and the old ones are replaced only once the
// render has succeeded.
class OutFolder {
  public:
    OutFolder() = default;
    ~OutFolder()
    {
        Discard();
        if (lockFd >= 0) ::close(lockFd);
    }
    OutFolder(const OutFolder&) = delete;
    OutFolder& operator=(const OutFolder&) = delete;

    bool Prepare(const std::string& dir, std::string& error)
    {
        folder = dir;
        if (!MakeFolder(folder, error)) return false;
        lockFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (lockFd < 0 || ::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
            error = errno == EWOULDBLOCK ? folder + ": another render is writing into this folder; wait for it or "
                                                    "choose another folder"
                                         : folder + ": cannot lock the folder (" + ErrnoText(errno) + ")";
            return false;
        }
        // Frames a killed render left half written, and the staging folder of
        // a killed --overwrite render (this one holds the lock: no other
        // render is using one).
        RemoveStaleParts(folder, [](const std::string& stem) { return IsFrameName(stem.c_str()); });
        RemoveStagingFolders();
        drawInto = folder;
        if (FramesIn(folder).empty()) return true;
        std::string pattern = folder + "/" + stagingPrefix + "XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            error = folder + ": cannot make a folder for the new frames (" + ErrnoText(errno) + ")";
            return false;
        }
        staging = drawInto = pattern;
        return true;
    }
    const std::string& DrawInto() const { return drawInto; }

    // The new frames take the old ones' place.
    bool Publish(std::string& error)
    {
        if (staging.empty()) return true;
        for (const std::string& name : FramesIn(folder)) {
            std::string old = folder + "/" + name;
            if (::unlink(old.c_str()) != 0) {
                error = old + ": cannot remove (" + ErrnoText(errno) + ")";
                return false;
            }
        }
        for (const std::string& name : FramesIn(staging)) {
            std::string from = staging + "/" + name, to = folder + "/" + name;
            if (::rename(from.c_str(), to.c_str()) != 0) {
                error = to + ": cannot move the new frame into place (" + ErrnoText(errno) + ")";
                return false;
            }
        }
        Discard();
        return true;
    }

  private:
    static void RemoveFrames(const std::string& dir)
    {
        for (const std::string& name : FramesIn(dir)) ::unlink((dir + "/" + name).c_str());
        RemoveStaleParts(dir, [](const std::string& stem) { return IsFrameName(stem.c_str()); });
        ::rmdir(dir.c_str());  // only when nothing else is in it
    }
    void Discard()
    {
        if (staging.empty()) return;
        RemoveFrames(staging);
        staging.clear();
    }
    void RemoveStagingFolders()
    {
        std::vector<std::string> left;
        if (DIR* d = ::opendir(folder.c_str())) {
            while (dirent* e = ::readdir(d))
                if (std::strncmp(e->d_name, stagingPrefix, std::strlen(stagingPrefix)) == 0 &&
                    std::strlen(e->d_name) == std::strlen(stagingPrefix) + 6)
                    left.push_back(folder + "/" + e->d_name);
            ::closedir(d);
        }
        for (const std::string& dir : left) {
            struct stat st {};
            if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) RemoveFrames(dir);
        }
    }
    static constexpr const char* stagingPrefix = ".tovalune-render-";

    std::string folder, staging, drawInto;
    int lockFd = -1;
};

// One offline render: the session, the video file and the pipeline.
struct OfflineRender {
    OfflineRender(const PlayerOptions& o, const PlayerInput& i) : options(o), input(i) {}
    const PlayerOptions& options;
    const PlayerInput& input;
    StreamFeed feed;       // for the analysis
    StreamFeed videoFeed;  // for the video's sound, a frame's span ahead of it
    Session session;
    VideoWriter video;
    bool videoOpen = false;
    std::unique_ptr<RenderPipeline> pipeline;
    OutFolder out;
    std::string readError;  // a file that could not be read on
    long done = 0;
    double renderSeconds = 0.0;

    // Timeline frame at picture `frame`'s time.
    std::int64_t AudioFrameAt(long frame) const
    {
        return static_cast<std::int64_t>(
            std::llround((options.start + static_cast<double>(frame) / options.fps) * input.sampleRate));
    }
};

// 0, or the exit code with the message printed.
int OpenOffline(OfflineRender& r)
{
    const PlayerOptions& options = r.options;
    std::string error;
    if (!options.outDir.empty() && !r.out.Prepare(options.outDir, error)) {
        std::fprintf(stderr, "tovalune-player: %s\n", error.c_str());
        return 1;
    }
    SessionOptions so;
    so.modulePath = options.modulePath;
    // The frames are drawn into the pipeline's own targets: the window the
    // module is created with is never drawn into, so it holds no pixels.
    so.width = 0;
    so.height = 0;
    so.gainDb = options.gainDb;
    so.latencyMs = options.latencyMs;
    so.look = options.look;
    so.background = options.transparent ? Background::Transparent : Background::Sky;
    // The plug-in's clock follows the frame number, so every run gives the same frames.
    so.clock = ClockMode::Driven;
    so.clockStart = 0;
    if (!r.session.Open(so, error)) {
        std::fprintf(stderr, "tovalune-player: %s\n", error.c_str());
        return 1;
    }
    if (!r.feed.Open(r.input, error) || (!options.videoPath.empty() && !r.videoFeed.Open(r.input, error))) {
        std::fprintf(stderr, "tovalune-player: %s\n", error.c_str());
        return 1;
    }
    r.feed.Attach(r.session);
    if (!options.videoPath.empty()) {
        // What a killed render of this file left behind.
        RemoveStaleParts(options.videoPath);
        r.videoOpen = r.video.Open(options.videoPath, SettingsFor(options, r.input.sampleRate), error);
        if (!r.videoOpen) {
            std::fprintf(stderr, "tovalune-player: %s\n", error.c_str());
            return 1;
        }
    }
    const int preset = options.preset >= 0 ? options.preset : defaultPreset;
    if (FAILED(r.session.SetPreset(preset))) {
        std::fprintf(stderr, "tovalune-player: the visualization has no preset %d\n", preset);
        return 2;
    }
    const LONG look = r.session.CurrentLook();
    std::fprintf(stderr, "rendering %dx%d at %d fps, preset %d (%s), %s look%s\n", options.width, options.height,
                 options.fps, preset, r.session.Host().PresetTitle(preset).c_str(),
                 look >= 0 ? LookName(static_cast<int>(look)) : "the module's own",
                 options.transparent ? ", transparent background" : "");
    const int threads = options.threads > 0 ? options.threads : DefaultThreads();
    r.pipeline = std::make_unique<RenderPipeline>(r.videoOpen ? &r.video : nullptr, r.out.DrawInto(), options.pngLevel,
                                                  options.width, options.height, threads, options.transparent);
    if (!r.pipeline->Start(error)) {
        std::fprintf(stderr, "tovalune-player: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// The track and play state at timeline frame `at`, told to the session as
// a player tells them: a new track, then playing; past the end, stopped once.
void FollowPlaylist(OfflineRender& r, std::int64_t at, std::size_t& currentTrack)
{
    constexpr std::size_t ended = static_cast<std::size_t>(-2);
    const AudioStream& stream = r.feed.Stream();
    if (at < stream.FrameCount()) {
        std::size_t track = stream.TrackAt(at);
        if (track == currentTrack) return;
        currentTrack = track;
        const StreamTrack& t = stream.Track(track);
        r.session.NewMedia(t.sourceChannels, t.sourceSampleRate, t.title);
        r.session.SetPlayState(PlayState::Playing);
    } else if (currentTrack != ended) {
        currentTrack = ended;
        r.session.SetPlayState(PlayState::Stopped);
    }
}

// The frame's span of the timeline for the video, silence past its end.
bool FrameAudio(OfflineRender& r, long i, std::vector<float>& audio, std::string& error)
{
    const std::int64_t a = r.AudioFrameAt(i), b = r.AudioFrameAt(i + 1);
    audio.resize(static_cast<std::size_t>(std::max<std::int64_t>(b - a, 0)) * 2);
    return r.videoFeed.ReadAt(a, audio.data(), b - a, error);
}

// Draws the frames until the end, an interrupt or a writer's failure.
void RenderFrames(OfflineRender& r, long frameCount)
{
    Progress progress(frameCount);
    std::size_t currentTrack = static_cast<std::size_t>(-1);
    for (long i = 0; i < frameCount && !gInterrupted; ++i) {
        const std::int64_t at = r.AudioFrameAt(i);
        FollowPlaylist(r, at, currentTrack);
        // The visualization draws straight into a frame of the pipeline's.
        PipelineFrame* frame = r.pipeline->Acquire();
        if (!frame) break;  // a writer failed; Finish says what
        auto t0 = std::chrono::steady_clock::now();
        if (!r.feed.FeedFor(r.session, at, r.readError)) {
            r.pipeline->Submit(frame);  // drawn blank; the render fails below
            break;
        }
        const FrameTime time{at, r.feed.TimeStamp(at),
                             static_cast<DWORD>(static_cast<long long>(i) * 1000 / r.options.fps)};
        r.session.Render(time, frame->target);
        r.renderSeconds += Seconds(std::chrono::steady_clock::now() - t0);
        frame->index = i;
        if (r.videoOpen) {
            if (!FrameAudio(r, i, frame->audio, r.readError)) {
                r.pipeline->Submit(frame);
                break;
            }
        } else {
            frame->audio.clear();
        }
        r.pipeline->Submit(frame);
        r.done = i + 1;
        progress.Update(r.done);
    }
    progress.Finish(r.done);
}

// Finishes the files; 0 or 1 with the message printed.
int FinishOffline(OfflineRender& r, int signalled, std::chrono::steady_clock::time_point runStart)
{
    std::string error;
    const auto drawnAll = std::chrono::steady_clock::now();
    if (!r.readError.empty()) {
        r.pipeline->Finish(error);
        std::fprintf(stderr, "\ntovalune-player: %s\n", r.readError.c_str());
        return 1;
    }
    if (!r.pipeline->Finish(error)) {
        std::fprintf(stderr, "\ntovalune-player: %s\n", error.c_str());
        return 1;
    }
    if (r.videoOpen) {
        r.videoOpen = false;
        if (!r.video.Finish(error)) {
            std::fprintf(stderr, "tovalune-player: %s\n", error.c_str());
            return 1;
        }
    }
    if (!r.out.Publish(error)) {
        std::fprintf(stderr, "tovalune-player: %s\n", error.c_str());
        return 1;
    }
    const auto end = std::chrono::steady_clock::now();
    if (signalled)
        std::fprintf(stderr, "tovalune-player: interrupted (%s); kept the first %ld frames\n",
                     signalled == SIGINT    ? "Ctrl-C"
                     : signalled == SIGTERM ? "SIGTERM"
                     : signalled == SIGHUP  ? "hangup"
                                            : "broken pipe",
                     r.done);
    if (r.options.timing && r.done > 0)
        PrintTiming(r.options, r.done, Seconds(end - runStart), r.renderSeconds, Seconds(end - drawnAll),
                    r.pipeline->Timing(), *r.pipeline, r.video);
    return 0;
}

}  // namespace

int RunOffline(const PlayerOptions& options, const PlayerInput& input)
{
    const long frameCount = OfflineFrameCount(options, input);
    if (frameCount <= 0) {
        std::fprintf(stderr, "tovalune-player: nothing to render: --start %.3f is at or past the end (%.3f s)\n",
                     options.start, input.seconds);
        return 2;
    }
    auto render = std::make_unique<OfflineRender>(options, input);
    int result = OpenOffline(*render);
    int signalled = 0;
    if (result == 0) {
        SignalScope signals;
        const auto runStart = std::chrono::steady_clock::now();
        RenderFrames(*render, frameCount);
        signalled = gSignal;
        result = FinishOffline(*render, signalled, runStart);
    }
    render->pipeline.reset();
    if (render->videoOpen) render->video.Abort();
    render->session.Close();
    const long done = render->done;
    render.reset();
    if (result == 0) {
        if (!options.videoPath.empty()) std::fprintf(stderr, "wrote %s\n", options.videoPath.c_str());
        if (!options.outDir.empty()) std::fprintf(stderr, "wrote %ld frames into %s\n", done, options.outDir.c_str());
    }
    // Interrupted but kept: the shell's code for the signal.
    if (result == 0 && signalled) return 128 + signalled;
    return result;
}

int RunPlayer(int argc, const char* const* argv)
{
    // The user's locale before SDL starts: window titles and messages in UTF-8.
    // A locale named but not installed here would leave plain "C", whose
    // character set cannot carry the title: UTF-8 then, as the strings are.
    if (!std::setlocale(LC_ALL, "")) std::setlocale(LC_ALL, "C.UTF-8");
    // Numbers stay in C form ("1.5", not "1,5").
    std::setlocale(LC_NUMERIC, "C");
    PlayerOptions options;
    std::string error;
    if (!ParsePlayerOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "tovalune-player: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(PlayerUsage(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("tovalune-player %s\n", playerVersion);
        return 0;
    }
    if (options.list) return RunList(options);
    if (options.listDevices) return RunListDevices();
    PlayerConfig config;
    const std::string configPath = PlayerConfigPath();
    if (!LoadPlayerConfig(configPath, config, error)) {
        std::fprintf(stderr, "tovalune-player: %s\n", error.c_str());
        return 2;
    }
    ApplyPlayerConfig(config, options);
    if (options.Offline()) {
        int rc = CheckOfflineOutput(options, error);
        if (rc != 0) {
            std::fprintf(stderr, "tovalune-player: %s\n", error.c_str());
            return rc;
        }
    }
    if (!options.modulePath.empty() && ::access(options.modulePath.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "tovalune-player: %s: no such module\n", options.modulePath.c_str());
        return 2;
    }
    if (options.capture) return RunWindow(options, nullptr, nullptr);
    PlayerInput input;
    int rc = LoadInput(options, input, error);
    if (rc != 0) {
        std::fprintf(stderr, "tovalune-player: %s\n", error.c_str());
        return rc;
    }
    if (options.start >= input.seconds && options.frames < 0) {
        std::fprintf(stderr, "tovalune-player: bad value for --start: %.3f is at or past the end (%.3f s)\n",
                     options.start, input.seconds);
        return 2;
    }
    if (options.Offline()) return RunOffline(options, input);
    return RunWindow(options, &input, nullptr);
}

}  // namespace tvlplayer
