#include "EditorFixture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "ui/Colours.h"

#include <malloc.h>
#include <cstring>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>

namespace
{
using qvam::editortest::makeProcessor;

void runTicks (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

/** Bytes the process holds from the C heap now. */
size_t heapBytesInUse() { return mallinfo2().uordblks; }

/** Runs processBlock with a -20 dBFS tone on its own thread, as a host's
    audio thread would, until stopped. */
class AudioThread
{
public:
    explicit AudioThread (QuorvelAmbrelProcessor& processorToRun) : processor (processorToRun)
    {
        worker = std::thread ([this] { run(); });
    }
    ~AudioThread()
    {
        keepRunning = false;
        worker.join();
    }
    AudioThread (const AudioThread&) = delete;
    AudioThread& operator= (const AudioThread&) = delete;

    int blocksProcessed() const { return blocks.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        double phase = 0.0;
        while (keepRunning)
        {
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                const float sample = 0.1f * static_cast<float> (std::sin (phase));
                phase = std::fmod (phase + 2.0 * juce::MathConstants<double>::pi * 997.0 / 48000.0,
                                   2.0 * juce::MathConstants<double>::pi);
                block.setSample (0, i, sample);
                block.setSample (1, i, sample);
            }
            processor.processBlock (block, midi);
            ++blocks;
            // About real time, so the message thread keeps up.
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    QuorvelAmbrelProcessor& processor;
    std::atomic<bool> keepRunning { true };
    std::atomic<int> blocks { 0 };
    std::thread worker;
};

TEST (EditorLife, OpeningAndClosingWhileAudioRunsLeaksNothingAndTheMetersKeepWorking)
{
    auto processor = makeProcessor (2);
    AudioThread audio (*processor);

    const auto openAndClose = [&processor]
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
        EXPECT_EQ (processor->getActiveEditor(), editor.get());
        runTicks (60);
        processor->editorBeingDeleted (editor.get());
        editor.reset();
        EXPECT_EQ (processor->getActiveEditor(), nullptr);
    };

    // Warm up: fonts, typeface caches and the framework's singletons.
    for (int i = 0; i < 3; ++i)
        openAndClose();

    const size_t closedBytes = heapBytesInUse();
    size_t openBytes = 0;
    {
        QuorvelAmbrelEditor editor (*processor);
        runTicks (60);
        openBytes = heapBytesInUse();
    }
    ASSERT_GT (openBytes, closedBytes);
    const size_t oneEditorBytes = openBytes - closedBytes;

    // A leaked editor would grow the heap by its whole size every cycle, and
    // anything an editor leaks, by that much each time. The heap's own
    // count moves by some ten kilobytes with timing alone (the per-thread
    // caches of freed blocks count as in use, and the message queue holds
    // more or fewer posts), so the limit is one editor over all 40 cycles:
    // any leak of a fortieth of an editor per cycle still fails.
    constexpr int kCycles = 40;
    const size_t before = heapBytesInUse();
    for (int i = 0; i < kCycles; ++i)
        openAndClose();
    const size_t after = heapBytesInUse();
    const size_t grownBytes = after > before ? after - before : 0;
    EXPECT_LT (grownBytes, oneEditorBytes) << "one editor holds " << oneEditorBytes << " bytes";

    // The meters still follow the audio thread: the tone shows on the input.
    ASSERT_GT (audio.blocksProcessed(), 100);
    QuorvelAmbrelEditor editor (*processor);
    // Short-term loudness needs 3 s of programme; the input readout shows a
    // number once it is there.
    for (int tick = 0; tick < 100 && ! editor.inReadout.getValue().containsAnyOf ("0123456789"); ++tick)
        runTicks (50);
    EXPECT_NEAR (editor.inReadout.getValue().getFloatValue(), -20.0f, 1.0f) << editor.inReadout.getValue();
}

//==============================================================================
// The Standalone program shows the editor on an X display.

Window findWindowNamed (Display* display, Window window, const char* name)
{
    // The framework writes the title as UTF8_STRING, which XFetchName skips.
    XTextProperty title;
    if (XGetWMName (display, window, &title) != 0 && title.value != nullptr)
    {
        const bool matches = std::strcmp (reinterpret_cast<const char*> (title.value), name) == 0;
        XFree (title.value);
        XWindowAttributes attributes;
        if (matches && XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable)
            return window;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree (display, window, &root, &parent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count && found == 0; ++i)
            found = findWindowNamed (display, children[i], name);
        if (children != nullptr)
            XFree (children);
    }
    return found;
}

TEST (Standalone, OpensAndShowsTheEditor)
{
    const juce::File program (QV_STANDALONE_PROGRAM);
    ASSERT_TRUE (program.existsAsFile()) << program.getFullPathName();
    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr) << "no X display";

    // Killed on every way out of the test, a failed assertion included.
    struct KilledChild : juce::ChildProcess
    {
        ~KilledChild() { kill(); }
    } child;
    ASSERT_TRUE (child.start (juce::StringArray { program.getFullPathName() }, 0));

    Window window = 0;
    for (int attempt = 0; attempt < 200 && window == 0 && child.isRunning(); ++attempt)
    {
        juce::Thread::sleep (100);
        window = findWindowNamed (display, DefaultRootWindow (display), "Quorvel Ambrel");
    }
    ASSERT_NE (window, 0u) << "the Standalone window never appeared";
    // Let it paint.
    juce::Thread::sleep (1500);

    XWindowAttributes attributes;
    ASSERT_NE (XGetWindowAttributes (display, window, &attributes), 0);
    EXPECT_GE (attributes.width, 860);
    EXPECT_GE (attributes.height, 320);
    XImage* picture = XGetImage (display, window, 0, 0, static_cast<unsigned> (attributes.width),
                                 static_cast<unsigned> (attributes.height), AllPlanes, ZPixmap);
    ASSERT_NE (picture, nullptr);
    std::set<unsigned long> colours;
    int creamPixels = 0, brandPixels = 0;
    for (int y = 0; y < attributes.height; y += 2)
        for (int x = 0; x < attributes.width; x += 2)
        {
            const unsigned long pixel = XGetPixel (picture, x, y) & 0xffffffu;
            colours.insert (pixel);
            creamPixels += pixel == (qvui::Colours::cream.getARGB() & 0xffffffu) ? 1 : 0;
            brandPixels += pixel == (qvui::Colours::leveler.getARGB() & 0xffffffu) ? 1 : 0;
        }
    XDestroyImage (picture);
    XCloseDisplay (display);
    child.kill();

    // Not blank: the cream page, the accent panel and the antialiased text.
    EXPECT_GT (colours.size(), 50u);
    const int sampled = ((attributes.width + 1) / 2) * ((attributes.height + 1) / 2);
    EXPECT_GT (creamPixels, sampled / 4);
    EXPECT_GT (brandPixels, sampled / 20);
}
} // namespace
