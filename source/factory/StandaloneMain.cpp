// The Standalone program's entry point, in place of the framework's own
// (JUCE_USE_CUSTOM_PLUGIN_STANDALONE_ENTRYPOINT): --help and --version are
// answered before the framework starts, so they need no display, and the
// manual page is made from this help. Anything else goes to the framework's
// standalone application unchanged, which ignores its arguments.
#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstring>

// Defined by the framework's standalone wrapper: makes its application.
juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
const char* const kHelpText =
    "quorvel-ambrel: the Quorvel Ambrel plug-in as a program of its own, levelling\n"
    "the input of a sound card onto its output.\n"
    "\n"
    "Usage:\n"
    "  quorvel-ambrel            open the plug-in's window\n"
    "  quorvel-ambrel --help     this text\n"
    "  quorvel-ambrel --version  the version\n"
    "\n"
    "The window shows the plug-in's editor under a bar whose Options menu chooses the\n"
    "audio device (Audio/MIDI Settings), saves and loads the plug-in's state as a\n"
    "file, and resets it. The input starts muted, so that a microphone cannot feed\n"
    "the speakers back; the audio settings unmute it. The device and the plug-in's\n"
    "state are kept in ~/.config/Quorvel Ambrel.settings for the next start. The\n"
    "window needs an X display.\n"
    "\n"
    "Files are levelled with ambrel(1); hosts load the VST3 and LV2 plug-ins.\n";

bool isArgument (const char* argument, const char* expected)
{
    return std::strcmp (argument, expected) == 0;
}
} // namespace

int main (int argc, char* argv[])
{
    for (int index = 1; index < argc; ++index)
    {
        if (isArgument (argv[index], "--help") || isArgument (argv[index], "-h"))
        {
            std::fputs (kHelpText, stdout);
            return 0;
        }
        if (isArgument (argv[index], "--version"))
        {
            std::fputs ("quorvel-ambrel " QV_STANDALONE_VERSION " (Quorvel Ambrel standalone program)\n", stdout);
            return 0;
        }
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
