#pragma once

#include <cstdint>

namespace qvam::ambrel
{
/** The "rendering 42 %" line on stderr, rewritten in place. It only shows
    when stderr is a terminal and the user has not asked for quiet, so logs
    and pipes never see it. */
class ProgressLine
{
public:
    /** Shows when stderr is a terminal and quiet is false. */
    static ProgressLine forTerminal (bool quiet);

    explicit ProgressLine (bool shown) noexcept : isShown (shown) {}

    /** Redraws the line when the whole percentage has changed. */
    void update (int64_t samplesDone, int64_t samplesTotal, double sampleRateHz) noexcept;

    /** Clears the line. */
    void finish() noexcept;

private:
    bool isShown = false;
    int lastPercent = -1;
};
} // namespace qvam::ambrel
