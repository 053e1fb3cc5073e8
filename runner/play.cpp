// Live playback through PortAudio.
#include "runner/play.h"

#include <fcntl.h>
#include <portaudio.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "host/embed.h"
#include "runner/dac.h"
#include "runner/patch.h"

// One live session, shared by the main thread and PortAudio's callback. The plain fields the
// callback reads (rate, channels, buffer_frames, the size of queue) are set in play_start before
// the stream opens and stay put while it runs; what changes during playback is atomic. The object
// must outlive the stream, which holds a bare pointer to it.
struct player {
    play_options options;
    // Set only once Pa_Initialize has succeeded, so that player_close calls Pa_Terminate just when
    // there is something to end.
    bool library_ready = false;
    PaDeviceIndex device = paNoDevice;
    std::string device_name;
    PaStream* stream = nullptr;
    bool started = false;

    double rate = 0.0;
    int32_t channels = 0;
    int64_t buffer_frames = 0;  // a whole number of vectors
    std::vector<double> mix;    // one device buffer; the callback's

    // What was played, on its way to the file: the callback writes, the main
    // thread reads. Counts in samples, never wrapped.
    std::vector<float> queue;
    // A ring with one writer and one reader: only the callback stores queue_written, only the main
    // thread stores queue_read. Their difference is the fill, and the position in queue is the
    // count modulo its size.
    std::atomic<uint64_t> queue_written{0};
    std::atomic<uint64_t> queue_read{0};

    std::atomic<int64_t> frames_played{0};
    std::atomic<int64_t> underruns{0};
    std::atomic<int64_t> frames_lost{0};  // played, but no room in the queue
    // Odd while a buffer is being computed, even between buffers.
    std::atomic<uint64_t> buffer_seq{0};  // raised as a buffer begins and as it ends
    std::atomic<int64_t> longest_buffer_ns{0};
    // The callback queues what it plays while the file takes it; a write that
    // fails (a full disk) ends that, and the file keeps what it holds.
    std::atomic<bool> writing{false};
    std::string write_error;  // main thread: why the file stopped taking frames

    double latency_seconds = 0.0;  // from a buffer computed to its sound
    int64_t render_end = 0;  // main thread: where the last render ended
    sound_writer_ptr file;
    std::vector<double> scratch;  // main thread: samples on their way to the file
    output_check written;         // what the file holds, once it is finished
};

namespace {

// The audio library's back ends probe every card and server they know of and
// say so on standard error; none of it is the user's business.
class quiet_stderr {
public:
    quiet_stderr() {
        // Flushed before the switch, so that text already buffered still reaches the real standard
        // error. The destructor flushes before switching back for the opposite reason. The
        // redirection holds for the whole process, so the object should live only around the
        // library call.
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDERR_FILENO);
            close(null);
        }
    }
    ~quiet_stderr() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
    }
    quiet_stderr(const quiet_stderr&) = delete;
    quiet_stderr& operator=(const quiet_stderr&) = delete;

private:
    int saved_ = -1;
};

bool library_start(std::string* error) {
    // A session must not start a sound server of its own.
    setenv("JACK_NO_START_SERVER", "1", 0);
    PaError status = paNoError;
    {
        quiet_stderr quiet;
        status = Pa_Initialize();
    }
    if (status != paNoError) {
        *error = std::string("cannot start the audio library: ") + Pa_GetErrorText(status);
        return false;
    }
    return true;
}

void library_stop() {
    quiet_stderr quiet;
    Pa_Terminate();
}

std::string host_api_name(const PaDeviceInfo* info) {
    const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
    return api ? api->name : "?";
}

std::string library_error(PaError status) {
    std::string text = Pa_GetErrorText(status);
    // For this status PortAudio's own text is generic; the back end's message, when there is one,
    // tells the actual cause.
    if (status == paUnanticipatedHostError) {
        const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
        if (host && host->errorText && *host->errorText)
            text += std::string(": ") + host->errorText;
    }
    return text;
}

// A signal handler may portably write little more than this type, so the handler only raises the
// flag and the main thread looks at it through play_interrupted.
volatile std::sig_atomic_t interrupt_seen = 0;

void on_interrupt(int) { interrupt_seen = 1; }

// How long the main thread may leave the queue undrained before played frames are lost to the
// file.
constexpr double queue_seconds = 8.0;
constexpr double render_slack_seconds = 0.1;
// About 5.8 ms at 44100 Hz; play_start rounds it to whole vectors.
constexpr int64_t buffer_target_frames = 256;

// Runs on PortAudio's thread once per device buffer: renders into mix, hands floats to the device,
// queues the same floats for the file, then updates the counters. It must not wait for the main
// thread or a disk, or the device runs dry, which is why the file is written from drain_queue.
int play_callback(const void*, void* output, unsigned long frame_count,
                  const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags flags, void* user) {
    player* pl = static_cast<player*>(user);
    pl->buffer_seq.fetch_add(1, std::memory_order_acq_rel);
    const auto began = std::chrono::steady_clock::now();
    if (flags & paOutputUnderflow) pl->underruns.fetch_add(1, std::memory_order_relaxed);
    const auto frames = static_cast<int64_t>(frame_count);
    const auto samples = static_cast<size_t>(frames * pl->channels);
    bool rendered = false;
    // mix holds buffer_frames frames; a longer request would run past its end, so it gets silence
    // instead.
    if (frames <= pl->buffer_frames) {
        output_bus_begin(pl->mix.data(), pl->channels, frames);
        rendered = host_device_render(frames);
        output_bus_end();
    }
    auto* out = static_cast<float*>(output);
    // The bus is double, the device float. When nothing was rendered, mix is ignored and zeros go
    // out, since the device's buffer has to be filled either way.
    for (size_t i = 0; i < samples; ++i) out[i] = rendered ? static_cast<float>(pl->mix[i]) : 0.0f;

    if (pl->writing.load(std::memory_order_acquire)) {
        const uint64_t written = pl->queue_written.load(std::memory_order_relaxed);
        // Acquire pairs with the release in drain_queue: the room freed is reused only after the
        // main thread has copied those samples out.
        const uint64_t read = pl->queue_read.load(std::memory_order_acquire);
        const size_t size = pl->queue.size();
        // A buffer is queued whole or not at all. With room for 300 samples and 512 to store, all
        // 256 stereo frames count as lost, and the fill stays a whole number of frames.
        if (size - (written - read) >= samples) {
            for (size_t i = 0; i < samples; ++i) pl->queue[(written + i) % size] = out[i];
            // Stored after the samples, with release, so that the main thread never sees a count
            // that covers samples not yet written.
            pl->queue_written.store(written + samples, std::memory_order_release);
        } else {
            pl->frames_lost.fetch_add(frames, std::memory_order_relaxed);
        }
    }
    // Comes after the queue update: a main thread that sees this count with acquire also sees the
    // queued samples behind it, which the last drain in play_render relies on.
    pl->frames_played.fetch_add(frames, std::memory_order_release);
    const int64_t took = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now() - began)
                             .count();
    // Only the callback writes this maximum, so a separate load and store lose nothing.
    if (took > pl->longest_buffer_ns.load(std::memory_order_relaxed))
        pl->longest_buffer_ns.store(took, std::memory_order_relaxed);
    pl->buffer_seq.fetch_add(1, std::memory_order_release);
    return paContinue;
}

// Whatever the callback queued goes to the file. A write that fails stops the
// queue: the session goes on to its end, and the error is said once.
bool drain_queue(player* pl, std::string* error) {
    // False when no output file was asked for and after a failed write; there is nothing to do in
    // either case.
    if (!pl->writing.load(std::memory_order_relaxed)) return true;
    const uint64_t written = pl->queue_written.load(std::memory_order_acquire);
    uint64_t read = pl->queue_read.load(std::memory_order_relaxed);
    const size_t size = pl->queue.size();
    while (read < written) {
        // Copies at most scratch's 16384 frames at a time. Queue fill and scratch size are both
        // multiples of channels, so the division into frames below leaves no remainder.
        const size_t count = std::min<size_t>(written - read, pl->scratch.size());
        for (size_t i = 0; i < count; ++i) pl->scratch[i] = pl->queue[(read + i) % size];
        if (!sound_writer_write(pl->file.get(), pl->scratch.data(),
                                static_cast<int64_t>(count) / pl->channels, &pl->write_error)) {
            // From here on the callback stops queuing and later calls return true at once, so the
            // error is reported a single time.
            pl->writing.store(false, std::memory_order_relaxed);
            *error = pl->write_error;
            return false;
        }
        read += count;
        // Published after each chunk rather than at the end, to give the callback room while a
        // long backlog is written.
        pl->queue_read.store(read, std::memory_order_release);
    }
    return true;
}

}  // namespace

// The way out for a session that play_finish did not end. Abort drops what the device still holds
// instead of playing it. The stream goes first because its callback uses the player, then the
// library, then the memory. After play_finish stream is null, and only the last two steps remain.
void player_close::operator()(player* pl) const {
    if (!pl) return;
    if (pl->stream) {
        Pa_AbortStream(pl->stream);
        Pa_CloseStream(pl->stream);
        host_device_end();
    }
    if (pl->library_ready) library_stop();
    delete pl;
}

// Starts the library and picks the device, but opens no stream: rate and channels come from the
// patch in play_start. Each early return lets player_ptr's deleter undo what was done so far.
player_ptr play_open(const play_options& options, std::string* error) {
    player_ptr pl(new player);
    pl->options = options;
    if (!library_start(error)) return nullptr;
    pl->library_ready = true;
    if (options.device.empty()) {
        pl->device = Pa_GetDefaultOutputDevice();
        if (pl->device == paNoDevice) {
            *error = "there is no default output device; name one with --device (see "
                     "--list-devices)";
            return nullptr;
        }
    } else {
        for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            // The name must match exactly; the first output device that bears it wins. Input-only
            // devices are passed over even when the name fits.
            if (info && info->maxOutputChannels > 0 && options.device == info->name) {
                pl->device = i;
                break;
            }
        }
        if (pl->device == paNoDevice) {
            *error = "no output device is named " + options.device + " (see --list-devices)";
            return nullptr;
        }
    }
    // Copied, as PortAudio's device information lasts only until Pa_Terminate.
    pl->device_name = Pa_GetDeviceInfo(pl->device)->name;
    return pl;
}

void play_catch_interrupt() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait for input or for the device wakes up to it.
    sigaction(SIGINT, &action, nullptr);
}

bool play_interrupted() { return interrupt_seen != 0; }

// Brackets its own library start and stop, so it needs no player. The default device is marked
// with a star, and a machine with no output device counts as a failure.
bool play_list_devices(std::string* error) {
    if (!library_start(error)) return false;
    const PaDeviceIndex preferred = Pa_GetDefaultOutputDevice();
    int listed = 0;
    for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info || info->maxOutputChannels < 1) continue;
        std::printf("%s %s  (%s, %d output channels, %.0f Hz)\n", i == preferred ? "*" : " ",
                    info->name, host_api_name(info).c_str(), info->maxOutputChannels,
                    info->defaultSampleRate);
        ++listed;
    }
    std::fflush(stdout);
    library_stop();
    if (listed > 0) return true;
    *error = "there is no audio output device. Without a sound card, ALSA can make one that "
             "plays into a file: put\n"
             "    pcm.!default { type file; slave.pcm \"null\"; file \"/tmp/played.raw\"; "
             "format \"raw\" }\n"
             "in ~/.asoundrc (the README's \"Live playback\" has more)";
    return false;
}

bool play_started(const player* pl) { return pl->started; }

// Null when no output file was asked for. The figures are filled in by play_finish; before that
// they are the defaults.
const output_check* play_file_check(const player* pl) {
    return pl->options.output.empty() ? nullptr : &pl->written;
}

// Reads the counters one by one while the callback may be running, so they need not all belong to
// the same buffer; comparing buffer_seq across two calls tells whether one began or ended in
// between.
play_state play_state_now(const player* pl) {
    play_state state;
    state.buffer_seq = pl->buffer_seq.load(std::memory_order_acquire);
    state.frames = pl->frames_played.load(std::memory_order_acquire);
    state.underruns = pl->underruns.load(std::memory_order_relaxed);
    state.frames_lost = pl->frames_lost.load(std::memory_order_relaxed);
    state.longest_buffer_ns = pl->longest_buffer_ns.load(std::memory_order_relaxed);
    state.buffer_frames = pl->buffer_frames;
    return state;
}

// Opens the file, then the device, and starts playing; does nothing once started. Rate, channels
// and buffer size are thereby fixed by the patch as it is at the first successful call.
bool play_start(player* pl, const patch* p, std::string* error) {
    if (pl->started) return true;
    pl->rate = p->output_rate;
    pl->channels = p->output_channels;
    const int64_t vector_size = p->audio_on ? p->chain_vector_size : host_vector_size();
    // Whole vectors, as near 256 frames as fits below it, and at least one: vectors of 64 give 4 x
    // 64 = 256, of 100 give 200, of 512 give 512.
    pl->buffer_frames = vector_size * std::max<int64_t>(1, buffer_target_frames / vector_size);
    pl->mix.assign(static_cast<size_t>(pl->buffer_frames * pl->channels), 0.0);

    if (!pl->options.output.empty()) {
        pl->file = sound_writer_open(pl->options.output, pl->rate, pl->channels,
                                     pl->options.format, error);
        if (!pl->file) return false;
        // Whole frames, so that a frame never straddles the end: 8 s of stereo at 44100 Hz is
        // 352800 x 2 = 705600 samples. Sized here because the callback must not allocate.
        pl->queue.assign(static_cast<size_t>(std::ceil(pl->rate * queue_seconds)) *
                             static_cast<size_t>(pl->channels),
                         0.0f);
        pl->scratch.assign(static_cast<size_t>(16384 * pl->channels), 0.0);
        pl->writing.store(true, std::memory_order_release);
    }

    const PaDeviceInfo* info = Pa_GetDeviceInfo(pl->device);
    PaStreamParameters out{};
    out.device = pl->device;
    out.channelCount = pl->channels;
    out.sampleFormat = paFloat32;
    out.suggestedLatency = info->defaultLowOutputLatency;
    PaError status = paNoError;
    {
        quiet_stderr quiet;
        // Primed from the callback where the back end can, so that the device
        // plays as little as it can that did not pass through the patch.
        status = Pa_OpenStream(&pl->stream, nullptr, &out, pl->rate,
                               static_cast<unsigned long>(pl->buffer_frames),
                               paPrimeOutputBuffersUsingStreamCallback, play_callback, pl);
    }
    if (status != paNoError) {
        // player_close and play_finish take a non-null stream to mean that it is open and that
        // host_device_begin has run.
        pl->stream = nullptr;
        char text[160];
        std::snprintf(text, sizeof text, " at %.17g Hz with %d channels: ", pl->rate,
                      pl->channels);
        *error = "cannot open the output device " + pl->device_name + text + library_error(status);
        return false;
    }
    // Before the start, since the callback may ask for its first buffer before Pa_StartStream
    // returns.
    host_device_begin();
    status = Pa_StartStream(pl->stream);
    if (status != paNoError) {
        *error = "cannot start the output device " + pl->device_name + ": " +
                 library_error(status);
        return false;
    }
    if (const PaStreamInfo* stream_info = Pa_GetStreamInfo(pl->stream))
        pl->latency_seconds = stream_info->outputLatency;
    pl->started = true;
    return true;
}

// The main thread's regular work while the device plays; it has to come round well within the
// queue's 8 seconds when a file is being written.
bool play_idle(player* pl, std::string* error) {
    host_idle();
    return drain_queue(pl, error);
}

// Renders nothing itself: the callback does, and this waits until the device has taken the frames
// the statement asked for, keeping the host and the file served meanwhile.
bool play_render(player* pl, const patch* p, int64_t frames, std::string* error) {
    const bool opened_here = !pl->started;
    if (!play_start(pl, p, error)) return false;
    // The vector size can change after the device has opened. Buffers of 256 take vectors of 64
    // but not of 512.
    if (p->audio_on && pl->buffer_frames % p->chain_vector_size != 0) {
        *error = "the device plays buffers of " + std::to_string(pl->buffer_frames) +
                 " frames, which vectors of " + std::to_string(p->chain_vector_size) +
                 " do not fill; set the vector size before the device opens";
        return false;
    }
    // Script time: from where the last render ended, as in lock-step, unless
    // the statements fell well behind the device (a person typing): then from
    // now. The device may have taken a buffer or two ahead of either.
    const int64_t now = pl->frames_played.load(std::memory_order_acquire);
    const auto behind =
        static_cast<int64_t>((render_slack_seconds + pl->latency_seconds) * pl->rate);
    // At 44100 Hz with 20 ms latency, behind is 0.12 x 44100 = 5292 frames. A script 1000 frames
    // late keeps its timeline, so small delays do not add up; one 10000 frames late starts again
    // from now. The render that opened the device always counts from frame 0.
    if (!opened_here && now - pl->render_end > behind) pl->render_end = now;
    pl->render_end += frames;
    while (pl->frames_played.load(std::memory_order_acquire) < pl->render_end) {
        if (play_interrupted()) {
            *error = "interrupted";
            return false;
        }
        // 0 means the stream has ended and a negative value is an error; without this test the
        // loop would wait forever for frames that no longer come.
        if (Pa_IsStreamActive(pl->stream) != 1) {
            *error = "the output device " + pl->device_name + " stopped";
            return false;
        }
        if (!play_idle(pl, error)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One more drain, for the frames that arrived after the last pass of the loop.
    return play_idle(pl, error);
}

// Ends the session in a fixed order: stop the callback, empty the queue, take the figures, close
// the file, report. The first error is the one kept, and the later steps still run after it.
bool play_finish(player* pl, const patch* p, std::string* error) {
    bool ok = true;
    // Nothing was played, but the output asked for is still opened, with no frames in it.
    if (!pl->started && !pl->options.output.empty()) {
        pl->rate = p->output_rate;
        pl->channels = p->output_channels;
        pl->file = sound_writer_open(pl->options.output, pl->rate, pl->channels,
                                     pl->options.format, error);
        if (!pl->file) return false;
    }
    if (pl->stream) {
        // What the device holds plays out first.
        const PaError status = Pa_StopStream(pl->stream);
        // Once the stream is closed the callback runs no more, so the drain below finds the queue
        // complete.
        Pa_CloseStream(pl->stream);
        pl->stream = nullptr;
        host_device_end();
        if (status != paNoError) {
            *error = "the output device " + pl->device_name + " did not stop: " +
                     library_error(status);
            ok = false;
        }
    }
    // A write that failed during the session was said where it failed;
    // drain_queue then has nothing more to write.
    std::string write_error;
    // The call stands before the test of ok, so the queue is drained even after an earlier
    // failure; the same holds for finishing the file.
    if (!drain_queue(pl, &write_error) && ok) {
        *error = write_error;
        ok = false;
    }
    // Has to come before sound_writer_finish, which takes the writer over.
    if (pl->file) pl->written = sound_writer_check(pl->file.get());
    if (pl->file && !sound_writer_finish(std::move(pl->file), &write_error) && ok) {
        *error = write_error;
        ok = false;
    }
    const int64_t played = pl->frames_played.load();
    const double latency = pl->latency_seconds;
    const int64_t underruns = pl->underruns.load();
    const int64_t lost = pl->frames_lost.load();
    // Under-runs are reported even when quiet, as they were audible gaps the file does not show.
    if (!pl->options.quiet || underruns > 0) {
        std::fprintf(stderr,
                     "orvix-render: played %.3f s (%lld frames) on %s, %.0f ms behind; %lld "
                     "under-run%s\n",
                     pl->rate > 0.0 ? static_cast<double>(played) / pl->rate : 0.0,
                     static_cast<long long>(played), pl->device_name.c_str(), latency * 1000.0,
                     static_cast<long long>(underruns), underruns == 1 ? "" : "s");
    }
    // Lost frames fail the run because the file is then shorter than what was played, with a jump
    // where each dropped buffer belonged.
    if (lost > 0 && ok) {
        *error = std::to_string(lost) + " played frames could not be written to " +
                 pl->options.output + ": the main thread fell behind";
        ok = false;
    }
    return ok;
}
