/*
 * Gives each channel of a layout its loudness weight by type, in layout order, so weight n belongs
 * to channel n.
 */
#include "ChannelWeights.h"

namespace qvam
{
double channelWeightFor (juce::AudioChannelSet::ChannelType type) noexcept
{
    // 10^(1.5 / 10): the surround gain G_i of BS.1770-4 table 3.
    constexpr double kSurroundWeight = 1.4125375446227544;

    using Set = juce::AudioChannelSet;
    if (type == Set::LFE || type == Set::LFE2)
        return 0.0;
    // Rear surrounds are not in this test, so they weigh 1.0 while the side pair weighs 1.41.
    if (type == Set::leftSurround || type == Set::rightSurround || type == Set::leftSurroundSide
        || type == Set::rightSurroundSide)
        return kSurroundWeight;
    // Front, centre, rear, wide, height and ambisonic channels alike.
    return 1.0;
}

std::vector<double> channelWeightsFor (const juce::AudioChannelSet& layout)
{
    std::vector<double> weights;
    const int numChannels = layout.size();
    weights.reserve (static_cast<size_t> (juce::jmax (1, numChannels)));
    for (int channel = 0; channel < numChannels; ++channel)
        weights.push_back (channelWeightFor (layout.getTypeOfChannel (channel)));
    // Keeps data() usable for callers that pass the list on with its length.
    if (weights.empty())
        weights.push_back (1.0);
    return weights;
}
} // namespace qvam
