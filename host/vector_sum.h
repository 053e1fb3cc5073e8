// Summing connections into an inlet: the elementwise sums of the chain, on
// the widest registers the processor has. Every form adds the same pairs of
// doubles in the same order, so the sums carry the same bits on every
// processor.
#pragma once

#include <cstdint>

// The most sources one sum step adds.
constexpr int32_t most_sources_a_step = 8;

// For j below count, in source order: to[j] := from[0][j] + from[1][j] + ...
// when first, to[j] := to[j] + from[0][j] + from[1][j] + ... otherwise, each
// addition rounded in turn. sources is 1 to most_sources_a_step; to is none
// of the sources.
void vector_sum(double* to, const double* const* from, int32_t sources, bool first,
                int32_t count);
