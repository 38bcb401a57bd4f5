#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The processor's timer and async updater need a message manager; no loop
// runs, as in the renderer itself.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
