/*
 * Checks the screenshot command at two levels. The first test feeds argument lists to the parser
 * alone and compares the options it returns; the second runs the whole command in this process,
 * then reads the PNG files back from disk. Both walk a table of cases, so a new case is one more
 * row.
 */
#include "AmbrelApp.h"
#include "CommandLine.h"
#include "EditorScreenshot.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

namespace
{
using qvam::ambrel::CommandLine;

TEST (AmbrelScreenshot, ParsesItsOptionsAndRefusesBadOnes)
{
    // A refused row is checked only for its refusal, so its last four values are never compared.
    const struct
    {
        const char* name;
        juce::StringArray arguments;
        bool accepted;
        bool expanded, japanese;
        // The rows pin both ends of the range: 12 channels pass, 0 and 13 are refused.
        int channels;
        double seconds;
    } cases[] = {
        { "defaults", { "screenshot", "--out", "pics" }, true, false, false, 2, 20.0 },
        { "every option", { "screenshot", "--out", "pics", "--expanded", "--japanese", "--channels", "12", "--seconds", "2.5" },
          true, true, true, 12, 2.5 },
        { "no folder", { "screenshot", "--expanded" }, false, false, false, 2, 20.0 },
        { "13 channels", { "screenshot", "--out", "pics", "--channels", "13" }, false, false, false, 2, 20.0 },
        { "0 channels", { "screenshot", "--out", "pics", "--channels", "0" }, false, false, false, 2, 20.0 },
        { "0 seconds", { "screenshot", "--out", "pics", "--seconds", "0" }, false, false, false, 2, 20.0 },
        { "negative seconds", { "screenshot", "--out", "pics", "--seconds", "-1" }, false, false, false, 2, 20.0 },
        { "render option", { "screenshot", "--out", "pics", "--float" }, false, false, false, 2, 20.0 },
        { "render does not take --expanded", { "render", "a.wav", "b.wav", "--expanded" }, false, false, false, 2, 20.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto parsed = CommandLine::parse (c.arguments);
        // An assertion rather than an expectation: std::get below would throw if a row meant to be
        // accepted had been refused.
        ASSERT_EQ (std::holds_alternative<CommandLine> (parsed), c.accepted);
        if (! c.accepted)
            continue;
        const auto& commandLine = std::get<CommandLine> (parsed);
        EXPECT_EQ (commandLine.command, CommandLine::Command::screenshot);
        EXPECT_EQ (commandLine.screenshotFolder, "pics");
        EXPECT_EQ (commandLine.screenshotExpanded, c.expanded);
        EXPECT_EQ (commandLine.screenshotJapanese, c.japanese);
        EXPECT_EQ (commandLine.screenshotChannels, c.channels);
        EXPECT_DOUBLE_EQ (commandLine.screenshotSeconds, c.seconds);
    }
}

TEST (AmbrelScreenshot, WritesThePictureAtThePreferredSize)
{
    // Used for its unique path only; here that path serves as a folder, which both cases share.
    const juce::TemporaryFile folder;
    const struct
    {
        juce::StringArray options;
        // The name follows from the options: view, language and channel count, so no options give
        // compact, en and 2ch.
        const char* fileName;
        int width, height;
    } cases[] = {
        { {}, "editor-compact-en-2ch.png", 980, 420 },
        { { "--expanded", "--japanese", "--channels", "6" }, "editor-expanded-ja-6ch.png", 1160, 912 },
    };
    for (const auto& c : cases)
    {
        juce::StringArray arguments { "screenshot", "--out", folder.getFile().getFullPathName(), "--seconds", "1" };
        arguments.addArray (c.options);
        ASSERT_EQ (qvam::ambrel::AmbrelApp::run (arguments, nullptr), 0);
        const juce::File picture = folder.getFile().getChildFile (c.fileName);
        ASSERT_TRUE (picture.existsAsFile()) << c.fileName;
        const juce::Image image = juce::ImageFileFormat::loadFrom (picture);
        // A picture that cannot be decoded loads as a null image of width 0, so it fails here.
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
        // The brand panel's accent at the left, the page's cream at the right.
        EXPECT_EQ (image.getPixelAt (10, c.height / 2).getARGB() & 0xffffffu, 0x9d4f39u);
        // The mask drops the alpha byte, leaving RGB; for the compact picture the point is x =
        // 975.
        EXPECT_EQ (image.getPixelAt (c.width - 5, 100).getARGB() & 0xffffffu, 0xf2eee2u);
    }
    // TemporaryFile's own clean-up does not remove a folder that still has files in it, so the
    // contents go here.
    folder.getFile().deleteRecursively();
}
} // namespace
