#include "AmbrelApp.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>

namespace
{
std::atomic<bool> cancelRequested { false };

/** Ctrl-C, a kill or a closed terminal stops the render at the next block;
    the renderer then removes its temporary file and leaves the output as it
    was. */
extern "C" void requestCancel (int)
{
    cancelRequested.store (true);
}
} // namespace

int main (int argc, char* argv[])
{
    // The processor's timer and async updater need a message manager. No
    // message loop runs: the renderer calls the processor's preset logic
    // itself.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    std::signal (SIGINT, requestCancel);
    std::signal (SIGTERM, requestCancel);
    std::signal (SIGHUP, requestCancel);
    // A reader that goes away (ambrel ... | head) must not kill the program
    // mid-render with its temporary files left behind: the write fails
    // instead, the renders finish or stop cleanly, and the exit status is 1.
    std::signal (SIGPIPE, SIG_IGN);

    juce::StringArray arguments;
    for (int index = 1; index < argc; ++index)
        arguments.add (juce::String::fromUTF8 (argv[index]));

    return qvam::ambrel::AmbrelApp::run (arguments, &cancelRequested);
}
