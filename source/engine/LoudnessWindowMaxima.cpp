#include "LoudnessWindowMaxima.h"

#include "EngineMath.h"

#include <algorithm>
#include <cmath>

namespace qvam
{
namespace
{
/** BS.1770-4 momentary and short-term window lengths, seconds. */
constexpr double kMomentarySeconds = 0.4;
constexpr double kShortTermSeconds = 3.0;
/** Mean energies at or below this read as nothing measured, as in the meter. */
constexpr double kEnergyFloor = 1.0e-20;

int32_t framesFor (double seconds, double sampleRateHz) noexcept
{
    return std::max<int32_t> (1, static_cast<int32_t> (std::lround (seconds * sampleRateHz)));
}

double windowLufs (double largestSum, int32_t windowFrames) noexcept
{
    // A running sum of energies that are all 0 or above can end a hair below
    // 0 by rounding; it reads as silence.
    const double meanEnergy = largestSum / static_cast<double> (windowFrames);
    return meanEnergy > kEnergyFloor ? 10.0 * std::log10 (meanEnergy) + kLoudnessOffsetDb : kLoudnessFloorLufs;
}
} // namespace

void LoudnessWindowMaxima::prepare (double sampleRateHz, int64_t firstProgrammeFrame, int64_t numProgrammeFrames)
{
    const double rate = sanitiseSampleRate (sampleRateHz);
    momentaryFrames = framesFor (kMomentarySeconds, rate);
    shortTermFrames = std::max (framesFor (kShortTermSeconds, rate), momentaryFrames);
    firstFrame = std::max<int64_t> (0, firstProgrammeFrame);
    numFramesInProgramme = numProgrammeFrames;
    ring.assign (static_cast<size_t> (shortTermFrames), 0.0);
    reset();
}

void LoudnessWindowMaxima::release()
{
    ring.clear();
    ring.shrink_to_fit();
}

void LoudnessWindowMaxima::reset() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0);
    writePosition = 0;
    streamFrames = 0;
    programmeFrames = 0;
    momentarySum = 0.0;
    shortTermSum = 0.0;
    largestMomentarySum = -1.0;
    largestShortTermSum = -1.0;
}

void LoudnessWindowMaxima::addFrames (const double* frameEnergies, int numFrames) noexcept
{
    if (ring.empty() || frameEnergies == nullptr || numFrames < 1)
        return;

    // The part of these frames that lies inside the programme.
    const int64_t streamStart = streamFrames;
    streamFrames += numFrames;
    const int64_t programmeEnd = numFramesInProgramme < 0 ? streamFrames : firstFrame + numFramesInProgramme;
    const int64_t from = std::max (streamStart, firstFrame);
    const int64_t to = std::min (streamFrames, programmeEnd);
    if (to > from)
        addProgrammeFrames (frameEnergies + (from - streamStart), static_cast<int> (to - from));
}

void LoudnessWindowMaxima::addProgrammeFrames (const double* frameEnergies, int numFrames) noexcept
{
    // Locals for the loop; written back at the end.
    double* const slots = ring.data();
    const int32_t ringLength = shortTermFrames;
    const int32_t momentaryLength = momentaryFrames;
    int32_t position = writePosition;
    int64_t entered = programmeFrames;
    double momentary = momentarySum;
    double shortTerm = shortTermSum;
    double largestMomentary = largestMomentarySum;
    double largestShortTerm = largestShortTermSum;

    // In stretches over which nothing but the sums changes: the ring does
    // not wrap, the frame leaving the momentary window moves on contiguously,
    // and both windows stay full (or both stay short), so the loop inside
    // has no branch but the maxima. The ring holds zeros where no frame has
    // been yet, so the start needs no case of its own.
    for (int index = 0; index < numFrames;)
    {
        const int32_t momentaryLeaving = position >= momentaryLength ? position - momentaryLength
                                                                     : position + ringLength - momentaryLength;
        int64_t stretch = std::min<int64_t> (numFrames - index, ringLength - position);
        if (position < momentaryLength)
            stretch = std::min<int64_t> (stretch, momentaryLength - position);
        if (entered < momentaryLength)
            stretch = std::min<int64_t> (stretch, momentaryLength - entered);
        else if (entered < ringLength)
            stretch = std::min<int64_t> (stretch, ringLength - entered);
        const bool momentaryFull = entered >= momentaryLength;
        const bool shortTermFull = entered >= ringLength;

        const double* const entering = frameEnergies + index;
        double* const written = slots + position;
        const double* const leavingMomentary = slots + momentaryLeaving;
        const auto count = static_cast<int> (stretch);
        for (int frame = 0; frame < count; ++frame)
        {
            const double energy = entering[frame];
            momentary += energy - leavingMomentary[frame];
            shortTerm += energy - written[frame];
            written[frame] = energy;
            if (momentaryFull)
                largestMomentary = std::max (largestMomentary, momentary);
            if (shortTermFull)
                largestShortTerm = std::max (largestShortTerm, shortTerm);
        }
        // The frames of a stretch that made the windows full count only
        // from the frame that filled them on.
        if (! momentaryFull && entered + stretch >= momentaryLength)
            largestMomentary = std::max (largestMomentary, momentary);
        if (! shortTermFull && entered + stretch >= ringLength)
            largestShortTerm = std::max (largestShortTerm, shortTerm);

        index += count;
        entered += stretch;
        position += count;
        if (position == ringLength)
        {
            // Once per ring: the sums afresh, so rounding cannot build up.
            position = 0;
            shortTerm = 0.0;
            for (int32_t slot = 0; slot < ringLength; ++slot)
                shortTerm += slots[slot];
            momentary = 0.0;
            for (int32_t slot = ringLength - momentaryLength; slot < ringLength; ++slot)
                momentary += slots[slot];
            if (entered >= momentaryLength)
                largestMomentary = std::max (largestMomentary, momentary);
            if (entered >= ringLength)
                largestShortTerm = std::max (largestShortTerm, shortTerm);
        }
    }

    writePosition = position;
    programmeFrames = entered;
    momentarySum = momentary;
    shortTermSum = shortTerm;
    largestMomentarySum = largestMomentary;
    largestShortTermSum = largestShortTerm;
}

double LoudnessWindowMaxima::maxMomentaryLufs() const noexcept
{
    return largestMomentarySum < 0.0 ? kLoudnessFloorLufs : windowLufs (largestMomentarySum, momentaryFrames);
}

double LoudnessWindowMaxima::maxShortTermLufs() const noexcept
{
    return largestShortTermSum < 0.0 ? kLoudnessFloorLufs : windowLufs (largestShortTermSum, shortTermFrames);
}
} // namespace qvam
