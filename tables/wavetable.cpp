// Tables layer: building wavetables and the points of a refresh, and
// freeing them.
//
// A source row r[0..n-1] becomes n pairs (r[i], r[i+1] - r[i]), the last
// slope running back to r[0] so that the period closes without a seam. Float
// samples are widened before they are subtracted. Sample positions are formed
// in 64 bits, and a position at or past the caller's `available` reads as 0,
// so a window that runs past the data never reads outside it.
#include "tables/wavetable.h"

#include <cstring>

#include "host/memory.h"
#include "tables/bandlimit.h"
#include "tables/cubic.h"

namespace {

// The count that asks for a 512-point table whose guard pair comes from the
// source (a 513th sample), instead of a copy of pair 0.
constexpr int32_t guarded_count = 513;

struct double_row {
    const double* values;
    double operator()(int32_t i) const { return values[i]; }
};

struct sample_row {
    const float* first;
    int64_t stride;
    int64_t available;
    double operator()(int32_t i) const {
        const int64_t at = static_cast<int64_t>(i) * stride;
        return at < available ? static_cast<double>(first[at]) : 0.0;
    }
};

sample_row make_sample_row(const float* first, int32_t stride, int64_t available) {
    return sample_row{first, stride, first != nullptr ? available : 0};
}

// Writes pairs 0 to n - 1 by the point rule, four points per step and then the
// remaining zero to three one at a time; the point after the last is r[0].
template <class Row>
void fill_points(double* points, int32_t n, const Row& r) {
    const double first = r(0);
    auto next = [&](int32_t k) { return k < n ? r(k) : first; };
    double current = first;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const double v1 = r(i + 1);
        const double v2 = r(i + 2);
        const double v3 = r(i + 3);
        const double v4 = next(i + 4);
        double* pair = points + 2 * static_cast<int64_t>(i);
        pair[0] = current;
        pair[1] = v1 - current;
        pair[2] = v1;
        pair[3] = v2 - v1;
        pair[4] = v2;
        pair[5] = v3 - v2;
        pair[6] = v3;
        pair[7] = v4 - v3;
        current = v4;
    }
    for (; i < n; ++i) {
        const double v = next(i + 1);
        double* pair = points + 2 * static_cast<int64_t>(i);
        pair[0] = current;
        pair[1] = v - current;
        current = v;
    }
}

void copy_pair0_to_guard(double* points, int32_t size) {
    double* guard = points + 2 * static_cast<int64_t>(size);
    guard[0] = points[0];
    guard[1] = points[1];
}

// A record for n points, its points array in the same block, right after it.
// Null when memory runs out.
table_points* points_allocate(int32_t n) {
    const int64_t doubles = 2 * static_cast<int64_t>(n) + 2;
    auto* p = static_cast<table_points*>(sysmem_newptr(
        int64_t{sizeof(table_points)} + doubles * int64_t{sizeof(double)}));
    if (p == nullptr) return nullptr;
    p->points = reinterpret_cast<double*>(p + 1);
    p->size = n;
    p->size_real = static_cast<double>(n);
    p->mask = n - 1;
    p->stamp = 0;
    p->copies = nullptr;
    p->cubic = nullptr;
    return p;
}

// Pairs 0 to size - 1 from the samples, the guard a copy of pair 0.
void fill_from_samples(double* points, int32_t size, const float* first, int32_t stride,
                       int64_t available) {
    fill_points(points, size, make_sample_row(first, stride, available));
    copy_pair0_to_guard(points, size);
}

// The record and its points for n points, or null with nothing left
// allocated.
wavetable* wavetable_allocate(int32_t n) {
    auto* t = static_cast<wavetable*>(sysmem_newptr(sizeof(wavetable)));
    if (t == nullptr) return nullptr;
    table_points* p = points_allocate(n);
    if (p == nullptr) {
        sysmem_freeptr(t);
        return nullptr;
    }
    t->current = p;
    wavetable_mirror(t, p);
    t->refcount = 0;
    t->refresh = nullptr;
    t->mirroring = 0;
    return t;
}

}  // namespace

int32_t wavetable_size_for_count(int32_t count) {
    return count == guarded_count ? 512 : count;
}

wavetable* wavetable_from_doubles(const double* values, int32_t count) {
    if (values == nullptr || count < 1) return nullptr;
    wavetable* t = wavetable_allocate(wavetable_size_for_count(count));
    if (t == nullptr) return nullptr;
    fill_points(t->points, t->size, double_row{values});
    // Even for 513 values the 513th is not read: the guard copies pair 0.
    copy_pair0_to_guard(t->points, t->size);
    return t;
}

wavetable* wavetable_from_samples(const float* first, int32_t count, int32_t stride,
                                  int64_t available) {
    if (count < 1 || stride < 0) return nullptr;
    wavetable* t = wavetable_allocate(wavetable_size_for_count(count));
    if (t == nullptr) return nullptr;
    const sample_row row = make_sample_row(first, stride, available);
    fill_points(t->points, t->size, row);
    if (count == guarded_count) {
        double* guard = t->points + 2 * static_cast<int64_t>(t->size);
        guard[0] = row(512);
        guard[1] = 0.0;
    } else {
        copy_pair0_to_guard(t->points, t->size);
    }
    return t;
}

table_points* wavetable_points_from_samples(int32_t size, const float* first, int32_t stride,
                                            int64_t available) {
    if (size < 1 || stride < 0) return nullptr;
    table_points* p = points_allocate(size);
    if (p != nullptr) fill_from_samples(p->points, size, first, stride, available);
    return p;
}

void wavetable_points_free(table_points* p) {
    if (p == nullptr) return;
    bandlimit_free(p->copies);
    cubic_records_free(p->cubic);
    std::memset(static_cast<void*>(p), 0, sizeof(table_points));
    sysmem_freeptr(p);
}

void wavetable_free(wavetable* t) {
    if (t == nullptr) return;
    wavetable_points_free(t->current);
    std::memset(static_cast<void*>(t), 0, sizeof(wavetable));
    sysmem_freeptr(t);
}
