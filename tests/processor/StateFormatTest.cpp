/*
 * Checks how a processor's state is written to a blob and read back. The helpers build, cut and
 * edit blobs; typical tests save, change the XML, restore it into a renewed or separate processor
 * and compare parameters, A/B slots, editor flags and engine values. Restored engine values wait
 * in a hand-over until a processed block takes them, so tests that look at the engine run one
 * silent frame after restoring. Refused blobs are judged by comparing snapshots from before and
 * after.
 */
#include "EngineGains.h"
#include "EngineMath.h"
#include "EngineRunner.h"
#include "ProcessorFixture.h"
#include "SignalGenerators.h"
#include "params/StateBlob.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace
{
namespace ids = qvam::ids;
using qvam::EngineGains;
using qvtest::HostRecorder;

constexpr double kRate = 48000.0;
constexpr int kBlockSize = 512;

/** A value in units read back from attribute text that the framework wrote
    from a float. */
constexpr double kUnitsTolerance = 1.0e-4;
/** A normalised value read back from attribute text written as a double. */
constexpr double kNormalisedTolerance = 1.0e-6;

//==============================================================================
// Blob helpers

juce::MemoryBlock save (QuorvelAmbrelProcessor& processor)
{
    // Saving also changes the processor: it captures the current parameters into the active A/B
    // slot and marks that slot valid. A snapshot meant to show the state before a save has to be
    // taken before this call.
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

void restore (QuorvelAmbrelProcessor& processor, const juce::MemoryBlock& blob)
{
    processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
}

/** The framework's own reader, independent of the processor's. */
std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& blob)
{
    return juce::AudioProcessor::getXmlFromBinary (blob.getData(), static_cast<int> (blob.getSize()));
}

juce::MemoryBlock blobOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (xml, blob);
    return blob;
}

// Puts the low byte first whatever the byte order of the machine, so 0x80000000 is stored as 00 00
// 00 80. The blob must already hold offset + 4 bytes, since the function does not grow it.
void writeLittleEndian (juce::MemoryBlock& blob, size_t offset, uint32_t value)
{
    auto* bytes = static_cast<uint8_t*> (blob.getData());
    for (size_t index = 0; index < 4; ++index)
        bytes[offset + index] = static_cast<uint8_t> (value >> (8 * index));
}

// Reverses writeLittleEndian. The cast to 32 bits comes before the shift because a uint8_t would
// be promoted to int, where a byte of 0x80 or more moved up by 24 bits does not fit.
uint32_t readLittleEndian (const juce::MemoryBlock& blob, size_t offset)
{
    const auto* bytes = static_cast<const uint8_t*> (blob.getData());
    uint32_t value = 0;
    for (size_t index = 0; index < 4; ++index)
        value |= static_cast<uint32_t> (bytes[offset + index]) << (8 * index);
    return value;
}

/** Wraps a text as the framework does: "VC2!", the length field (the text's
    length unless given), the text and a zero byte. */
juce::MemoryBlock wrapText (const std::string& text, std::optional<uint32_t> lengthField = {})
{
    juce::MemoryBlock blob;
    blob.append ("VC2!", 4);
    // Growing to 8 zero-filled bytes makes room for the length at offset 4. It has to come before
    // the text is appended, because append writes at the current end. A text of 5 bytes ends up as
    // a blob of 8 + 5 + 1 = 14 bytes.
    blob.setSize (8, true);
    writeLittleEndian (blob, 4, lengthField.value_or (static_cast<uint32_t> (text.size())));
    blob.append (text.data(), text.size());
    const char zero = 0;
    blob.append (&zero, 1);
    return blob;
}

// Drops the 8 header bytes and the closing zero, so a blob of 14 bytes gives back 5 characters.
// The blob must hold at least 9 bytes; below that the unsigned subtraction wraps round to a huge
// length.
std::string textOf (const juce::MemoryBlock& blob)
{
    return std::string (static_cast<const char*> (blob.getData()) + 8, blob.getSize() - 9);
}

juce::MemoryBlock firstBytes (const juce::MemoryBlock& blob, size_t size)
{
    // A size beyond the end yields the whole blob instead of reading past it.
    return juce::MemoryBlock (blob.getData(), juce::jmin (size, blob.getSize()));
}

// The element still belongs to root and goes away with it. An id without a matching child gives
// nullptr, so callers that use the result directly rely on the save having written that parameter.
juce::XmlElement* paramChild (juce::XmlElement& root, const juce::String& id)
{
    for (auto* child : root.getChildWithTagNameIterator ("PARAM"))
        if (child->getStringAttribute ("id") == id)
            return child;
    return nullptr;
}

/** The "PARAM" children and the "AB" element as text, to compare saves. */
juce::String paramAndAbText (const juce::XmlElement& root)
{
    // Attributes of the root are left out, so two saves count as equal even if their engineGains
    // or editor flags differ.
    juce::String text;
    for (auto* child : root.getChildIterator())
        if (child->hasTagName ("PARAM") || child->hasTagName ("AB"))
            text << child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    return text;
}

std::vector<float> parseGains (const juce::String& text)
{
    std::vector<float> numbers (EngineGains::kCount + 1, 0.0f);
    const int count = qvam::parseEngineGains (text.toStdString(), numbers.data(), EngineGains::kCount);
    // The returned count is clamped before the resize, so the vector's length lies between 0 and
    // kCount. Tests can then tell how many numbers a text held from the size alone.
    numbers.resize (static_cast<size_t> (juce::jlimit (0, EngineGains::kCount, count)));
    return numbers;
}

//==============================================================================
// Driving a processor as a host does

void process (QuorvelAmbrelProcessor& processor, const std::vector<float>& programme, int blockSize = kBlockSize)
{
    // The programme is mono and is copied to each output channel, so a stereo processor hears the
    // same signal on both sides.
    const int channels = processor.getTotalNumOutputChannels();
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    for (size_t start = 0; start < programme.size(); start += static_cast<size_t> (blockSize))
    {
        // The last block is shortened to what is left: a programme of 1300 frames goes out as 512,
        // 512 and 276. Every sample is processed and no padding is added that could move the
        // engine further.
        const int length = static_cast<int> (std::min (programme.size() - start, static_cast<size_t> (blockSize)));
        // The old contents need not be kept, since each channel is overwritten in full right
        // after. The last argument lets the buffer reuse its memory when the final block is
        // shorter.
        buffer.setSize (channels, length, false, false, true);
        for (int channel = 0; channel < channels; ++channel)
            buffer.copyFrom (channel, 0, programme.data() + start, length);
        processor.processBlock (buffer, midi);
    }
}

/** One block of a single silent frame: the restored values are taken at its
    start and move by no more than one frame's smoothing. */
void processOneFrame (QuorvelAmbrelProcessor& processor)
{
    process (processor, std::vector<float> (1, 0.0f), 1);
}

/** Pink noise 17 dB under the default -23 LUFS target: the leveler lifts it
    by several dB within a few seconds. */
std::vector<float> quietProgramme()
{
    return qvtest::pinkNoise (-40.0, 3.0, kRate, 23);
}

/** The nine values as the engine holds them now, in save order. */
std::array<double, EngineGains::kCount> engineValues (const qvam::LevelerEngine& engine)
{
    // The order must agree with the index constants of EngineGains. The result is compared
    // position by position with the numbers parsed from a save, so exchanging two entries would
    // compare different quantities.
    return { engine.leveler.fastPower, engine.leveler.slowPower, engine.leveler.trimDb, engine.leveler.targetGainDb,
             engine.leveler.gainDb, engine.guard.aimOffsetDb, engine.guard.trimDb,
             engine.guard.publishedBinauralIntegratedLufs, engine.driftOffset };
}

/** What one silent frame can move each value by, beyond the 9 decimals of
    the text: the powers decay by the fast coefficient (5e-5 per frame at
    48 kHz), the dB values by one frame of their one-pole smoothing. */
double oneFrameTolerance (size_t index, double savedValue)
{
    // The relative part allows four times the decay of one frame: 2.0e-4 against 5e-5. A saved
    // power of 3.0e-3 may therefore move by about 6.0e-7. The fixed part covers the rounding of
    // the text when the power is close to zero.
    if (index == EngineGains::levelerFastPower || index == EngineGains::levelerSlowPower)
        return 1.0e-9 + std::abs (savedValue) * 2.0e-4;
    return 1.0e-3;
}

// The first numRestored values are expected to match the saved ones, the rest to match what the
// engine held before. With 7, indices 0 to 6 are checked against saved and the drift at index 8
// against before. With 0, saved is not read, so it may be empty.
void expectEngineContinuesFrom (const qvam::LevelerEngine& engine, const std::vector<float>& saved, int numRestored,
                                const std::array<double, EngineGains::kCount>& before, const char* context)
{
    const auto now = engineValues (engine);
    for (size_t index = 0; index < EngineGains::kCount; ++index)
    {
        // This entry is left out of the comparison, so a pass says nothing about it.
        if (index == EngineGains::binauralIntegratedLufs)
            continue;
        const bool restored = static_cast<int> (index) < numRestored;
        const double expected = restored ? static_cast<double> (saved[index]) : before[index];
        EXPECT_NEAR (now[index], expected, oneFrameTolerance (index, expected)) << context << ", value " << index;
    }
}

/** A prepared stereo processor after the quiet programme, with guard and
    drift values put where a 5.1 guard and a long programme would have left
    them (and held there), saved. */
struct QuietSave
{
    juce::MemoryBlock blob;
    juce::String gainsText;
    std::vector<float> gains;
};

const QuietSave& quietSave()
{
    // The programme is processed on the first call and the result is shared by later callers in
    // the same run. It is const because several tests depend on it; a test that wants other values
    // edits its own copy of the XML.
    static const QuietSave result = []
    {
        QuorvelAmbrelProcessor processor;
        processor.prepareToPlay (kRate, kBlockSize);
        process (processor, quietProgramme());
        // The guard is frozen before its values are set, otherwise the frame processed below could
        // move them away from the round numbers that the tests expect.
        qvtest::freezeGuard (processor.engine);
        processor.engine.guard.aimOffsetDb = -2.5;
        processor.engine.guard.trimDb = -1.25;
        processor.engine.driftOffset = 0.75;
        processOneFrame (processor);

        QuietSave saved;
        saved.blob = save (processor);
        const auto xml = xmlOf (saved.blob);
        // ASSERT macros cannot be used in a lambda that returns a value. A blob that does not read
        // back therefore leaves an empty text and no gains, and the tests check for that before
        // they go on.
        saved.gainsText = xml != nullptr ? xml->getStringAttribute ("engineGains") : juce::String();
        saved.gains = parseGains (saved.gainsText);
        return saved;
    }();
    return result;
}

//==============================================================================
/** Everything a refused blob must leave as it was. */
struct StateSnapshot
{
    std::vector<float> normalised;
    std::array<qvui::ABState::Slot, 2> slots;
    std::array<bool, 2> valid {};
    int active = 0;
    bool uiExpanded = false;
    bool uiLanguageJapanese = false;
    bool engineRestorePending = false;
    juce::String treeText;

    static StateSnapshot of (QuorvelAmbrelProcessor& processor)
    {
        StateSnapshot snapshot;
        // The values follow the order of ids::all, which lets expectSameState name the parameter
        // that differs by using the same index.
        for (const char* id : ids::all)
            snapshot.normalised.push_back (processor.apvts.getParameter (id)->getValue());
        snapshot.slots = processor.abState.slots;
        snapshot.valid = processor.abState.valid;
        snapshot.active = processor.abState.active;
        snapshot.uiExpanded = processor.uiExpanded;
        snapshot.uiLanguageJapanese = processor.uiLanguageJapanese;
        snapshot.engineRestorePending = processor.engineGainsHandOver.isPending();
        // The tree is kept as text as well, so a stray attribute or child left behind by a refused
        // blob shows even when no parameter has moved.
        snapshot.treeText = processor.apvts.state.toXmlString();
        return snapshot;
    }
};

void expectSameState (const StateSnapshot& before, const StateSnapshot& after, const char* context)
{
    // The comparison is exact on purpose. A refused blob must write nothing, so even a value that
    // was converted to units and back with a tiny rounding error counts as a change.
    for (size_t index = 0; index < before.normalised.size(); ++index)
        EXPECT_EQ (after.normalised[index], before.normalised[index]) << context << ": " << ids::all[index];
    EXPECT_EQ (after.slots, before.slots) << context;
    EXPECT_EQ (after.valid, before.valid) << context;
    EXPECT_EQ (after.active, before.active) << context;
    EXPECT_EQ (after.uiExpanded, before.uiExpanded) << context;
    EXPECT_EQ (after.uiLanguageJapanese, before.uiLanguageJapanese) << context;
    EXPECT_EQ (after.engineRestorePending, before.engineRestorePending) << context;
    EXPECT_EQ (after.treeText, before.treeText) << context;
}

class StateFormatTest : public qvtest::ProcessorFixture
{
protected:
    /** Non-default values on every kind of parameter. */
    void setDistinctValues()
    {
        set (ids::targetLufs, -30.5f);
        set (ids::levelerTime, 4.25f);
        set (ids::maxBoost, 7.0f);
        set (ids::limiterMode, 1.0f);
        set (ids::profile, 1.0f);
        set (ids::bypass, 1.0f);
        set (ids::deClip, 1.0f);
        set (ids::ceiling, -2.3f);
    }

    std::unique_ptr<juce::XmlElement> savedXml()
    {
        // A failure is recorded here, but the null pointer is still returned, because ASSERT
        // macros need a function that returns void. Callers must check for null before using the
        // result.
        auto xml = xmlOf (save (*processor));
        if (xml == nullptr)
            ADD_FAILURE() << "the saved blob does not read back";
        return xml;
    }

    std::unique_ptr<QuorvelAmbrelProcessor> preparedProcessor()
    {
        auto prepared = std::make_unique<QuorvelAmbrelProcessor>();
        prepared->prepareToPlay (kRate, kBlockSize);
        return prepared;
    }

    int gestureBegins() const
    {
        int begins = 0;
        for (const auto& event : recorder.events)
            begins += event.kind == HostRecorder::Kind::begin ? 1 : 0;
        return begins;
    }
};

//==============================================================================
// Layout of the blob

TEST_F (StateFormatTest, BlobIsTheWrappedXmlFormOnASingleLine)
{
    struct Case
    {
        const char* name;
        bool prepare;
        bool expanded;
        bool japanese;
    };
    const std::array<Case, 3> cases { {
        { "fresh instance", false, false, false },
        { "prepared after a block", true, false, false },
        { "Japanese, expanded, B active", true, true, true },
    } };

    for (const auto& row : cases)
    {
        // SetUp is called again by hand to get a fresh processor, so a row does not inherit
        // prepared state, flags or the active slot from the row before it.
        SetUp();
        if (row.prepare)
        {
            processor->prepareToPlay (kRate, kBlockSize);
            process (*processor, qvtest::pinkNoise (-30.0, 0.05, kRate, 3));
        }
        processor->uiExpanded = row.expanded;
        processor->uiLanguageJapanese = row.japanese;
        if (row.japanese)
            processor->abState.select (processor->apvts, 1);

        const auto blob = save (*processor);
        ASSERT_GT (blob.getSize(), 9u) << row.name;
        const auto* bytes = static_cast<const uint8_t*> (blob.getData());
        EXPECT_EQ (std::string (reinterpret_cast<const char*> (bytes), 4), "VC2!") << row.name;
        // The length field counts the text alone. The 9 bytes taken off are the magic, the field
        // itself and the closing zero.
        EXPECT_EQ (readLittleEndian (blob, 4), blob.getSize() - 9) << row.name;
        EXPECT_EQ (bytes[blob.getSize() - 1], 0u) << row.name;

        const auto text = textOf (blob);
        EXPECT_EQ (text.find ('\n'), std::string::npos) << row.name;
        EXPECT_EQ (text.find ('\r'), std::string::npos) << row.name;
        // textOf takes its length from the blob's size, so a zero byte inside the text would still
        // be found here, although a reader that stops at the first zero would see a shortened
        // document.
        EXPECT_EQ (text.find ('\0'), std::string::npos) << row.name;
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // test for a prefix. It also fixes the single space between declaration and root, where a
        // line break would otherwise stand.
        EXPECT_EQ (text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS", 0), 0u) << row.name << ": " << text.substr (0, 60);
        EXPECT_NE (xmlOf (blob), nullptr) << row.name << ": the framework's reader takes it";
    }
}

//==============================================================================
// Content of a save

TEST_F (StateFormatTest, EveryParameterIsSavedInItsUnits)
{
    setDistinctValues();
    const auto xml = savedXml();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMETERS");
    // One PARAM for each parameter, plus the AB element.
    EXPECT_EQ (xml->getNumChildElements(), ids::kNumParameters + 1);

    for (const char* id : ids::all)
    {
        auto* child = paramChild (*xml, id);
        ASSERT_NE (child, nullptr) << id;
        ASSERT_TRUE (child->hasAttribute ("value")) << id;
        EXPECT_NEAR (child->getDoubleAttribute ("value"), get (id), kUnitsTolerance) << id;
    }
    // Units, not the normalised value: a choice saves its index, a toggle 0 or 1.
    EXPECT_NEAR (paramChild (*xml, ids::targetLufs)->getDoubleAttribute ("value"), -30.5, kUnitsTolerance);
    EXPECT_NEAR (paramChild (*xml, ids::limiterMode)->getDoubleAttribute ("value"), 1.0, kUnitsTolerance);
    // setDistinctValues leaves the preset alone, so this is the index a new processor starts with.
    EXPECT_NEAR (paramChild (*xml, ids::preset)->getDoubleAttribute ("value"), 4.0, kUnitsTolerance);
    EXPECT_NEAR (paramChild (*xml, ids::bypass)->getDoubleAttribute ("value"), 1.0, kUnitsTolerance);
}

TEST_F (StateFormatTest, AbIsTheLastChildWithBothSlotsAndNeverBypass)
{
    setDistinctValues();
    // Leaving A stores its target of -30.5 in slot 0. The -12 set next belongs to B and gets into
    // slot 1 only when the save captures the active slot, which is why the two slots are expected
    // to differ.
    processor->abState.select (processor->apvts, 1);
    set (ids::targetLufs, -12.0f);

    const auto xml = savedXml();
    ASSERT_NE (xml, nullptr);
    auto* ab = xml->getChildElement (xml->getNumChildElements() - 1);
    ASSERT_NE (ab, nullptr);
    ASSERT_TRUE (ab->hasTagName ("AB"));
    EXPECT_EQ (xml->getChildByName ("AB"), ab) << "only one AB";
    EXPECT_EQ (ab->getStringAttribute ("active"), "1");
    ASSERT_EQ (ab->getNumChildElements(), 2);

    const std::array<double, 2> expectedTargets { -30.5, -12.0 };
    for (int slotIndex = 0; slotIndex < 2; ++slotIndex)
    {
        auto* slot = ab->getChildElement (slotIndex);
        ASSERT_TRUE (slot->hasTagName ("SLOT"));
        EXPECT_EQ (slot->getStringAttribute ("index"), juce::String (slotIndex));
        EXPECT_EQ (slot->getStringAttribute ("valid"), "1");
        EXPECT_FALSE (slot->hasAttribute ("bypass"));
        // The attributes are index, valid and one for each parameter except the bypass, hence 2
        // plus the number of parameters minus 1.
        ASSERT_EQ (slot->getNumAttributes(), 2 + ids::kNumParameters - 1);
        EXPECT_EQ (slot->getAttributeName (0), "index");
        EXPECT_EQ (slot->getAttributeName (1), "valid");
        int attribute = 2;
        for (const char* id : ids::all)
        {
            if (juce::String (id) == ids::bypass)
                continue;
            EXPECT_EQ (slot->getAttributeName (attribute++), id) << "slot order";
        }
        auto& target = parameter (ids::targetLufs);
        // Slots hold normalised values while PARAM children hold units, so the expected LUFS
        // figure is converted before the comparison. Comparing -30.5 with the attribute directly
        // would fail.
        EXPECT_NEAR (slot->getDoubleAttribute (ids::targetLufs), target.convertTo0to1 (static_cast<float> (expectedTargets[static_cast<size_t> (slotIndex)])),
                     kNormalisedTolerance)
            << "slot " << slotIndex;
    }
    // The active slot holds exactly what was saved.
    auto* activeSlot = ab->getChildElement (1);
    for (const char* id : ids::all)
        if (juce::String (id) != ids::bypass)
            EXPECT_NEAR (activeSlot->getDoubleAttribute (id), parameter (id).getValue(), kNormalisedTolerance) << id;
}

TEST_F (StateFormatTest, EditorFlagsAreSavedAsTheirText)
{
    struct Case
    {
        bool expanded;
        bool japanese;
        const char* expandedText;
        const char* languageText;
    };
    // The rows cover the four combinations of the two flags, so mixing them up would show:
    // expanded alone must give "1" with "EN", Japanese alone "0" with "JP".
    for (const auto& row : { Case { false, false, "0", "EN" }, Case { true, false, "1", "EN" }, Case { false, true, "0", "JP" },
                             Case { true, true, "1", "JP" } })
    {
        processor->uiExpanded = row.expanded;
        processor->uiLanguageJapanese = row.japanese;
        const auto xml = savedXml();
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("uiExpanded"), row.expandedText);
        EXPECT_EQ (xml->getStringAttribute ("uiLanguage"), row.languageText);
    }
}

TEST_F (StateFormatTest, EngineGainsAppearOnlyOncePrepared)
{
    {
        const auto xml = savedXml();
        ASSERT_NE (xml, nullptr);
        EXPECT_FALSE (xml->hasAttribute ("engineGains")) << "never prepared";
    }

    processor->prepareToPlay (kRate, kBlockSize);
    for (const bool afterBlock : { false, true })
    {
        if (afterBlock)
            process (*processor, quietProgramme());
        const auto xml = savedXml();
        ASSERT_NE (xml, nullptr);
        const auto text = xml->getStringAttribute ("engineGains").toStdString();
        // Nine numbers with exactly nine decimals, each followed by a comma, the last one
        // included: "-2.500000000," is a valid piece, while "nan," or an exponent is not. The
        // pattern is static so that it is built once for both passes.
        static const std::regex nineNumbers { "(-?[0-9]+\\.[0-9]{9},){9}" };
        EXPECT_TRUE (std::regex_match (text, nineNumbers)) << text;

        const auto numbers = parseGains (text);
        ASSERT_EQ (numbers.size(), 9u);
        const auto now = processor->engine.captureGains();
        // Half a unit of the ninth decimal covers the rounding of the text, and the relative part
        // covers the float that parsing returns, whose own rounding is about 6e-8 of the value. A
        // gain of 6 dB may thus differ by about 6e-7.
        for (size_t index = 0; index < numbers.size(); ++index)
            EXPECT_NEAR (numbers[index], now.values[index], 0.5e-9 + std::abs (now.values[index]) * 1.0e-7) << index;
        if (afterBlock)
            EXPECT_GT (numbers[EngineGains::levelerGainDb], 3.0f) << "the block's values, not the prepared ones";
    }
}

TEST_F (StateFormatTest, TwoSavesInARowAgreeAndTheFirstMarksTheActiveSlotValid)
{
    setDistinctValues();
    ASSERT_FALSE (processor->abState.valid[0]);

    const auto first = save (*processor);
    EXPECT_TRUE (processor->abState.valid[0]);
    EXPECT_FALSE (processor->abState.valid[1]);
    qvui::ABState::Slot expected;
    // The expected slot is built with the same capture that the A/B switch uses. Nothing has
    // changed the parameters since the save, so both must hold identical pairs.
    processor->abState.capture (processor->apvts, expected);
    EXPECT_EQ (processor->abState.slots[0], expected);

    const auto second = save (*processor);
    const auto firstXml = xmlOf (first), secondXml = xmlOf (second);
    ASSERT_NE (firstXml, nullptr);
    ASSERT_NE (secondXml, nullptr);
    EXPECT_EQ (paramAndAbText (*firstXml), paramAndAbText (*secondXml));
    EXPECT_EQ (firstXml->getChildByName ("AB")->getChildElement (0)->getStringAttribute ("valid"), "1")
        << "the first save already carries the capture";
}

//==============================================================================
// Restoring

TEST_F (StateFormatTest, GuideLanguageFollowsJpInAnyCase)
{
    struct Case
    {
        const char* name;
        std::optional<const char*> language;
        bool expectedJapanese;
    };
    const std::array<Case, 7> cases { {
        { "JP", "JP", true },
        { "jp", "jp", true },
        { "Jp", "Jp", true },
        { "EN", "EN", false },
        { "fr", "fr", false },
        { "JPN", "JPN", false },
        { "absent", std::nullopt, false },
    } };
    const auto base = savedXml();
    ASSERT_NE (base, nullptr);
    for (const auto& row : cases)
    {
        // Each row edits its own copy of the saved XML, so an attribute removed for one row is
        // present again for the next.
        juce::XmlElement xml (*base);
        xml.removeAttribute ("uiLanguage");
        if (row.language.has_value())
            xml.setAttribute ("uiLanguage", *row.language);
        // The flag starts as the opposite of what is expected, so a restore that leaves it alone
        // fails. For the row without the attribute this shows that Japanese is switched off, not
        // merely kept off.
        processor->uiLanguageJapanese = ! row.expectedJapanese;
        restore (*processor, blobOf (xml));
        EXPECT_EQ (processor->uiLanguageJapanese, row.expectedJapanese) << row.name;
    }
}

TEST_F (StateFormatTest, DetailViewFlagIsRestoredAndFalseWhenAbsent)
{
    const auto base = savedXml();
    ASSERT_NE (base, nullptr);
    struct Case
    {
        std::optional<const char*> text;
        bool expected;
    };
    for (const auto& row : { Case { "1", true }, Case { "0", false }, Case { std::nullopt, false } })
    {
        juce::XmlElement xml (*base);
        xml.removeAttribute ("uiExpanded");
        if (row.text.has_value())
            xml.setAttribute ("uiExpanded", *row.text);
        // As with the language, the opposite value comes first: without the attribute, a detail
        // view that was open has to close.
        processor->uiExpanded = ! row.expected;
        restore (*processor, blobOf (xml));
        EXPECT_EQ (processor->uiExpanded, row.expected) << (row.text.has_value() ? *row.text : "absent");
    }
}

TEST_F (StateFormatTest, OneSlotBlobMakesBActiveWithTheRestoredParameters)
{
    set (ids::targetLufs, -30.0f);
    auto xml = savedXml();
    ASSERT_NE (xml, nullptr);
    // The saved AB is replaced by one that describes A alone and with two values, yet names B as
    // the active slot. B then has no SLOT element of its own, and its contents must come from the
    // restored parameters.
    xml->deleteAllChildElementsWithTagName ("AB");
    auto* ab = xml->createNewChildElement ("AB");
    ab->setAttribute ("active", "1");
    auto* slot = ab->createNewChildElement ("SLOT");
    slot->setAttribute ("index", "0");
    slot->setAttribute ("valid", "1");
    const float savedTarget = parameter (ids::targetLufs).convertTo0to1 (-18.0f);
    const float savedBoost = parameter (ids::maxBoost).convertTo0to1 (5.0f);
    slot->setAttribute (ids::targetLufs, static_cast<double> (savedTarget));
    slot->setAttribute (ids::maxBoost, static_cast<double> (savedBoost));

    // The edited XML is restored into a fresh processor, so neither slot can hold anything left
    // over from building it.
    SetUp();
    restore (*processor, blobOf (*xml));

    auto& abState = processor->abState;
    EXPECT_EQ (abState.active, 1);
    EXPECT_TRUE (abState.valid[1]);
    EXPECT_TRUE (abState.valid[0]);
    qvui::ABState::Slot restoredParameters;
    abState.capture (processor->apvts, restoredParameters);
    EXPECT_EQ (abState.slots[1], restoredParameters);
    // The live target comes from the PARAM child at -30 and not from slot A at -18, because A is
    // not the active slot.
    EXPECT_NEAR (get (ids::targetLufs), -30.0f, kUnitsTolerance);

    // A slot keeps just the pairs that were saved for it; the absent parameters are not filled in.
    // Selecting A below therefore has two values to write, -18 LUFS and 5 dB.
    const qvui::ABState::Slot expectedA { { ids::targetLufs, savedTarget }, { ids::maxBoost, savedBoost } };
    EXPECT_EQ (abState.slots[0], expectedA);

    abState.select (processor->apvts, 0);
    EXPECT_NEAR (get (ids::targetLufs), -18.0f, kUnitsTolerance);
    EXPECT_NEAR (get (ids::maxBoost), 5.0f, kUnitsTolerance);
}

TEST_F (StateFormatTest, BlobWithoutAbResetsTheSlotsAndKeepsBsPairs)
{
    set (ids::targetLufs, -25.0f);
    auto xml = savedXml();
    ASSERT_NE (xml, nullptr);
    xml->deleteAllChildElementsWithTagName ("AB");

    // B holds a -16 LUFS setting; A is active again.
    processor->abState.select (processor->apvts, 1);
    set (ids::targetLufs, -16.0f);
    processor->abState.select (processor->apvts, 0);
    // Returning to A stored the -16 LUFS setting in slot 1. This copy is the reference for what
    // must survive the restore.
    const auto pairsOfB = processor->abState.slots[1];
    ASSERT_FALSE (pairsOfB.empty());
    // B is made active again so that the restore has to move the active slot from 1 back to 0. Had
    // A stayed active, the expectation below would hold even if nothing reset it.
    processor->abState.select (processor->apvts, 1);
    ASSERT_EQ (processor->abState.active, 1);

    restore (*processor, blobOf (*xml));

    auto& abState = processor->abState;
    EXPECT_EQ (abState.active, 0);
    EXPECT_TRUE (abState.valid[0]) << "A is captured from the restored parameters";
    // B loses its valid mark but keeps its stored pairs, so both are checked: clearing the pairs
    // or leaving the mark set would each be a change of behaviour.
    EXPECT_FALSE (abState.valid[1]);
    EXPECT_EQ (abState.slots[1], pairsOfB);
    EXPECT_NEAR (get (ids::targetLufs), -25.0f, kUnitsTolerance);
    qvui::ABState::Slot restoredParameters;
    abState.capture (processor->apvts, restoredParameters);
    EXPECT_EQ (abState.slots[0], restoredParameters);
}

TEST_F (StateFormatTest, RestoreAppliesNoPresetRowAndNoProfileDefault)
{
    // A saved "Jazz" whose values are the user's own, with the profile moved
    // from "Universal" to "Speech" while target and transient depth still sit
    // on the Universal defaults: neither the row (-18 LUFS, 3 s, RMS, -1.5
    // dBTP) nor Speech's defaults (-19 LUFS, 3 dB) may be written over them.
    auto xml = savedXml();
    ASSERT_NE (xml, nullptr);
    const auto setUnits = [&xml] (const char* id, double value) { paramChild (*xml, id)->setAttribute ("value", value); };
    setUnits (ids::preset, 6.0);
    setUnits (ids::profile, 1.0);
    setUnits (ids::targetLufs, -23.0);
    setUnits (ids::levelerTime, 1.5);
    setUnits (ids::maxBoost, 12.0);
    setUnits (ids::ceiling, -1.0);
    setUnits (ids::detectionMode, 0.0);
    setUnits (ids::transientDepth, 4.0);

    restore (*processor, blobOf (*xml));
    // Events from the restore itself are dropped first. Then the async handler, a timer tick and
    // the running message loop each get a turn, because a preset row or profile default could be
    // written late by any of them and not during the restore.
    recorder.events.clear();
    processor->handleAsyncUpdate();
    timerTick();
    runMessageLoop (250);

    EXPECT_EQ (gestureBegins(), 0) << "nothing written on the user's behalf";
    EXPECT_NEAR (get (ids::targetLufs), -23.0f, kUnitsTolerance);
    EXPECT_NEAR (get (ids::levelerTime), 1.5f, kUnitsTolerance);
    EXPECT_NEAR (get (ids::maxBoost), 12.0f, kUnitsTolerance);
    EXPECT_NEAR (get (ids::ceiling), -1.0f, kUnitsTolerance);
    EXPECT_NEAR (get (ids::detectionMode), 0.0f, kUnitsTolerance);
    EXPECT_NEAR (get (ids::transientDepth), 4.0f, kUnitsTolerance);
    EXPECT_EQ (profileIndex(), 1);
}

TEST_F (StateFormatTest, UnknownRootContentTravelsIntoTheNextSaveAndAbIsRebuilt)
{
    auto xml = savedXml();
    ASSERT_NE (xml, nullptr);
    xml->setAttribute ("laterVersionFlag", "kept as written");
    auto* extra = xml->createNewChildElement ("EXTRA");
    extra->setAttribute ("note", "x");
    // The three levels of nesting show that a foreign child is carried over with its whole
    // subtree, not just with its own attributes.
    extra->createNewChildElement ("DEEPER")->createNewChildElement ("DEEPEST")->setAttribute ("level", 3);
    // An "AB" with a stray attribute and a third child: it is rebuilt.
    auto* ab = xml->getChildByName ("AB");
    ASSERT_NE (ab, nullptr);
    ab->setAttribute ("stray", "gone");
    ab->createNewChildElement ("SLOT")->setAttribute ("index", "1");
    // The text is taken now because extra belongs to xml. The comparison after the next save
    // covers tag, attributes and descendants in one step.
    const auto extraText = extra->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());

    // A new processor has never seen these additions, so whatever shows up in its next save must
    // have travelled through the blob.
    SetUp();
    restore (*processor, blobOf (*xml));
    const auto again = savedXml();
    ASSERT_NE (again, nullptr);

    EXPECT_EQ (again->getStringAttribute ("laterVersionFlag"), "kept as written");
    auto* extraAgain = again->getChildByName ("EXTRA");
    ASSERT_NE (extraAgain, nullptr);
    EXPECT_EQ (extraAgain->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()), extraText);

    auto* abAgain = again->getChildElement (again->getNumChildElements() - 1);
    ASSERT_TRUE (abAgain->hasTagName ("AB"));
    EXPECT_EQ (again->getChildByName ("AB"), abAgain);
    EXPECT_FALSE (abAgain->hasAttribute ("stray"));
    EXPECT_EQ (abAgain->getNumChildElements(), 2);
    int abCount = 0;
    // getChildByName returns the first match, so a loop is needed to prove that there is no second
    // AB further on.
    for (auto* child : again->getChildIterator())
        abCount += child->hasTagName ("AB") ? 1 : 0;
    EXPECT_EQ (abCount, 1);
}

TEST_F (StateFormatTest, RootNameIsAcceptedInAnyCaseAndSavedAsTheStoreNamesIt)
{
    set (ids::targetLufs, -14.0f);
    auto xml = savedXml();
    ASSERT_NE (xml, nullptr);
    xml->setTagName ("parameters");

    // The fresh processor has to accept the lower-case root, yet its next save must carry the
    // store's own name. The spelling in the blob is not taken over.
    SetUp();
    restore (*processor, blobOf (*xml));
    EXPECT_NEAR (get (ids::targetLufs), -14.0f, kUnitsTolerance);
    const auto again = savedXml();
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (again->getTagName(), "PARAMETERS");
}

//==============================================================================
// Blobs that are refused

TEST_F (StateFormatTest, UnreadableBlobsChangeNothing)
{
    // The donor differs from the processor under test in every respect a
    // restore would touch, so an accepted blob would show.
    QuorvelAmbrelProcessor donor;
    donor.prepareToPlay (kRate, kBlockSize);
    donor.apvts.getParameter (ids::targetLufs)->setValueNotifyingHost (0.9f);
    donor.apvts.getParameter (ids::limiterOn)->setValueNotifyingHost (0.0f);
    donor.uiExpanded = true;
    process (donor, quietProgramme());
    const auto donorBlob = save (donor);
    const auto donorText = textOf (donorBlob);
    const auto half = firstBytes (donorBlob, donorBlob.getSize() / 2);

    // Each of these copies differs from the good donor blob in one header field, so a refusal can
    // be traced to that field and not to the text behind it.
    auto withMagic = donorBlob;
    static_cast<char*> (withMagic.getData())[0] = 'W';
    auto lengthZero = donorBlob;
    writeLittleEndian (lengthZero, 4, 0);
    auto lengthNegative = donorBlob;
    // Read as a signed 32-bit number, 0x80000000 is -2147483648, so a check that looks only for
    // lengths that are too large would let it through.
    writeLittleEndian (lengthNegative, 4, 0x80000000u);
    auto cutWithHugeLength = half;
    // The largest positive signed 32-bit length. Adding the header size to it overflows an int, so
    // comparing the sum with the blob's size would not work; here it is combined with data that
    // really is cut short.
    writeLittleEndian (cutWithHugeLength, 4, 0x7fffffffu);

    auto otherRoot = xmlOf (donorBlob);
    ASSERT_NE (otherRoot, nullptr);
    otherRoot->setTagName ("OTHER");

    std::string deepText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS uiExpanded=\"1\">";
    // This text is well formed and every element is closed, so its depth is the only reason to
    // refuse it. The uiExpanded flag on the root would give an accepted blob away, because the
    // processor under test has it off.
    for (int level = 0; level < 10000; ++level)
        deepText += "<a>";
    for (int level = 0; level < 10000; ++level)
        deepText += "</a>";
    deepText += "</PARAMETERS>";

    // Markup the framework's parser reads in its own way: elements it nests
    // that a simpler count would not see. Each of these ran the parser out
    // of stack at a few hundred kilobytes.
    const std::string opening = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS uiExpanded=\"1\">";
    std::string commentsInTags = opening;
    // A scan that takes the /> inside the comment as the end of an empty element counts no nesting
    // at all, whereas a parser that skips the comment leaves each of these elements open inside
    // the one before.
    for (int level = 0; level < 30000; ++level)
        commentsInTags += "<a<!--/>-->>";
    // Whether the following tags count as markup depends on whether this quote opens an attribute
    // value. Without an = before it, a scan and a parser can disagree, and the whole run of
    // elements is either plain text or 30000 levels deep.
    std::string quoteAfterNoEquals = opening + "<x \"";
    for (int level = 0; level < 30000; ++level)
        quoteAfterNoEquals += "<a>";
    quoteAfterNoEquals += "\"/></PARAMETERS>";
    // A reader that looks for the ; ending the reference &x finds it only after the closing quote
    // and the end of the tag. From there on it takes quoted text for markup and markup for quoted
    // text.
    std::string unknownEntityJump = opening + "<b v=\"&x\"/>;<c u=\"";
    for (int level = 0; level < 30000; ++level)
        unknownEntityJump += "<a>";
    unknownEntityJump += "\"/></PARAMETERS>";

    // The entities multiply: b is 8 times the 10 characters of a, so 80, and c is 8 times b, so
    // 640. That is small, so the refusal cannot be due to size, and the -9 LUFS target would show
    // if the text were accepted.
    const std::string entities = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                 "<!DOCTYPE PARAMETERS [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
                                 "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
                                 "<PARAMETERS uiExpanded=\"1\" note=\"&c;\"><PARAM id=\"targetLufs\" value=\"-9\"/></PARAMETERS>";

    // A lead byte with no continuation: not UTF-8.
    auto invalidUtf8 = donorText;
    const auto flag = invalidUtf8.find ("uiExpanded=\"1\"");
    ASSERT_NE (flag, std::string::npos);
    // The searched text is 14 characters long, so 13 further on is the place just before the
    // closing quote. The lead byte is then followed by that quote, which is not a continuation
    // byte.
    invalidUtf8.insert (flag + 13, "\xC3");

    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
    };
    const std::vector<Case> cases {
        { "no bytes", juce::MemoryBlock() },
        { "8 bytes", firstBytes (donorBlob, 8) },
        { "wrong magic", withMagic },
        { "length 0", lengthZero },
        { "negative length", lengthNegative },
        { "text that does not parse", wrapText ("<PARAMETERS uiExpanded=\"1\"><PARAM id=<<</PARAMETERS") },
        { "not XML at all", wrapText ("just some words") },
        { "root OTHER", blobOf (*otherRoot) },
        { "cut in half", half },
        { "cut with a length beyond the data", cutWithHugeLength },
        { "nesting of 10000 levels", wrapText (deepText) },
        { "30000 levels behind comments inside tags", wrapText (commentsInTags) },
        { "30000 levels behind a quote that follows no =", wrapText (quoteAfterNoEquals) },
        { "30000 levels behind an unknown entity", wrapText (unknownEntityJump) },
        { "document type with entities", wrapText (entities) },
        { "invalid UTF-8", wrapText (invalidUtf8) },
    };

    // The processor is moved away from its defaults as well: prepared, with a programme played, B
    // active and slots that differ. A refusal that quietly reset something to its default would be
    // noticed too.
    processor->prepareToPlay (kRate, kBlockSize);
    process (*processor, qvtest::pinkNoise (-30.0, 0.2, kRate, 5));
    setDistinctValues();
    processor->abState.select (processor->apvts, 1);
    set (ids::maxCut, 3.0f);
    processor->uiLanguageJapanese = true;

    for (const auto& row : cases)
    {
        // The snapshot is taken anew for each row, so one blob that does get through is reported
        // for its own row and does not make the later rows fail.
        const auto before = StateSnapshot::of (*processor);
        const auto gainBefore = processor->engine.leveler.gainDb;
        recorder.events.clear();

        processor->setStateInformation (row.blob.getData(), static_cast<int> (row.blob.getSize()));

        expectSameState (before, StateSnapshot::of (*processor), row.name);
        EXPECT_TRUE (recorder.events.empty()) << row.name << ": the host is told of no change";
        // A frame is processed because engine values wait for the next block. Had a refused blob
        // handed any over, they would reach the engine here and pull the gain away from where it
        // was.
        processOneFrame (*processor);
        EXPECT_NEAR (processor->engine.leveler.gainDb, gainBefore, oneFrameTolerance (EngineGains::levelerGainDb, 0.0))
            << row.name << ": the engine continues";
    }

    // The same processor does take the donor's blob itself.
    restore (*processor, donorBlob);
    // The donor's target was set to 0.9 normalised, so finding it here shows that the blob was
    // refused above for the damage and not for anything in its contents.
    EXPECT_NEAR (parameter (ids::targetLufs).getValue(), 0.9f, kNormalisedTolerance);
}

// The depth is the largest number of start tags open at once. An empty tag adds nothing: <a/>
// gives 0 and <a><b/></a> gives 1, while <a><b></b></a> gives 2. Brackets inside attribute text,
// comments and CDATA sections do not count.
TEST (StateBlobReading, NestingLimitCountsElementsOnly)
{
    struct Case
    {
        const char* name;
        const char* text;
        int expectedDepth;
    };
    // Marks a text the count refuses whatever its depth.
    constexpr int refused = 5;
    const std::array<Case, 25> cases { {
        { "nested elements", "<a><b><c/></b></a>", 2 },
        { "siblings do not nest", "<a><b/><c></c><d/></a>", 2 },
        { "a closing bracket inside attribute text", "<a x='>'><b y=\"/>\"></b></a>", 2 },
        { "a comment", "<a><!-- <b><c><d> --></a>", 1 },
        { "a CDATA section", "<a><![CDATA[<b><c>]]></a>", 1 },
        { "the declaration", "<?xml version=\"1.0\"?> <a/>", 0 },
        { "text with a bracket", "<a>1 > 0</a>", 1 },
        { "depth past the limit stops early", "<a><a><a><a><a><a>", 5 },
        { "references the plug-in writes", "<a v=\"&amp;&LT;&gt;&quot;&apos;&#10;&#x2F;\">&amp;<b/></a>", 1 },
        { "white space around = and none between attributes", "<a x = \"1\"y='2'\n><b/></a>", 1 },
        { "a comment inside a tag", "<a<!--/>-->>", refused },
        { "a processing instruction inside a tag", "<a <?x?>/>", refused },
        // Found by fuzzing: the framework's parser loops for ever on these.
        { "a processing instruction before text", "<a><?x?>text</a>", refused },
        { "a processing instruction between elements", "<a><b/><?x?><c/></a>", refused },
        { "a processing instruction after the root", "<a/><?x?>", refused },
        { "a quote that follows no =", "<x \"<a><a><a><a><a>\"/>", refused },
        { "an attribute without a value", "<a b><c/></a>", refused },
        { "a value without quotes", "<a b=1/>", refused },
        { "a tag without a name", "< a/>", refused },
        { "a markup declaration", "<!ELEMENT a ANY>", refused },
        { "an unknown entity in a value", "<a v=\"&x\">;<b u=\"<d><d><d><d><d>\"/></a>", refused },
        { "an unknown entity in text", "<r>&x<b v=\";<d><d><d><d><d>\"/></r>", refused },
        { "a numeric reference without digits", "<a v=\"&#x;\"/>", refused },
        { "a numeric reference without its ;", "<a v=\"&#12\"/>", refused },
        { "nine hexadecimal digits", "<a v=\"&#x123456789;\"/>", refused },
    } };
    for (const auto& row : cases)
    {
        // With a limit of 4, six open elements need not be counted to the end; anything above 4 is
        // enough. The value of refused is 5, so texts that are turned down for their markup go
        // through the same branch, and the exact number is checked only for depths within the
        // limit.
        const int limit = 4;
        const int depth = qvam::xmlNestingDepth (row.text, limit);
        if (row.expectedDepth > limit)
            EXPECT_GT (depth, limit) << row.name;
        else
            EXPECT_EQ (depth, row.expectedDepth) << row.name;
    }

    // The blob reader's own limit: 32 levels read, 33 do not.
    for (const int levels : { 32, 33 })
    {
        std::string text = "<PARAMETERS>";
        // The count starts at 1 because the root is the first level. For 32 levels, 31 inner
        // elements are added and the blob is read; one more, and the reader must return null.
        for (int level = 1; level < levels; ++level)
            text += "<a>";
        for (int level = 1; level < levels; ++level)
            text += "</a>";
        text += "</PARAMETERS>";
        const auto blob = wrapText (text);
        const auto xml = qvam::readStateXml (blob.getData(), static_cast<int> (blob.getSize()));
        EXPECT_EQ (xml != nullptr, levels <= qvam::kMaximumStateNesting) << levels << " levels";
    }
}

//==============================================================================
// Values that are no numbers

TEST_F (StateFormatTest, NonFiniteParameterValuesKeepTheCurrentSetting)
{
    setDistinctValues();
    const auto base = savedXml();
    ASSERT_NE (base, nullptr);

    // An exponent too long for the framework's own reader (it adds the
    // digits in an int, undefined behaviour) reads as the infinity it is.
    for (const char* text : { "nan", "inf", "-inf", "NaN", "1e400", "0.493E112265281677", "-7e99999999999999999999" })
    {
        SetUp();
        // These values differ from those in the saved blob, where the target is -30.5, for
        // example. Finding -33 afterwards proves that the current setting was kept and that no
        // saved or default value took its place.
        set (ids::targetLufs, -33.0f);
        set (ids::maxCut, 20.0f);
        set (ids::binauralGuard, 1.0f);
        const auto before = StateSnapshot::of (*processor);

        // Every value unreadable except the leveler time, which shows that
        // the blob as a whole was taken.
        juce::XmlElement xml (*base);
        for (auto* child : xml.getChildWithTagNameIterator ("PARAM"))
            child->setAttribute ("value", text);
        // Written after the loop, because the loop has just overwritten this value together with
        // the others.
        paramChild (xml, ids::levelerTime)->setAttribute ("value", 6.5);

        restore (*processor, blobOf (xml));

        EXPECT_NEAR (get (ids::levelerTime), 6.5f, kUnitsTolerance) << text;
        for (size_t index = 0; index < before.normalised.size(); ++index)
        {
            const char* id = ids::all[index];
            if (juce::String (id) == ids::levelerTime)
                continue;
            const float value = parameter (id).getValue();
            EXPECT_TRUE (std::isfinite (value) && value >= 0.0f && value <= 1.0f) << text << ": " << id << " = " << value;
            EXPECT_NEAR (value, before.normalised[index], kNormalisedTolerance) << text << ": " << id;
            // The raw value is a separate copy in units, and it is the one that code outside the
            // parameter object reads. It is checked on its own because a normalised value within
            // range does not prove that this copy is finite.
            const float raw = processor->apvts.getRawParameterValue (id)->load();
            EXPECT_TRUE (std::isfinite (raw)) << text << ": raw " << id;
        }
    }
}

// The values lie far outside every range in both directions and must land on its ends. For 1e39
// the order of steps matters: the largest float is about 3.4e38, so narrowing first would give
// infinity, and the previous test expects an infinite value to be ignored, not clamped.
TEST_F (StateFormatTest, OutOfRangeParameterValuesAreClampedIntoTheRange)
{
    const auto base = savedXml();
    ASSERT_NE (base, nullptr);
    struct Case
    {
        const char* text;
        float expectedNormalised;
    };
    // 1e39 is a finite double but no finite float.
    for (const auto& row : { Case { "1e30", 1.0f }, Case { "1e39", 1.0f }, Case { "-1e30", 0.0f }, Case { "-1e39", 0.0f } })
    {
        SetUp();
        juce::XmlElement xml (*base);
        for (auto* child : xml.getChildWithTagNameIterator ("PARAM"))
            child->setAttribute ("value", row.text);
        restore (*processor, blobOf (xml));
        for (const char* id : ids::all)
        {
            EXPECT_NEAR (parameter (id).getValue(), row.expectedNormalised, kNormalisedTolerance) << row.text << ": " << id;
            const float raw = processor->apvts.getRawParameterValue (id)->load();
            auto& restored = parameter (id);
            // The raw value is in the parameter's units, so the expected end of the range is
            // converted from 0 or 1 for each parameter before the comparison.
            EXPECT_NEAR (raw, restored.convertFrom0to1 (row.expectedNormalised), kUnitsTolerance) << row.text << ": raw " << id;
        }
    }
}

TEST_F (StateFormatTest, SlotValuesReachParametersAndHostOnlyAsNormalisedValues)
{
    // Slot B of a saved project holds one odd value for the target; a switch
    // to B writes the rest of B and never hands that value on as it stands.
    struct Case
    {
        const char* name;
        const char* savedText;
        /** The target's normalised value after the switch; nullopt = kept. */
        std::optional<float> expectedNormalised;
    };
    const std::array<Case, 6> cases { {
        { "nan", "nan", std::nullopt },
        { "inf", "inf", std::nullopt },
        { "-inf", "-inf", std::nullopt },
        // Found by fuzzing: the framework's reader overflows an int on it.
        { "exponent too long", "0.493E112265281677", std::nullopt },
        { "above 1", "5", 1.0f },
        { "below 0", "-3", 0.0f },
    } };

    set (ids::targetLufs, -27.0f);
    const auto base = savedXml();
    ASSERT_NE (base, nullptr);
    // The blob's PARAM child carries -27 LUFS, so this is the target after each restore. A slot
    // value that cannot be used must leave it standing when B is selected.
    const float keptTarget = parameter (ids::targetLufs).getValue();
    const float boostOfB = parameter (ids::maxBoost).convertTo0to1 (3.0f);

    for (const auto& row : cases)
    {
        juce::XmlElement xml (*base);
        auto* slotB = xml.getChildByName ("AB")->getChildElement (1);
        ASSERT_NE (slotB, nullptr);
        // B was never selected before the base was saved, so it is not marked valid there. It is
        // marked by hand to have the switch write B's values.
        slotB->setAttribute ("valid", "1");
        slotB->setAttribute (ids::targetLufs, row.savedText);
        slotB->setAttribute (ids::maxBoost, static_cast<double> (boostOfB));

        SetUp();
        restore (*processor, blobOf (xml));
        // A has to be the active slot at this point, otherwise selecting B below would not be a
        // switch and the odd value would never be put to use.
        ASSERT_EQ (processor->abState.active, 0) << row.name;
        recorder.events.clear();

        processor->abState.select (processor->apvts, 1);

        const float target = parameter (ids::targetLufs).getValue();
        EXPECT_NEAR (target, row.expectedNormalised.value_or (keptTarget), kNormalisedTolerance) << row.name;
        EXPECT_TRUE (std::isfinite (processor->apvts.getRawParameterValue (ids::targetLufs)->load())) << row.name;
        EXPECT_NEAR (get (ids::maxBoost), 3.0f, kUnitsTolerance) << row.name << ": the slot's other values are written";
        // The events were cleared after the restore, so these are the values reported during the
        // switch. They are checked as well as the parameters, because a value could be passed on
        // to the host before it is clamped.
        for (const auto& event : recorder.events)
            EXPECT_TRUE (std::isfinite (event.normalisedValue) && event.normalisedValue >= 0.0f && event.normalisedValue <= 1.0f)
                << row.name << ": the host is told " << event.normalisedValue << " for " << ids::all[event.parameterIndex];
    }
}

TEST_F (StateFormatTest, ASavedSlotNeverSwitchesTheBypass)
{
    // A project written elsewhere can put the bypass into a slot; the
    // plug-in's own bypass still never moves with an A/B switch.
    const auto base = savedXml();
    ASSERT_NE (base, nullptr);
    juce::XmlElement xml (*base);
    auto* slotB = xml.getChildByName ("AB")->getChildElement (1);
    ASSERT_NE (slotB, nullptr);
    slotB->setAttribute ("valid", "1");
    // The plug-in's own saves leave the bypass out of a slot, so the attribute has to be added by
    // hand. With the live bypass at 0, a switch that wrote the slot's pairs unfiltered would turn
    // it to 1.
    slotB->setAttribute (ids::bypass, 1.0);
    slotB->setAttribute (ids::maxBoost, static_cast<double> (parameter (ids::maxBoost).convertTo0to1 (3.0f)));
    restore (*processor, blobOf (xml));
    ASSERT_EQ (get (ids::bypass), 0.0f);

    processor->abState.select (processor->apvts, 1);
    EXPECT_EQ (get (ids::bypass), 0.0f);
    EXPECT_NEAR (get (ids::maxBoost), 3.0f, kUnitsTolerance) << "the slot's own values are written";
    // The way back is checked too, since leaving B captures it again and selecting A writes A's
    // values.
    processor->abState.select (processor->apvts, 0);
    EXPECT_EQ (get (ids::bypass), 0.0f);
}

//==============================================================================
// The engine's settling values

TEST_F (StateFormatTest, RestoredEngineContinuesFromTheSavedValues)
{
    const auto& saved = quietSave();
    // The saved values must be distinctive before they can prove anything: a lifted gain and a
    // guard offset of -2.5 dB cannot be mistaken for those of an engine that has just been
    // prepared.
    ASSERT_EQ (saved.gains.size(), 9u) << saved.gainsText;
    ASSERT_GT (saved.gains[EngineGains::levelerGainDb], 3.0f) << "the programme was lifted";
    ASSERT_NEAR (saved.gains[EngineGains::guardAimOffsetDb], -2.5f, 1.0e-6f);

    // Rows: how the saved state reaches a prepared engine.
    struct Case
    {
        const char* name;
        bool restoreBeforePrepare;
        double sampleRateHz;
    };
    const std::array<Case, 4> cases { {
        { "restore into a prepared instance", false, kRate },
        { "restore, then prepare (a project opening)", true, kRate },
        { "restore, then prepare at 44.1 kHz", true, 44100.0 },
        { "restore, then prepare at 96 kHz", true, 96000.0 },
    } };
    for (const auto& row : cases)
    {
        QuorvelAmbrelProcessor restored;
        // The restore comes either after or before the preparation. In the second order the values
        // must survive prepareToPlay, also at a sample rate other than the 48 kHz they were saved
        // at.
        if (! row.restoreBeforePrepare)
            restored.prepareToPlay (row.sampleRateHz, kBlockSize);
        const auto before = engineValues (restored.engine);
        restore (restored, saved.blob);
        if (row.restoreBeforePrepare)
            restored.prepareToPlay (row.sampleRateHz, kBlockSize);
        // The first block takes the waiting values into the engine. Before it, the engine still
        // holds its own and the hand-over is pending; after it, nothing may be left waiting.
        processOneFrame (restored);

        expectEngineContinuesFrom (restored.engine, saved.gains, EngineGains::kCount, before, row.name);
        EXPECT_NEAR (restored.engine.appliedAimOffset, saved.gains[EngineGains::guardAimOffsetDb], 1.0e-6) << row.name;
        EXPECT_NEAR (restored.engine.appliedDriftOffset, saved.gains[EngineGains::driftOffsetDb], 1.0e-6) << row.name;
        EXPECT_FALSE (restored.engine.guard.pulling) << row.name << ": a stereo bus has no guard";
        // The user's target is corrected by both saved offsets: -23 - 2.5 + 0.75 = -24.75 LUFS.
        // Restoring the offsets without this sum would leave the leveler aiming at -23 until
        // something else made it work the target out again.
        EXPECT_NEAR (restored.engine.leveler.parameters.targetLufs,
                     -23.0 + saved.gains[EngineGains::guardAimOffsetDb] + saved.gains[EngineGains::driftOffsetDb], 1.0e-6)
            << row.name << ": the leveler is re-aimed";
        EXPECT_FALSE (restored.engineGainsHandOver.isPending()) << row.name;
    }
}

TEST_F (StateFormatTest, BlobOfANeverPreparedInstanceLeavesTheEngineAlone)
{
    const auto neverPrepared = save (*processor);
    // This is the property that the test depends on: without the attribute there is nothing to
    // hand over, so the running engine must go on from its own values.
    ASSERT_FALSE (xmlOf (neverPrepared)->hasAttribute ("engineGains"));

    auto prepared = preparedProcessor();
    process (*prepared, quietProgramme());
    const auto before = engineValues (prepared->engine);
    ASSERT_GT (before[EngineGains::levelerGainDb], 3.0);

    restore (*prepared, neverPrepared);
    EXPECT_FALSE (prepared->engineGainsHandOver.isPending());
    processOneFrame (*prepared);
    expectEngineContinuesFrom (prepared->engine, {}, 0, before, "never-prepared blob");
}

TEST_F (StateFormatTest, SevenNumbersRestoreLevelerAndGuardButNotTheDrift)
{
    auto prepared = preparedProcessor();
    // Both the measured drift and the drift in use are set away from zero, so a restore that
    // cleared either of them would be noticed.
    prepared->engine.driftOffset = 0.6;
    prepared->engine.appliedDriftOffset = 0.6;
    const auto before = engineValues (prepared->engine);

    auto xml = xmlOf (quietSave().blob);
    ASSERT_NE (xml, nullptr);
    // A consistent set: the fast power is the one whose loudness the leveler
    // lifts by exactly the saved target gain, so the first frame, which
    // works the target gain out again, keeps it. The leveler aims at the
    // user's -23 LUFS plus the saved aim plus the drift that stays.
    constexpr double kTrimDb = 1.25, kTargetGainDb = 6.0, kAimDb = -1.5;
    // In numbers: the leveler aims at -23 - 1.5 + 0.6 = -23.9 LUFS. The fast power must then stand
    // for a loudness of -23.9 + 1.25 - 6 = -28.65 LUFS, because the target gain is the aim plus
    // the trim minus that loudness, which gives 6 dB again.
    const double aimedLufs = -23.0 + kAimDb + 0.6;
    const double fastPower = std::pow (10.0, (aimedLufs + kTrimDb - kTargetGainDb - qvam::kLoudnessOffsetDb) / 10.0);
    // The order is that of engineValues: fast and slow power, trim, target gain, gain, guard aim
    // and guard trim. The gain of 5.5 dB still lags behind its target of 6, but one frame of
    // smoothing moves it by less than the tolerance.
    const std::vector<float> seven { static_cast<float> (fastPower), 3.0e-3f, static_cast<float> (kTrimDb),
                                     static_cast<float> (kTargetGainDb), 5.5f, static_cast<float> (kAimDb), -0.75f };
    juce::String text;
    // Nine decimals and a comma after every number, the last one included, as in the plug-in's own
    // saves.
    for (const float number : seven)
        text << juce::String (number, 9) << ",";
    xml->setAttribute ("engineGains", text);

    restore (*prepared, blobOf (*xml));
    processOneFrame (*prepared);

    expectEngineContinuesFrom (prepared->engine, seven, 7, before, "seven numbers");
    // The comparison above already covers the drift, but with a tolerance of 1e-3. Here it has to
    // be unchanged to within 1e-9, and so does the copy in use.
    EXPECT_NEAR (prepared->engine.driftOffset, 0.6, 1.0e-9);
    EXPECT_NEAR (prepared->engine.appliedDriftOffset, 0.6, 1.0e-9);
}

TEST_F (StateFormatTest, ASaveBeforeTheRestoredValuesReachTheEngineKeepsTheirText)
{
    const auto& saved = quietSave();
    ASSERT_FALSE (saved.gainsText.isEmpty());

    struct Case
    {
        const char* name;
        bool prepareBeforeRestore;
        bool prepareAfterRestore;
    };
    const std::array<Case, 3> cases { {
        { "never prepared", false, false },
        { "prepared, no block yet", true, false },
        { "prepared after the restore, no block yet", false, true },
    } };
    for (const auto& row : cases)
    {
        QuorvelAmbrelProcessor restored;
        if (row.prepareBeforeRestore)
            restored.prepareToPlay (kRate, kBlockSize);
        restore (restored, saved.blob);
        if (row.prepareAfterRestore)
            restored.prepareToPlay (kRate, kBlockSize);

        // No block has run, so the engine does not hold the restored values yet, and saving its
        // own would lose them. The texts are compared as strings: a difference in the ninth
        // decimal of one number would already fail.
        const auto again = xmlOf (save (restored));
        ASSERT_NE (again, nullptr) << row.name;
        EXPECT_EQ (again->getStringAttribute ("engineGains"), saved.gainsText) << row.name;
    }

    // Once a block has taken them, the save carries the engine's own values,
    // which start where the restored ones were.
    QuorvelAmbrelProcessor restored;
    restored.prepareToPlay (kRate, kBlockSize);
    restore (restored, saved.blob);
    processOneFrame (restored);
    const auto numbers = parseGains (xmlOf (save (restored))->getStringAttribute ("engineGains"));
    ASSERT_EQ (numbers.size(), 9u);
    for (size_t index = 0; index < numbers.size(); ++index)
        if (index != EngineGains::binauralIntegratedLufs)
            EXPECT_NEAR (numbers[index], saved.gains[index], oneFrameTolerance (index, saved.gains[index])) << index;
}

TEST_F (StateFormatTest, ASecondRestoreWithoutEngineValuesStillSavesThePendingOnes)
{
    // A prepared instance always saves engine values. A second restore that
    // restores none, arriving before the first one's values reached the
    // engine, leaves the engine with the first one's values, and those are
    // what a save in between must carry.
    const auto& saved = quietSave();
    ASSERT_FALSE (saved.gainsText.isEmpty());

    QuorvelAmbrelProcessor neverPrepared;
    const auto withoutGains = save (neverPrepared);
    auto tooFew = xmlOf (withoutGains);
    ASSERT_NE (tooFew, nullptr);
    // Seven numbers are enough for a partial restore, as shown above, but two restore nothing. The
    // attribute is present all the same, so this differs from a blob without it.
    tooFew->setAttribute ("engineGains", "1.000000000,2.000000000,");

    struct Case
    {
        const char* name;
        juce::MemoryBlock secondBlob;
    };
    const std::array<Case, 2> cases { {
        { "second blob without engineGains", withoutGains },
        { "second blob with two numbers", blobOf (*tooFew) },
    } };
    for (const auto& row : cases)
    {
        QuorvelAmbrelProcessor restored;
        restored.prepareToPlay (kRate, kBlockSize);
        restore (restored, saved.blob);
        // Nothing is processed between the two restores, so the first one's values are still
        // waiting. The second has none to put in their place and must not discard them.
        restore (restored, row.secondBlob);

        const auto again = xmlOf (save (restored));
        ASSERT_NE (again, nullptr) << row.name;
        EXPECT_EQ (again->getStringAttribute ("engineGains"), saved.gainsText) << row.name;

        processOneFrame (restored);
        const auto afterBlock = parseGains (xmlOf (save (restored))->getStringAttribute ("engineGains"));
        ASSERT_EQ (afterBlock.size(), 9u) << row.name;
        // The save after the block reads the engine itself. Finding the first restore's gain there
        // shows that its values were really applied, not just kept as text for the next save.
        EXPECT_NEAR (afterBlock[EngineGains::levelerGainDb], saved.gains[EngineGains::levelerGainDb], 1.0e-3)
            << row.name << ": the engine did take the first restore's values";
    }
}
} // namespace
