// Ramp tables (point k holds k) read at one point per sample play their points
// in order, whatever their point count, in every routine and at every vector
// size: 0 1 2 3 4 5 0 1 ... for six points.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/module/dsp_fixture.h"

namespace {

enum class drive { numbers, freq_signal, both_signals, phase_signal, phase_lookup };

struct drive_case {
    const char* name;
    drive how;
};

const drive_case drives[] = {
    {"numbers", drive::numbers},  // the plain or the unrolled routine, by vector size
    {"frequency signal", drive::freq_signal},
    {"frequency and phase signals", drive::both_signals},
    {"phase signal", drive::phase_signal},
    {"phase signal at frequency 0", drive::phase_lookup},
};

class ramp_test : public dsp_fixture {
protected:
    // An instance reading the ramp buffer of `points` points one point a
    // sample, driven as asked; the chain is not built yet.
    oscillator* make_ramp_reader(int32_t points, drive how) {
        const std::string name = "ramp" + std::to_string(points);
        std::vector<float> ramp(points);
        for (int32_t k = 0; k < points; ++k) ramp[k] = static_cast<float>(k);
        make_buffer(name, 1, ramp);
        oscillator* x = make_osc();
        if (x == nullptr) return nullptr;
        send(x, 0, "setall", atoms(name.c_str()));
        const double one_point_a_sample = test_rate / points;
        switch (how) {
        case drive::numbers:
            set_attr(x, "frequency", atoms(one_point_a_sample));
            break;
        case drive::freq_signal:
            feed(x, 0, {one_point_a_sample});
            break;
        case drive::both_signals:
            // A whole turn back: the same points.
            feed(x, 0, {one_point_a_sample});
            feed(x, 1, {-1.0});
            break;
        case drive::phase_signal:
            set_attr(x, "frequency", atoms(one_point_a_sample));
            feed(x, 1, {2.0});
            break;
        case drive::phase_lookup: {
            // A phase that climbs from one turn below 0 to two turns above.
            std::vector<double> phase(3 * static_cast<size_t>(points));
            for (size_t m = 0; m < phase.size(); ++m) {
                phase[m] = (static_cast<double>(m) - points) / points;
            }
            feed(x, 1, phase);
            break;
        }
        }
        return x;
    }
};

TEST_F(ramp_test, EveryTablePlaysItsPointsInOrder) {
    const int32_t point_counts[] = {6, 7, 100, 1000, 8};
    const int32_t vector_sizes[] = {1, 3, 64};
    for (int32_t points : point_counts) {
        for (int32_t vector_size : vector_sizes) {
            for (const drive_case& d : drives) {
                SCOPED_TRACE(std::to_string(points) + " points, vector size " +
                             std::to_string(vector_size) + ", " + d.name);
                free_objects();
                host_set_vector_size(vector_size);
                oscillator* x = make_ramp_reader(points, d.how);
                ASSERT_NE(x, nullptr);
                dsp_on();
                ASSERT_NE(x->table, nullptr);
                ASSERT_EQ(x->table->size, points);
                // Past two wraps of the table.
                const std::vector<double> out = record(x, 2 * static_cast<size_t>(points) + 5);
                std::vector<double> expected(out.size());
                for (size_t m = 0; m < expected.size(); ++m) {
                    expected[m] = static_cast<double>(m % static_cast<size_t>(points));
                }
                // One point a sample is R / points Hz, which rounds: the
                // samples may lie a little off the points.
                ASSERT_TRUE(same_samples(out, expected, 1e-6));
            }
        }
    }
}

}  // namespace
