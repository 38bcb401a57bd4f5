/*
 * Turns the argument list into a filled-in command record, or into a usage failure that carries
 * the message for the user. The first argument picks the command; a single pass over the rest then
 * sorts them into positionals and options, with a static table telling how an option is spelled
 * and whether it takes a value. Rules that tie several arguments together wait until that pass is
 * over, because options may come in any order. Batches are settled before the single-file forms,
 * since they count their positionals differently. The first problem found ends the parsing.
 */
#include "CommandLine.h"

#include "AudioFileFormat.h"
#include "params/ParameterIds.h"

namespace qvam::ambrel
{
namespace
{
// An option needs three things to work: a value here, a row in kOptions and a case in the switch
// of parse(). commandTakes() then decides which commands accept it.
enum class Option { preset, set, block, json, quiet, writeFloat, layout, force, out, state, saveState, outDir, jobs,
                    plot, history, expanded, japanese, channels, seconds, deliver, target, ceiling, format, bwf, csv };

struct OptionRule
{
    // Compared whole and with its dashes, so the short and the long form of an option need a row
    // each.
    const char* name;
    Option option;
    // When true, a value must follow, after "=" or as the next argument; when false, an "=" is
    // refused.
    bool takesValue;
};

// "-j" and "--jobs" share Option::jobs, so the rest of the parser treats them alike. Since names
// match whole, "-j 4" and "-j=4" work while "-j4" is an unknown option.
constexpr OptionRule kOptions[] = {
    { "--preset", Option::preset, true }, { "--set", Option::set, true },     { "--block", Option::block, true },
    { "--json", Option::json, true },     { "--quiet", Option::quiet, false }, { "--float", Option::writeFloat, false },
    { "--layout", Option::layout, true }, { "--force", Option::force, false }, { "--out", Option::out, true },
    { "--state", Option::state, true },   { "--save-state", Option::saveState, true },
    { "--out-dir", Option::outDir, true }, { "-j", Option::jobs, true },        { "--jobs", Option::jobs, true },
    { "--plot", Option::plot, true },     { "--history", Option::history, true },
    { "--expanded", Option::expanded, false }, { "--japanese", Option::japanese, false },
    { "--channels", Option::channels, true }, { "--seconds", Option::seconds, true },
    { "--deliver", Option::deliver, false }, { "--target", Option::target, true }, { "--ceiling", Option::ceiling, true },
    { "--format", Option::format, true }, { "--bwf", Option::bwf, false }, { "--csv", Option::csv, true },
};

// Exact, case-sensitive search. The pointer leads into the static table, so it stays valid and
// nobody owns it; null means the name is unknown.
const OptionRule* findOption (const juce::String& name)
{
    for (const auto& rule : kOptions)
        if (name == rule.name)
            return &rule;
    return nullptr;
}

// Keeps options away from commands that would ignore them. parse() asks before it reads the
// option's value, so a misplaced option is reported as such and not as one that lacks a value.
bool commandTakes (CommandLine::Command command, Option option)
{
    switch (command)
    {
        case CommandLine::Command::render:
            // Render lists what it refuses, while the other commands list what they take: a newly
            // added option is accepted by render until it is named here.
            return option != Option::out && option != Option::expanded && option != Option::japanese
                && option != Option::channels && option != Option::seconds && option != Option::csv;
        case CommandLine::Command::measure:
            return option == Option::json || option == Option::force || option == Option::layout || option == Option::block
                   || option == Option::quiet || option == Option::jobs || option == Option::csv;
        case CommandLine::Command::demo:
            return option == Option::out || option == Option::block || option == Option::json || option == Option::force
                   || option == Option::quiet || option == Option::deliver || option == Option::target
                   || option == Option::ceiling;
        case CommandLine::Command::screenshot:
            return option == Option::out || option == Option::expanded || option == Option::japanese
                || option == Option::channels || option == Option::seconds || option == Option::preset
                || option == Option::set;
        case CommandLine::Command::presets:
        case CommandLine::Command::help:
        case CommandLine::Command::version:
            // These take no options at all. "--help" after them still works, because parse()
            // handles it before it looks an option up.
            return false;
    }
    return false;
}

// Counts for the single-file forms only: input and output for render, input for measure. Batches
// return from parse() before this is asked.
int positionalCount (CommandLine::Command command)
{
    switch (command)
    {
        case CommandLine::Command::render: return 2;
        case CommandLine::Command::measure: return 1;
        default: return 0;
    }
}

const char* commandName (CommandLine::Command command)
{
    switch (command)
    {
        case CommandLine::Command::render: return "render";
        case CommandLine::Command::measure: return "measure";
        case CommandLine::Command::presets: return "presets";
        case CommandLine::Command::demo: return "demo";
        case CommandLine::Command::screenshot: return "screenshot";
        case CommandLine::Command::help: return "help";
        case CommandLine::Command::version: return "--version";
    }
    return "";
}

/** A whole decimal number with nothing around it, or nothing. */
std::optional<int> parseWholeNumber (const juce::String& text)
{
    // Nine digits at most keep the result within an int (999999999 at the top), so the conversion
    // cannot overflow. Signs, spaces and decimal points give nothing, while leading zeros pass:
    // "007" is 7. The empty text needs its own test because containsOnly() finds no wrong
    // character in it.
    if (text.isEmpty() || text.length() > 9 || ! text.containsOnly ("0123456789"))
        return std::nullopt;
    return text.getIntValue();
}

// The bare word "help" counts only as the first argument; parse() leaves it out later on, where it
// may be a file's name.
bool isHelpWord (const juce::String& argument)
{
    return argument == "--help" || argument == "-h" || argument == "help";
}
} // namespace

std::variant<CommandLine, Failure> CommandLine::parse (const juce::StringArray& arguments)
{
    CommandLine parsed;
    if (arguments.isEmpty())
        return Failure::usage ("no command given (try: ambrel --help)");

    const juce::String& first = arguments[0];
    // Command::help is the default of a fresh CommandLine, so returning it untouched asks for the
    // help.
    if (isHelpWord (first))
        return parsed;
    if (first == "--version" || first == "version")
    {
        parsed.command = Command::version;
        return parsed;
    }

    // The command must come first: "--quiet render" ends in the unknown option message although
    // --quiet exists, since no option is looked up before the command is known.
    if (first == "render")
        parsed.command = Command::render;
    else if (first == "measure")
        parsed.command = Command::measure;
    else if (first == "presets")
        parsed.command = Command::presets;
    else if (first == "demo")
        parsed.command = Command::demo;
    else if (first == "screenshot")
        parsed.command = Command::screenshot;
    else if (first.startsWith ("-"))
        return Failure::usage ("unknown option '" + first + "' (try: ambrel --help)");
    else
        return Failure::usage ("unknown command '" + first + "' (commands: render, measure, presets, demo, screenshot, help)");

    juce::StringArray positionals;
    bool optionsEnded = false;

    // Starts after the command. The body moves the index on by one more when an option takes the
    // next argument as its value.
    for (int index = 1; index < arguments.size(); ++index)
    {
        const juce::String& argument = arguments[index];

        // Help wins over whatever follows it, but not over an error met earlier in the line. After
        // "--", or as the value of the option before it, "--help" is ordinary text.
        if (! optionsEnded && isHelpWord (argument) && argument != "help")
        {
            parsed.command = Command::help;
            return parsed;
        }
        if (! optionsEnded && argument == "--")
        {
            // From here on everything is positional, even a second "--", so files whose names
            // start with a dash can be given.
            optionsEnded = true;
            continue;
        }
        // A lone "-" stands for standard input or output and so counts as a positional, not as an
        // option.
        if (optionsEnded || ! argument.startsWith ("-") || argument == "-")
        {
            positionals.add (argument);
            continue;
        }

        // "--name=value" and "--name value" are the same option.
        const bool hasInlineValue = argument.containsChar ('=');
        // Cut at the first "=" only: "--set=ID=VALUE" gives the name "--set" and the value
        // "ID=VALUE".
        const juce::String name = hasInlineValue ? argument.upToFirstOccurrenceOf ("=", false, false) : argument;
        const OptionRule* rule = findOption (name);
        if (rule == nullptr)
            return Failure::usage ("unknown option '" + name + "' (try: ambrel --help)");
        if (! commandTakes (parsed.command, rule->option))
            return Failure::usage (juce::String (commandName (parsed.command)) + " does not take " + name);

        juce::String value;
        if (rule->takesValue)
        {
            // "--json=" yields an empty value here; the option's own case below decides whether
            // that is acceptable.
            if (hasInlineValue)
                value = argument.fromFirstOccurrenceOf ("=", false, false);
            else if (index + 1 < arguments.size())
                value = arguments[++index];
            else
                return Failure::usage (name + " needs a value");
        }
        else if (hasInlineValue)
        {
            return Failure::usage (name + " takes no value");
        }

        // A repeated option overwrites its earlier value, except --set, --target and --ceiling,
        // which add to one list in the order typed.
        switch (rule->option)
        {
            case Option::preset:
                if (value.trim().isEmpty())
                    return Failure::usage ("--preset needs a preset name or index (see: ambrel presets)");
                parsed.presetText = value;
                break;
            case Option::set:
                // Kept as typed; neither the ID nor the value is checked at this point.
                parsed.assignments.add (value);
                break;
            case Option::block:
            {
                // Spaces around the number are tolerated here and for the jobs, but not for
                // --channels. 65536 is the last size accepted.
                const auto blockSize = parseWholeNumber (value.trim());
                if (! blockSize.has_value() || *blockSize < 1 || *blockSize > kMaxBlockSize)
                    return Failure::usage ("--block must be a whole number of samples from 1 to "
                                           + juce::String (kMaxBlockSize) + " (got '" + value + "')");
                parsed.blockSize = *blockSize;
                break;
            }
            case Option::json:
                if (value.isEmpty())
                    return Failure::usage ("--json needs a file name or - for standard output");
                parsed.jsonPath = value;
                break;
            case Option::quiet: parsed.quiet = true; break;
            case Option::writeFloat: parsed.writeFloat = true; break;
            case Option::layout:
                if (value.trim().isEmpty())
                    return Failure::usage ("--layout needs a layout name");
                // The name is not looked up yet, because ChannelLayoutMap::forName() also needs
                // the file's channel count.
                parsed.layoutName = value.trim();
                break;
            case Option::force: parsed.force = true; break;
            case Option::out:
                if (value.isEmpty())
                    return Failure::usage ("--out needs a folder");
                // Demo and screenshot share --out, so both folders are set and the command uses
                // its own.
                parsed.demoFolder = value;
                parsed.screenshotFolder = value;
                break;
            case Option::expanded: parsed.screenshotExpanded = true; break;
            case Option::japanese: parsed.screenshotJapanese = true; break;
            case Option::channels:
            {
                const auto channels = parseWholeNumber (value);
                if (! channels.has_value() || *channels < 1 || *channels > 12)
                    return Failure::usage ("--channels must be a whole number of channels from 1 to 12");
                parsed.screenshotChannels = *channels;
                break;
            }
            case Option::seconds:
            {
                // The character test below refuses signs, exponents and trailing text, which
                // getDoubleValue() alone would let through: "10s" would read as 10.
                const double seconds = value.getDoubleValue();
                if (value.isEmpty() || ! value.containsOnly ("0123456789.") || seconds <= 0.0 || seconds > 64.0)
                    return Failure::usage ("--seconds must be a number of seconds above 0, at most 64");
                parsed.screenshotSeconds = seconds;
                break;
            }
            case Option::state:
                if (value.isEmpty())
                    return Failure::usage ("--state needs a file saved with --save-state");
                parsed.statePath = value;
                break;
            case Option::saveState:
                if (value.isEmpty())
                    return Failure::usage ("--save-state needs a file name");
                parsed.saveStatePath = value;
                break;
            case Option::outDir:
                if (value.isEmpty())
                    return Failure::usage ("--out-dir needs a folder");
                parsed.outputFolder = value;
                break;
            case Option::jobs:
            {
                // Zero is refused, which leaves jobs == 0 to mean "not given"; the batch checks
                // after the loop rely on that.
                const auto jobs = parseWholeNumber (value.trim());
                if (! jobs.has_value() || *jobs < 1 || *jobs > kMaxJobs)
                    return Failure::usage (name + " must be a whole number of files from 1 to " + juce::String (kMaxJobs)
                                           + " (got '" + value + "')");
                parsed.jobs = *jobs;
                break;
            }
            case Option::plot:
                if (value.isEmpty())
                    return Failure::usage ("--plot needs a file name");
                parsed.plotPath = value;
                break;
            case Option::history:
                if (value.isEmpty())
                    return Failure::usage ("--history needs a file name");
                parsed.historyPath = value;
                break;
            case Option::deliver: parsed.deliver = true; break;
            case Option::format:
                if (value.trim().isEmpty())
                    return Failure::usage ("--format needs a format (" + AudioFileFormat::optionsText() + ")");
                if (! AudioFileFormat::forOption (value).has_value())
                    return Failure::usage ("unknown format '" + value + "' (formats: " + AudioFileFormat::optionsText() + ")");
                // Stored in one spelling, so " FLAC " and "flac" would be the same to later code.
                // A non-empty name also marks the option as given for the --float check below.
                parsed.formatName = value.trim().toLowerCase();
                break;
            case Option::bwf: parsed.addBroadcastChunk = true; break;
            case Option::csv:
                if (value.isEmpty())
                    return Failure::usage ("--csv needs a file name or - for standard output");
                parsed.csvPath = value;
                break;
            // The short forms other loudness tools have taught users: the
            // same as --set, in the order given among the --set values.
            case Option::target:
                if (value.trim().isEmpty())
                    return Failure::usage ("--target needs a loudness in LUFS");
                // "--target -14" becomes an assignment of -14 to ids::targetLufs. Only a blank
                // value is refused here; whether the text is a number is not checked.
                parsed.assignments.add (juce::String (ids::targetLufs) + "=" + value.trim());
                break;
            case Option::ceiling:
                if (value.trim().isEmpty())
                    return Failure::usage ("--ceiling needs a true-peak level in dBTP");
                parsed.assignments.add (juce::String (ids::ceiling) + "=" + value.trim());
                break;
        }
    }

    // The demo folder has a default but the screenshot folder has none, so its absence can be told
    // only once the arguments have all been read.
    if (parsed.command == Command::screenshot && parsed.screenshotFolder.isEmpty())
        return Failure::usage ("screenshot needs --out DIR");
    if (parsed.writeFloat && parsed.formatName.isNotEmpty())
        return Failure::usage ("--float writes a 32-bit float WAV; it does not take --format");
    // Measuring more than one file, or with -j or --csv, is a batch.
    if (parsed.command == Command::measure && (positionals.size() > 1 || parsed.jobs != 0 || parsed.csvPath.isNotEmpty()))
    {
        // Reached without files through -j or --csv alone, as in "measure -j 4".
        if (positionals.isEmpty())
            return Failure::usage ("measure needs an input file");
        if (positionals.contains ("-"))
            return Failure::usage ("standard input is one file; measure it on its own");
        // Two reports on one stream would run into each other.
        if (parsed.jsonPath == "-" && parsed.csvPath == "-")
            return Failure::usage ("--json - and --csv - both want standard output; give one of them a file");
        // In a batch, inputPath stays empty and the files are in inputPaths, even when there is
        // just one.
        parsed.inputPaths = positionals;
        parsed.measureBatch = true;
        return parsed;
    }
    // Measure with -j has returned above and the other commands refuse the option, so only render
    // gets here with jobs set.
    if (parsed.outputFolder.isEmpty() && parsed.jobs != 0)
        return Failure::usage ("-j needs --out-dir: only a batch renders files in parallel");
    // Only render takes --out-dir, so the command needs no test. With it, the positionals are all
    // inputs: "render --out-dir DIR a.wav b.wav" reads both files, while without it b.wav would be
    // the output.
    if (parsed.outputFolder.isNotEmpty())
    {
        if (positionals.isEmpty())
            return Failure::usage ("render --out-dir needs at least one input file");
        if (positionals.contains ("-"))
            return Failure::usage ("render --out-dir takes files; render standard input on its own (render - OUTPUT)");
        // Every file of a batch would write the same state file at once.
        if (parsed.saveStatePath.isNotEmpty())
            return Failure::usage ("--save-state keeps the setting of one render; it does not take --out-dir");
        parsed.inputPaths = positionals;
        return parsed;
    }

    const int expected = positionalCount (parsed.command);
    if (positionals.size() < expected)
    {
        if (parsed.command == Command::render)
            return Failure::usage (positionals.isEmpty() ? "render needs an input and an output file"
                                                         : "render needs an output file after the input");
        // Only render and measure expect positionals, so what is left here is measure without a
        // file.
        return Failure::usage ("measure needs an input file");
    }
    // The index names the first surplus argument: "render a b c" expects 2, so positionals[2],
    // "c", is reported.
    if (positionals.size() > expected)
        return Failure::usage ("unexpected argument '" + positionals[expected] + "'");

    // The two checks above leave exactly the expected number of positionals, so these indexes
    // exist.
    if (expected >= 1)
        parsed.inputPath = positionals[0];
    if (expected >= 2)
        parsed.outputPath = positionals[1];
    // Only render fills outputPath, so "measure - --json -" passes: it reads standard input and
    // writes just the report to standard output.
    if (parsed.outputPath == "-" && parsed.jsonPath == "-")
        return Failure::usage ("--json - and an output of - both want standard output; give the report a file");
    return parsed;
}
} // namespace qvam::ambrel
