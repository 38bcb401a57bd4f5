/*
 * Checks the static hint table and its lookup by id: the number of rows, unique ids, usable texts
 * in both languages and exact matching. The table is read directly as an array, while find() is
 * tested as the way from an id to a pointer into that same array. Texts are compared as bytes or
 * decoded as UTF-8, never through the system's character set.
 */
#include "Hints.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstring>
#include <set>
#include <string>

namespace
{
TEST (HintTable, HasThirtyFiveRowsWithUniqueIdsAndBothLanguages)
{
    // Asserted first, so a changed row count ends the test here; adding a hint means updating this
    // number and the one at the end.
    ASSERT_EQ (std::size (qvam::hints::table), 35u);
    std::set<std::string> ids;
    for (const qvam::hints::Row& row : qvam::hints::table)
    {
        ASSERT_NE (row.id, nullptr);
        SCOPED_TRACE (row.id);
        // The set drops repeats, so a duplicate id shows up after the loop as a size below 35.
        ids.insert (row.id);
        // "preset" is the one id without the "act:" prefix of the guide.
        EXPECT_TRUE (std::strcmp (row.id, "preset") == 0 || std::strncmp (row.id, "act:", 4) == 0);
        ASSERT_NE (row.english, nullptr);
        ASSERT_NE (row.japanese, nullptr);
        // strlen counts bytes, and a kana or kanji here takes three, so four of them (12 bytes)
        // already pass.
        EXPECT_GT (std::strlen (row.english), 10u);
        EXPECT_GT (std::strlen (row.japanese), 10u);
        // Valid UTF-8; the Japanese text holds Japanese, the English none.
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (row.japanese, -1));
        const juce::String english = juce::String::fromUTF8 (row.english);
        const juce::String japanese = juce::String::fromUTF8 (row.japanese);
        EXPECT_TRUE (japanese.containsAnyOf (juce::String::fromUTF8 ("。、のをにはです")));
        // Decodes the English text one character at a time. Code points from U+3000 on, where
        // Japanese punctuation and kana begin, are refused; accents and dashes below that are
        // allowed.
        for (auto character = english.getCharPointer(); ! character.isEmpty();)
            EXPECT_LT (static_cast<int> (character.getAndAdvance()), 0x3000);
    }
    EXPECT_EQ (ids.size(), 35u);
}

// Fixes a few positions by index, so rows inserted or moved near either end are noticed even
// though lookup by id would still work.
TEST (HintTable, RowsKeepTheTableOrderAtBothEnds)
{
    EXPECT_STREQ (qvam::hints::table[0].id, "preset");
    EXPECT_STREQ (qvam::hints::table[1].id, "act:bypass");
    EXPECT_STREQ (qvam::hints::table[3].id, "act:a");
    EXPECT_STREQ (qvam::hints::table[34].id, "act:guardBar");
}

TEST (HintTable, FindReturnsTheMatchingRowOrNull)
{
    struct Row
    {
        const char* caseName;
        const char* id;
        const char* expectedEnglishStart; // nullptr: no row
    };
    // Ids match as whole strings. "act:guard" begins "act:guardBar" but is a row itself and must
    // return its own text, while "act:guardBarX" and "bypass" match nothing. Empty and null ids
    // are valid input and give null.
    const Row rows[] = {
        { "first row", "preset", "Factory preset: four delivery standards" },
        { "a middle row", "act:tonalKeep", "TONAL KEEP (on by default)" },
        { "last row", "act:guardBar", "Guard action, 0 to 12 dB." },
        { "unknown id", "act:volume", nullptr },
        { "id without its prefix", "bypass", nullptr },
        { "comparison is by byte, case matters", "act:Bypass", nullptr },
        { "prefix of an id", "act:guard", "Hold the binaural (headphone) render" },
        { "longer than an id", "act:guardBarX", nullptr },
        { "empty", "", nullptr },
        { "null", nullptr, nullptr },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.caseName);
        const qvam::hints::Row* found = qvam::hints::find (row.id);
        if (row.expectedEnglishStart == nullptr)
        {
            EXPECT_EQ (found, nullptr);
            continue;
        }
        ASSERT_NE (found, nullptr);
        EXPECT_STREQ (found->id, row.id);
        // Compares only as many bytes as the expected start has, so the rest of a hint may be
        // reworded freely.
        EXPECT_EQ (std::strncmp (found->english, row.expectedEnglishStart, std::strlen (row.expectedEnglishStart)), 0)
            << found->english;
        // The pointer is into the table itself, not a copy.
        EXPECT_TRUE (found >= std::begin (qvam::hints::table) && found < std::end (qvam::hints::table));
    }
}

TEST (HintTable, FindReturnsEachRowForItsOwnId)
{
    // The id is copied into a temporary string, so its address differs from the table's and a
    // lookup that compared pointers would fail. Comparing with the row's address also proves that
    // no earlier row answers for it.
    for (const qvam::hints::Row& row : qvam::hints::table)
        EXPECT_EQ (qvam::hints::find (std::string (row.id).c_str()), &row) << row.id;
}

// Compares one row in full in both languages, which would expose swapped or duplicated columns.
TEST (HintTable, JapaneseTextsAreTheGuideTextsNotTheEnglishOnes)
{
    const qvam::hints::Row* slotA = qvam::hints::find ("act:a");
    ASSERT_NE (slotA, nullptr);
    EXPECT_STREQ (slotA->english, "Recall the A setting.");
    EXPECT_EQ (juce::String::fromUTF8 (slotA->japanese), juce::String::fromUTF8 ("A の設定を呼び出します。"));
}
} // namespace
