/*
 * Draws a render's progress over itself on stderr; update() prints only when the whole percentage
 * moves, and finish() wipes the line and resets it for another run.
 */
#include "ProgressLine.h"

#include <cstdio>
#include <unistd.h>

namespace qvam::ambrel
{
ProgressLine ProgressLine::forTerminal (bool quiet)
{
    return ProgressLine (! quiet && isatty (STDERR_FILENO) == 1);
}

void ProgressLine::update (int64_t samplesDone, int64_t samplesTotal, double sampleRateHz) noexcept
{
    if (! isShown || samplesTotal <= 0)
        return;
    // Rounds down: 999 of 1000 samples is still 99 %.
    const int percent = static_cast<int> ((samplesDone * 100) / samplesTotal);
    if (percent == lastPercent)
        return;
    lastPercent = percent;
    const double rate = sampleRateHz > 0.0 ? sampleRateHz : 1.0;
    std::fprintf (stderr, "\rambrel: rendering %3d %%  %.1f of %.1f s ", percent,
                  static_cast<double> (samplesDone) / rate, static_cast<double> (samplesTotal) / rate);
    std::fflush (stderr);
}

void ProgressLine::finish() noexcept
{
    if (! isShown || lastPercent < 0)
        return;
    // Blanks cover the old text, and the second return puts the cursor back at the start.
    std::fprintf (stderr, "\r%60s\r", "");
    std::fflush (stderr);
    lastPercent = -1;
}
} // namespace qvam::ambrel
