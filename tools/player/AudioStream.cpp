/*
 * Decodes a list of files or in-memory tracks into one continuous stereo float timeline.
 * AudioStream::Open opens each source once to learn its rate and length, takes the highest rate
 * for the whole timeline and lays the tracks end to end. Reading then works on one track at a
 * time: a TrackReader delivers stereo at the source's rate, a TrackCursor resamples it where the
 * rates differ, and AudioStream joins the results. File lengths are estimates until a track is
 * read to its end, when TrackEnded corrects them and moves the later tracks. Seeks pass down the
 * same layers.
 */
#include "tools/player/AudioStream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace tvlplayer {

namespace {

// Source frames that Refill asks for in one pass.
constexpr int blockFrames = 4096;

std::string AvError(int rc)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, text, sizeof text);
    return text;
}

// NaN would poison the analysis, anything beyond full scale the encoders.
inline float Clean(float s)
{
    // NaN needs its own test: it fails both comparisons below and would pass through unchanged.
    if (std::isnan(s)) return 0.0f;
    return s > 1.0f ? 1.0f : (s < -1.0f ? -1.0f : s);
}

// Stereo from `channels`-wide interleaved frames: mono on both sides, else the
// first two channels.
void PickStereo(const float* in, int channels, std::size_t frames, float* out)
{
    const std::size_t step = static_cast<std::size_t>(channels);
    // For mono the right side reads the same sample as the left. With 6 channels, frame 2 takes
    // in[12] and in[13] and leaves the other four.
    const std::size_t right = channels > 1 ? 1 : 0;
    for (std::size_t i = 0; i < frames; ++i) {
        out[2 * i] = Clean(in[i * step]);
        out[2 * i + 1] = Clean(in[i * step + right]);
    }
}

std::string FileName(const std::string& path)
{
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct SourceFacts {
    std::string title;
    int channels = 0;
    int rate = 0;
    std::int64_t frames = 0;  // at `rate`
    // Set when `frames` is a true count, as for tracks in memory. For files it stays false, since
    // their length comes from a stated duration.
    bool exact = false;
};

// One track as stereo float at its own rate, sample-accurate from any frame.
class TrackReader {
  public:
    virtual ~TrackReader() = default;
    // Up to `maxFrames` frames into `out`; 0 at the end, -1 on failure.
    virtual int Read(float* out, int maxFrames, std::string& error) = 0;
    // The next Read starts at `frame` (past the end: Read returns 0).
    virtual bool Seek(std::int64_t frame, std::string& error) = 0;
    // Frames in all, once Read has returned 0.
    virtual std::int64_t EndFrame() const = 0;
    const SourceFacts& Facts() const { return facts; }

  protected:
    SourceFacts facts;
};

class MemoryReader : public TrackReader {
  public:
    // Shares ownership of the track, so the samples are not copied and stay alive as long as the
    // reader.
    explicit MemoryReader(std::shared_ptr<const AudioTrack> t) : track(std::move(t))
    {
        facts.title = track->title;
        facts.channels = track->channels;
        facts.rate = track->sampleRate;
        facts.frames = static_cast<std::int64_t>(track->FrameCount());
        facts.exact = true;
    }
    int Read(float* out, int maxFrames, std::string&) override
    {
        // Gives 0 at the end of the track. Seek keeps `next` within the track, so the sample
        // pointer stays in range.
        std::int64_t n = std::clamp<std::int64_t>(facts.frames - next, 0, maxFrames);
        PickStereo(track->samples.data() + next * track->channels, track->channels, static_cast<std::size_t>(n), out);
        next += n;
        return static_cast<int>(n);
    }
    bool Seek(std::int64_t frame, std::string&) override
    {
        next = std::clamp<std::int64_t>(frame, 0, facts.frames);
        return true;
    }
    std::int64_t EndFrame() const override { return facts.frames; }

  private:
    std::shared_ptr<const AudioTrack> track;
    std::int64_t next = 0;
};

// A file through libavformat and libavcodec: the best audio stream, decoded
// one packet at a time.
class FileReader : public TrackReader {
  public:
    ~FileReader() override { Free(); }
    // Opens the file; the first Read gives frame `from` on.
    bool Open(const std::string& file, std::string& error, std::int64_t from = 0);
    int Read(float* out, int maxFrames, std::string& error) override;
    bool Seek(std::int64_t frame, std::string& error) override;
    // nextIndex also counts the samples dropped before a seek target, so once the decoder has run
    // dry it is the length of the whole track and not just of the part read.
    std::int64_t EndFrame() const override { return nextIndex; }

  private:
    void Free();
    // Returns false so that callers can return it directly. FFmpeg's own wording is added when
    // `rc` is negative.
    bool Fail(std::string& error, const std::string& what, int rc = 0)
    {
        error = path + ": " + what + (rc < 0 ? ": " + AvError(rc) : "");
        return false;
    }
    bool NextFrame(bool& got, std::string& error);
    bool Convert(std::string& error);
    bool FlushConverter(std::string& error);
    // Appends the `got` frames the converter left in `wide` (`channels`
    // wide) to what is pending, less those before the target.
    void KeepConverted(int got, int channels);
    // Seeks the demuxer before `frame` and decodes the first frame there;
    // `usable` is false when that frame starts after `frame` or has no time.
    bool SeekBefore(std::int64_t frame, std::int64_t preroll, bool& usable, std::string& error);

    std::string path;
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwrContext* converter = nullptr;  // the decoder's samples to interleaved float
    // What the current converter was built for; Convert compares each frame with these and
    // rebuilds on a change.
    int convFormat = -1, convChannels = 0, convRate = 0;
    int stream = -1;
    AVRational timeBase{1, 1};
    std::int64_t originPts = AV_NOPTS_VALUE;  // time of the first sample
    std::int64_t preroll = 0;                 // frames decoded before a seek target
    std::int64_t firstFrameSamples = 0;       // length of the first frame decoded
    bool inputEnded = false, decoderEnded = false;
    std::vector<float> wide;     // one decoded frame, every channel
    std::vector<float> pending;  // stereo, not yet read
    std::size_t pendingPos = 0;  // frames of `pending` already read
    std::int64_t nextIndex = 0;  // index of the next sample the decoder gives
    std::int64_t target = 0;     // samples before this one are dropped
};

// The FFmpeg calls accept null and clear the pointers they are given, so this also works on a
// reader that is half open or already freed. Open relies on that when Seek reopens the file.
void FileReader::Free()
{
    swr_free(&converter);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    convFormat = -1;
    convChannels = convRate = 0;
    stream = -1;
    inputEnded = decoderEnded = false;
    pending.clear();
    pendingPos = 0;
    nextIndex = target = 0;
}

bool FileReader::Open(const std::string& file, std::string& error, std::int64_t from)
{
    Free();
    path = file;
    struct stat st {};
    // Caught early for a plainer message than FFmpeg would give. If stat itself fails, opening
    // goes ahead and reports the reason.
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        return Fail(error, "has no samples (the file is empty)");
    int rc = avformat_open_input(&format, file.c_str(), nullptr, nullptr);
    if (rc < 0) return Fail(error, "not an audio or video file FFmpeg reads", rc);
    rc = avformat_find_stream_info(format, nullptr);
    if (rc < 0) return Fail(error, "cannot read its streams", rc);
    const AVCodec* codec = nullptr;
    stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream == AVERROR_STREAM_NOT_FOUND) return Fail(error, "has no audio stream");
    if (stream < 0 || !codec) {
        // A negative result leaves no stream to look at, so the codec's name goes into the message
        // just when a stream was found.
        const AVStream* s = stream >= 0 ? format->streams[stream] : nullptr;
        return Fail(error, std::string("no decoder for its audio") +
                               (s ? std::string(" (") + avcodec_get_name(s->codecpar->codec_id) + ")" : ""));
    }
    // Lets the demuxer skip the packets of pictures and other sound tracks. NextFrame still
    // compares the stream index of each packet.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (static_cast<int>(i) != stream) format->streams[i]->discard = AVDISCARD_ALL;
    AVStream* audio = format->streams[stream];
    timeBase = audio->time_base;
    decoder = avcodec_alloc_context3(codec);
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (!decoder || !packet || !frame) return Fail(error, "out of memory");
    rc = avcodec_parameters_to_context(decoder, audio->codecpar);
    if (rc >= 0) {
        // The decoder needs to know the unit of the packet timestamps, and has to know it before
        // it is opened.
        decoder->pkt_timebase = timeBase;
        rc = avcodec_open2(decoder, codec, nullptr);
    }
    if (rc < 0) return Fail(error, std::string("cannot open the ") + codec->name + " decoder", rc);
    // Lossless and PCM frames stand alone; other codecs need some decoding
    // before a seek target to settle (overlapped transforms, bit reservoirs).
    const AVCodecDescriptor* desc = avcodec_descriptor_get(decoder->codec_id);
    // Both properties are required; a codec lacking either gets the preroll below.
    const bool standalone = desc && (desc->props & AV_CODEC_PROP_LOSSLESS) && (desc->props & AV_CODEC_PROP_INTRA_ONLY);

    // The first frame says what the decoder really gives.
    bool got = false;
    if (!NextFrame(got, error)) return false;
    if (!got) return Fail(error, "has no samples");
    facts.channels = frame->ch_layout.nb_channels;
    facts.rate = frame->sample_rate;
    if (facts.channels <= 0 || facts.rate <= 0) return Fail(error, "not an audio stream");
    // A quarter second, 11025 frames at 44100 Hz.
    preroll = standalone ? 0 : facts.rate / 4;
    originPts = frame->best_effort_timestamp;
    firstFrameSamples = frame->nb_samples;
    // The stream's own duration is preferred to the container's, and both are converted to frames.
    // A duration of 2500 in units of 1/1000 s is 110250 frames at 44100 Hz.
    if (audio->duration != AV_NOPTS_VALUE && audio->duration > 0)
        facts.frames = av_rescale_q(audio->duration, timeBase, AVRational{1, facts.rate});
    else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        facts.frames = av_rescale(format->duration, facts.rate, AV_TIME_BASE);
    const AVDictionaryEntry* title = av_dict_get(format->metadata, "title", nullptr, 0);
    // An empty title counts as missing: the file's tag is tried first, then the audio stream's,
    // then the file name.
    if (!title || !*title->value) title = av_dict_get(audio->metadata, "title", nullptr, 0);
    facts.title = title && *title->value ? title->value : FileName(file);
    // The first frame is already decoded and still waits in `frame`. The counters must be set
    // before Convert stores its samples, less those before `from`; otherwise they would be
    // numbered wrongly.
    nextIndex = 0;
    target = from;
    return Convert(error);
}

// Three outcomes: true with `got` set means `frame` is filled, true without it means the track is
// over, and false is an error. The decoder is asked first and is fed another packet when it has no
// frame to give.
bool FileReader::NextFrame(bool& got, std::string& error)
{
    got = false;
    for (;;) {
        int rc = avcodec_receive_frame(decoder, frame);
        if (rc == 0) {
            got = true;
            return true;
        }
        if (rc == AVERROR_EOF) return true;
        // A damaged frame is skipped, as players do.
        if (rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) return Fail(error, "cannot decode", rc);
        // There is no packet left to feed, so a decoder that gives no frame now is taken as
        // finished.
        if (inputEnded) return true;
        rc = av_read_frame(format, packet);
        if (rc == AVERROR_EOF) {
            inputEnded = true;
            // A null packet tells the decoder to hand out the frames it still holds back; without
            // it the end of the track could be lost.
            avcodec_send_packet(decoder, nullptr);
            continue;
        }
        if (rc < 0) return Fail(error, "cannot read", rc);
        if (packet->stream_index == stream) rc = avcodec_send_packet(decoder, packet);
        // Released before the error test, so no way out of the loop leaks the packet. For a packet
        // of another stream `rc` still holds the successful read, and the loop goes on.
        av_packet_unref(packet);
        if (rc < 0 && rc != AVERROR_INVALIDDATA) return Fail(error, "cannot decode", rc);
    }
}

// Turns the frame in `frame` into interleaved float with its own channel count and passes it to
// KeepConverted, which reduces it to stereo. The frame is released on the way.
bool FileReader::Convert(std::string& error)
{
    const int channels = frame->ch_layout.nb_channels;
    // A stream may change its format midway. The old converter's tail is taken out first, while
    // convChannels still describes it, so it lands ahead of the new samples. The output rate stays
    // facts.rate, which keeps the sample numbering valid when a frame's own rate changes.
    if (!converter || frame->format != convFormat || channels != convChannels || frame->sample_rate != convRate) {
        if (converter) FlushConverter(error);
        swr_free(&converter);
        // The same channels in and out: nothing is mixed, only converted.
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, channels);
        int rc = swr_alloc_set_opts2(&converter, &layout, AV_SAMPLE_FMT_FLT, facts.rate, &layout,
                                     static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        if (rc >= 0) rc = swr_init(converter);
        av_channel_layout_uninit(&layout);
        if (rc < 0) return Fail(error, "cannot convert its samples", rc);
        convFormat = frame->format;
        convChannels = channels;
        convRate = frame->sample_rate;
    }
    // An upper bound that includes samples the converter holds from earlier calls. `got` below is
    // the true count and may be smaller.
    int room = swr_get_out_samples(converter, frame->nb_samples);
    if (room < 0) return Fail(error, "cannot convert its samples", room);
    wide.resize(static_cast<std::size_t>(room) * channels);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(wide.data())};
    int got = swr_convert(converter, out, room, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    av_frame_unref(frame);
    if (got < 0) return Fail(error, "cannot convert its samples", got);
    KeepConverted(got, channels);
    return true;
}

void FileReader::KeepConverted(int got, int channels)
{
    // Keep what lies at or after the target.
    std::int64_t drop = std::clamp<std::int64_t>(target - nextIndex, 0, got);
    nextIndex += got;
    std::size_t keep = static_cast<std::size_t>(got - drop);
    std::size_t at = pending.size();
    pending.resize(at + keep * 2);
    PickStereo(wide.data() + drop * channels, channels, keep, pending.data() + at);
}

bool FileReader::FlushConverter(std::string& error)
{
    if (!converter) return true;
    int room = swr_get_out_samples(converter, 0);
    if (room <= 0) return true;
    wide.resize(static_cast<std::size_t>(room) * convChannels);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(wide.data())};
    // Null input makes the converter give up what it has buffered, as it may when it also changes
    // the rate.
    int got = swr_convert(converter, out, room, nullptr, 0);
    if (got < 0) return Fail(error, "cannot convert its samples", got);
    KeepConverted(got, convChannels);
    return true;
}

// Hands out pending samples first and decodes more when they run out. A count below maxFrames
// therefore happens just at the end of the track. An error returns -1 even if part of `out` has
// been filled.
int FileReader::Read(float* out, int maxFrames, std::string& error)
{
    int done = 0;
    while (done < maxFrames) {
        std::size_t have = pending.size() / 2 - pendingPos;
        if (have > 0) {
            std::size_t n = std::min<std::size_t>(have, static_cast<std::size_t>(maxFrames - done));
            std::memcpy(out + static_cast<std::size_t>(done) * 2, pending.data() + pendingPos * 2,
                        n * 2 * sizeof(float));
            pendingPos += n;
            done += static_cast<int>(n);
            continue;
        }
        pending.clear();
        pendingPos = 0;
        if (decoderEnded) break;
        bool got = false;
        if (!NextFrame(got, error)) return -1;
        if (!got) {
            // Goes round once more after the flush, so the converter's last samples are delivered
            // before decoderEnded stops the loop.
            decoderEnded = true;
            if (!FlushConverter(error)) return -1;
            continue;
        }
        if (!Convert(error)) return -1;
    }
    return done;
}

// False is kept for real errors. A refused seek, a missing frame or timestamp, or a landing after
// `at` returns true with `usable` false, so that Seek can try from further back.
bool FileReader::SeekBefore(std::int64_t at, std::int64_t back, bool& usable, std::string& error)
{
    usable = false;
    // Stream times count from originPts, not from zero. At 44100 Hz with a time base of 1/1000,
    // frame 441000 less 11025 of preroll is 9.75 s, so the seek goes to originPts + 9750.
    std::int64_t ts = originPts + av_rescale_q(at - back, AVRational{1, facts.rate}, timeBase);
    if (av_seek_frame(format, stream, ts, AVSEEK_FLAG_BACKWARD) < 0) return true;
    // Decoder and converter may still hold sound from the old position, which would mix into the
    // new. Convert builds another converter when it finds none.
    avcodec_flush_buffers(decoder);
    swr_free(&converter);
    inputEnded = decoderEnded = false;
    pending.clear();
    pendingPos = 0;
    bool got = false;
    if (!NextFrame(got, error)) return false;
    if (!got) return true;
    std::int64_t pts = frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) return true;
    std::int64_t first = av_rescale_q(pts - originPts, timeBase, AVRational{1, facts.rate});
    // Timestamps coarser than a sample (ASF counts milliseconds) only come
    // near the frame's start; frames of one length lie on a grid from the
    // end of the first one, so the nearest grid point is where it starts.
    const std::int64_t n = frame->nb_samples;
    // Applies when a tick is longer than a sample and the frame is longer than four ticks, so that
    // a rounding error cannot reach the wrong grid point. Say 44100 Hz, milliseconds, and frames
    // of 2048: time 93 gives 4101, k becomes 5125 / 2048 = 2, and the start is corrected to 4096.
    if (static_cast<std::int64_t>(facts.rate) * timeBase.num > timeBase.den &&
        n > 4 * static_cast<std::int64_t>(facts.rate) * timeBase.num / timeBase.den) {
        const std::int64_t offset = firstFrameSamples % n;
        std::int64_t k = first - offset;
        // Integer division cuts towards zero, so half a frame is added or subtracted by sign to
        // round to the nearest grid point.
        k = (k >= 0 ? k + n / 2 : k - n / 2) / n;
        first = offset + k * n;
    }
    // The samples between the target and this frame would be missing, so the position is no use.
    if (first > at) return true;
    usable = true;
    // Numbers the decoded samples by where the demuxer really landed. KeepConverted then discards
    // everything before `at`, preroll included.
    nextIndex = first;
    target = at;
    return Convert(error);
}

bool FileReader::Seek(std::int64_t at, std::string& error)
{
    at = std::max<std::int64_t>(at, 0);
    if (originPts != AV_NOPTS_VALUE) {
        // Further back each time the demuxer lands after the target.
        std::int64_t back = preroll;
        // For a codec with preroll at 44100 Hz the distances are 11025, 88200, 396900 and 1631700
        // frames. The loop gives up sooner once that would reach the start of the track, where
        // reopening does the job.
        for (int attempt = 0; attempt < 4 && at - back > 0; ++attempt) {
            bool usable = false;
            if (!SeekBefore(at, back, usable, error)) return false;
            if (usable) return true;
            back = back * 4 + facts.rate;
        }
    }
    // From the start: open the file afresh and drop up to the target.
    std::string file = path;
    // Open assigns its argument to `path`, so it gets a copy and not the member itself.
    return Open(file, error, at);
}

}  // namespace

// Just records the path; a file that cannot be read is reported by AudioStream::Open.
AudioSource AudioSource::File(std::string path)
{
    AudioSource s;
    s.path = std::move(path);
    return s;
}

AudioSource AudioSource::Memory(AudioTrack track)
{
    AudioSource s;
    // Held as a shared constant, so each reader made from this source uses the same samples.
    s.memory = std::make_shared<const AudioTrack>(std::move(track));
    return s;
}

// One track at the timeline's rate: the reader's frames, resampled when the
// rates differ. Frames are numbered from the track's start.
class AudioStream::TrackCursor {
  public:
    // Members are initialised in the order they are declared, so `reader` already owns the object
    // when inRate asks it for the rate. Moving inRate ahead of `reader` in the class would break
    // this.
    TrackCursor(std::unique_ptr<TrackReader> r, int rate)
        : reader(std::move(r)),
          inRate(reader->Facts().rate),
          outRate(rate)
    {
    }
    ~TrackCursor() { swr_free(&resampler); }

    // A seek may go past the end; once the length is known, the reported position is held to it.
    std::int64_t Position() const { return endFrames >= 0 ? std::min(position, endFrames) : position; }
    bool Ended() const { return ended; }
    std::int64_t EndFrames() const { return endFrames; }

    bool Seek(std::int64_t frame, std::string& error);
    std::int64_t Read(float* out, std::int64_t frames, std::string& error);

  private:
    bool Refill(std::string& error);

    std::unique_ptr<TrackReader> reader;
    const int inRate, outRate;
    SwrContext* resampler = nullptr;
    std::vector<float> in, out;   // stereo blocks around the resampler
    std::size_t outPos = 0;       // frames of `out` already used
    // The first frame in `out` is thus number `produced` less the frames `out` holds, which is how
    // Read places a block.
    std::int64_t produced = 0;    // index of the frame after the last in `out`
    std::int64_t position = 0;    // index of the next frame Read gives
    std::int64_t endFrames = -1;  // frames in all, once known
    // `fresh` is true until the first Read or a real seek, while the cursor still stands at frame
    // 0.
    bool sourceEnded = false, ended = false, fresh = true;
};

bool AudioStream::TrackCursor::Seek(std::int64_t frame, std::string& error)
{
    frame = std::max<std::int64_t>(frame, 0);
    // An unused cursor is already at the start, which spares the reader a seek.
    if (fresh && frame == 0) return true;
    fresh = false;
    ended = false;
    position = frame;
    if (inRate == outRate) {
        endFrames = -1;
        return reader->Seek(frame, error);
    }
    // Start the resampler a little earlier, at a source frame that falls on
    // an output frame, so its output lines up with reading from the start.
    const std::int64_t g = std::gcd(inRate, outRate);
    const std::int64_t p = inRate / g, q = outRate / g;
    std::int64_t source = frame * inRate / outRate;
    std::int64_t margin = 4096 + 64 * (inRate / outRate + 1);
    std::int64_t start = std::max<std::int64_t>(source - margin, 0) / p * p;
    // The old resampler remembers samples from the previous position; Refill makes a new one.
    swr_free(&resampler);
    out.clear();
    outPos = 0;
    produced = start / p * q;
    sourceEnded = false;
    endFrames = -1;
    return reader->Seek(start, error);
}

// Replaces `out` with the next resampled block. The block may be empty although the call succeeds,
// because the resampler can take input before giving output; Read simply calls again.
bool AudioStream::TrackCursor::Refill(std::string& error)
{
    out.clear();
    outPos = 0;
    if (sourceEnded) return true;
    if (!resampler) {
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        int rc = swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_FLT, outRate, &stereo, AV_SAMPLE_FMT_FLT,
                                     inRate, 0, nullptr);
        if (rc >= 0) rc = swr_init(resampler);
        if (rc < 0) {
            error = "cannot resample " + std::to_string(inRate) + " Hz to " + std::to_string(outRate) + " Hz";
            return false;
        }
    }
    in.resize(static_cast<std::size_t>(blockFrames) * 2);
    int got = reader->Read(in.data(), blockFrames, error);
    if (got < 0) return false;
    int room = swr_get_out_samples(resampler, got);
    out.resize(static_cast<std::size_t>(std::max(room, 0)) * 2);
    uint8_t* o[1] = {reinterpret_cast<uint8_t*>(out.data())};
    const uint8_t* i[1] = {reinterpret_cast<const uint8_t*>(in.data())};
    // When the reader has ended, null input drains the resampler's tail.
    int n = swr_convert(resampler, o, room, got > 0 ? i : nullptr, got);
    if (n < 0) {
        error = "cannot resample " + std::to_string(inRate) + " Hz to " + std::to_string(outRate) + " Hz";
        return false;
    }
    out.resize(static_cast<std::size_t>(n) * 2);
    produced += n;
    if (got == 0) {
        // The track lasts ceil(frames × out / in) frames: trim or pad the tail.
        sourceEnded = true;
        // EndFrame is valid here because the reader has just returned 0. A track of 1000 frames at
        // 44100 Hz lasts 1089 at 48000; if the final block starts at 1050, it is cut or filled
        // with silence to 39 frames.
        const std::int64_t frames = reader->EndFrame();
        endFrames = (frames * outRate + inRate - 1) / inRate;
        std::int64_t first = produced - n;
        std::int64_t want = std::max<std::int64_t>(endFrames - first, 0);
        out.resize(static_cast<std::size_t>(want) * 2, 0.0f);
        produced = first + want;
    }
    return true;
}

std::int64_t AudioStream::TrackCursor::Read(float* dst, std::int64_t frames, std::string& error)
{
    fresh = false;
    std::int64_t done = 0;
    if (inRate == outRate) {
        while (done < frames && !ended) {
            // The reader counts in int, so large requests are split.
            int want = static_cast<int>(std::min<std::int64_t>(frames - done, 1 << 20));
            int got = reader->Read(dst + done * 2, want, error);
            if (got < 0) return -1;
            done += got;
            position += got;
            // Both readers fall short just at the end of their track, so a short count settles the
            // length. A track that ends exactly on a request is found out by the next call, which
            // gets 0.
            if (got < want) {
                ended = true;
                endFrames = reader->EndFrame();
            }
        }
        return done;
    }
    while (done < frames && !ended) {
        std::size_t have = out.size() / 2 - outPos;
        if (have == 0) {
            // An empty block ends the track when no source is left; otherwise Refill is asked for
            // another.
            if (sourceEnded) {
                ended = true;
                break;
            }
            if (!Refill(error)) return -1;
            continue;
        }
        // Frames of the block before the seek target are dropped.
        std::int64_t blockFirst = produced - static_cast<std::int64_t>(out.size() / 2);
        std::int64_t at = blockFirst + static_cast<std::int64_t>(outPos);
        // True after a seek, while the block still lies in the margin before the target. At most
        // this block is skipped in one pass.
        if (at < position) {
            outPos += static_cast<std::size_t>(std::min<std::int64_t>(position - at, static_cast<std::int64_t>(have)));
            continue;
        }
        std::size_t n =
            static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(have), frames - done));
        std::memcpy(dst + done * 2, out.data() + outPos * 2, n * 2 * sizeof(float));
        outPos += n;
        done += static_cast<std::int64_t>(n);
        position += static_cast<std::int64_t>(n);
    }
    return done;
}

AudioStream::AudioStream() = default;
AudioStream::~AudioStream() = default;

void AudioStream::Close()
{
    cursor.reset();
    sources.clear();
    tracks.clear();
    rate = 0;
    current = 0;
    endPosition = 0;
}

namespace {

bool MakeReader(const AudioSource& source, std::unique_ptr<TrackReader>& reader, std::string& error)
{
    if (source.memory) {
        // The rates and channel counts are used as divisors and steps later, so a track in memory
        // without usable values is refused here. FileReader::Open makes its own checks.
        if (source.memory->channels <= 0 || source.memory->sampleRate <= 0 || source.memory->FrameCount() == 0) {
            error = source.memory->title + ": has no samples";
            return false;
        }
        reader = std::make_unique<MemoryReader>(source.memory);
        return true;
    }
    auto file = std::make_unique<FileReader>();
    if (!file->Open(source.path, error)) return false;
    reader = std::move(file);
    return true;
}

}  // namespace

// Each reader is dropped once its facts are copied, so a long list does not keep its files open.
// Any failure leaves the stream closed, because the members are filled in after every source has
// opened.
bool AudioStream::Open(std::vector<AudioSource> list, std::string& error)
{
    Close();
    if (list.empty()) {
        error = "no audio";
        return false;
    }
    std::vector<StreamTrack> found;
    int top = 0;
    for (const AudioSource& source : list) {
        std::unique_ptr<TrackReader> reader;
        if (!MakeReader(source, reader, error)) return false;
        const SourceFacts& f = reader->Facts();
        StreamTrack t;
        t.title = f.title;
        t.sourceChannels = f.channels;
        t.sourceSampleRate = f.rate;
        t.frameCount = f.frames;
        t.exact = f.exact;
        found.push_back(t);
        top = std::max(top, f.rate);
    }
    std::int64_t start = 0;
    for (StreamTrack& t : found) {
        // Lengths are scaled to the common rate and rounded up, the same rule Refill applies at
        // the end: 441000 frames at 44100 Hz become 480000 at 48000.
        if (t.sourceSampleRate != top)
            t.frameCount = (t.frameCount * top + t.sourceSampleRate - 1) / t.sourceSampleRate;
        t.startFrame = start;
        start += t.frameCount;
    }
    sources = std::move(list);
    tracks = std::move(found);
    rate = top;
    current = 0;
    return true;
}

bool AudioStream::OpenFiles(const std::vector<std::string>& paths, std::string& error)
{
    std::vector<AudioSource> list;
    for (const std::string& p : paths) list.push_back(AudioSource::File(p));
    return Open(std::move(list), error);
}

std::int64_t AudioStream::FrameCount() const
{
    return tracks.empty() ? 0 : tracks.back().startFrame + tracks.back().frameCount;
}

bool AudioStream::LengthExact() const
{
    return !tracks.empty() && std::all_of(tracks.begin(), tracks.end(), [](const StreamTrack& t) { return t.exact; });
}

// Picks the last track that starts at or before the frame. With starts 0, 100 and 100 the middle
// track has length 0, and frame 100 belongs to the third.
std::size_t AudioStream::TrackAt(std::int64_t frame) const
{
    std::size_t index = 0;
    for (std::size_t i = 1; i < tracks.size(); ++i)
        if (frame >= tracks[i].startFrame) index = i;
    return index;
}

std::int64_t AudioStream::Position() const
{
    // `current` equal to the number of tracks means there is nothing more to read, through
    // reaching the end or through a failure; endPosition then holds the place.
    if (current >= tracks.size()) return endPosition;
    return tracks[current].startFrame + (cursor ? cursor->Position() : 0);
}

bool AudioStream::OpenTrack(std::size_t index, std::string& error)
{
    // Releases the old track's reader before the next one is opened. The new cursor starts at
    // frame 0 of its track.
    cursor.reset();
    std::unique_ptr<TrackReader> reader;
    if (!MakeReader(sources[index], reader, error)) return false;
    cursor = std::make_unique<TrackCursor>(std::move(reader), rate);
    return true;
}

// Replaces the estimated length with the counted one and shifts the tracks behind it: if 1000
// frames turn out to be 990, the next start moves from 1000 to 990. The length has to be read
// before the cursor is dropped.
void AudioStream::TrackEnded()
{
    StreamTrack& t = tracks[current];
    t.frameCount = cursor->EndFrames();
    t.exact = true;
    for (std::size_t i = current + 1; i < tracks.size(); ++i)
        tracks[i].startFrame = tracks[i - 1].startFrame + tracks[i - 1].frameCount;
    cursor.reset();
    ++current;
    endPosition = t.startFrame + t.frameCount;
}

// Fills `out` across track borders, so one call can hold the end of one track and the start of the
// next with no gap. After a failure `current` is past the last track, and later calls return 0
// until a seek.
std::int64_t AudioStream::Read(float* out, std::int64_t frames, std::string& error)
{
    if (!IsOpen()) {
        error = "no audio is open";
        return -1;
    }
    std::int64_t done = 0;
    while (done < frames && current < tracks.size()) {
        if (!cursor && !OpenTrack(current, error)) {
            // Taken before `current` changes, since Position would otherwise just return the old
            // endPosition.
            endPosition = Position();
            current = tracks.size();
            return -1;
        }
        std::int64_t got = cursor->Read(out + done * 2, frames - done, error);
        if (got < 0) {
            endPosition = Position();
            cursor.reset();
            current = tracks.size();
            return -1;
        }
        done += got;
        if (cursor->Ended()) TrackEnded();
    }
    return done;
}

bool AudioStream::Seek(double seconds, std::string& error)
{
    // Rounding infinity or NaN to an integer has no defined result, so both are refused first. At
    // 48000 Hz, 1.5 seconds is frame 72000.
    if (!std::isfinite(seconds)) {
        error = "not a time to seek to";
        return false;
    }
    return SeekFrame(std::llround(seconds * rate), error);
}

bool AudioStream::SeekFrame(std::int64_t frame, std::string& error)
{
    if (!IsOpen()) {
        error = "no audio is open";
        return false;
    }
    const std::int64_t total = FrameCount();
    frame = std::clamp<std::int64_t>(frame, 0, total);
    // The end is a valid target that needs no track open; Read then returns 0.
    if (frame == total) {
        cursor.reset();
        current = tracks.size();
        endPosition = total;
        return true;
    }
    std::size_t index = TrackAt(frame);
    // Within the open track the cursor is kept and just moved; a new one is made when the track
    // changes or none is open.
    if (index != current || !cursor) {
        current = index;
        if (!OpenTrack(index, error)) {
            current = tracks.size();
            endPosition = frame;
            return false;
        }
    }
    // The cursor counts from the start of its own track, so the track's start is taken off. If
    // this fails, Position still reports the requested frame and reading stays at its end until
    // another seek.
    if (!cursor->Seek(frame - tracks[index].startFrame, error)) {
        cursor.reset();
        current = tracks.size();
        endPosition = frame;
        return false;
    }
    return true;
}

}  // namespace tvlplayer
