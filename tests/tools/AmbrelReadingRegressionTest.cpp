// Inputs the fuzz target found to break the reading path, kept as they were
// found: each must be refused with its one line, and reading must not crash.

#include "AudioFileReader.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace
{
struct RegressionCase
{
    const char* fileName;
    const char* expectedFragment;
};

class AmbrelReadingRegression : public ::testing::TestWithParam<RegressionCase>
{
};

TEST_P (AmbrelReadingRegression, IsRefusedWithOneLine)
{
    const auto file = juce::File (QV_READING_REGRESSIONS_DIR).getChildFile (GetParam().fileName);
    ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
    auto opened = qvam::ambrel::AudioFileReader::openFile (file, "'" + file.getFileName() + "'");
    const auto* failure = std::get_if<qvam::ambrel::Failure> (&opened);
    ASSERT_NE (failure, nullptr) << "opened as audio";
    EXPECT_NE (failure->message.indexOf (GetParam().expectedFragment), -1) << failure->message;
    EXPECT_FALSE (failure->message.containsChar ('\n'));
}

const RegressionCase kRegressions[] = {
    // An AIFC whose COMM chunk gives 0 bits per sample: a reader that takes
    // it divides by its 0 bytes per frame.
    { "aifc-zero-bits-per-sample.aifc", "its header gives 0 bits per sample" },
    // A valid COMM chunk, an empty sound chunk, then a second COMM with 0
    // bits per sample: the check stopped at the sound chunk while the
    // reader went on and took the second COMM (libsndfile reads no audio
    // from it at all).
    { "aifc-second-comm-after-sound-chunk.aifc", "more than one COMM chunk" },
    // An Ogg Vorbis stream cut inside its setup header: libsndfile refuses
    // it but keeps the codec setup it had allocated for it (a leak in the
    // library, suppressed for the sanitizer runs; nothing the reader can
    // free), so the refusal itself is what is checked here.
    { "vorbis-setup-header-cut-short.ogg", "malformed" },
};

INSTANTIATE_TEST_SUITE_P (FoundByFuzzing, AmbrelReadingRegression, ::testing::ValuesIn (kRegressions),
                          [] (const ::testing::TestParamInfo<RegressionCase>& caseInfo)
                          {
                              auto name = std::string (caseInfo.param.fileName);
                              for (auto& character : name)
                                  if (! std::isalnum (static_cast<unsigned char> (character)))
                                      character = '_';
                              return name;
                          });
} // namespace
