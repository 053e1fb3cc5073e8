// Summing connections into an inlet: the elementwise sums of the chain, on
// the widest registers the processor has. Every form adds the same pairs of
// doubles, so the sums carry the same bits on every processor.
#pragma once

#include <cstdint>

// to[j] := to[j] + from[j] for j below count.
void vector_add(double* to, const double* from, int32_t count);
