#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace qvui::testing
{
/** Number of repaint requests that reach component (its own and those of
    its children) while action runs. The component is made visible (hidden
    components ignore repaint) and gets a cached image that only counts the
    areas it is asked to invalidate, without a window or a paint pass. */
inline int countRepaints (juce::Component& component, const std::function<void()>& action)
{
    class CountingImage : public juce::CachedComponentImage
    {
    public:
        explicit CountingImage (int& counter) : requests (counter) {}
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { ++requests; return false; }
        bool invalidate (const juce::Rectangle<int>&) override { ++requests; return false; }
        void releaseResources() override {}

    private:
        int& requests;
    };

    component.setVisible (true);
    int requests = 0;
    component.setCachedComponentImage (new CountingImage (requests));
    // Installing the image repaints once; only the action's requests count.
    requests = 0;
    action();
    const int counted = requests;
    component.setCachedComponentImage (nullptr);
    return counted;
}
} // namespace qvui::testing
