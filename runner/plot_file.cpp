// Sound files for pictures: read with libsndfile, every channel.
#include <sndfile.h>

#include <filesystem>

#include "runner/plot.h"
#include "runner/sound_file.h"

bool plot_read_sound(const std::string& path, plot_sound* sound, std::string* error) {
    std::error_code ec;
    // The error_code overload does not throw. A path that does not exist gives false here and goes
    // on to sf_open, whose failure supplies the message.
    if (std::filesystem::is_directory(path, ec)) {
        *error = path + " is a folder, not a sound file";
        return false;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        *error = path + " is not a sound file that can be read: " + sf_strerror(nullptr);
        return false;
    }
    if (info.channels < 1 || info.channels > plot_max_channels || info.samplerate < 1) {
        sf_close(file);
        *error = path + " has " + std::to_string(info.channels) + " channels at " +
                 std::to_string(info.samplerate) + " Hz; a picture takes 1 to " +
                 std::to_string(plot_max_channels) + " channels";
        return false;
    }
    // Dividing the limit instead of multiplying frames by channels keeps the test clear of 64-bit
    // overflow, and the channel check above rules out a division by zero.
    if (info.frames > sound_read_max_samples / info.channels) {
        sf_close(file);
        *error = path + " is too long to draw (" + std::to_string(info.frames) + " frames)";
        return false;
    }
    sound->title = std::filesystem::path(path).filename().string();
    sound->samplerate = info.samplerate;
    sound->channels = info.channels;
    sound->samples.assign(static_cast<size_t>(info.frames * info.channels), 0.0f);
    // The count is in frames, not samples: 1000 stereo frames fill 2000 interleaved floats.
    const sf_count_t read = sf_readf_float(file, sound->samples.data(), info.frames);
    // The status and its text must be taken while the handle is open; sf_close frees what they are
    // read from.
    const int status = sf_error(file);
    const std::string why = sf_strerror(file);
    sf_close(file);
    if (read != info.frames || status != SF_ERR_NO_ERROR) {
        *error = "cannot read " + path + ": " + why;
        return false;
    }
    return true;
}

bool plot_sound_file(const std::string& sound_path, const std::string& picture_path,
                     plot_report* report, std::string* error) {
    plot_sound sound;
    // The && skips drawing when reading fails, so error keeps the reason from the step that
    // failed.
    return plot_read_sound(sound_path, &sound, error) &&
           plot_draw(sound, picture_path, report, error);
}

std::string plot_default_picture(const std::string& sound_path) {
    // Only the last extension is replaced: "take.1.wav" gives "take.1.png", and a name without one
    // gets .png added.
    return std::filesystem::path(sound_path).replace_extension(".png").string();
}
