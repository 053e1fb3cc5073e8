// Sound files through libsndfile.
#include "runner/sound_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cmath>

#include "runner/paths.h"

// An open output file with its running counts. sound_writer_write keeps frames from passing
// max_frames. The writer owns file, which becomes null once sound_writer_finish has taken the
// handle to close it.
struct sound_writer {
    SNDFILE* file;
    std::string path;
    int container;
    sample_format format;
    int32_t channels;
    int64_t frames;
    int64_t max_frames;
    output_check check;      // what the frames written hold, for the warnings at the end
};

namespace {

std::string extension_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder, so "takes.v2/kick" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    // Lower case lets "KICK.WAV" match. The lambda takes unsigned char because tolower is
    // undefined for negative values other than EOF.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

int container_of(const std::string& path) {
    const std::string ext = extension_of(path);
    if (ext == "wav") return SF_FORMAT_WAV;
    if (ext == "aiff" || ext == "aif") return SF_FORMAT_AIFF;
    if (ext == "flac") return SF_FORMAT_FLAC;
    // 0 means an unknown extension; the callers test for it or let the format check refuse it.
    return 0;
}

int64_t bytes_per_sample(sample_format format) {
    switch (format) {
    case sample_format::float32: return 4;
    case sample_format::float64: return 8;
    case sample_format::pcm16: return 2;
    case sample_format::pcm24: return 3;
    }
    // A value outside the enum counts as the widest sample, which gives the lowest frame limit.
    return 8;
}

// Most frames a file of this container and format can describe. A .wav
// counts its bytes in 32 bits, an .aiff in 31 (readers take its sizes as
// signed), and those sizes cover the header too, hence the margin; a .flac
// stream counts its frames in 36 bits.
int64_t max_frames_of(int container, sample_format format, int32_t channels) {
    if (container == SF_FORMAT_FLAC) return (int64_t{1} << 36) - 1;
    constexpr int64_t header_margin = int64_t{1} << 16;
    const int size_bits = container == SF_FORMAT_AIFF ? 31 : 32;
    const int64_t data_bytes = (int64_t{1} << size_bits) - header_margin;
    // Stereo float32 in a .wav has (2^32 - 65536) / (4 * 2) = 536862720 frames; in an .aiff it is
    // 268427264. The max keeps a channel count of zero from dividing by zero.
    return data_bytes / (bytes_per_sample(format) * std::max(channels, 1));
}

bool is_integer(sample_format format) {
    return format == sample_format::pcm16 || format == sample_format::pcm24;
}

// libsndfile's message as part of a sentence: "Format not recognised." to
// "format not recognised".
std::string plain(const char* text) {
    std::string out = text ? text : "";
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    if (!out.empty()) out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
    return out;
}

bool format_takes(int file_format, int32_t channels) {
    // sf_format_check looks at the rate as well, so an ordinary fixed one is filled in and the
    // answer turns on format and channels.
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = file_format;
    return sf_format_check(&info) != 0;
}

const char* extension_text(int container) {
    switch (container) {
    case SF_FORMAT_WAV: return ".wav";
    case SF_FORMAT_AIFF: return ".aiff";
    case SF_FORMAT_FLAC: return ".flac";
    }
    return "";
}

int subtype_of(sample_format format) {
    switch (format) {
    case sample_format::float32: return SF_FORMAT_FLOAT;
    case sample_format::float64: return SF_FORMAT_DOUBLE;
    case sample_format::pcm16: return SF_FORMAT_PCM_16;
    case sample_format::pcm24: return SF_FORMAT_PCM_24;
    }
    return 0;
}

// Floats in a .wav get the extensible header, which readers take without
// guessing at what the samples mean.
int file_format_of(int container, sample_format format) {
    if (container == SF_FORMAT_WAV && !is_integer(format))
        return SF_FORMAT_WAVEX | subtype_of(format);
    return container | subtype_of(format);
}

}  // namespace

bool sample_format_from_name(const std::string& name, sample_format* format) {
    // Names are compared through sample_format_name, so both directions share one spelling. An
    // unknown name leaves *format untouched.
    for (sample_format f : {sample_format::float32, sample_format::float64, sample_format::pcm16,
                            sample_format::pcm24}) {
        if (name == sample_format_name(f)) {
            *format = f;
            return true;
        }
    }
    return false;
}

const char* sample_format_name(sample_format format) {
    switch (format) {
    case sample_format::float32: return "float32";
    case sample_format::float64: return "float64";
    case sample_format::pcm16: return "pcm16";
    case sample_format::pcm24: return "pcm24";
    }
    return "";
}

bool sound_container_known(const std::string& path) { return container_of(path) != 0; }

bool sound_container_takes(const std::string& path, sample_format format) {
    // This asks about a single channel; sound_writer_open checks the real channel count.
    return container_of(path) != 0 && format_takes(container_of(path) | subtype_of(format), 1);
}

sample_format sound_default_format(const std::string& path) {
    // FLAC stores no floating-point samples, so a .flac gets pcm24. So does an unknown extension,
    // which sound_container_takes refuses.
    return sound_container_takes(path, sample_format::float32) ? sample_format::float32
                                                                : sample_format::pcm24;
}

void sound_writer_close::operator()(sound_writer* writer) const {
    // The handle is null after sound_writer_finish, which has closed it already; otherwise
    // dropping the writer closes the file here.
    if (writer->file) sf_close(writer->file);
    delete writer;
}

sound_writer_ptr sound_writer_open(const std::string& path, double samplerate, int32_t channels,
                                   sample_format format, std::string* error) {
    const int container = container_of(path);
    SF_INFO info{};
    // Adding a half before the cast rounds a positive rate to the nearest whole one: 44099.6
    // becomes 44100.
    info.samplerate = static_cast<int>(samplerate + 0.5);
    info.channels = channels;
    info.format = file_format_of(container, format);
    // An unknown extension is refused here too, because its container of 0 leaves the format
    // without a file type.
    if (info.samplerate < 1 || !sf_format_check(&info)) {
        *error = "cannot write " + std::to_string(channels) + " channels of " +
                 sample_format_name(format) + " at " + std::to_string(info.samplerate) +
                 " Hz to " + path_shown(path);
        return nullptr;
    }
    // A file size limit then fails a write, which is said, instead of ending
    // the process with the file half written.
    std::signal(SIGXFSZ, SIG_IGN);
    // Cleared so that a value left by an earlier call cannot pass for the cause of this failure.
    errno = 0;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        // errno is saved before path_write_cause runs, since calls made there could change it. It
        // counts only when libsndfile reports a system error. The message prefers the cause found
        // from the path, then the saved errno, then libsndfile's own text.
        const int system_cause = sf_error(nullptr) == SF_ERR_SYSTEM ? errno : 0;
        std::string cause = path_write_cause(path);
        if (cause.empty() && system_cause != 0) cause = path_cause(system_cause);
        *error = "cannot write " + path_shown(path) + ": " +
                 (cause.empty() ? plain(sf_strerror(nullptr)) : cause);
        return nullptr;
    }
    // The header is brought up to date after each write, so a render that stops early still leaves
    // a file that describes its frames.
    sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    // Without clipping, a value beyond full scale could wrap round to the opposite sign when
    // converted to integer samples.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sound_writer_ptr writer(new sound_writer{file, path, container, format, channels, 0,
                                             max_frames_of(container, format, channels), {}});
    writer->check.channels = channels;
    return writer;
}

bool sound_writer_write(sound_writer* writer, const double* frames, int64_t frame_count,
                        std::string* error) {
    // The whole block is refused before any of it is written, so the file and its frame count stay
    // as they were.
    if (frame_count > sound_writer_room(writer)) {
        *error = "cannot write " + path_shown(writer->path) + ": it would grow past the " +
                 std::to_string(writer->max_frames) + " frames its type can hold";
        return false;
    }
    output_check_add(&writer->check, frames, frame_count);
    errno = 0;
    const sf_count_t written = sf_writef_double(writer->file, frames, frame_count);
    // The system's reason, read before anything else can change it: a full
    // disk or a file size limit, in plain words.
    const int cause = sf_error(writer->file) == SF_ERR_SYSTEM ? errno : 0;
    // A short write still counts the frames that got through, so sound_writer_frames follows the
    // file even after a failure.
    if (written > 0) writer->frames += written;
    if (written != frame_count) {
        *error = "cannot write " + path_shown(writer->path) + ": " +
                 (cause != 0 ? path_cause(cause) : plain(sf_strerror(writer->file)));
        return false;
    }
    return true;
}

// The writer is taken by value, so its record is freed on return whether or not the close
// succeeds.
bool sound_writer_finish(sound_writer_ptr writer, std::string* error) {
    SNDFILE* file = writer->file;
    // Taking the handle out first keeps the deleter from closing it a second time.
    writer->file = nullptr;
    // The sync needs an open handle, so it comes before the close.
    sf_write_sync(file);
    const int result = sf_close(file);
    // The handle is gone by now, so the text comes from the returned error number instead of from
    // sf_strerror on the file.
    if (result != 0) {
        *error = "cannot finish " + path_shown(writer->path) + ": " + plain(sf_error_number(result));
        return false;
    }
    return true;
}

const output_check& sound_writer_check(const sound_writer* writer) { return writer->check; }

// Integer samples hold [-1, 1]; libsndfile clips the rest.
int64_t sound_writer_clipped(const sound_writer* writer, double* largest) {
    // Float files keep values beyond full scale as they are, so both results are zero for them.
    // largest may be null.
    const bool clips = is_integer(writer->format);
    if (largest) *largest = clips ? writer->check.largest_beyond_full_scale : 0.0;
    return clips ? writer->check.beyond_full_scale : 0;
}

std::string sound_writer_room_hint(const sound_writer* writer, int64_t more) {
    // Everything is measured against the whole file, not just the part still to come. Take stereo
    // float32 in a .wav with a total of 600000000 frames, over its limit of 536862720: pcm16 and
    // pcm24 in the same container fit, an .aiff does not, and a .flac fits as pcm24.
    const int64_t total = writer->frames + more;
    std::vector<std::string> fits;
    for (sample_format f : {sample_format::pcm16, sample_format::pcm24, sample_format::float32}) {
        // In the same container only narrower samples make room. A pcm24 file can thus be offered
        // pcm16 alone, and a pcm16 file nothing.
        if (f == writer->format || bytes_per_sample(f) >= bytes_per_sample(writer->format))
            continue;
        if (format_takes(file_format_of(writer->container, f), writer->channels) &&
            max_frames_of(writer->container, f, writer->channels) >= total)
            fits.push_back(std::string("with --format ") + sample_format_name(f));
    }
    for (int c : {SF_FORMAT_FLAC, SF_FORMAT_AIFF, SF_FORMAT_WAV}) {
        if (c == writer->container) continue;
        // The container's default when it takes no such samples.
        const sample_format f = format_takes(file_format_of(c, writer->format), writer->channels)
                                    ? writer->format
                                    : sample_format::pcm24;
        if (max_frames_of(c, f, writer->channels) >= total)
            fits.push_back(std::string("in a ") + extension_text(c) + " output" +
                           (f == writer->format ? "" : std::string(" (") + sample_format_name(f) + ")"));
    }
    // Reached when neither narrower samples nor another container can hold the total.
    if (fits.empty()) return "no file the runner writes can hold that many; render less";
    std::string text = "it would fit ";
    for (size_t i = 0; i < fits.size(); ++i) {
        if (i > 0) text += ", or ";
        text += fits[i];
    }
    return text;
}

int64_t sound_writer_frames(const sound_writer* writer) { return writer->frames; }

int64_t sound_writer_room(const sound_writer* writer) {
    // This does not go negative, because sound_writer_write refuses a block larger than the room
    // left.
    return writer->max_frames - writer->frames;
}

bool sound_file_read(const std::string& path, int32_t* channels, double* samplerate,
                     std::vector<float>* samples, std::string* error) {
    // The path is examined first so that a cause found there is reported in place of libsndfile's
    // more general message.
    const std::string cause = path_read_cause(path);
    if (!cause.empty()) {
        *error = "cannot read " + path_shown(path) + ": " + cause;
        return false;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        *error = "cannot read " + path_shown(path) + ": it is not a sound file libsndfile reads (" +
                 plain(sf_strerror(nullptr)) + ")";
        return false;
    }
    // The channel test comes first because it guards the division. Dividing the limit avoids
    // overflow in frames * channels and bounds the allocation below.
    if (info.channels < 1 || info.frames < 0 ||
        info.frames > sound_read_max_samples / info.channels) {
        *error = "cannot read " + path_shown(path) + ": it holds more than " +
                 std::to_string(sound_read_max_samples) + " samples";
        sf_close(file);
        return false;
    }
    samples->assign(static_cast<size_t>(info.frames * info.channels), 0.0f);
    // The return value counts frames, so the cut below multiplies by channels: 600 frames read of
    // 1000 promised in stereo leave 1200 samples.
    const sf_count_t got = sf_readf_float(file, samples->data(), info.frames);
    // A file shorter than its header says gives the frames it has.
    samples->resize(static_cast<size_t>(std::max<sf_count_t>(got, 0) * info.channels));
    // The error and its text are copied out before sf_close frees the handle.
    const int failure = sf_error(file);
    const std::string reason = failure ? plain(sf_strerror(file)) : "";
    sf_close(file);
    // On this path samples has already been replaced, while channels and samplerate are still the
    // caller's old values; they are set only on success.
    if (failure) {
        *error = "cannot read " + path_shown(path) + ": " + reason;
        return false;
    }
    *channels = info.channels;
    *samplerate = info.samplerate;
    return true;
}
