#pragma once

#include "LookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace qvui
{
/** The accent of the component's look and feel when that is the plug-in's
    own; nothing under any other look and feel, where the caller falls back
    to a colour of its own. */
inline std::optional<juce::Colour> lookAndFeelAccent (const juce::Component& component)
{
    if (const auto* lookAndFeel = dynamic_cast<const LookAndFeel*> (&component.getLookAndFeel()))
        return lookAndFeel->accent;
    return std::nullopt;
}
} // namespace qvui
