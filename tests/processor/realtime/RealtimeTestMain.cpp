#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The processor's timer and async updates need a message manager; the test
// thread is its thread.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
