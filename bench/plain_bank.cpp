// orvix_plain_bank N SECONDS KERNEL OUTPUT: the yardstick for a rendered bank.
// N cosine oscillators (100 Hz, then 7 Hz apart) at 48 kHz, vector 64, each
// computed by a plain kernel (KERNEL: lanes4 or avx2) into one vector and
// summed into the output, which is written as a 32-bit float sound file.
// KERNEL phasor: N plain phasor~ ramps at those frequencies instead.
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/plain_kernels.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: orvix_plain_bank N SECONDS lanes4|avx2|phasor OUTPUT\n");
        return 2;
    }
    const int32_t count = std::atoi(argv[1]);
    const double seconds = std::atof(argv[2]);
    const std::string kernel = argv[3];
    const bool avx2 = kernel == "avx2";
    const bool phasor = kernel == "phasor";
    if (count < 0 || seconds <= 0.0 || (!avx2 && !phasor && kernel != "lanes4") ||
        (avx2 && !plain_avx2_available())) {
        std::fprintf(stderr, "orvix_plain_bank: bad arguments or no AVX2\n");
        return 2;
    }
    constexpr double rate = 48000.0;
    constexpr int32_t vector = 64;
    constexpr int32_t size = 16384;
    const std::vector<double> points = plain_cosine_points(size);
    const plain_table table{points.data(), size - 1, size};
    std::vector<double> position(static_cast<size_t>(count), 0.0);
    std::vector<double> increment(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) increment[k] = (100.0 + 7.0 * k) * size / rate;

    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(argv[4], SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "orvix_plain_bank: %s\n", sf_strerror(nullptr));
        return 1;
    }
    const auto vectors = static_cast<int64_t>(seconds * rate / vector + 0.999999);
    std::vector<double> one(vector), sum(vector);
    for (int64_t v = 0; v < vectors; ++v) {
        std::fill(sum.begin(), sum.end(), 0.0);
        for (int32_t k = 0; k < count; ++k) {
            if (phasor) {
                position[k] = plain_phasor(position[k], (100.0 + 7.0 * k) / rate, one.data(), vector);
            } else if (avx2) {
                position[k] = plain_unrolled4_avx2(table, position[k], increment[k], one.data(), vector);
            } else {
                position[k] = plain_unrolled4(table, position[k], increment[k], one.data(), vector);
            }
            for (int32_t n = 0; n < vector; ++n) sum[n] += one[n];
        }
        sf_writef_double(file, sum.data(), vector);
    }
    sf_close(file);
    return 0;
}
