#pragma once

namespace qvam
{
/** A vector of kLanes doubles (GCC's vector extension): the arithmetic of
    every lane is the scalar arithmetic, operation for operation, so filters
    of several channels can run side by side with each channel's numbers
    unchanged. On SSE2 a vector of four is two registers, which still lets
    the processor overlap four independent recurrences. */
template <int kLanes>
struct DoubleLanes;

template <>
struct DoubleLanes<2>
{
    typedef double Type __attribute__ ((vector_size (2 * sizeof (double))));
};

template <>
struct DoubleLanes<4>
{
    typedef double Type __attribute__ ((vector_size (4 * sizeof (double))));
};
} // namespace qvam
