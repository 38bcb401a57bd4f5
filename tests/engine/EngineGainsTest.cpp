/*
 * Checks how a set of nine leveler and guard values survives a save and a restore. The values are
 * printed as comma-separated text, parsed back into floats, passed between threads through a
 * hand-over that delivers the latest post, and finally applied to an engine by restoreGains. The
 * early tests pin each stage alone, with hostile text, small capacities and a racing poster
 * thread. The restore rows place known values directly in a prepared engine, restore one set and
 * compare all the affected state. The last test runs the chain from captureGains through text to a
 * second engine.
 */
#include "EngineGains.h"
#include "EngineGainsHandOver.h"
#include "EngineRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using qvam::EngineGains;

// NaN compares unequal to itself, so a row that expects it needs std::isnan instead of EXPECT_EQ.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

/** Nine values of the kinds a save carries: powers far below 1, dB values of
    either sign, a loudness and values that a double would print differently
    from their float. */
EngineGains sampleGains()
{
    EngineGains gains;
    gains.values = { 0.1f, 1.0e-4f, -3.25f, 47.99f, -23.4f, -0.04f, -11.999f, -120.0f, 1.5f };
    return gains;
}

/** What the saved text must be, printed by the C library in the "C" locale:
    each value widened from float, fixed notation, 9 decimals, then a comma. */
std::string referenceText (const EngineGains& gains)
{
    // The result follows the numeric locale in force at the call, so a test that switches the
    // locale must build its reference text first.
    std::string text;
    for (const float value : gains.values)
    {
        // Large enough for any finite float: 39 digits before the point, a sign, the point, nine
        // decimals, the comma and the terminator come to 52 characters.
        std::array<char, 80> buffer {};
        std::snprintf (buffer.data(), buffer.size(), "%.9f,", static_cast<double> (value));
        text += buffer.data();
    }
    return text;
}

// Keeps empty pieces, including the rest after the last comma, so "1,2," gives "1", "2" and "".
// Nine numbers that each end in a comma therefore give ten pieces, and a missing or doubled comma
// changes the count.
std::vector<std::string> splitAtCommas (const std::string& text)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t comma = text.find (','); comma != std::string::npos; comma = text.find (',', start))
    {
        pieces.push_back (text.substr (start, comma - start));
        start = comma + 1;
    }
    // Added even when empty, which is how a trailing comma becomes visible to the callers.
    pieces.push_back (text.substr (start));
    return pieces;
}

/** Switches LC_NUMERIC for the lifetime of the object and back afterwards. */
class ScopedNumericLocale
{
public:
    // Asks for the current name first and copies it, because the string setlocale returns may be
    // overwritten by the next call. If the requested locale is not installed, setlocale returns
    // null and changes nothing, so active stays false and the destructor merely sets the old
    // locale again. The setting belongs to the whole process, so no other thread should format
    // numbers meanwhile.
    explicit ScopedNumericLocale (const char* name)
    {
        if (const char* current = std::setlocale (LC_NUMERIC, nullptr))
            previous = current;
        active = std::setlocale (LC_NUMERIC, name) != nullptr;
    }
    ~ScopedNumericLocale() { std::setlocale (LC_NUMERIC, previous.c_str()); }
    // A copy would restore the locale a second time, possibly after someone else had changed it.
    ScopedNumericLocale (const ScopedNumericLocale&) = delete;
    ScopedNumericLocale& operator= (const ScopedNumericLocale&) = delete;

    bool active = false;

private:
    std::string previous { "C" };
};

/** Locales whose decimal separator is a comma, the first one installed is used. */
constexpr std::array<const char*, 6> kCommaDecimalLocales { "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8",
                                                            "fr_FR.utf8",  "nl_NL.UTF-8", "it_IT.UTF-8" };

//==============================================================================
TEST (EngineGainsFormat, NineFixedNumbersWithNineDecimalsEachFollowedByAComma)
{
    const auto gains = sampleGains();
    const auto text = qvam::formatEngineGains (gains);

    EXPECT_EQ (text, referenceText (gains));
    ASSERT_FALSE (text.empty());
    EXPECT_EQ (text.back(), ',');

    // The tenth piece is the empty rest, which is checked and then removed so that the loop sees
    // only numbers.
    auto pieces = splitAtCommas (text);
    ASSERT_EQ (pieces.size(), 10u) << "nine numbers and the empty rest after the trailing comma";
    EXPECT_TRUE (pieces.back().empty());
    pieces.pop_back();
    for (const auto& piece : pieces)
    {
        const auto point = piece.find ('.');
        ASSERT_NE (point, std::string::npos) << piece;
        // Counts the characters after the point: "0.100000001" has 11 characters with the point at
        // index 1, so 11 - 1 - 1 = 9.
        EXPECT_EQ (piece.size() - point - 1, 9u) << piece;
        // This character set also rules out exponents, padding spaces and the words nan and inf.
        EXPECT_EQ (piece.find_first_not_of ("-0123456789."), std::string::npos) << piece;
    }
}

TEST (EngineGainsFormat, EachValueIsPrintedAsTheFloatItWasCastTo)
{
    struct Case
    {
        const char* name;
        float value;
        const char* expectedPiece;
    };
    // The float nearest 0.1 is 0.100000001490116..., the one nearest -23.4 is
    // -23.399999618530273...: printing the double would hide the cast.
    const std::array<Case, 5> cases { {
        { "one tenth", 0.1f, "0.100000001" },
        { "negative loudness", -23.4f, "-23.399999619" },
        { "small power", 1.0e-4f, "0.000100000" },
        { "zero", 0.0f, "0.000000000" },
        { "whole dB", -12.0f, "-12.000000000" },
    } };
    for (const auto& row : cases)
    {
        // Only slot 3 carries the row's value and the rest are 0, so a value printed in the wrong
        // position fails as well.
        EngineGains gains;
        gains.values.fill (0.0f);
        gains.values[3] = row.value;
        const auto pieces = splitAtCommas (qvam::formatEngineGains (gains));
        ASSERT_EQ (pieces.size(), 10u) << row.name;
        EXPECT_EQ (pieces[3], row.expectedPiece) << row.name;
    }
}

TEST (EngineGainsFormat, TextDoesNotDependOnTheCNumericLocale)
{
    const auto gains = sampleGains();
    // Taken before any locale is switched, while snprintf still writes a decimal point.
    const auto expected = referenceText (gains);

    for (const char* name : kCommaDecimalLocales)
    {
        // Lives for one pass of the loop, so each continue and the return put the old locale back.
        ScopedNumericLocale locale (name);
        if (! locale.active)
            continue;
        // An accepted name does not prove that the C library now prints a comma. Without this
        // probe the test could pass in a locale that behaves like "C" and show nothing.
        std::array<char, 16> probe {};
        std::snprintf (probe.data(), probe.size(), "%.1f", 0.5);
        if (std::string (probe.data()) != "0,5")
            continue;

        EXPECT_EQ (qvam::formatEngineGains (gains), expected) << name;
        std::array<float, EngineGains::kCount> numbers {};
        // Parsing matters as much as printing here: a reader that followed the locale would stop
        // at the point and turn 1.5 into 1. The text also shows that the comma still separates
        // numbers and is not taken as a decimal sign.
        ASSERT_EQ (qvam::parseEngineGains ("1.5,-0.25,", numbers.data(), EngineGains::kCount), 2) << name;
        EXPECT_EQ (numbers[0], 1.5f) << name;
        EXPECT_EQ (numbers[1], -0.25f) << name;
        // One working comma locale is enough; the skip below is reached only when none was found.
        return;
    }
    GTEST_SKIP() << "no comma-decimal locale (de_DE, fr_FR, nl_NL, it_IT) is installed";
}

TEST (EngineGainsFormat, TextReadsBackToWithinItsLastDecimal)
{
    const auto gains = sampleGains();
    std::array<float, EngineGains::kCount> numbers {};
    ASSERT_EQ (qvam::parseEngineGains (qvam::formatEngineGains (gains), numbers.data(), EngineGains::kCount),
               EngineGains::kCount);
    for (size_t index = 0; index < numbers.size(); ++index)
    {
        // The tolerance has an absolute and a relative part because fixed notation loses digits of
        // small values while float rounding grows with large ones. For 1.0e-4 the half decimal of
        // 0.5e-9 dominates, for -120 the float part of about 1.4e-5 does.
        const double original = gains.values[index];
        // Half the ninth decimal, plus the float rounding of the text read back.
        const double tolerance = 0.5e-9 + std::abs (original) * std::numeric_limits<float>::epsilon();
        EXPECT_NEAR (numbers[index], original, tolerance) << "index " << index;
    }
}

//==============================================================================
struct ParseCase
{
    // Letters and digits of this text form the test name, so two rows may not differ in spaces or
    // punctuation alone.
    const char* name;
    const char* text;
    int capacity;
    // Can be one more than capacity, which is how the parser reports that there were further
    // pieces without counting them all.
    int expectedCount;
    /** The numbers expected in slots 0..min(count, capacity) - 1. */
    std::vector<float> expectedNumbers;
};

/** Marks the slots the parser must not touch. */
constexpr float kUntouched = 777.0f;

// The rows fix three rules. Empty or blank pieces are neither stored nor counted, while an
// unreadable piece does count and stores 0, so later numbers keep their slots. Values out of range
// become infinity or 0 judged by the whole number, not the exponent alone: "0.000001e400" is 1e394
// and still overflows. Counting stops at capacity + 1, so twelve pieces with capacity 9 return 10
// and store nine.
const std::vector<ParseCase>& parseCases()
{
    static const std::vector<ParseCase> cases {
        { "trailing comma adds nothing", "1,2,", 9, 2, { 1.0f, 2.0f } },
        { "white space around pieces is trimmed", " 1.5 ,\t-2\t, 3\n,\r4 ", 9, 4, { 1.5f, -2.0f, 3.0f, 4.0f } },
        { "empty pieces are skipped", ",,1,, ,2,,", 9, 2, { 1.0f, 2.0f } },
        { "empty text", "", 9, 0, {} },
        { "only commas and spaces", " , ,", 9, 0, {} },
        { "leading plus", "+1.5,+0.25", 9, 2, { 1.5f, 0.25f } },
        { "junk reads 0", "abc,1,x2", 9, 3, { 0.0f, 1.0f, 0.0f } },
        { "a number followed by junk reads the number", "2.5dB", 9, 1, { 2.5f } },
        { "a lone sign reads 0", "-,+", 9, 2, { 0.0f, 0.0f } },
        { "nan", "nan", 9, 1, { kNaN } },
        { "inf and -inf", "inf,-inf", 9, 2, { kInf, -kInf } },
        { "beyond a double overflows to +inf", "1e400", 9, 1, { kInf } },
        { "beyond a double overflows to minus inf", "-1e400", 9, 1, { -kInf } },
        { "beyond a float overflows to inf", "1e39,-3.5e38", 9, 2, { kInf, -kInf } },
        { "overflow written with a long mantissa", "0.000001e400", 9, 1, { kInf } },
        { "below a double underflows to 0", "1e-400,-1e-400", 9, 2, { 0.0f, 0.0f } },
        { "underflow written with a large mantissa", "1000e-402", 9, 1, { 0.0f } },
        { "below a float reads 0", "1e-50", 9, 1, { 0.0f } },
        { "more pieces than capacity", "1,2,3,4,5,6,7,8,9,10,11,12", 9, 10, { 1, 2, 3, 4, 5, 6, 7, 8, 9 } },
        { "more pieces than a small capacity", "1,2,3,4,5", 3, 4, { 1.0f, 2.0f, 3.0f } },
        { "exactly capacity", "1,2,3", 3, 3, { 1.0f, 2.0f, 3.0f } },
    };
    return cases;
}

class EngineGainsParse : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P (EngineGainsParse, ReadsEachPieceAsAFloat)
{
    const auto& row = GetParam();
    // Three slots more than the parser is told about, so a write past the capacity lands in a
    // marked slot of this vector and is detected.
    std::vector<float> numbers (static_cast<size_t> (row.capacity) + 3, kUntouched);

    const int count = qvam::parseEngineGains (row.text, numbers.data(), row.capacity);

    EXPECT_EQ (count, row.expectedCount);
    // Stops a badly written row before its expected numbers are compared with slots the parser was
    // not allowed to fill.
    ASSERT_LE (row.expectedNumbers.size(), static_cast<size_t> (row.capacity));
    for (size_t index = 0; index < row.expectedNumbers.size(); ++index)
    {
        const float expected = row.expectedNumbers[index];
        if (std::isnan (expected))
            EXPECT_TRUE (std::isnan (numbers[index])) << "index " << index;
        else
            EXPECT_EQ (numbers[index], expected) << "index " << index;
    }
    // Covers both the unused slots within the capacity and the three beyond it. In the row with
    // capacity 3 and five pieces, slots 3 to 5 must still hold the mark although the count is 4.
    for (size_t index = row.expectedNumbers.size(); index < numbers.size(); ++index)
        EXPECT_EQ (numbers[index], kUntouched) << "written past what was read, index " << index;
}

INSTANTIATE_TEST_SUITE_P (Cases, EngineGainsParse, ::testing::ValuesIn (parseCases()),
                          [] (const ::testing::TestParamInfo<ParseCase>& rowInfo)
                          {
                              std::string name;
                              // Test names may not contain spaces or punctuation, so these are
                              // dropped. The cast is needed because isalnum is undefined for a
                              // negative char.
                              for (const char* character = rowInfo.param.name; *character != '\0'; ++character)
                                  if (std::isalnum (static_cast<unsigned char> (*character)))
                                      name += *character;
                              return name;
                          });

TEST (EngineGainsParseCounting, NullTargetStillCountsThePieces)
{
    // Capacity 0 gives at most 0 + 1 = 1 although there are three pieces. With capacity 9 the
    // limit is out of reach and the true count of 3 comes back; in neither call may the null
    // target be written.
    EXPECT_EQ (qvam::parseEngineGains ("1,2,3,", nullptr, 0), 1) << "counted up to capacity + 1";
    EXPECT_EQ (qvam::parseEngineGains ("1,2,3,", nullptr, 9), 3);
}

//==============================================================================
TEST (EngineGainsHandOver, TakeBeforeAnyPostFindsNothing)
{
    qvam::EngineGainsHandOver handOver;
    std::array<float, EngineGains::kCount> numbers {};
    numbers.fill (kUntouched);
    // A value no post could carry, so a failed take that still writes the count is noticed.
    int count = -5;
    EXPECT_FALSE (handOver.isPending());
    EXPECT_FALSE (handOver.take (numbers, count));
    EXPECT_EQ (count, -5);
    for (const float number : numbers)
        EXPECT_EQ (number, kUntouched);
}

TEST (EngineGainsHandOver, APostIsTakenExactlyOnce)
{
    qvam::EngineGainsHandOver handOver;
    const std::array<float, EngineGains::kCount> posted { 0.5f, 0.25f, -1.0f, 2.0f, 3.0f, -0.5f, -0.25f, -30.0f, 0.75f };
    handOver.post (posted.data(), EngineGains::kCount);
    EXPECT_TRUE (handOver.isPending());

    std::array<float, EngineGains::kCount> taken {};
    int count = 0;
    ASSERT_TRUE (handOver.take (taken, count));
    EXPECT_EQ (taken, posted);
    EXPECT_EQ (count, EngineGains::kCount);
    EXPECT_FALSE (handOver.isPending());

    EXPECT_FALSE (handOver.take (taken, count)) << "the same post is never taken twice";

    // A later post replaces the first and is taken once more.
    const std::array<float, EngineGains::kCount> second { 1, 2, 3, 4, 5, 6, 7, 0, 0 };
    // Only seven of the nine slots are posted, so the comparison stops at seven and makes no
    // demand on the other two.
    handOver.post (second.data(), 7);
    EXPECT_TRUE (handOver.isPending());
    ASSERT_TRUE (handOver.take (taken, count));
    EXPECT_EQ (count, 7);
    for (int index = 0; index < 7; ++index)
        EXPECT_EQ (taken[static_cast<size_t> (index)], second[static_cast<size_t> (index)]);
    EXPECT_FALSE (handOver.isPending());
}

// Splits taking into read and acknowledge, so that a save made while the values are being applied
// still finds them pending. The ticket ties the acknowledgement to the post that was read, which
// is what keeps a newer post alive.
TEST (EngineGainsHandOver, AReadPostStaysPendingUntilAcknowledged)
{
    qvam::EngineGainsHandOver handOver;
    std::array<float, EngineGains::kCount> first {}, second {};
    first.fill (1.0f);
    second.fill (2.0f);
    handOver.post (first.data(), 9);

    std::array<float, EngineGains::kCount> taken {};
    int count = 0;
    uint32_t ticket = 0;
    ASSERT_TRUE (handOver.read (taken, count, ticket));
    EXPECT_EQ (taken, first);
    EXPECT_TRUE (handOver.isPending()) << "a save now must still see the post as pending";
    handOver.acknowledge (ticket);
    EXPECT_FALSE (handOver.isPending());
    EXPECT_FALSE (handOver.read (taken, count, ticket));

    // A post between the read and its acknowledgement is not lost.
    handOver.post (first.data(), 9);
    ASSERT_TRUE (handOver.read (taken, count, ticket));
    handOver.post (second.data(), 8);
    // This ticket belongs to the first post, but the second has arrived since. Clearing the
    // pending state regardless of the ticket would lose the second post, so it must stay pending
    // and come out of the next take with its count of 8.
    handOver.acknowledge (ticket);
    EXPECT_TRUE (handOver.isPending());
    ASSERT_TRUE (handOver.take (taken, count));
    EXPECT_EQ (count, 8);
    EXPECT_EQ (taken[0], 2.0f);
    EXPECT_FALSE (handOver.isPending());
}

TEST (EngineGainsHandOver, TwoPostsBeforeATakeDeliverTheLatest)
{
    // Nothing is queued: the second post overwrites the first, and after one successful take there
    // is nothing left, not the older set.
    qvam::EngineGainsHandOver handOver;
    std::array<float, EngineGains::kCount> first {}, latest {};
    first.fill (1.0f);
    latest.fill (2.0f);
    handOver.post (first.data(), 9);
    handOver.post (latest.data(), 8);

    std::array<float, EngineGains::kCount> taken {};
    int count = 0;
    ASSERT_TRUE (handOver.take (taken, count));
    EXPECT_EQ (count, 8);
    for (int index = 0; index < 8; ++index)
        EXPECT_EQ (taken[static_cast<size_t> (index)], 2.0f);
    EXPECT_FALSE (handOver.take (taken, count));
}

TEST (EngineGainsHandOver, ATakerRacingThePosterNeverSeesATornSet)
{
    // Every set has its numbers equal to k and a count (7 to 9) that follows
    // from k, so any mix of two posts shows as unequal numbers or a count
    // that does not belong to them.
    constexpr int kPosts = 200000;
    // Gives 8 for k = 1, 9 for k = 2, 7 for k = 3 and so on, so neighbouring posts always differ
    // in count. The numbers stay exact as floats because 200000 is far below 2^24, where whole
    // numbers begin to be skipped.
    const auto countFor = [] (int k) { return 7 + k % 3; };

    qvam::EngineGainsHandOver handOver;
    std::atomic<bool> posterDone { false };
    std::thread poster (
        [&]
        {
            std::array<float, EngineGains::kCount> numbers {};
            for (int k = 1; k <= kPosts; ++k)
            {
                numbers.fill (static_cast<float> (k));
                handOver.post (numbers.data(), countFor (k));
            }
            // Set after the last post, so a reader that sees true knows no further post will come.
            posterDone.store (true);
        });

    // The loop tallies faults and leaves the expectations until after the join. A fatal assertion
    // here would return with the thread still joinable, and its destructor would end the whole
    // process.
    int tornSets = 0, wrongCounts = 0, goneBack = 0;
    float lastTaken = 0.0f;
    std::array<float, EngineGains::kCount> taken {};
    int count = 0;
    // The taker may miss sets that were overwritten before it looked, so the number of takes is
    // not checked. The loop ends with the last set, whose number is kPosts.
    while (lastTaken < static_cast<float> (kPosts))
    {
        if (! handOver.take (taken, count))
        {
            // Reached when a take found nothing. If the poster has finished and nothing is
            // pending, the last set was lost, and leaving the loop lets the test fail instead of
            // spinning forever. The flag is read before isPending, so a last post arriving after
            // the failed take is still seen as pending.
            if (posterDone.load() && ! handOver.isPending() && lastTaken < static_cast<float> (kPosts))
                break;
            continue;
        }
        // Only the numbers the count covers carry the post.
        const float k = taken[0];
        // The limit keeps the index inside the array even if a faulty hand-over delivers a count
        // above nine.
        for (int index = 0; index < std::min (count, EngineGains::kCount); ++index)
            tornSets += taken[static_cast<size_t> (index)] != k ? 1 : 0;
        wrongCounts += count != countFor (static_cast<int> (k)) ? 1 : 0;
        // Equality counts as a fault too, since it would mean the same post was taken twice. The
        // first post is 1 and lastTaken starts at 0, so the first take passes.
        goneBack += k <= lastTaken ? 1 : 0;
        lastTaken = k;
    }
    poster.join();

    EXPECT_EQ (tornSets, 0);
    EXPECT_EQ (wrongCounts, 0);
    EXPECT_EQ (goneBack, 0) << "every take is a newer post than the one before";
    EXPECT_EQ (lastTaken, static_cast<float> (kPosts)) << "the last post is taken";
    EXPECT_FALSE (handOver.isPending());
}

//==============================================================================
/** The state the engine holds before a restore in every row: every value
    distinct from what any row restores, so "unchanged" is visible. */
struct HeldState
{
    double fastPower = 0.25, slowPower = 0.5, levelerTrimDb = 1.0, targetGainDb = 2.0, gainDb = 3.0;
    double guardAimDb = -1.0, guardTrimDb = -0.5;
    double appliedAimDb = -1.0;
    double driftOffsetDb = 0.5;
};

// Slots 0 to 4 in order. They stand or fall together: a row expects either all five or none.
struct LevelerValues
{
    double fastPower, slowPower, trimDb, targetGainDb, gainDb;
};

// Slots 5 and 6, again restored as a pair or not at all. Each value is compared with both the
// guard's working field and its published copy.
struct GuardValues
{
    double aimDb, trimDb;
};

struct RestoreCase
{
    const char* name;
    std::array<float, EngineGains::kCount> numbers;
    // The count as the parser would report it, so it can be 10 while the array holds nine numbers.
    int count;
    bool guardOn;
    // Rows that expect a definite pulling state start from the opposite one, so a restore that
    // leaves the flag alone fails.
    bool pullingBefore;
    /** Expected values; nullopt = the held value stays. */
    std::optional<LevelerValues> leveler;
    // Separate from the guard pair because the two can part ways: an infinite aim, or a NaN trim,
    // still moves the applied aim but leaves the guard as it was.
    std::optional<double> appliedAimDb;
    std::optional<GuardValues> guard;
    std::optional<bool> pulling;
    std::optional<double> driftOffsetDb;
    /** The leveler's parameters are sent again with the effective target. */
    bool reaimed;
};

/** A restore copies 32-bit floats into double state, or a clamp limit: exact
    up to the float's own value. */
constexpr double kRestoreTolerance = 1.0e-9;
/** The user's target in every row, LUFS. */
constexpr double kUserTargetLufs = -20.0;

constexpr std::array<float, EngineGains::kCount> kSaved { 0.001f, 0.002f, 1.5f, 4.0f, 3.5f, -2.0f, -1.0f, -30.0f, 1.25f };

// Starts from the valid set and replaces single slots, so each row differs from the good case only
// in what it tests. Indices must lie in 0 to 8, as they are not checked.
std::array<float, EngineGains::kCount> savedWith (std::initializer_list<std::pair<int, float>> replacements)
{
    auto numbers = kSaved;
    for (const auto& [index, value] : replacements)
        numbers[static_cast<size_t> (index)] = value;
    return numbers;
}

// Widens the stored float, so the expected value is exactly what a restore can deliver rather than
// the decimal literal.
double saved (int index)
{
    return kSaved[static_cast<size_t> (index)];
}

const LevelerValues kSavedLeveler { saved (0), saved (1), saved (2), saved (3), saved (4) };
const GuardValues kSavedGuard { saved (5), saved (6) };

// The count decides first: below 7 nothing changes, from 7 on the leveler and guard are restored,
// and from 9 on the drift offset too. Slot 7 changes none of the checked state. Then the ranges
// apply: powers not below 0, leveler trim within 12 dB either way, both gains within 48, aim -24
// to 0, guard trim -12 to 0, drift within 1.5 either way. From 7 numbers on, the target is sent
// again even when the aim or the leveler values were refused.
std::vector<RestoreCase> restoreCases()
{
    // The threshold rows use float literals on purpose: -0.06f differs from -0.06 by about 1.3e-9,
    // more than the tolerance. They bracket the pulling threshold between -0.04 and -0.06, and
    // either the aim or the trim alone is enough to cross it.
    std::vector<RestoreCase> cases {
        { "six numbers restore nothing", kSaved, 6, true, false, {}, {}, {}, {}, {}, false },
        { "no numbers restore nothing", kSaved, 0, true, false, {}, {}, {}, {}, {}, false },
        { "seven numbers restore leveler and guard, drift stays", kSaved, 7, true, false, kSavedLeveler, saved (5),
          kSavedGuard, true, {}, true },
        { "eight numbers leave the drift offset", kSaved, 8, true, false, kSavedLeveler, saved (5), kSavedGuard, true, {},
          true },
        { "nine numbers restore the drift offset", kSaved, 9, true, false, kSavedLeveler, saved (5), kSavedGuard, true,
          saved (8), true },
        { "ten pieces count as nine or more", kSaved, 10, true, false, kSavedLeveler, saved (5), kSavedGuard, true,
          saved (8), true },
        { "drift above its limit", savedWith ({ { 8, 7.0f } }), 9, true, false, kSavedLeveler, saved (5), kSavedGuard, true,
          1.5, true },
        { "drift below its limit", savedWith ({ { 8, -7.0f } }), 9, true, false, kSavedLeveler, saved (5), kSavedGuard,
          true, -1.5, true },
        { "drift +inf clamps", savedWith ({ { 8, kInf } }), 9, true, false, kSavedLeveler, saved (5), kSavedGuard, true, 1.5,
          true },
        { "drift nan stays", savedWith ({ { 8, kNaN } }), 9, true, false, kSavedLeveler, saved (5), kSavedGuard, true, {},
          true },
        { "negative powers read as 0", savedWith ({ { 0, -0.5f }, { 1, -1.0e-3f } }), 7, true, false,
          LevelerValues { 0.0, 0.0, saved (2), saved (3), saved (4) }, saved (5), kSavedGuard, true, {}, true },
        { "leveler values above their ranges", savedWith ({ { 2, 20.0f }, { 3, 60.0f }, { 4, 1.0e6f } }), 7, true, false,
          LevelerValues { saved (0), saved (1), 12.0, 48.0, 48.0 }, saved (5), kSavedGuard, true, {}, true },
        { "leveler values below their ranges", savedWith ({ { 2, -20.0f }, { 3, -60.0f }, { 4, -1.0e6f } }), 7,
          true, false, LevelerValues { saved (0), saved (1), -12.0, -48.0, -48.0 }, saved (5), kSavedGuard, true, {},
          true },
        { "guard values below their ranges", savedWith ({ { 5, -30.0f }, { 6, -20.0f } }), 7, true, false, kSavedLeveler,
          -24.0, GuardValues { -24.0, -12.0 }, true, {}, true },
        { "guard values above 0", savedWith ({ { 5, 3.0f }, { 6, 2.0f } }), 7, true, true, kSavedLeveler, 0.0,
          GuardValues { 0.0, 0.0 }, false, {}, true },
        { "aim nan keeps the applied aim and the guard", savedWith ({ { 5, kNaN } }), 7, true, false, kSavedLeveler, {}, {},
          {}, {}, true },
        { "aim +inf applies 0 and leaves the guard", savedWith ({ { 5, kInf } }), 7, true, false, kSavedLeveler, 0.0, {}, {},
          {}, true },
        { "aim -inf applies the floor and leaves the guard", savedWith ({ { 5, -kInf } }), 7, true, false, kSavedLeveler,
          -24.0, {}, {}, {}, true },
        { "trim nan moves the applied aim and leaves the guard", savedWith ({ { 6, kNaN } }), 7, true, false, kSavedLeveler,
          saved (5), {}, {}, {}, true },
        { "aim and trim just above the pulling threshold", savedWith ({ { 5, -0.04f }, { 6, -0.04f } }), 7, true, true,
          kSavedLeveler, static_cast<double> (-0.04f), GuardValues { -0.04f, -0.04f }, false, {}, true },
        { "aim below the pulling threshold", savedWith ({ { 5, -0.06f }, { 6, 0.0f } }), 7, true, false, kSavedLeveler,
          static_cast<double> (-0.06f), GuardValues { -0.06f, 0.0 }, true, {}, true },
        { "trim below the pulling threshold", savedWith ({ { 5, 0.0f }, { 6, -0.06f } }), 7, true, false, kSavedLeveler, 0.0,
          GuardValues { 0.0, -0.06f }, true, {}, true },
        { "guard off never pulls", savedWith ({ { 5, -5.0f }, { 6, -3.0f } }), 7, false, true, kSavedLeveler, -5.0,
          GuardValues { -5.0, -3.0 }, false, {}, true },
    };

    // A number among the leveler's five that is not finite keeps all five.
    const std::array<float, 5> nonFinite { kNaN, kInf, -kInf, kNaN, kInf };
    static const std::array<const char*, 5> names { "fast power nan keeps the leveler", "slow power inf keeps the leveler",
                                                    "trim -inf keeps the leveler", "target gain nan keeps the leveler",
                                                    "gain inf keeps the leveler" };
    // Spoils one of the slots 0 to 4 at a time and passes all nine numbers. The guard and the
    // drift offset are still expected to be restored, so a bad leveler value blocks only its own
    // group.
    for (int index = 0; index < 5; ++index)
        cases.push_back ({ names[static_cast<size_t> (index)], savedWith ({ { index, nonFinite[static_cast<size_t> (index)] } }),
                           9, true, false, {}, saved (5), kSavedGuard, true, saved (8), true });
    return cases;
}

class EngineRestoreGains : public ::testing::TestWithParam<RestoreCase>
{
protected:
    void SetUp() override
    {
        // The engine must be prepared before the held values are written, because the tests rely
        // on those writes being the last change before the restore.
        auto parameters = qvtest::levelerOnlyParameters();
        parameters.targetLufs = kUserTargetLufs;
        qvtest::prepareEngine (engine, 48000.0, 2, parameters);

        // The held values are put in place without re-aiming the leveler, so
        // a restore that re-aims shows in its parameters.
        heldTargetLufs = engine.leveler.parameters.targetLufs;
        engine.leveler.fastPower = held.fastPower;
        engine.leveler.slowPower = held.slowPower;
        engine.leveler.trimDb = held.levelerTrimDb;
        engine.leveler.targetGainDb = held.targetGainDb;
        engine.leveler.gainDb = held.gainDb;
        // Working and published fields get the same value, so a restore that updates only one of
        // them is caught in either direction.
        engine.guard.aimOffsetDb = held.guardAimDb;
        engine.guard.publishedAimDb = held.guardAimDb;
        engine.guard.trimDb = held.guardTrimDb;
        engine.guard.publishedTrimDb = held.guardTrimDb;
        engine.appliedAimOffset = held.appliedAimDb;
        engine.driftOffset = held.driftOffsetDb;
        engine.appliedDriftOffset = held.driftOffsetDb;
    }

    qvam::LevelerEngine engine;
    HeldState held;
    double heldTargetLufs = 0.0;
};

TEST_P (EngineRestoreGains, TakesWhatTheRulesAllowAndClampsIt)
{
    const auto& row = GetParam();
    // Set after preparation, so the row decides whether the guard is on whatever the prepared
    // parameters say.
    engine.guard.on = row.guardOn;
    engine.guard.pulling = row.pullingBefore;

    // With a count of 10 the array still ends after nine numbers, so the count must never be used
    // as the number of slots to read.
    engine.restoreGains (row.numbers.data(), row.count);

    // A group without expected values falls back to the held ones, so rows that restore nothing
    // are checked as strictly as the others.
    const auto leveler = row.leveler.value_or (
        LevelerValues { held.fastPower, held.slowPower, held.levelerTrimDb, held.targetGainDb, held.gainDb });
    EXPECT_NEAR (engine.leveler.fastPower, leveler.fastPower, kRestoreTolerance);
    EXPECT_NEAR (engine.leveler.slowPower, leveler.slowPower, kRestoreTolerance);
    EXPECT_NEAR (engine.leveler.trimDb, leveler.trimDb, kRestoreTolerance);
    EXPECT_NEAR (engine.leveler.targetGainDb, leveler.targetGainDb, kRestoreTolerance);
    EXPECT_NEAR (engine.leveler.gainDb, leveler.gainDb, kRestoreTolerance);

    const double appliedAim = row.appliedAimDb.value_or (held.appliedAimDb);
    EXPECT_NEAR (engine.appliedAimOffset, appliedAim, kRestoreTolerance);

    const auto guard = row.guard.value_or (GuardValues { held.guardAimDb, held.guardTrimDb });
    EXPECT_NEAR (engine.guard.aimOffsetDb, guard.aimDb, kRestoreTolerance);
    EXPECT_NEAR (engine.guard.publishedAimDb, guard.aimDb, kRestoreTolerance);
    EXPECT_NEAR (engine.guard.trimDb, guard.trimDb, kRestoreTolerance);
    EXPECT_NEAR (engine.guard.publishedTrimDb, guard.trimDb, kRestoreTolerance);
    EXPECT_EQ (engine.guard.pulling, row.pulling.value_or (row.pullingBefore));

    const double drift = row.driftOffsetDb.value_or (held.driftOffsetDb);
    EXPECT_NEAR (engine.driftOffset, drift, kRestoreTolerance);
    // The offset in use must follow the stored one at once, since the target checked next is built
    // from it.
    EXPECT_NEAR (engine.appliedDriftOffset, drift, kRestoreTolerance);

    // The target uses whatever aim and drift are in force afterwards, restored or held. Nine good
    // numbers give -20 - 2 + 1.25 = -20.75; seven keep the held drift and give -20 - 2 + 0.5 =
    // -21.5; a NaN aim with seven keeps both and gives -20 - 1 + 0.5 = -20.5.
    const double expectedTarget = row.reaimed ? kUserTargetLufs + appliedAim + drift : heldTargetLufs;
    EXPECT_NEAR (engine.leveler.parameters.targetLufs, expectedTarget, kRestoreTolerance)
        << "the leveler's target after the restore, at once";
    // Sending the parameters again must not switch the leveler off.
    EXPECT_TRUE (engine.leveler.parameters.enabled);
}

INSTANTIATE_TEST_SUITE_P (Rows, EngineRestoreGains, ::testing::ValuesIn (restoreCases()),
                          [] (const ::testing::TestParamInfo<RestoreCase>& rowInfo)
                          {
                              std::string name;
                              for (const char* character = rowInfo.param.name; *character != '\0'; ++character)
                                  if (std::isalnum (static_cast<unsigned char> (*character)))
                                      name += *character;
                              return name;
                          });

// Re-aiming changes one field of the leveler's parameters, and the user's boost, cut, time and
// profile must come through untouched. The target becomes -16 - 3 - 0.75 = -19.75; the guard trim
// in slot 6 has no part in it.
TEST (EngineRestoreGainsReaim, TargetIsTheUsersPlusAimPlusDriftAndKeepsTheOtherLevelerSettings)
{
    qvam::LevelerEngine engine;
    auto parameters = qvtest::levelerOnlyParameters();
    parameters.targetLufs = -16.0;
    parameters.maxBoost = 7.0;
    parameters.maxCut = 5.0;
    parameters.levelerTime = 3.0;
    parameters.profile = 1;
    qvtest::prepareEngine (engine, 44100.0, 2, parameters);

    const auto numbers = savedWith ({ { 5, -3.0f }, { 8, -0.75f } });
    engine.restoreGains (numbers.data(), 9);

    EXPECT_NEAR (engine.leveler.parameters.targetLufs, -16.0 - 3.0 - 0.75, kRestoreTolerance);
    EXPECT_EQ (engine.leveler.parameters.maxBoost, 7.0);
    EXPECT_EQ (engine.leveler.parameters.maxCut, 5.0);
    EXPECT_EQ (engine.leveler.parameters.levelerTime, 3.0);
    EXPECT_EQ (engine.leveler.parameters.profile, 1);
}

TEST (EngineCaptureGains, CaptureThenRestoreIntoAFreshEngineContinuesTheLeveler)
{
    // Quiet pink noise: the leveler boosts it, so the captured gains are far
    // from the 0 dB a fresh engine starts at.
    constexpr double kRate = 48000.0;
    const auto parameters = qvtest::levelerOnlyParameters();
    qvam::LevelerEngine source;
    qvtest::prepareEngine (source, kRate, 2, parameters);
    auto programme = qvtest::replicate (qvtest::pinkNoise (-40.0, 3.0, kRate, 17), 2);
    qvtest::runEngine (source, programme, 512);

    const auto captured = source.captureGains();
    // A precondition for the rest: if the captured gain were near 0 dB, a restore that did nothing
    // could pass the comparison below.
    ASSERT_GT (captured.values[EngineGains::levelerGainDb], 3.0f) << "the programme is boosted";

    qvam::LevelerEngine restored;
    qvtest::prepareEngine (restored, kRate, 2, parameters);
    // Goes through the text rather than handing the floats over directly, so a loss in printing or
    // parsing shows up here as well.
    const auto text = qvam::formatEngineGains (captured);
    std::array<float, EngineGains::kCount> numbers {};
    const int count = qvam::parseEngineGains (text, numbers.data(), EngineGains::kCount);
    ASSERT_EQ (count, EngineGains::kCount);
    restored.restoreGains (numbers.data(), count);

    // Captured before the second engine processes any audio, so the comparison sees the restored
    // state itself and not a leveler that has since moved on.
    const auto again = restored.captureGains();
    for (size_t index = 0; index < again.values.size(); ++index)
    {
        // A restore is not expected to bring this loudness back, so it is left out of the
        // comparison.
        if (index == EngineGains::binauralIntegratedLufs)
            continue;
        // The text keeps 9 decimals.
        EXPECT_NEAR (again.values[index], captured.values[index], 0.5e-9 + std::abs (captured.values[index]) * 1.0e-7)
            << "index " << index;
    }
    // Shows that the aim and drift parts of the target came across too. The tolerance is wider
    // than in the restore rows because these values have passed through float and nine-decimal
    // text.
    EXPECT_NEAR (restored.leveler.parameters.targetLufs, source.leveler.parameters.targetLufs, 1.0e-6);
}
} // namespace
