/*
 * Pins the exact strings, underlines and bar values that the editor derives from the processor's
 * meter fields. Tests on the fixture write fields or parameters on the processor, call
 * refreshMeters and then read the components; the status line is read directly instead. The
 * loudness row, tonal keep and stage value tests call formatting functions without an editor. The
 * tables share some rules: levels show one decimal, and a value at the floor or not finite becomes
 * a dash.
 */
#include "EditorFixture.h"

#include "MeterTexts.h"
#include "params/ParameterIds.h"

#include <functional>
#include <limits>

namespace
{
using qvam::editortest::EditorTest;
using qvam::editortest::setParameter;

// Built with fromUTF8 because juce::String's plain char constructor expects ASCII, so these
// multi-byte characters would not survive it.
const juce::String kDash = juce::String::fromUTF8 ("\xe2\x80\x94");
const juce::String kEllipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");
const juce::String kDot = juce::String::fromUTF8 ("\xc2\xb7");

/** A meter snapshot as the audio thread would publish it, and what the
    three readouts then show. The target is the default Custom -23 LUFS and
    the ceiling -1 dBTP. */
struct SnapshotCase
{
    const char* name;
    // Writes only the fields its case is about; everything else keeps the fresh processor's
    // values, so a case without programme still shows a gain of 0.0.
    std::function<void (QuorvelAmbrelProcessor&)> publish;
    juce::String inValue, inNote;
    juce::String outValue, outNote;
    bool outUnderlined;
    juce::String gainValue, gainNote;
    bool gainUnderlined;
};

void programmeOnBothSides (QuorvelAmbrelProcessor& p)
{
    p.inHasProgramme = 1;
    p.outHasProgramme = 1;
    // This and the momentary value lie on either side of -20 and both show as -20.0; truncation
    // would show the momentary as -19.9.
    p.inShortTerm = -20.04f;
    p.inMomentary = -19.96f;
    p.outShortTerm = -23.4f;
}

void integratedOutput (QuorvelAmbrelProcessor& p, float lufs)
{
    programmeOnBothSides (p);
    p.outIntegrated = lufs;
    p.outIntegratedValid = 1;
}

std::vector<SnapshotCase> snapshotCases()
{
    const juce::String noProgrammeOut = "I " + kDash + "   no programme yet";
    const juce::String sep = "  " + kDot + "  ";
    // The distance is output minus target: -21.9 - (-23) = +1.1 is underlined, exactly -1.0 is
    // not. Rounding to zero drops a minus but keeps a plus, so -0.04 shows 0.0 and +0.03 shows
    // +0.0. An integrated -120 shows a dash, yet its distance of -97.0 is still written and
    // underlined. For the true peak, 0.04 dB above the ceiling is tolerated and 0.08 is not.
    return {
        { "no programme yet", [] (QuorvelAmbrelProcessor&) {}, kDash, "no programme yet", kDash, noProgrammeOut, false,
          "0.0", "TP " + kDash, false },
        { "measuring", programmeOnBothSides, "-20.0", "M -20.0", "-23.4", "I measuring...", false, "0.0",
          "TP " + kDash, false },
        { "momentary below the floor", [] (QuorvelAmbrelProcessor& p) { programmeOnBothSides (p); p.inMomentary = -99.0f; },
          "-20.0", "M " + kDash, "-23.4", "I measuring...", false, "0.0", "TP " + kDash, false },
        { "short-term not finite",
          [] (QuorvelAmbrelProcessor& p) { programmeOnBothSides (p); p.outShortTerm = std::numeric_limits<float>::quiet_NaN(); },
          "-20.0", "M -20.0", kDash, "I measuring...", false, "0.0", "TP " + kDash, false },
        { "-23.04 against -23", [] (QuorvelAmbrelProcessor& p) { integratedOutput (p, -23.04f); }, "-20.0", "M -20.0",
          "-23.4", "I -23.0" + sep + "0.0 vs T", false, "0.0", "TP " + kDash, false },
        { "-22.97 against -23 keeps its sign", [] (QuorvelAmbrelProcessor& p) { integratedOutput (p, -22.97f); },
          "-20.0", "M -20.0", "-23.4", "I -23.0" + sep + "+0.0 vs T", false, "0.0", "TP " + kDash, false },
        { "-21.9 is underlined", [] (QuorvelAmbrelProcessor& p) { integratedOutput (p, -21.9f); }, "-20.0", "M -20.0",
          "-23.4", "I -21.9" + sep + "+1.1 vs T", true, "0.0", "TP " + kDash, false },
        { "exactly 1 LU low is not underlined", [] (QuorvelAmbrelProcessor& p) { integratedOutput (p, -24.0f); },
          "-20.0", "M -20.0", "-23.4", "I -24.0" + sep + "-1.0 vs T", false, "0.0", "TP " + kDash, false },
        { "-24.2 is underlined", [] (QuorvelAmbrelProcessor& p) { integratedOutput (p, -24.2f); }, "-20.0", "M -20.0",
          "-23.4", "I -24.2" + sep + "-1.2 vs T", true, "0.0", "TP " + kDash, false },
        { "valid flag with a floor value", [] (QuorvelAmbrelProcessor& p) { integratedOutput (p, -120.0f); }, "-20.0",
          "M -20.0", "-23.4", "I " + kDash + sep + "-97.0 vs T", true, "0.0", "TP " + kDash, false },
        { "true peak of -240 after a reset",
          [] (QuorvelAmbrelProcessor& p) { p.outTruePeak = -240.0f; p.levelerGainDb = 3.46f; }, kDash,
          "no programme yet", kDash, noProgrammeOut, false, "+3.5", "TP " + kDash, false },
        { "true peak at the ceiling", [] (QuorvelAmbrelProcessor& p) { p.outTruePeak = -1.0f; p.levelerGainDb = -2.0f; },
          kDash, "no programme yet", kDash, noProgrammeOut, false, "-2.0", "TP -1.0", false },
        { "true peak 0.04 dB over is not underlined", [] (QuorvelAmbrelProcessor& p) { p.outTruePeak = -0.96f; },
          kDash, "no programme yet", kDash, noProgrammeOut, false, "0.0", "TP -1.0", false },
        { "true peak 0.08 dB over is underlined", [] (QuorvelAmbrelProcessor& p) { p.outTruePeak = -0.92f; }, kDash,
          "no programme yet", kDash, noProgrammeOut, false, "0.0", "TP -0.9", true },
        { "tiny positive gain", [] (QuorvelAmbrelProcessor& p) { p.levelerGainDb = 0.03f; }, kDash, "no programme yet",
          kDash, noProgrammeOut, false, "+0.0", "TP " + kDash, false },
        { "tiny negative gain", [] (QuorvelAmbrelProcessor& p) { p.levelerGainDb = -0.04f; }, kDash,
          "no programme yet", kDash, noProgrammeOut, false, "0.0", "TP " + kDash, false },
        { "gain not finite",
          [] (QuorvelAmbrelProcessor& p) { p.levelerGainDb = std::numeric_limits<float>::infinity(); }, kDash,
          "no programme yet", kDash, noProgrammeOut, false, kDash, "TP " + kDash, false },
    };
}

class ReadoutTexts : public EditorTest, public ::testing::WithParamInterface<SnapshotCase>
{
};

TEST_P (ReadoutTexts, ShowTheSnapshot)
{
    const SnapshotCase& row = GetParam();
    row.publish (*processor);
    editor->refreshMeters();

    EXPECT_EQ (editor->inReadout.getValue(), row.inValue);
    EXPECT_EQ (editor->inReadout.getNote(), row.inNote);
    EXPECT_EQ (editor->outReadout.getValue(), row.outValue);
    EXPECT_EQ (editor->outReadout.getNote(), row.outNote);
    EXPECT_EQ (editor->outReadout.isUnderlined(), row.outUnderlined);
    EXPECT_EQ (editor->gainReadout.getValue(), row.gainValue);
    EXPECT_EQ (editor->gainReadout.getNote(), row.gainNote);
    EXPECT_EQ (editor->gainReadout.isUnderlined(), row.gainUnderlined);
    // The leveler tag repeats the gain readout's text, so both must agree on rounding, sign and
    // dash.
    EXPECT_EQ (editor->levelerTag.getValue(), row.gainValue);
    for (const qvui::Readout* readout : { &editor->inReadout, &editor->outReadout, &editor->gainReadout })
        EXPECT_EQ (readout->getUnit(), "");
}

INSTANTIATE_TEST_SUITE_P (Snapshots, ReadoutTexts, ::testing::ValuesIn (snapshotCases()),
                          [] (const auto& info)
                          {
                              // GoogleTest needs case names that are unique and made of letters,
                              // digits and underscores. "-23.04 against -23" becomes
                              // _23_04_against__23, so two names that differ only in punctuation
                              // would collide.
                              std::string name;
                              // The cast matters because isalnum is undefined for a negative char,
                              // which a byte above 127 is where char is signed.
                              for (const char* c = info.param.name; *c != 0; ++c)
                                  name += std::isalnum (static_cast<unsigned char> (*c)) ? *c : '_';
                              return name;
                          });

TEST_F (EditorTest, TargetTagAndDistanceFollowThePresetTarget)
{
    // "Streaming -14" is the third preset; its row's target replaces the
    // Custom Target knob's -23.
    setParameter (*processor, qvam::ids::preset, 2.0f);
    // Against the preset's -14 the distance is -0.6, within 1 LU; against the knob's -23 it would
    // read +8.4 and be underlined.
    integratedOutput (*processor, -14.6f);
    editor->refreshMeters();
    EXPECT_EQ (editor->targetTag.getValue(), "-14.0");
    EXPECT_EQ (editor->outReadout.getNote(), "I -14.6  " + kDot + "  -0.6 vs T");
    EXPECT_FALSE (editor->outReadout.isUnderlined());
}

TEST_F (EditorTest, PeakTagsCarryTheirUnitAndTheDash)
{
    processor->inPeakDbfs = -12.34f;
    processor->outPeakDbfs = -240.0f;
    editor->refreshMeters();
    EXPECT_EQ (editor->inTag.getValue(), "-12.3 dBFS");
    EXPECT_EQ (editor->outTag.getValue(), kDash + " dBFS");
    // The bar receives the unrounded level, while the tag shows -12.3.
    EXPECT_NEAR (editor->inBar.getValue(), -12.34f, 1e-4f);
}

struct RowCase
{
    const char* name;
    // Filled by position: momentary, short-term, integrated, LRA and true peak, then the programme
    // and valid flags.
    QuorvelAmbrelEditor::LoudRow row;
    std::array<const char*, 5> expected;
};

TEST (LoudnessRowTexts, DashEllipsisAndValues)
{
    // Without programme the first four columns are dashes, but the true peak still shows. With
    // programme, a missing valid flag turns only integrated and LRA into the ellipsis. Once valid,
    // the floor still counts: an integrated -120 is a dash while its LRA stays 0.0. The exact
    // halves -3.25 and 7.25 are expected as -3.2 and 7.2, so rounding halves away from zero would
    // fail.
    const RowCase cases[] = {
        { "no programme, valid true peak", { -120, -120, -120, 0, -3.25f, false, false },
          { "\xe2\x80\x94", "\xe2\x80\x94", "\xe2\x80\x94", "\xe2\x80\x94", "-3.2" } },
        { "no programme, silent", { -120, -120, -120, 0, -240, false, false },
          { "\xe2\x80\x94", "\xe2\x80\x94", "\xe2\x80\x94", "\xe2\x80\x94", "\xe2\x80\x94" } },
        { "measuring", { -18.04f, -19.96f, -120, 0, -1.5f, true, false },
          { "-18.0", "-20.0", "\xe2\x80\xa6", "\xe2\x80\xa6", "-1.5" } },
        { "valid", { -18.0f, -19.0f, -23.06f, 7.25f, -150.0f, true, true },
          { "-18.0", "-19.0", "-23.1", "7.2", "\xe2\x80\x94" } },
        { "valid flag, floor value", { -99.0f, -19.0f, -120.0f, 0.0f, -0.1f, true, true },
          { "\xe2\x80\x94", "-19.0", "\xe2\x80\x94", "0.0", "-0.1" } },
    };
    for (const RowCase& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto texts = QuorvelAmbrelEditor::loudnessRowTexts (c.row);
        for (size_t k = 0; k < 5; ++k)
            EXPECT_EQ (texts[k], juce::String::fromUTF8 (c.expected[k])) << "column " << k;
    }
}

TEST (TonalKeepText, SignsDashAndOff)
{
    using Stages = QuorvelAmbrelEditor::Stages;
    // Only the last two numbers and the flag shape this text. Each side is formatted separately,
    // so a NaN low side becomes a dash while +2.0 remains, and a cleared flag gives OFF despite
    // the values.
    const struct
    {
        Stages stages;
        const char* expected;
    } cases[] = {
        { { 0, 0, 0, 1.24f, -0.8f, true }, "+1.2 / -0.8 dB" },
        { { 0, 0, 0, 0.02f, -0.02f, true }, "+0.0 / 0.0 dB" },
        { { 0, 0, 0, std::numeric_limits<float>::quiet_NaN(), 2.0f, true }, "\xe2\x80\x94 / +2.0 dB" },
        { { 0, 0, 0, 1.2f, 0.8f, false }, "OFF" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (QuorvelAmbrelEditor::tonalKeepText (c.stages), juce::String::fromUTF8 (c.expected));
}

TEST (StageValueText, SignFollowsTheShownValue)
{
    // The sign is decided after rounding here: 0.04 becomes 0.0 without a plus, while the gain
    // readout shows +0.0 for 0.03.
    const struct
    {
        float db;
        const char* expected;
    } cases[] = { { 2.46f, "+2.5 dB" }, { 0.04f, "0.0 dB" }, { -0.04f, "0.0 dB" }, { -6.0f, "-6.0 dB" } };
    for (const auto& c : cases)
        EXPECT_EQ (qvam::texts::stageValue (c.db), c.expected) << c.db;
}

TEST_F (EditorTest, StatusLineNamesTheLayoutRateAndLatency)
{
    // The milliseconds are latency over rate: 229 / 44100 gives 5.19, shown as 5.2, and 333 /
    // 96000 gives 3.47, shown as 3.5. A rate of 0 must give 0.0 ms, so it can't simply be divided
    // by. Three channels have no layout name here and show as a number with "ch".
    const struct
    {
        int channels;
        float rateHz;
        int latency;
        const char* expected;
    } cases[] = {
        { 1, 44100.0f, 229, "Mono  \xc2\xb7  44.1 kHz  \xc2\xb7  229 smp (5.2 ms)" },
        { 2, 48000.0f, 237, "Stereo  \xc2\xb7  48.0 kHz  \xc2\xb7  237 smp (4.9 ms)" },
        { 3, 48000.0f, 237, "3 ch  \xc2\xb7  48.0 kHz  \xc2\xb7  237 smp (4.9 ms)" },
        { 6, 96000.0f, 333, "5.1  \xc2\xb7  96.0 kHz  \xc2\xb7  333 smp (3.5 ms)" },
        { 8, 48000.0f, 237, "7.1  \xc2\xb7  48.0 kHz  \xc2\xb7  237 smp (4.9 ms)" },
        { 10, 48000.0f, 237, "7.1.2  \xc2\xb7  48.0 kHz  \xc2\xb7  237 smp (4.9 ms)" },
        { 12, 48000.0f, 237, "7.1.4  \xc2\xb7  48.0 kHz  \xc2\xb7  237 smp (4.9 ms)" },
        { 2, 0.0f, 237, "Stereo  \xc2\xb7  0.0 kHz  \xc2\xb7  237 smp (0.0 ms)" },
    };
    for (const auto& c : cases)
    {
        processor->outputChannels = c.channels;
        processor->sampleRate = c.rateHz;
        processor->latencySamples = c.latency;
        EXPECT_EQ (editor->statusText(), juce::String::fromUTF8 (c.expected));
    }
}

TEST_F (EditorTest, StereoGuardIsOutOfServiceAndSaysWhy)
{
    editor->setExpanded (true);
    // The guard is switched on and reported as pulling by 3 dB, so that the empty status below
    // can't be due to an idle guard.
    setParameter (*processor, qvam::ids::binauralGuard, 1.0f);
    processor->guardPulling = 1;
    processor->guardDb = -3.0f;
    editor->refreshMeters();
    EXPECT_FALSE (editor->guardToggle.isEnabled());
    // JUCE stores a component's alpha in 8 bits, so 0.45 comes back as 115 / 255, about 0.451;
    // hence the tolerance.
    EXPECT_NEAR (editor->guardToggle.getAlpha(), 0.45f, 0.005f);
    EXPECT_EQ (editor->guardToggle.getTooltip(), QuorvelAmbrelEditor::Texts::guardUnsupportedTooltip);
    EXPECT_EQ (editor->binauralReadout.getNote(), "7.1.4 bus required");
    // Not supported: the guard never counts as pulling.
    EXPECT_EQ (editor->topBar.getStatus(), "");
}

class TwelveChannelEditor : public EditorTest
{
protected:
    // The guard needs a 7.1.4 bus, which has 12 channels; the override asks the fixture for that
    // count.
    int channels() const override { return 12; }
};

TEST_F (TwelveChannelEditor, GuardNotesStatusAndUnderline)
{
    ASSERT_TRUE (processor->isBinauralGuardSupported());
    editor->setExpanded (true);
    setParameter (*processor, qvam::ids::binauralLimitLufs, -20.0f);

    editor->refreshMeters();
    EXPECT_TRUE (editor->guardToggle.isEnabled());
    EXPECT_FLOAT_EQ (editor->guardToggle.getAlpha(), 1.0f);
    EXPECT_EQ (editor->guardToggle.getTooltip(), QuorvelAmbrelEditor::Texts::guardSupportedTooltip);
    EXPECT_EQ (editor->binauralReadout.getNote(), "guard off");

    setParameter (*processor, qvam::ids::binauralGuard, 1.0f);
    editor->refreshMeters();
    EXPECT_EQ (editor->binauralReadout.getNote(), "armed - limit -20.0 LUFS");
    EXPECT_EQ (editor->binauralReadout.getValue(), kDash);

    processor->binauralValid = 1;
    // The reading is now valid and 0.1 above the limit while the guard pulls. The note changes
    // from armed to the limit, the status rounds -2.46 to -2.5, and the bar takes the unrounded
    // magnitude 2.46.
    processor->binauralIntegrated = -19.9f;
    processor->guardPulling = 1;
    processor->guardDb = -2.46f;
    editor->refreshMeters();
    EXPECT_EQ (editor->binauralReadout.getNote(), "I limit -20.0 LUFS");
    EXPECT_EQ (editor->binauralReadout.getValue(), "-19.9");
    EXPECT_TRUE (editor->binauralReadout.isUnderlined());
    EXPECT_EQ (editor->topBar.getStatus(), "GUARD -2.5 dB");
    EXPECT_TRUE (editor->topBar.isStatusHighlighted());
    EXPECT_NEAR (editor->guardBar.getValue(), 2.46f, 1e-4f);

    // Bypass clears the status even while the guard pulls.
    setParameter (*processor, qvam::ids::bypass, 1.0f);
    editor->refreshMeters();
    EXPECT_EQ (editor->topBar.getStatus(), "");
    EXPECT_FALSE (editor->topBar.isStatusHighlighted());

    // Guard switched off: the bar drops to 0.
    setParameter (*processor, qvam::ids::binauralGuard, 0.0f);
    // The meter fields still report a pull of 2.46 dB here, and bypass is still on; the bar must
    // not show that old pull.
    editor->refreshMeters();
    EXPECT_FLOAT_EQ (editor->guardBar.getValue(), 0.0f);
}

TEST_F (EditorTest, StageBarsTakeMagnitudesAndTonalOnlyWhenActive)
{
    processor->levelerGainDb = -4.0f;
    processor->transientCutDb = -2.5f;
    processor->limiterCutDb = -1.25f;
    processor->tonalLowDb = -1.5f;
    processor->tonalKeepActive = 0;
    editor->refreshMeters();
    // The leveler both boosts and cuts, so its bar keeps the sign; the transient and limiter cuts
    // are published as negative numbers and their bars take the positive amount.
    EXPECT_FLOAT_EQ (editor->levelerStageBar.getValue(), -4.0f);
    EXPECT_FLOAT_EQ (editor->transientStageBar.getValue(), 2.5f);
    EXPECT_FLOAT_EQ (editor->limiterStageBar.getValue(), 1.25f);
    // tonalLowDb is -1.5 in both refreshes; the inactive flag alone holds the bar at 0.
    EXPECT_FLOAT_EQ (editor->tonalStageBar.getValue(), 0.0f);
    processor->tonalKeepActive = 1;
    editor->refreshMeters();
    EXPECT_FLOAT_EQ (editor->tonalStageBar.getValue(), 1.5f);
}
} // namespace
