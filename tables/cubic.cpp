// Making the 4-point records: one pass over the pairs, on the main thread,
// into a block of their own from the host's allocator.
#include "tables/cubic.h"

#include <cstdint>
#include <cstring>

#include "dsp/lagrange.h"
#include "host/memory.h"
#include "tables/points_extras.h"

namespace {

// Room for the values to start on a 32-byte boundary after the record: the
// allocator gives 8-byte boundaries at least.
constexpr int64_t lead_doubles = 3;

double* first_boundary_after(cubic_records* c) {
    const auto after = reinterpret_cast<uintptr_t>(c + 1);
    return reinterpret_cast<double*>((after + 31) & ~uintptr_t{31});
}

void fill_records(double* records, const double* points, int64_t n) {
    const auto slope = [points](int64_t i) { return points[2 * i + 1]; };
    for (int64_t i = 0; i < n; ++i) {
        const int64_t before = i == 0 ? n - 1 : i - 1;
        const int64_t after = i == n - 1 ? 0 : i + 1;
        const lagrange4_bend k = lagrange4_bend_of(slope(i), slope(before), slope(after));
        double* record = records + 4 * i;
        record[0] = points[2 * i];
        record[1] = slope(i);
        record[2] = k.second;
        record[3] = k.third;
    }
}

}  // namespace

cubic_records* cubic_records_build(const double* points, int32_t size) {
    if (points == nullptr || size < 1) return nullptr;
    const int64_t bytes = int64_t{sizeof(cubic_records)} +
                          (lead_doubles + 4 * int64_t{size}) * int64_t{sizeof(double)};
    auto* c = static_cast<cubic_records*>(sysmem_newptr(bytes));
    if (c == nullptr) return nullptr;
    double* values = first_boundary_after(c);
    fill_records(values, points, size);
    c->values = values;
    c->bytes = bytes;
    return c;
}

void cubic_records_free(cubic_records* c) {
    if (c == nullptr) return;
    std::memset(static_cast<void*>(c), 0, sizeof(cubic_records));
    sysmem_freeptr(c);
}

namespace {

cubic_records* records_of(const table_points* p) { return cubic_records_build(p->points, p->size); }

}  // namespace

void wavetable_add_cubic(wavetable* t) {
    points_give_once(t, &table_points::cubic, records_of, cubic_records_free);
}

void points_add_cubic(table_points* p) {
    if (p != nullptr) points_give(p, &table_points::cubic, records_of, cubic_records_free);
}
