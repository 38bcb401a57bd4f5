// Bad input to the real `ambrel` executable: one clear line on stderr, the
// documented exit code, and nothing lost or left behind.

#include "AmbrelTestSupport.h"
#include "MalformedAudioFiles.h"
#include "params/ParameterLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{
// Runs the real command-line program on bad input and checks that each refusal says why and
// changes nothing. A row of the table gives arguments with placeholders; the fixture makes one
// folder of good, damaged and odd files for the whole suite, expands the placeholders into its
// paths, and the parameterised test snapshots the folder, runs the program and compares. Since the
// rows share that folder, each must leave it as it found it. The plain tests after the table use
// folders of their own and cover what succeeds: replacing files with --force, and the help,
// version and presets commands.
struct ErrorCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters and digits, as GoogleTest demands of parameter names.
    const char* name;
    /** Placeholders: {in} a valid stereo WAV, {existing} another valid WAV
        that must survive, {out} a free output name, {missing} a file that does
        not exist, {garbage} a .wav of random bytes, {folder} a folder,
        {thirteen} a WAV of 13 channels, {six} and {twelve} WAVs of 6 and 12
        channels, {tone44k1} a stereo WAV at 44.1 kHz, {dir} the test folder, {truncated} the
        first 60 % of a WAV, {inflated} a whole WAV whose data chunk claims
        twice its size, {riffshort} one whose RIFF length ends inside its
        audio, {zerochannels} and {zerorate} WAVs whose format gives 0
        channels or 0 Hz, {truncatedaiff} the first 60 % of an AIFF, {text} a
        text file, {locked} a folder that cannot be written, {pcm40} a PCM WAV
        of 40 bits, {float24} a float WAV of 24 bits, {badalign} a 16-bit stereo WAV whose
        block align says 6, {validover} an extensible WAV with more valid
        bits than its container, {truncatedflac} the first 60 % of a FLAC. */
    std::vector<std::string> arguments;
    // In the table, 1 is mostly for files and devices that fail (missing, unreadable, full) and 2
    // for a command line that asks for something refused. The same trouble can give either: a
    // folder as the input gives 1, a folder as the state or the report gives 2.
    int expectedExitCode;
    // Matched anywhere in stderr, so a row can leave out the temporary folder's path, which it
    // cannot know, and figures that depend on a header's size.
    const char* stderrFragment;
};

/** Failure messages name the case instead of dumping its bytes. */
void PrintTo (const ErrorCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

// The rows hold placeholders instead of paths because the folder exists only once SetUpTestSuite
// has run, after the parameters are registered. A new placeholder also needs an entry in expand,
// or it reaches the program as literal text. The figures in the messages follow from the fixture:
// in.wav has 0.5 s x 48000 = 24000 frames of 4 bytes, and 60 % of the file leaves a little under
// 14400 frames, so the fragment stops at "14". /dev/full is the Linux device that opens normally
// and refuses each write with "No space left on device".
const std::vector<ErrorCase> kErrorCases = {
    { "MissingInput", { "render", "{missing}", "{out}" }, 1, "no such file" },
    { "GarbageInput", { "render", "{garbage}", "{out}" }, 1, "not an audio file the renderer reads" },
    { "FolderAsInput", { "render", "{folder}", "{out}" }, 1, "is a folder" },
    { "ThirteenChannels", { "render", "{thirteen}", "{out}" }, 1, "has 13 channels; the plug-in supports 1 to 12" },
    { "TextFileInput", { "render", "{text}", "{out}" }, 1, "not an audio file the renderer reads" },
    { "TruncatedWav", { "render", "{truncated}", "{out}" }, 1, "truncated or its header lies about its length: its header announces 24000 sample frames, the file holds 14" },
    { "TruncatedWavToMeasure", { "measure", "{truncated}" }, 1, "the file is truncated" },
    { "DataChunkClaimsTwiceItsSize", { "render", "{inflated}", "{out}" }, 1, "its header announces 48000 sample frames, the file holds 24000" },
    { "RiffLengthEndsInsideTheAudio", { "render", "{riffshort}", "{out}" }, 1, "but the audio data runs to byte" },
    { "ZeroChannels", { "render", "{zerochannels}", "{out}" }, 1, "has 0 channels; the plug-in supports 1 to 12" },
    { "ZeroSampleRate", { "render", "{zerorate}", "{out}" }, 1, "its header gives a sample rate of 0 Hz" },
    { "TruncatedAiff", { "render", "{truncatedaiff}", "{out}" }, 1, "the file is truncated" },
    { "OutputFolderNotWritable", { "render", "{in}", "{locked}/out.wav" }, 1, "cannot write" },
    { "FullDisk", { "render", "{in}", "/dev/full" }, 1, "cannot write '/dev/full': No space left on device" },
    { "FullDiskWithForce", { "render", "{in}", "/dev/full", "--force" }, 1, "No space left on device" },
    { "MissingInputToMeasure", { "measure", "{missing}" }, 1, "no such file" },
    { "UnknownPreset", { "render", "{in}", "{out}", "--preset", "Loudest" }, 2, "unknown preset 'Loudest'" },
    { "PresetIndexBeyondTable", { "render", "{in}", "{out}", "--preset", "10" }, 2, "unknown preset '10'" },
    { "UnknownParameter", { "render", "{in}", "{out}", "--set", "loudness=3" }, 2, "unknown parameter 'loudness'" },
    { "SetWithoutValue", { "render", "{in}", "{out}", "--set", "targetLufs" }, 2, "--set needs ID=VALUE" },
    { "TargetBelowRange", { "render", "{in}", "{out}", "--set", "targetLufs=-40" }, 2, "out of range -36 to -6 LUFS" },
    { "CeilingAboveRange", { "render", "{in}", "{out}", "--set", "ceiling=0" }, 2, "out of range -6 to -0.1 dBTP" },
    { "ChoiceIndexBeyondList", { "render", "{in}", "{out}", "--set", "limiterMode=2" }, 2, "out of range 0 to 1" },
    { "ChoiceNameUnknown", { "render", "{in}", "{out}", "--set", "detectionMode=Loud" }, 2, "is not one of Peak, RMS" },
    { "ToggleNotAToggle", { "render", "{in}", "{out}", "--set", "bypass=maybe" }, 2, "not a toggle value" },
    { "NumberNotANumber", { "render", "{in}", "{out}", "--set", "maxBoost=lots" }, 2, "is not a number" },
    { "OutputIsInput", { "render", "{in}", "{in}" }, 2, "is the input file" },
    { "OutputIsInputByAnotherPath", { "render", "{in}", "{dir}/./sub/../in.wav" }, 2, "is the input file" },
    { "OutputIsInputEvenWithForce", { "render", "{in}", "{in}", "--force" }, 2, "is the input file" },
    { "ExistingOutputWithoutForce", { "render", "{in}", "{existing}" }, 2, "exists; add --force" },
    { "BlockZero", { "render", "{in}", "{out}", "--block", "0" }, 2, "--block must be a whole number" },
    { "BlockNotANumber", { "render", "{in}", "{out}", "--block", "fast" }, 2, "--block must be a whole number" },
    { "BlockTooLarge", { "render", "{in}", "{out}", "--block", "70000" }, 2, "from 1 to 65536" },
    { "BlockWithoutValue", { "render", "{in}", "{out}", "--block" }, 2, "--block needs a value" },
    { "UnknownOption", { "render", "{in}", "{out}", "--louder" }, 2, "unknown option '--louder'" },
    { "OptionOfAnotherCommand", { "measure", "{in}", "--preset", "K-Pop" }, 2, "measure does not take --preset" },
    { "UnknownCommand", { "mix", "{in}" }, 2, "unknown command 'mix'" },
    { "NoOutputGiven", { "render", "{in}" }, 2, "needs an output file" },
    { "UnknownLayout", { "render", "{in}", "{out}", "--layout", "9.1.6" }, 2, "unknown layout '9.1.6'" },
    { "LayoutOfAnotherCount", { "render", "{in}", "{out}", "--layout", "5.1" }, 2, "does not fit" },
    { "OutputOfAnotherFormat", { "render", "{in}", "{dir}/out.flac" }, 2, "keeps the input's format" },
    { "FloatNeedsWavName", { "render", "{in}", "{dir}/out.aiff", "--float" }, 2, "is a 32-bit float WAV (--float): give it a name ending in .wav" },
    { "FormatNeedsItsName", { "render", "{in}", "{dir}/out.wav", "--format", "flac" }, 2, "is FLAC (--format flac): give it a name ending in .flac" },
    { "FloatWithAFormat", { "render", "{in}", "{dir}/out.flac", "--float", "--format", "flac" }, 2, "--float writes a 32-bit float WAV; it does not take --format" },
    { "UnknownFormat", { "render", "{in}", "{dir}/out.wma", "--format", "wma" }, 2, "unknown format 'wma' (formats: wav, rf64" },
    { "Mp3OfMoreThanTwoChannels", { "render", "{six}", "{dir}/out.mp3", "--format", "mp3" }, 2, "an MP3 holds 1 or 2 channels, not 6" },
    { "OpusAtAnotherRate", { "render", "{tone44k1}", "{dir}/out.opus", "--format", "opus" }, 2, "Opus takes 8000, 12000, 16000, 24000, 48000 Hz, not 44100" },
    { "FlacOfTwelveChannels", { "render", "{twelve}", "{dir}/out.flac", "--format", "flac" }, 2, "cannot write" },
    { "BroadcastChunkOnFlac", { "render", "{in}", "{dir}/out.flac", "--format", "flac", "--bwf" }, 2, "--bwf adds a broadcast chunk to a WAV" },
    { "JsonAndAudioBothOnStandardOutput", { "render", "{in}", "-", "--json", "-" }, 2, "both want standard output" },
    { "StandardInputInABatch", { "render", "--out-dir", "{dir}/batch", "-" }, 2, "takes files" },
    { "MeasureBatchJsonIsAnInput", { "measure", "{in}", "{existing}", "--json", "{in}" }, 2, "would replace an audio file" },
    { "MeasureBatchCsvExistsWithoutForce", { "measure", "{in}", "{existing}", "--csv", "{text}" }, 2, "exists; add --force" },
    { "CsvOnRender", { "render", "{in}", "{out}", "--csv", "{dir}/t.csv" }, 2, "render does not take --csv" },
    { "EmptyStandardInput", { "render", "-", "{out}" }, 1, "cannot read standard input" },
    { "OutputFolderMissing", { "render", "{in}", "{dir}/nowhere/out.wav" }, 1, "its folder does not exist" },
    { "StateMissing", { "render", "{in}", "{out}", "--state", "{missing}" }, 1, "no such file" },
    { "StateIsAudio", { "render", "{in}", "{out}", "--state", "{existing}" }, 2, "is not a saved plug-in state" },
    { "StateIsGarbage", { "render", "{in}", "{out}", "--state", "{garbage}" }, 2, "is not a saved plug-in state" },
    { "StateIsAFolder", { "render", "{in}", "{out}", "--state", "{folder}" }, 2, "is a folder" },
    { "StateWithoutValue", { "render", "{in}", "{out}", "--state" }, 2, "--state needs a value" },
    { "SavedStateWouldReplaceTheOutput", { "render", "{in}", "{out}", "--save-state", "{out}" }, 2,
      "would replace an audio file" },
    { "SavedStateWouldReplaceTheInput", { "render", "{in}", "{out}", "--save-state", "{in}", "--force" }, 2,
      "would replace an audio file" },
    { "SavedStateExistsWithoutForce", { "render", "{in}", "{out}", "--save-state", "{existing}" }, 2,
      "exists; add --force" },
    { "SavedStateFolderMissing", { "render", "{in}", "{out}", "--save-state", "{dir}/nowhere/s.state" }, 1,
      "its folder does not exist" },
    { "SavedStateOfABatch", { "render", "--out-dir", "{dir}", "{in}", "--save-state", "{dir}/s.state" }, 2,
      "does not take --out-dir" },
    { "StateOnMeasure", { "measure", "{in}", "--state", "{existing}" }, 2, "measure does not take --state" },
    // Side files: never an audio file or each other, never a folder, an
    // existing one only with --force, a folder that takes them, and a write
    // the device refuses fails before the output is in place.
    { "HistoryWouldReplaceTheInput", { "render", "{in}", "{out}", "--history", "{in}" }, 2, "would replace an audio file" },
    { "PlotWouldReplaceTheOutput", { "render", "{in}", "{out}", "--plot", "{out}" }, 2, "would replace an audio file" },
    { "JsonWouldReplaceTheInputEvenWithForce", { "render", "{in}", "{out}", "--json", "{in}", "--force" }, 2,
      "would replace an audio file" },
    { "MeasureJsonWouldReplaceTheInput", { "measure", "{in}", "--json", "{dir}/./in.wav" }, 2, "would replace an audio file" },
    { "PlotAndHistoryOneFile", { "render", "{in}", "{out}", "--plot", "{dir}/side.png", "--history", "{dir}/side.png" }, 2,
      "is also the name of another file this command writes" },
    { "JsonIsTheSavedState", { "render", "{in}", "{out}", "--save-state", "{dir}/s.state", "--json", "{dir}/s.state" }, 2,
      "is also the name of another file this command writes" },
    { "JsonIsAFolder", { "render", "{in}", "{out}", "--json", "{folder}" }, 2, "is a folder" },
    { "HistoryIsAFolder", { "render", "{in}", "{out}", "--history", "{dir}" }, 2, "is a folder" },
    { "JsonExistsWithoutForce", { "render", "{in}", "{out}", "--json", "{text}" }, 2, "exists; add --force to replace it" },
    { "MeasureJsonExistsWithoutForce", { "measure", "{in}", "--json", "{text}" }, 2, "exists; add --force to replace it" },
    { "PlotExistsWithoutForce", { "render", "{in}", "{out}", "--plot", "{text}" }, 2, "exists; add --force to replace it" },
    { "HistoryIntoAPipe", { "render", "{in}", "{out}", "--history", "{dir}/pipe" }, 2,
      "is neither a file nor a device (for standard output, give -)" },
    { "PlotFolderMissing", { "render", "{in}", "{out}", "--plot", "{dir}/nowhere/p.png" }, 1, "its folder does not exist" },
    { "HistoryFolderNotWritable", { "render", "{in}", "{out}", "--history", "{locked}/h.csv" }, 1, "cannot be written" },
    { "SavedStateFolderNotWritable", { "render", "{in}", "{out}", "--save-state", "{locked}/s.state" }, 1, "cannot be written" },
    { "JsonIntoAFullDevice", { "render", "{in}", "{out}", "--json", "/dev/full" }, 1,
      "cannot write the report '/dev/full': No space left on device" },
    { "PlotIntoAFullDevice", { "render", "{in}", "{out}", "--plot", "/dev/full" }, 1,
      "cannot write the plot '/dev/full': No space left on device" },
    { "HistoryIntoAFullDevice", { "render", "{in}", "{out}", "--history", "/dev/full" }, 1,
      "cannot write the history '/dev/full': No space left on device" },
    { "SavedStateIntoAFullDevice", { "render", "{in}", "{out}", "--save-state", "/dev/full" }, 1,
      "cannot write the state '/dev/full': No space left on device" },
    { "PlotIntoAFullDeviceKeepsTheOutputItWouldReplace", { "render", "{in}", "{existing}", "--force", "--plot", "/dev/full" }, 1,
      "cannot write the plot '/dev/full'" },
    { "MeasureJsonIntoAFullDevice", { "measure", "{in}", "--json", "/dev/full" }, 1, "No space left on device" },
    { "BatchJsonIsAnInput", { "render", "--out-dir", "{dir}/batch", "{in}", "--json", "{in}" }, 2, "would replace an audio file" },
    { "BatchJsonIsAnOutput", { "render", "--out-dir", "{dir}/sub", "{in}", "--json", "{dir}/sub/in.wav" }, 2,
      "would replace an audio file" },
    { "BatchJsonIsAPlotOfTheBatch", { "render", "--out-dir", "{dir}/batch", "{in}", "--plot", "{dir}", "--json", "{dir}/in.png" }, 2,
      "is also the name of another file" },
    { "BatchJsonExistsWithoutForce", { "render", "--out-dir", "{dir}/batch", "{in}", "--json", "{text}" }, 2, "exists; add --force" },
    { "BatchPlotFolderIsAFile", { "render", "--out-dir", "{dir}/batch", "{in}", "--plot", "{text}" }, 2,
      "the plot folder '" },
    // Sample sizes the WAV reader would turn into silence or noise.
    { "WavFloatOfTwentyFourBits", { "render", "{float24}", "{out}" }, 1, "24 bits per floating-point sample (readable: 32 or 64)" },
    { "WavIntegerOfFortyBits", { "render", "{pcm40}", "{out}" }, 1, "40 bits per sample (readable: 1 to 32)" },
    { "WavBlockAlignOfAnotherSize", { "render", "{badalign}", "{out}" }, 1,
      "its header gives 6 bytes per sample frame, but 2 channels of 16 bits take 4" },
    { "WavMoreValidBitsThanTheContainer", { "render", "{validover}", "{out}" }, 1, "32 valid bits in a 24-bit sample" },
    { "TruncatedFlac", { "render", "{truncatedflac}", "{out}" }, 1, "the file is truncated or its header lies about its length" },
};

// The folder is static and made once, because writing some twenty files for each row would be
// slow. The price is that rows are not isolated: a file one row left behind would be there for the
// next, which is why the test compares the folder's entries after each run.
class AmbrelErrorTest : public ::testing::TestWithParam<ErrorCase>
{
protected:
    // Makes each file the placeholders name, except {out} and {missing}, which must not exist.
    // Sources that serve only to be cut short are deleted again.
    static void SetUpTestSuite()
    {
        // Must come first, since the lines below write through this pointer.
        folder = std::make_unique<qvtest::TemporaryFolder>();
        // Half a second gives the 24000 frames that the messages in the table quote; changing the
        // length or the rate here means changing those rows too.
        const auto tone = qvtest::sineDbfs (997.0, -20.0, 0.5, 48000.0);
        // Two channels of 16 bits make 4 bytes per frame, so 96000 bytes of audio. The truncated
        // and patched WAVs below are copies of this file.
        qvtest::writeAudioFile (folder->file ("in.wav"), qvtest::FileKind::wav, 48000.0, qvtest::replicate (tone, 2), 16);
        // Differs from in.wav in pitch, level, length and bit depth, so a render of in.wav that
        // landed here could not leave the same bytes.
        qvtest::writeAudioFile (folder->file ("existing.wav"), qvtest::FileKind::wav, 48000.0,
                                qvtest::replicate (qvtest::sineDbfs (440.0, -6.0, 0.25, 48000.0), 2), 24);

        // A fixed seed, so the file holds the same bytes in each run and a failure can be
        // repeated.
        qvtest::Random random (7);
        juce::MemoryBlock garbage (4096);
        auto* bytes = static_cast<uint8_t*> (garbage.getData());
        // Keeps the low 8 bits of each draw.
        for (size_t index = 0; index < garbage.getSize(); ++index)
            bytes[index] = static_cast<uint8_t> (random.nextBits());
        // Named .wav although it is noise, so the refusal has to come from the content and not
        // from the extension.
        folder->file ("garbage.wav").replaceWithData (garbage.getData(), garbage.getSize());
        // One channel over the 12 that the message allows, in an otherwise sound file. The
        // channels are passed as discrete ones, without speaker positions.
        qvtest::writeAudioFile (folder->file ("thirteen.wav"), qvtest::FileKind::wav, 48000.0,
                                qvtest::replicate (qvtest::silence (0.1, 48000.0), 13), 16,
                                juce::AudioChannelSet::discreteChannels (13));
        // A folder with an audio file's extension: a check of the name alone would let it through.
        folder->file ("folder.wav").createDirectory();

        const auto wav = folder->file ("in.wav");
        // Keeps the first 60 % of the bytes. The header is intact and still announces the full
        // length, which is the mismatch the program has to notice.
        qvtest::writeTruncatedCopy (wav, folder->file ("truncated.wav"), 0.6);
        // Only the length field changes here; the audio is complete. The header then claims more
        // than the file holds, as in a truncated file, but with no sample lost.
        qvtest::writePatchedCopy (wav, folder->file ("inflated.wav"), [] (juce::MemoryBlock& fileBytes) {
            // The offset is that of the chunk's four-letter name; its 4-byte length follows at +4
            // and its content at +8.
            const auto data = qvtest::chunkOffset (fileBytes, "data");
            // Offset 0 belongs to the RIFF header and can never be this chunk's, so a 0 stops the
            // lambda before it overwrites the wrong bytes. ASSERT leaves only the lambda, not the
            // set-up around it.
            ASSERT_GT (data, 0u);
            // All bytes after the chunk's header count as audio, which holds as long as the data
            // chunk is the last one. For in.wav that is 96000 bytes, doubled to 192000, or 48000
            // frames of 4 bytes: the number the row expects beside the 24000 really there.
            qvtest::putLittleEndian (fileBytes, data + 4, static_cast<uint32_t> ((fileBytes.getSize() - data - 8) * 2), 4);
        });
        // The RIFF length stands at byte 4 and counts from byte 8, so 1000 ends the file at byte
        // 1008, well inside the 96000 bytes of audio.
        qvtest::writePatchedCopy (wav, folder->file ("riffshort.wav"),
                                  [] (juce::MemoryBlock& fileBytes) { qvtest::putLittleEndian (fileBytes, 4, 1000, 4); });
        // Each of the next two copies breaks one field of the format chunk and leaves the rest
        // valid, so the message must name that field.
        qvtest::writePatchedCopy (wav, folder->file ("zerochannels.wav"), [] (juce::MemoryBlock& fileBytes) {
            const auto format = qvtest::chunkOffset (fileBytes, "fmt ");
            ASSERT_GT (format, 0u);
            // The chunk's content starts at +8 with the 2-byte format tag; the 2-byte channel
            // count comes next, at +10.
            qvtest::putLittleEndian (fileBytes, format + 10, 0, 2);
        });
        qvtest::writePatchedCopy (wav, folder->file ("zerorate.wav"), [] (juce::MemoryBlock& fileBytes) {
            const auto format = qvtest::chunkOffset (fileBytes, "fmt ");
            ASSERT_GT (format, 0u);
            // The sample rate is the 4-byte field right after the channel count, at +12.
            qvtest::putLittleEndian (fileBytes, format + 12, 0, 4);
        });
        // The same cut for the AIFF reader, which parses other chunks than the WAV reader does.
        qvtest::writeAudioFile (folder->file ("whole.aiff"), qvtest::FileKind::aiff, 48000.0, qvtest::replicate (tone, 2), 16);
        qvtest::writeTruncatedCopy (folder->file ("whole.aiff"), folder->file ("truncated.aiff"), 0.6);
        // Only the cut copy is used by a row.
        folder->file ("whole.aiff").deleteFile();
        // Plays two parts: an input that is no audio at all, and an existing side file that must
        // survive a run without --force. The test therefore compares its text after each run.
        folder->file ("notes.txt").replaceWithText ("Session notes: render the stems at -23 LUFS.\n");

        // Root may write into any folder whose mode forbids it, so root gets
        // a folder of sysfs, where nobody may create a file.
        if (geteuid() == 0)
        {
            // Without a trailing slash, like the other branch, because the rows write
            // {locked}/out.wav and add the slash themselves.
            lockedFolder = "/sys";
        }
        else
        {
            // Mode 0555 lets the folder be entered and listed but lets no file be created in it.
            folder->file ("locked").createDirectory();
            ::chmod (folder->path ("locked").toRawUTF8(), 0555);
            lockedFolder = folder->path ("locked");
        }
        // One row reaches in.wav through {dir}/./sub/../in.wav, a path the system resolves only if
        // this folder exists; another uses it as the output folder of a batch. The pipe made next
        // has no reader, so a program that opened it for writing would wait instead of failing:
        // the refusal has to come from looking at what kind of file it is.
        folder->file ("sub").createDirectory();
        ::mkfifo (folder->path ("pipe").toRawUTF8(), 0600);

        // Hand-made WAVs of sample sizes no writer of the framework makes:
        // a tenth of a second of a loud square wave, so that reading them
        // as silence would show.
        const auto handMade = [] (int formatTag, int bits, int blockAlign, int validBits, const juce::String& name)
        {
            // Fields not set here keep the defaults of the helper type.
            qvtest::HandMadeWav made;
            made.formatTag = formatTag;
            made.bitsPerSample = bits;
            // Taken as given and not worked out from the bits, so that a header can contradict
            // itself.
            made.blockAlign = blockAlign;
            // Only validover.wav passes something other than 0 here.
            made.extensibleValidBits = validBits;
            // 4800 frames of whatever frame size the header claims, so the data chunk is a whole
            // number of frames even where that size is wrong.
            made.data.setSize (static_cast<size_t> (4800 * blockAlign));
            auto* sampleBytes = static_cast<uint8_t*> (made.data.getData());
            // The level flips every 96 bytes. With 6-byte frames that is 16 frames high and 16
            // low; as 16-bit samples the bytes read 0x4040 and 0xc0c0, about half of full scale up
            // and down.
            for (size_t index = 0; index < made.data.getSize(); ++index)
                sampleBytes[index] = ((index / 96) % 2 == 0) ? 0x40 : 0xc0;
            made.writeTo (folder->file (name));
        };
        // Tag 3 is IEEE float and tag 1 is PCM. Here 2 channels x 24 bits do take 6 bytes, so the
        // header agrees with itself and only the sample size is at fault.
        handMade (3, 24, 6, 0, "float24.wav");
        // Likewise consistent: 2 channels x 40 bits take 10 bytes.
        handMade (1, 40, 10, 0, "pcm40.wav");
        // Two channels of 16 bits take 4 bytes, but the header says 6: the two numbers the row's
        // message quotes.
        handMade (1, 16, 6, 0, "badalign.wav");
        // The block of 6 bytes fits 24-bit stereo; the fault is the claim of 32 valid bits inside
        // a 24-bit container.
        handMade (1, 24, 6, 32, "validover.wav");
        // The same cut again for a compressed format, where the number of missing frames cannot be
        // worked out from the byte count.
        qvtest::writeAudioFile (folder->file ("whole.flac"), qvtest::FileKind::flac, 48000.0, qvtest::replicate (tone, 2), 16);
        qvtest::writeTruncatedCopy (folder->file ("whole.flac"), folder->file ("truncated.flac"), 0.6);
        folder->file ("whole.flac").deleteFile();
        // A tenth of a second is enough, as these files are refused for their channel count and
        // not for their audio.
        const auto shortTone = qvtest::sineDbfs (997.0, -20.0, 0.1, 48000.0);
        // Valid as an input, but more than the two channels an MP3 can hold.
        qvtest::writeAudioFile (folder->file ("six.wav"), qvtest::FileKind::wav, 48000.0, qvtest::replicate (shortTone, 6), 16);
        // Twelve is the most the program accepts as input, yet over the 8 channels FLAC allows, so
        // the refusal has to come from the output format.
        qvtest::writeAudioFile (folder->file ("twelve.wav"), qvtest::FileKind::wav, 48000.0, qvtest::replicate (shortTone, 12), 16);
        // 44100 Hz is an ordinary rate that Opus does not take. The tone is generated at that rate
        // too, so its pitch and length stay right.
        qvtest::writeAudioFile (folder->file ("tone44k1.wav"), qvtest::FileKind::wav, 44100.0,
                                qvtest::replicate (qvtest::sineDbfs (997.0, -20.0, 0.1, 44100.0), 2), 16);
    }

    // Run as root there is no folder named "locked", so the chmod fails and its result is ignored.
    // It has to come before the reset, which ends the use of the folder's path.
    static void TearDownTestSuite()
    {
        ::chmod (folder->path ("locked").toRawUTF8(), 0755);
        folder.reset();
    }

    // Turns a row's argument into a real path, for example {locked}/out.wav into /sys/out.wav when
    // run as root. Takes the argument by value, so the shared table keeps its placeholders. Text
    // without a placeholder, such as --force, comes back unchanged.
    static std::string expand (std::string argument)
    {
        // Built anew on each call, because the paths depend on the folder made in SetUpTestSuite.
        // The braces are part of each key, which keeps {in} from matching inside {inflated}.
        const std::pair<const char*, juce::String> placeholders[] = {
            { "{in}", folder->path ("in.wav") },           { "{existing}", folder->path ("existing.wav") },
            { "{out}", folder->path ("out.wav") },         { "{missing}", folder->path ("missing.wav") },
            { "{garbage}", folder->path ("garbage.wav") }, { "{folder}", folder->path ("folder.wav") },
            { "{thirteen}", folder->path ("thirteen.wav") }, { "{dir}", folder->folder.getFullPathName() },
            { "{truncated}", folder->path ("truncated.wav") }, { "{inflated}", folder->path ("inflated.wav") },
            { "{riffshort}", folder->path ("riffshort.wav") }, { "{zerochannels}", folder->path ("zerochannels.wav") },
            { "{zerorate}", folder->path ("zerorate.wav") },   { "{truncatedaiff}", folder->path ("truncated.aiff") },
            { "{text}", folder->path ("notes.txt") },          { "{locked}", lockedFolder },
            { "{pcm40}", folder->path ("pcm40.wav") },         { "{float24}", folder->path ("float24.wav") },
            { "{six}", folder->path ("six.wav") },             { "{badalign}", folder->path ("badalign.wav") },
            { "{tone44k1}", folder->path ("tone44k1.wav") },   { "{twelve}", folder->path ("twelve.wav") },
            { "{validover}", folder->path ("validover.wav") }, { "{truncatedflac}", folder->path ("truncated.flac") },
        };
        // Replaces the first occurrence of each placeholder only; an argument that named the same
        // one twice would keep the second as text.
        for (const auto& [placeholder, value] : placeholders)
            if (const auto position = argument.find (placeholder); position != std::string::npos)
                argument.replace (position, std::strlen (placeholder), value.toStdString());
        return argument;
    }

    // Empty until SetUpTestSuite fills it, so expand may be called only from a running test, never
    // while the table is built.
    static inline std::unique_ptr<qvtest::TemporaryFolder> folder;
    // Either /sys or the read-only folder made by the set-up, depending on the user who runs the
    // tests.
    static inline juce::String lockedFolder;
};

// Takes its snapshots, runs the program once and checks the exit code, the message and the folder.
// Most checks are EXPECT, so one failing row reports all that is wrong with it.
TEST_P (AmbrelErrorTest, RefusesWithOneLineAndTheDocumentedExitCode)
{
    const auto& errorCase = GetParam();
    std::vector<std::string> arguments;
    for (const auto& argument : errorCase.arguments)
        arguments.push_back (expand (argument));

    // Whole contents are compared for the input, the existing WAV and the text file, the ones that
    // rows offer as targets for a write. For the other files the test checks only that the names
    // are unchanged.
    juce::MemoryBlock inputBefore, existingBefore;
    // ASSERT, because two failed reads would leave two empty blocks that compare equal and hide a
    // loss.
    ASSERT_TRUE (folder->file ("in.wav").loadFileAsData (inputBefore));
    ASSERT_TRUE (folder->file ("existing.wav").loadFileAsData (existingBefore));
    const auto textBefore = folder->file ("notes.txt").loadFileAsString();
    // Taken after the set-up and before the run, so any new name, a temporary file or a batch
    // folder included, makes the lists differ.
    const auto entriesBefore = folder->entries();

    const auto result = qvtest::runAmbrel (arguments);

    EXPECT_EQ (result.exitCode, errorCase.expectedExitCode) << result.standardError;
    EXPECT_NE (result.standardError.find (errorCase.stderrFragment), std::string::npos)
        << "stderr was: " << result.standardError;
    // One line, with the program's prefix.
    EXPECT_EQ (result.standardError.rfind ("ambrel: ", 0), 0u) << result.standardError;
    ASSERT_FALSE (result.standardError.empty());
    // Exactly one line break, which together with the prefix rules out a second message, a usage
    // text or a stray warning from a library.
    EXPECT_EQ (std::count (result.standardError.begin(), result.standardError.end(), '\n'), 1) << result.standardError;
    // Holds even for the row that asks for audio and report on standard output: nothing may go out
    // before the refusal.
    EXPECT_TRUE (result.standardOutput.empty()) << result.standardOutput;

    // Nothing lost, nothing left behind: no output, no temporary file, the
    // input and the existing file as they were.
    EXPECT_EQ (folder->entries(), entriesBefore);
    juce::MemoryBlock inputAfter, existingAfter;
    ASSERT_TRUE (folder->file ("in.wav").loadFileAsData (inputAfter));
    ASSERT_TRUE (folder->file ("existing.wav").loadFileAsData (existingAfter));
    EXPECT_EQ (inputAfter, inputBefore);
    EXPECT_EQ (existingAfter, existingBefore);
    EXPECT_EQ (folder->file ("notes.txt").loadFileAsString(), textBefore);
}

// The generator uses the row's name instead of its index, so a single case can be picked with a
// filter and keeps its name when rows are added.
INSTANTIATE_TEST_SUITE_P (CommandLine, AmbrelErrorTest, ::testing::ValuesIn (kErrorCases),
                          [] (const ::testing::TestParamInfo<ErrorCase>& caseInfo) { return std::string (caseInfo.param.name); });

TEST (AmbrelCommandLine, ForceReplacesAnExistingOutputAndSucceedsQuietlyOnStderr)
{
    qvtest::TemporaryFolder folder;
    const auto tone = qvtest::sineDbfs (997.0, -20.0, 0.5, 48000.0);
    qvtest::writeAudioFile (folder.file ("in.wav"), qvtest::FileKind::wav, 48000.0, qvtest::replicate (tone, 2), 16);
    // Plain text under a .wav name: if the file opens as audio afterwards, it must have been
    // replaced.
    ASSERT_TRUE (folder.file ("out.wav").replaceWithText ("an older render"));

    const auto result = qvtest::runAmbrel ({ "render", folder.path ("in.wav").toStdString(),
                                             folder.path ("out.wav").toStdString(), "--force" });

    EXPECT_EQ (result.exitCode, 0) << result.standardError;
    // stderr is not a terminal here: no progress line, nothing at all.
    EXPECT_TRUE (result.standardError.empty()) << result.standardError;
    // The summary goes to standard output, which leaves stderr free for failures.
    EXPECT_NE (result.standardOutput.find ("integrated"), std::string::npos);
    const auto written = qvtest::readAudioFile (folder.file ("out.wav"));
    ASSERT_TRUE (written.opened);
    // The render keeps the input's 24000 frames; a delay left in or a tail added would show here.
    EXPECT_EQ (written.lengthInSamples, static_cast<int64_t> (tone.size()));
    // The exact list also shows that no temporary file stayed beside the output.
    EXPECT_EQ (folder.entries(), juce::StringArray ({ "in.wav", "out.wav" }));
}

// An existing report, plot, history or state is replaced only with --force,
// as the output is; with it, each becomes what this render wrote.
TEST (AmbrelCommandLine, ForceReplacesExistingSideFiles)
{
    qvtest::TemporaryFolder folder;
    const auto tone = qvtest::sineDbfs (997.0, -20.0, 0.5, 48000.0);
    qvtest::writeAudioFile (folder.file ("in.wav"), qvtest::FileKind::wav, 48000.0, qvtest::replicate (tone, 2), 16);
    // One file for each of the four options that write something besides the audio.
    const juce::StringArray sideNames { "r.json", "p.png", "h.csv", "s.state" };
    for (const auto& name : sideNames)
        ASSERT_TRUE (folder.file (name).replaceWithText ("an older file"));
    // out.wav does not exist yet, so a refusal of the first run can come only from the side files.
    std::vector<std::string> arguments { "render", folder.path ("in.wav").toStdString(), folder.path ("out.wav").toStdString(),
                                         "--json", folder.path ("r.json").toStdString(), "--plot", folder.path ("p.png").toStdString(),
                                         "--history", folder.path ("h.csv").toStdString(), "--save-state",
                                         folder.path ("s.state").toStdString() };

    // The first run goes without --force and must fail before it touches any of the four.
    const auto refused = qvtest::runAmbrel (arguments);
    EXPECT_EQ (refused.exitCode, 2);
    // All four files are in the way but one is named: the state, although its option comes last on
    // the command line. This fixes the order in which the program checks them.
    EXPECT_EQ (refused.standardError.rfind ("ambrel: the state '", 0), 0u) << refused.standardError;
    for (const auto& name : sideNames)
        EXPECT_EQ (folder.file (name).loadFileAsString(), "an older file") << name;

    // The same arguments plus one, so the different outcome is due to --force alone.
    arguments.push_back ("--force");
    const auto replaced = qvtest::runAmbrel (arguments);
    EXPECT_EQ (replaced.exitCode, 0) << replaced.standardError;
    // Each file is read in its own format where there is one to check, which shows more than that
    // the old text is gone.
    EXPECT_TRUE (juce::JSON::parse (folder.file ("r.json")).isObject());
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (folder.file ("p.png")).isValid());
    EXPECT_TRUE (folder.file ("h.csv").loadFileAsString().startsWith ("time_s,"));
    EXPECT_NE (folder.file ("s.state").loadFileAsString(), "an older file");
    // The lists are compared in order, so the expected names are sorted, with case counting,
    // before the comparison.
    juce::StringArray expected (sideNames);
    expected.addArray ({ "in.wav", "out.wav" });
    expected.sort (false);
    EXPECT_EQ (folder.entries(), expected);
}

TEST (AmbrelCommandLine, HelpVersionAndPresetsSucceed)
{
    const auto help = qvtest::runAmbrel ({ "--help" });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_NE (help.standardOutput.find ("Exit codes"), std::string::npos);
    // Both spellings must print the very same text.
    EXPECT_EQ (qvtest::runAmbrel ({ "help" }).standardOutput, help.standardOutput);

    const auto version = qvtest::runAmbrel ({ "--version" });
    EXPECT_EQ (version.exitCode, 0);
    EXPECT_EQ (version.standardOutput.rfind ("ambrel ", 0), 0u);

    const auto presets = qvtest::runAmbrel ({ "presets" });
    EXPECT_EQ (presets.exitCode, 0);
    // The names come from the plug-in's own table, so a preset added there must appear in the
    // command's list without a change to this test.
    for (const auto& name : qvam::presetNames())
        EXPECT_NE (presets.standardOutput.find (name.toStdString()), std::string::npos) << name;
    EXPECT_NE (presets.standardOutput.find ("-14.0 LUFS"), std::string::npos);

    // No arguments at all counts as a wrong command line, not as a request for help, so a script
    // that lost its arguments sees a failure.
    const auto nothing = qvtest::runAmbrel ({});
    EXPECT_EQ (nothing.exitCode, 2);
}
} // namespace
