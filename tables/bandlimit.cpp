// Making band-limited copies: one forward transform of the table, then for
// each copy its spectrum cut above the harmonics it keeps and transformed
// back at the copy's point count. Main thread; scratch and copies come from
// the host's allocator.
//
// Point counts, chosen by measuring the inharmonic energy of 1 s renders:
// linear interpolation leaves images of harmonic h at about (h / size)^2 of
// its level, so a copy holds about 128 points per harmonic it keeps (images
// near -90 dB even where every harmonic is as loud as the fundamental), and
// at least 2048, which costs little and buries the images of the few
// harmonics of the copies played high. Copies with the fewest harmonics come
// first in the budget; the copies for the slowest speeds take what is left.
#include "tables/bandlimit.h"

#include <bit>
#include <cstring>

#include "host/memory.h"
#include "tables/wavetable.h"

#include "tables/harmonics.h"
#include "tables/points_extras.h"
#include "tables/transforms.h"

namespace {

constexpr int64_t points_per_harmonic = 128;
constexpr int64_t fewest_points = 2048;
constexpr int64_t most_points = 65536;
// Fewer than this many points per harmonic and the copy is not made.
constexpr int64_t least_points_per_harmonic = 4;

int64_t power_of_two_at_least(int64_t n) {
    return static_cast<int64_t>(std::bit_ceil(static_cast<uint64_t>(n)));
}

// A copy's points with a guard before and two after, and one double more
// that keeps every copy's first point on a 16-byte boundary (the block
// starts one double before one), where FFTW's vector code runs.
int64_t level_doubles(int64_t points) { return points + 4; }
int64_t level_bytes(int64_t points) { return level_doubles(points) * int64_t{sizeof(double)}; }
constexpr int64_t lead_bytes = sizeof(double);

struct level_plan {
    int64_t harmonics;
    int64_t points;
};

// The levels of a table whose highest harmonic is top, most harmonics first;
// the count, and *bytes the block they take.
int32_t plan_levels(int64_t top, level_plan* plan, int64_t* bytes) {
    level_plan ascending[max_levels];
    int32_t count = 0;
    int64_t left = copies_budget_bytes - int64_t{sizeof(bandlimited_copies)} - lead_bytes;
    for (int64_t h = 1; count < max_levels; h = h * 2 < top ? h * 2 : top) {
        int64_t points = power_of_two_at_least(points_per_harmonic * h);
        if (points < fewest_points) points = fewest_points;
        if (points > most_points) points = most_points;
        const int64_t least = power_of_two_at_least(least_points_per_harmonic * h);
        while (level_bytes(points) > left && points / 2 >= least) points /= 2;
        if (points < least || level_bytes(points) > left) break;
        ascending[count++] = {h, points};
        left -= level_bytes(points);
        if (h == top) break;
    }
    *bytes = lead_bytes;
    for (int32_t k = 0; k < count; ++k) {
        plan[k] = ascending[count - 1 - k];
        *bytes += level_bytes(plan[k].points);
    }
    return count;
}

bandlimited_copies* copies_of(const table_points* p) {
    return bandlimit_build(p->points, p->size, 2);
}

}  // namespace

void wavetable_add_copies(wavetable* t) {
    points_give_once(t, &table_points::copies, copies_of, bandlimit_free);
}

void points_add_copies(table_points* p) {
    if (p != nullptr) points_give(p, &table_points::copies, copies_of, bandlimit_free);
}

void bandlimit_prepare() {
    static bool prepared = false;
    if (prepared) return;
    prepared = true;
    for (int64_t points = fewest_points; points <= most_points; points *= 2) {
        transform_prepare(points, transform_way::to_points);
    }
    transform_prepare(harmonics_grid_points, transform_way::to_spectrum);
}

void bandlimit_free(bandlimited_copies* c) {
    if (c == nullptr) return;
    sysmem_freeptr(c->block);
    std::memset(static_cast<void*>(c), 0, sizeof(bandlimited_copies));
    sysmem_freeptr(c);
}

#if defined(ORVIX_HAVE_FFTW)

namespace {

// Writes the copy keeping harmonics 0 to keep (below points / 2) of the
// table whose harmonics are spectrum (tables/harmonics.h), at `points`
// points, into values[-1 .. points + 1]: the kept bins laid out in place and
// transformed back.
void make_copy(const double* spectrum, int64_t keep, int64_t points, double* values) {
    std::memset(static_cast<void*>(values), 0, static_cast<size_t>(points + 2) * sizeof(double));
    if (transform_pairs(points)) {
        std::memcpy(values, spectrum, static_cast<size_t>(2 * (keep + 1)) * sizeof(double));
    } else {
        values[0] = spectrum[0];
        for (int64_t h = 1; h <= keep; ++h) {
            values[h] = spectrum[2 * h];
            values[points - h] = spectrum[2 * h + 1];
        }
    }
    transform_in_place(points, transform_way::to_points, values);
    values[-1] = values[points - 1];
    values[points] = values[0];
    values[points + 1] = values[1];
}

}  // namespace

bandlimited_copies* bandlimit_build(const double* values, int32_t size, int32_t stride) {
    if (values == nullptr || size < 4) return nullptr;
    level_plan plan[max_levels];
    int64_t block_bytes = 0;
    const int32_t count = plan_levels(size / 2, plan, &block_bytes);
    if (count == 0) return nullptr;
    auto* c = static_cast<bandlimited_copies*>(sysmem_newptr(sizeof(bandlimited_copies)));
    if (c == nullptr) return nullptr;
    std::memset(static_cast<void*>(c), 0, sizeof(bandlimited_copies));
    c->block = static_cast<double*>(sysmem_newptr(block_bytes));
    const int64_t keep = plan[0].harmonics;
    auto* spectrum =
        static_cast<double*>(sysmem_newptr(2 * (keep + 1) * int64_t{sizeof(double)}));
    if (c->block == nullptr || spectrum == nullptr ||
        !table_harmonics(values, size, stride, keep, spectrum)) {
        sysmem_freeptr(spectrum);
        bandlimit_free(c);
        return nullptr;
    }
    // Without a copy of every harmonic, the table itself plays the slowest.
    const bool table_on_top = plan[0].harmonics < size / 2;
    if (table_on_top) c->levels[c->count++] = {nullptr, size - 1, 1.0, size / 2.0};
    // The lead and each level's last double only align the copies; zeroed,
    // so that copies of the same points are the same bytes end to end.
    c->block[0] = 0.0;
    double* at = c->block + 1;
    for (int32_t k = 0; k < count; ++k) {
        double* copy = at + 1;
        make_copy(spectrum, plan[k].harmonics, plan[k].points, copy);
        at[level_doubles(plan[k].points) - 1] = 0.0;
        c->levels[c->count++] = {copy, plan[k].points - 1,
                                 static_cast<double>(plan[k].points) / size,
                                 static_cast<double>(plan[k].harmonics)};
        at += level_doubles(plan[k].points);
    }
    c->bytes = int64_t{sizeof(bandlimited_copies)} + block_bytes;
    sysmem_freeptr(spectrum);
    return c;
}

#else

bandlimited_copies* bandlimit_build(const double*, int32_t, int32_t) { return nullptr; }

#endif
