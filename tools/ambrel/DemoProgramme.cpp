#include "DemoProgramme.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qvam::ambrel
{
namespace
{
constexpr double kTwoPi = 2.0 * std::numbers::pi;
/** A level at or below this is off. */
constexpr double kOffDb = -200.0;
/** Seed of the programme's random source: the same programme on every run. */
constexpr uint64_t kSeed = 0x5eed0fa3b1e7c0deull;
/** Level followers' time constant: fast enough for a hard cut, slow enough
    not to click. */
constexpr double kLevelTimeSeconds = 0.01;
/** Faint room tone under everything, dBFS RMS: the pauses are quiet, not
    digital silence. */
constexpr double kRoomToneDb = -66.0;
/** The room tone's source (uniform noise through a 0.05 one-pole low-pass)
    has an RMS of about 0.09; this brings it to 1 before kRoomToneDb applies. */
constexpr double kRoomToneScale = 11.0;
/** Scale of each source at a level of 0 dB, found by measuring the
    generated signal, so that a level reads roughly as short-term loudness
    in LUFS. */
constexpr double kSpeechCalibrationDb = 35.0;
constexpr double kMusicCalibrationDb = 9.0;
/** Music tempo: 120 beats per minute. */
constexpr double kBeatSeconds = 0.5;
constexpr int kBeatsPerChord = 4;

/** One stretch of the programme, with the levels of speech and music (in
    dB, ramped linearly from start to end). */
struct Segment
{
    double startSeconds;
    double endSeconds;
    double speechStartDb;
    double speechEndDb;
    double musicStartDb;
    double musicEndDb;
};

constexpr Segment kSegments[] = {
    { 0.0, 10.0, -28.0, -28.0, kOffDb, kOffDb },   // a quiet voice
    { 10.0, 11.5, kOffDb, kOffDb, kOffDb, kOffDb }, // pause
    { 11.5, 26.0, kOffDb, kOffDb, -32.0, -18.0 },  // music swelling up
    { 26.0, 27.0, kOffDb, kOffDb, kOffDb, kOffDb },
    { 27.0, 37.0, -18.0, -18.0, -32.0, -32.0 },    // a close voice over a music bed
    { 37.0, 38.5, kOffDb, kOffDb, kOffDb, kOffDb },
    { 38.5, 44.0, kOffDb, kOffDb, -15.0, -15.0 },  // loud music
    { 44.0, 47.0, kOffDb, kOffDb, -30.0, -30.0 },  // the quiet breakdown
    { 47.0, 52.0, kOffDb, kOffDb, -13.0, -13.0 },    // back, louder
    { 52.0, 53.0, kOffDb, kOffDb, kOffDb, kOffDb },
    { 53.0, 62.0, -34.0, -34.0, kOffDb, kOffDb },  // a distant voice
    { 62.0, 64.0, kOffDb, kOffDb, kOffDb, kOffDb },
};

/** Formant centres of five vowels (a, e, i, o, u), Hz. */
constexpr double kVowelFormantsHz[5][3] = {
    { 730.0, 1090.0, 2440.0 }, { 530.0, 1840.0, 2480.0 }, { 270.0, 2290.0, 3010.0 },
    { 570.0, 840.0, 2410.0 },  { 300.0, 870.0, 2240.0 },
};
constexpr double kFormantBandwidthsHz[3] = { 90.0, 110.0, 170.0 };

/** A, E, F#m, D: four pad notes and a bass note each, Hz. */
constexpr double kChordsHz[4][4] = {
    { 220.00, 277.18, 329.63, 440.00 },
    { 207.65, 246.94, 329.63, 415.30 },
    { 220.00, 277.18, 369.99, 440.00 },
    { 220.00, 293.66, 369.99, 440.00 },
};
constexpr double kBassHz[4] = { 110.00, 82.41, 92.50, 73.42 };
/** Pan of each pad note, 0 left to 1 right. */
constexpr double kPadPan[4] = { 0.2, 0.8, 0.45, 0.65 };

double dbToGain (double levelDb)
{
    return levelDb <= kOffDb ? 0.0 : std::pow (10.0, levelDb / 20.0);
}
} // namespace

void DemoProgramme::Resonator::design (double centreHz, double bandwidthHz, double sampleRateHz) noexcept
{
    const double omega = kTwoPi * centreHz / sampleRateHz;
    const double alpha = std::sin (omega) * bandwidthHz / (2.0 * centreHz);
    const double a0 = 1.0 + alpha;
    b0 = alpha / a0;
    b2 = -alpha / a0;
    a1 = -2.0 * std::cos (omega) / a0;
    a2 = (1.0 - alpha) / a0;
}

double DemoProgramme::Resonator::process (double input) noexcept
{
    const double output = b0 * input + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = input;
    y2 = y1;
    y1 = output;
    return output;
}

DemoProgramme::DemoProgramme() : randomState (kSeed)
{
    levelCoefficient = 1.0 - std::exp (-1.0 / (kLevelTimeSeconds * kSampleRateHz));
    for (size_t index = 0; index < formants.size(); ++index)
        formants[index].design (formantHz[index], kFormantBandwidthsHz[index], kSampleRateHz);
    startSyllable();
}

int64_t DemoProgramme::lengthInSamples() const noexcept
{
    return static_cast<int64_t> (std::llround (kDurationSeconds * kSampleRateHz));
}

double DemoProgramme::nextUnit() noexcept
{
    // SplitMix64: the same sequence on every platform.
    randomState += 0x9e3779b97f4a7c15ull;
    uint64_t mixed = randomState;
    mixed = (mixed ^ (mixed >> 30)) * 0xbf58476d1ce4e5b9ull;
    mixed = (mixed ^ (mixed >> 27)) * 0x94d049bb133111ebull;
    mixed ^= mixed >> 31;
    return static_cast<double> (mixed >> 11) * 0x1.0p-53;
}

double DemoProgramme::nextBipolar() noexcept
{
    return 2.0 * nextUnit() - 1.0;
}

void DemoProgramme::startSyllable() noexcept
{
    syllableSamples = 0;
    syllableLength = std::max<int64_t> (1, static_cast<int64_t> (between (0.12, 0.30) * kSampleRateHz));
    syllableVoiced = nextUnit() < 0.82;
    const auto& vowel = kVowelFormantsHz[static_cast<int> (nextUnit() * 5.0) % 5];
    for (size_t index = 0; index < formantTargetHz.size(); ++index)
        formantTargetHz[index] = vowel[index] * between (0.92, 1.08);
    // Intonation: each phrase starts high and falls, each syllable wanders.
    phraseBasePitchHz *= 0.985;
    pitchHz = phraseBasePitchHz * (1.0 + 0.10 * nextBipolar());
}

double DemoProgramme::speechSample() noexcept
{
    double source = 0.0;
    double envelope = 0.0;

    if (gapSamples > 0)
    {
        --gapSamples;
    }
    else
    {
        if (syllableSamples >= syllableLength)
        {
            ++syllablesInPhrase;
            if (syllablesInPhrase >= 12 + static_cast<int> (nextUnit() * 6.0))
            {
                gapSamples = static_cast<int64_t> (between (0.35, 0.75) * kSampleRateHz);
                syllablesInPhrase = 0;
                phraseBasePitchHz = between (108.0, 140.0);
            }
            else if (nextUnit() < 0.3)
            {
                gapSamples = static_cast<int64_t> (between (0.06, 0.18) * kSampleRateHz);
            }
            startSyllable();
        }
        if (gapSamples == 0)
        {
            const double progress = static_cast<double> (syllableSamples) / static_cast<double> (syllableLength);
            envelope = std::sin (std::numbers::pi * progress);
            ++syllableSamples;

            const double noise = nextBipolar();
            if (syllableVoiced)
            {
                // A Rosenberg-like glottal pulse, differentiated for the
                // lip radiation, with a little breath.
                glottalPhase += pitchHz / kSampleRateHz;
                if (glottalPhase >= 1.0)
                    glottalPhase -= 1.0;
                const double opening = glottalPhase < 0.4 ? std::sin (std::numbers::pi * glottalPhase / 0.4) : 0.0;
                const double pulse = opening * opening;
                source = (pulse - glottalFiltered) * 4.0 + 0.04 * noise;
                glottalFiltered = pulse;
            }
            else
            {
                hissFiltered = noise - 0.6 * hissFiltered;
                source = 0.5 * hissFiltered;
            }
        }
    }

    for (size_t index = 0; index < formants.size(); ++index)
        formantHz[index] += (formantTargetHz[index] - formantHz[index]) * 0.002;
    if (position % 32 == 0)
        for (size_t index = 0; index < formants.size(); ++index)
            formants[index].design (formantHz[index], kFormantBandwidthsHz[index], kSampleRateHz);

    const double weight1 = syllableVoiced ? 1.0 : 0.15;
    const double weight3 = syllableVoiced ? 0.35 : 1.0;
    const double shaped = envelope * source;
    return weight1 * formants[0].process (shaped) + 0.6 * formants[1].process (shaped) + weight3 * formants[2].process (shaped);
}

void DemoProgramme::musicSample (double& left, double& right) noexcept
{
    const double seconds = static_cast<double> (position) / kSampleRateHz;
    const double beats = seconds / kBeatSeconds;
    const auto beatIndex = static_cast<int64_t> (beats);
    const double sinceBeat = (beats - static_cast<double> (beatIndex)) * kBeatSeconds;
    const auto chord = static_cast<size_t> ((beatIndex / kBeatsPerChord) % 4);
    const double sinceChord = static_cast<double> (beatIndex % kBeatsPerChord) * kBeatSeconds + sinceBeat;

    // Pad: four notes of four harmonics each, swelling in on every chord.
    const double padEnvelope = (1.0 - std::exp (-sinceChord / 0.08)) * (0.6 + 0.4 * std::exp (-sinceChord / 1.0));
    double padLeft = 0.0;
    double padRight = 0.0;
    for (size_t note = 0; note < padPhases.size(); ++note)
    {
        padPhases[note] = std::fmod (padPhases[note] + kTwoPi * kChordsHz[chord][note] / kSampleRateHz, kTwoPi);
        const double phase = padPhases[note];
        const double tone = std::sin (phase) + std::sin (2.0 * phase) / 2.0 + std::sin (3.0 * phase) / 3.0
                            + std::sin (4.0 * phase) / 4.0;
        padLeft += tone * (1.0 - kPadPan[note]);
        padRight += tone * kPadPan[note];
    }
    padLeft *= padEnvelope;
    padRight *= padEnvelope;

    // Bass, plucked on every beat with a 5 ms attack.
    bassPhase = std::fmod (bassPhase + kTwoPi * kBassHz[chord] / kSampleRateHz, kTwoPi);
    const double bass = (std::sin (bassPhase) + 0.3 * std::sin (2.0 * bassPhase)) * std::exp (-sinceBeat / 0.35)
                        * std::min (1.0, sinceBeat / 0.005);

    // Kick: a falling sine on every beat.
    if (sinceBeat * kSampleRateHz < 1.0)
        kickPhase = 0.0;
    kickPhase += kTwoPi * (50.0 + 70.0 * std::exp (-sinceBeat / 0.03)) / kSampleRateHz;
    const double kick = std::sin (kickPhase) * std::exp (-sinceBeat / 0.15);

    // Snare on the off beats, hats on every eighth.
    const double noise = nextBipolar();
    double snare = 0.0;
    if (beatIndex % 2 == 1)
    {
        snareTonePhase += kTwoPi * 190.0 / kSampleRateHz;
        snare = noise * std::exp (-sinceBeat / 0.07) + 0.5 * std::sin (snareTonePhase) * std::exp (-sinceBeat / 0.05);
    }
    else
    {
        snareTonePhase = 0.0;
    }
    const double sinceEighth = std::fmod (sinceBeat, kBeatSeconds / 2.0);
    const double hat = (noise - previousHatNoise) * std::exp (-sinceEighth / 0.02);
    previousHatNoise = noise;

    left = 0.22 * padLeft + 0.45 * bass + 0.8 * kick + 0.4 * snare + 0.10 * hat;
    right = 0.22 * padRight + 0.45 * bass + 0.8 * kick + 0.4 * snare + 0.16 * hat;
}

void DemoProgramme::targetLevels (double seconds, double& speechLevel, double& musicLevel) const noexcept
{
    speechLevel = 0.0;
    musicLevel = 0.0;
    for (const auto& segment : kSegments)
    {
        if (seconds < segment.startSeconds || seconds >= segment.endSeconds)
            continue;
        const double share = (seconds - segment.startSeconds) / (segment.endSeconds - segment.startSeconds);
        const auto ramp = [share] (double startDb, double endDb)
        { return startDb <= kOffDb || endDb <= kOffDb ? kOffDb : startDb + (endDb - startDb) * share; };
        speechLevel = dbToGain (ramp (segment.speechStartDb, segment.speechEndDb) + kSpeechCalibrationDb);
        musicLevel = dbToGain (ramp (segment.musicStartDb, segment.musicEndDb) + kMusicCalibrationDb);
        return;
    }
}

void DemoProgramme::render (float* left, float* right, int numSamples) noexcept
{
    const double roomToneGain = dbToGain (kRoomToneDb) * kRoomToneScale;
    for (int index = 0; index < numSamples; ++index)
    {
        double speechTarget = 0.0;
        double musicTarget = 0.0;
        targetLevels (static_cast<double> (position) / kSampleRateHz, speechTarget, musicTarget);
        speechGain += (speechTarget - speechGain) * levelCoefficient;
        musicGain += (musicTarget - musicGain) * levelCoefficient;

        const double speech = speechSample() * speechGain;
        double musicLeft = 0.0;
        double musicRight = 0.0;
        musicSample (musicLeft, musicRight);

        roomToneFiltered += (nextBipolar() - roomToneFiltered) * 0.05;
        const double room = roomToneFiltered * roomToneGain;

        // The voice sits in the centre; a gentle saturation keeps the
        // loudest music inside full scale, as a mastered mix would be.
        const double mixLeft = speech + musicLeft * musicGain + room;
        const double mixRight = 0.98 * speech + musicRight * musicGain + room;
        left[index] = static_cast<float> (0.98 * std::tanh (mixLeft / 0.98));
        right[index] = static_cast<float> (0.98 * std::tanh (mixRight / 0.98));
        ++position;
    }
}
} // namespace qvam::ambrel
