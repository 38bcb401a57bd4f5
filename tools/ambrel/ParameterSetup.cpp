/*
 * Checks preset and parameter arguments given as text, writes the accepted ones into the
 * processor, and reads parameters back as text or JSON. Resolving writes nothing: resolvePreset()
 * and resolveAssignment() return a value or a usage Failure, so a caller can refuse a bad argument
 * before the processor is touched. apply() then takes the resolved values, turns them into
 * normalised writes and calls the processor's async update and timer callbacks between and after
 * them. That order lets single assignments land on top of the preset.
 */
#include "ParameterSetup.h"

#include "JsonWriter.h"
#include "PluginProcessor.h"
#include "params/ParameterIds.h"
#include "params/ParameterLayout.h"

#include <cmath>
#include <cstdlib>

namespace qvam::ambrel
{
namespace
{
/** Slack on a range's ends, in parameter units: a value typed as the end
    itself must pass whatever the float rounding of the range. */
constexpr double kRangeSlack = 1.0e-4;

// The number must fill the whole text: strtod stops at the space in "-14 LUFS", so that is
// refused, as are empty text, "inf", "nan" and values too large for a double.
std::optional<double> parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return std::nullopt;
    // A named string, because end points into its characters and is read after the call.
    const auto utf8 = trimmed.toStdString();
    char* end = nullptr;
    const double value = std::strtod (utf8.c_str(), &end);
    if (end == utf8.c_str() || *end != '\0' || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

// Nothing means the word is no toggle value at all, which a caller must keep apart from a valid
// false.
std::optional<bool> parseToggle (const juce::String& text)
{
    const auto word = text.trim().toLowerCase();
    if (word == "1" || word == "on" || word == "true" || word == "yes")
        return true;
    if (word == "0" || word == "off" || word == "false" || word == "no")
        return false;
    return std::nullopt;
}

juce::String parameterList()
{
    juce::StringArray ids;
    for (const char* id : qvam::ids::all)
        ids.add (id);
    return ids.joinIntoString (", ");
}

// The value arrives in the parameter's units, but setValueNotifyingHost() takes 0 to 1, hence the
// conversion through the parameter's own range.
void writeAsUser (juce::RangedAudioParameter& parameter, float valueInUnits)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (valueInUnits));
    parameter.endChangeGesture();
}

// A step of 0 or less sets no grid, so two decimals are shown; a step of 1 or more needs none.
int decimalsOfStep (float step)
{
    if (step <= 0.0f || step >= 1.0f)
        return step >= 1.0f ? 0 : 2;
    // The small subtraction absorbs float rounding: 0.01f lies just under 0.01, so its -log10 is
    // just over 2 and would round up to 3 decimals instead of 2.
    return juce::jlimit (0, 4, static_cast<int> (std::ceil (-std::log10 (static_cast<double> (step)) - 1.0e-6)));
}
} // namespace

juce::String ParameterSetup::formatNumber (double value)
{
    auto text = juce::String (value, 2);
    // Zeros go first, then the point: "12.00" becomes "12." and then "12", while "-0.10" stops at
    // "-0.1".
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    // A small negative such as -0.004 prints as "-0.00" and is trimmed to "-0".
    return text == "-0" ? juce::String ("0") : text;
}

std::variant<int, Failure> ParameterSetup::resolvePreset (const juce::String& presetText)
{
    const auto names = qvam::presetNames();
    const auto wanted = presetText.trim();

    for (int index = 0; index < names.size(); ++index)
        if (names[index].equalsIgnoreCase (wanted))
            return index;

    // Reached only when no name matched. Digits alone rule out a sign, and two at most keep the
    // conversion from overflowing; an index past the last preset falls through to the message
    // below.
    if (wanted.containsOnly ("0123456789") && wanted.length() <= 2)
    {
        const int index = wanted.getIntValue();
        if (index >= 0 && index < names.size())
            return index;
    }

    return Failure::usage ("unknown preset '" + presetText + "' (presets, or their index 0 to "
                           + juce::String (names.size() - 1) + ": " + names.joinIntoString (", ") + ")");
}

std::variant<ParameterAssignment, Failure> ParameterSetup::resolveAssignment (juce::AudioProcessorValueTreeState& state,
                                                                               const juce::String& assignmentText)
{
    if (! assignmentText.containsChar ('='))
        return Failure::usage ("--set needs ID=VALUE (got '" + assignmentText + "')");

    // Only the first "=" splits, so "a=b=c" gives the ID "a" and the value "b=c".
    const auto id = assignmentText.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto valueText = assignmentText.fromFirstOccurrenceOf ("=", false, false).trim();

    auto* parameter = state.getParameter (id);
    if (parameter == nullptr)
        return Failure::usage ("unknown parameter '" + id + "' (parameters: " + parameterList() + ")");

    ParameterAssignment assignment;
    assignment.parameterId = id;

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
    {
        const int lastIndex = choice->choices.size() - 1;
        // Names go before indices, so a choice whose name is itself a number is found by that
        // name.
        for (int index = 0; index <= lastIndex; ++index)
            if (choice->choices[index].equalsIgnoreCase (valueText))
            {
                assignment.valueInUnits = static_cast<float> (index);
                return assignment;
            }
        // With four choices, "3" picks the last and "4" gets the range message; "-1" or "1000"
        // fails this test and gets the message with the names.
        if (valueText.isNotEmpty() && valueText.containsOnly ("0123456789") && valueText.length() <= 3)
        {
            const int index = valueText.getIntValue();
            if (index <= lastIndex)
            {
                assignment.valueInUnits = static_cast<float> (index);
                return assignment;
            }
            return Failure::usage (id + "=" + valueText + " is out of range 0 to " + juce::String (lastIndex)
                                   + " (" + choice->choices.joinIntoString (", ") + ")");
        }
        return Failure::usage (id + "=" + valueText + " is not one of " + choice->choices.joinIntoString (", ")
                               + " (or their index 0 to " + juce::String (lastIndex) + ")");
    }

    if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
    {
        const auto toggle = parseToggle (valueText);
        if (! toggle.has_value())
            return Failure::usage (id + "=" + valueText + " is not a toggle value (0, 1, on or off)");
        assignment.valueInUnits = *toggle ? 1.0f : 0.0f;
        return assignment;
    }

    const auto number = parseNumber (valueText);
    if (! number.has_value())
        return Failure::usage (id + "=" + valueText + " is not a number");

    const auto& range = parameter->getNormalisableRange();
    // Compared as doubles, before the narrowing to float, so the slack is judged on the number as
    // typed.
    if (*number < static_cast<double> (range.start) - kRangeSlack || *number > static_cast<double> (range.end) + kRangeSlack)
    {
        const auto label = parameter->getLabel();
        return Failure::usage (id + "=" + valueText + " is out of range " + formatNumber (range.start) + " to "
                               + formatNumber (range.end) + (label.isNotEmpty() ? " " + label : juce::String()));
    }
    // Brings a value let in by the slack back onto the range: with an end of 12, 12.00005 becomes
    // 12, while 12.001 was refused above.
    assignment.valueInUnits = juce::jlimit (range.start, range.end, static_cast<float> (*number));
    return assignment;
}

void ParameterSetup::apply (QuorvelAmbrelProcessor& processor, std::optional<int> presetIndex,
                            const std::vector<ParameterAssignment>& assignments)
{
    if (presetIndex.has_value())
    {
        // The preset must be written and its callbacks run before the assignments; left pending,
        // its values could overwrite them afterwards.
        if (auto* preset = processor.apvts.getParameter (qvam::ids::preset))
            writeAsUser (*preset, static_cast<float> (*presetIndex));
        // What the host's message thread would deliver next: the async
        // update the preset listener asked for, and a timer tick.
        processor.handleAsyncUpdate();
        processor.timerCallback();
    }

    // Written in the order given, so the last of two assignments to one parameter stands.
    for (const auto& assignment : assignments)
        if (auto* parameter = processor.apvts.getParameter (assignment.parameterId))
            writeAsUser (*parameter, assignment.valueInUnits);

    // One more tick: a preset-controlled value that moved turns the preset
    // into Custom, and a new profile moves its defaults.
    processor.timerCallback();
}

juce::String ParameterSetup::valueText (const juce::RangedAudioParameter& parameter)
{
    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
        return choice->getCurrentChoiceName();
    if (auto* toggle = dynamic_cast<const juce::AudioParameterBool*> (&parameter))
        return toggle->get() ? "on" : "off";

    // getValue() is normalised, so it is converted back to units before printing.
    const float value = parameter.convertFrom0to1 (parameter.getValue());
    return juce::String (value, decimalsOfStep (parameter.getNormalisableRange().interval));
}

juce::String ParameterSetup::valueJson (const juce::RangedAudioParameter& parameter)
{
    // Quoted as a JSON string, unlike the toggle and number below, which are bare literals.
    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
        return JsonWriter::quote (choice->getCurrentChoiceName());
    if (auto* toggle = dynamic_cast<const juce::AudioParameterBool*> (&parameter))
        return toggle->get() ? "true" : "false";

    const float value = parameter.convertFrom0to1 (parameter.getValue());
    return juce::String (value, decimalsOfStep (parameter.getNormalisableRange().interval));
}
} // namespace qvam::ambrel
