#pragma once

#include "AdaptiveLeveler.h"
#include "BinauralFoldDown.h"
#include "BinauralGuard.h"
#include "DeClipper.h"
#include "EngineGains.h"
#include "EngineParameters.h"
#include "FrameDelayPeak.h"
#include "KWeightingBank.h"
#include "LevelerParameters.h"
#include "LoudnessMeter.h"
#include "LoudnessWindowMaxima.h"
#include "MeterValues.h"
#include "TonalKeep.h"
#include "TransientStage.h"
#include "TruePeakLimiter.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qvam
{
/** The whole signal chain, run in place: de-clipper, input loudness and true peak, the leveler's
    detector, leveler and transient gain, tonal keep, look-ahead true-peak
    limiter, binaural guard trim, the internal-bypass crossfade with a
    latency-matched dry signal, output loudness, true peak and peak, and the
    binaural fold-down with its meter and, every 100 ms, the guard.

    The chain is defined frame by frame (one sample of every channel), but it
    runs in passes over chunks of frames, each pass giving exactly the numbers
    of the frame-by-frame order: the de-clipper, the input meter and peaks;
    the detector, channel by channel over stretches in which the tonal keep
    keeps its shelves, with the leveler and the gains after it; the output
    tonal keep over the same stretch; the limiter, crossfade and output
    frame by frame (the limiter's peak bounds computed for the chunk ahead);
    the binaural weighting and the meters.

    The output is the input delayed by getLatencySamples(): the de-clipper's
    128-sample look-ahead plus the limiter's delay. Everything is sized in
    prepare(); process() allocates nothing, takes no lock and makes no system
    call. The caller holds a ScopedFlushDenormals around process(). */
class LevelerEngine
{
public:
    /** Per-frame scratch (the working frame, channel pointers) lives in fixed
        arrays of this size; buses carry at most 12 channels. */
    static constexpr int kMaxFrameChannels = 64;
    /** Samples of history the de-clipper keeps per channel. */
    static constexpr int32_t kDeClipRingLength = DeClipper::kRingLength;
    /** The de-clipper's look-ahead: the working frame is this many samples
        behind the input, so a clipped run can be seen whole before it leaves. */
    static constexpr int32_t kDeClipDelaySamples = DeClipper::kDelaySamples;
    /** The dry delay is this much longer than the limiter's delay: the
        de-clipper's 128 samples plus a margin, so the write of a frame never
        lands on the sample being read. */
    static constexpr int32_t kDryExtraSamples = 132;
    /** process() runs its passes over chunks of at most this many frames;
        the chunk buffers are sized for it in prepare(). */
    static constexpr int kChunkFrames = 256;
    // The limiter's bounds for a chunk come from one FrameDelayPeak batch.
    static_assert (kChunkFrames <= FrameDelayPeak::kBatchFrames);

    /** A 48 kHz, two-channel design with the default parameters. */
    LevelerEngine();

    /** Designs every stage for a sample rate in Hz (48 kHz when not above 0)
        and n = max(1, numPreparedChannels) channels (at most
        kMaxFrameChannels), sizes every buffer and clears the running state.
        Channel i gets the BS.1770 weight channelWeights[i] (a linear power
        factor), or 1.0 for i at or beyond numWeights. The internal bypass
        starts settled on the current `params.bypass`. */
    void prepare (double sampleRateHz, int numPreparedChannels, const double* channelWeights, int numWeights);

    /** The speaker positions of the output layout for the binaural
        fold-down, one per channel in the layout's order (azimuth in degrees,
        negative to the left; LFE channels not folded). Used from the next
        prepare() on; call it before prepare() (allocates). */
    void setSpeakerLayout (const SpeakerPosition* positions, int numPositions);

    /** Takes a parameter snapshot and hands each stage its part. */
    void setParameters (const EngineParameters& newParameters) noexcept;

    /** Sends the leveler its parameters with the effective target: the
        user's target plus the binaural aim offset plus the drift offset. */
    void applyLevelerParameters() noexcept;

    /** Runs the chain in place over numSamples frames of channels
        0..c-1, c = min(prepared channels, numBufferChannels); channels from c on
        are left as they are. Afterwards the leveler target's integrated-
        loudness trim runs once. Does nothing when c < 1 or numSamples < 1. */
    void process (float* const* channels, int numBufferChannels, int numSamples) noexcept;

    /** Clears every stage's running state; designs, lengths, channel counts
        and `params` stay. */
    void reset() noexcept;

    /** A file renderer's whole programme: numProgrammeFrames frames that
        enter process() from the first frame after prepare() or reset() on,
        followed by the silence that flushes the latency. The input meter
        takes no frame after the programme (the flush is not programme: it
        would add quiet blocks to the gating and the loudness range), and the
        loudest 400 ms and 3 s windows of input and output are followed over
        every frame position. Each meter reads the programme where it reaches
        it: the input meter the de-clipper's delay later, the output meter
        the whole latency later. Call after prepare() and setDelivery()
        (allocates); prepare() turns it off again. */
    void trackProgramme (int64_t numProgrammeFrames);

    /** A file renderer's delivery to a target, which has the whole programme
        at hand (a host never calls this): a static gain in dB on the wet path
        after the input meter (so the leveler's limits act around the target
        and the de-clipper and the input figures still see the file as it
        is), an offset in LU on the user's target (the landing correction),
        and a look-ahead: the leveler's detector, and the tonal keep's control
        that follows it, read the programme lookaheadFrames ahead of the gain,
        so the gain is already down when a loud entrance arrives. The
        look-ahead adds to the latency (getLatencySamples()). Call between
        prepare() and the first process() (allocates); prepare() turns it
        off again. */
    void setDelivery (double preGainDb, double targetOffsetLu, int32_t lookaheadFrames);

    /** The target the leveler, the drift trim and the guard work to, LUFS:
        the user's, moved by a delivery's landing offset. */
    double effectiveTargetLufs() const noexcept;

    /** The measurements that never reach the audio, which a file renderer
        takes off the engine's thread (or, in a pass that only measures,
        leaves out): the input's meters (its K-weighting, loudness, loudest
        windows and true peak), the output's true peak, and the binaural
        fold-down with its meter while the guard is off (the guard's aim and
        trim then only return to 0, whatever it measures). Left out, they
        read as nothing measured; the audio, the output loudness and every
        gain are the same bit for bit. A host keeps them all, as prepare()
        sets them. */
    struct MeteringWork
    {
        bool inputMeters = true;
        bool outputTruePeak = true;
        bool binauralWhileGuardOff = true;
    };
    MeteringWork meteringWork;

    /** The user's meter reset: integrated loudness, loudness range and their
        histograms, the true-peak holds, the limiter's gain readout and the
        binaural comparison. Momentary and short-term loudness and all
        processing go on untouched. */
    void resetMeters() noexcept;

    /** The limiter's delay, samples: L + 13 with L = max(1, round(2 ms * fs)). */
    int32_t getLimiterDelaySamples() const noexcept;
    /** The chain's latency, samples: the limiter's delay plus the
        de-clipper's 128 (L + 141), plus a delivery's look-ahead. */
    int32_t getLatencySamples() const noexcept;

    /** The meter values converted for display; call once per block. */
    MeterValues readMeters() const noexcept;

    /** The slowly settling values a saved state carries, as 32-bit floats
        (see EngineGains for the order and units). */
    EngineGains captureGains() const noexcept;

    /** Continues from saved settling values: `numbers` as read from a saved
        text, `count` how many it held. With fewer than seven nothing
        changes. The leveler's powers (made at least 0), trim (-12..12 dB),
        target gain and gain (-48..48 dB) are taken only when all five are
        finite; the guard's aim (-24..0 dB) and trim (-12..0 dB) only when
        both are finite, while a number aim moves the applied aim offset even
        when the trim is not; the drift offset (-1.5..1.5 dB) only with nine
        or more numbers. The leveler is then re-aimed at once. */
    void restoreGains (const float* numbers, int count) noexcept;

    EngineParameters params;
    DeClipper deClipper;
    KWeightingBank inputWeighting;
    KWeightingBank detectorWeighting;
    /** K-weighting of the samples that leave the plug-in, for the output
        meter: the output is measured as it is, after the limiter, the guard's
        trim and the bypass crossfade, exactly as the input is measured. */
    KWeightingBank outputWeighting;
    TonalKeep tonalKeep;
    /** The tonal keep's filter states for the detector's copy of the working
        frame and for the output, one per channel each: the two paths filter
        different signals, so they never share a state. */
    std::vector<TonalKeep::FilterState> tonalDetectorStates;
    std::vector<TonalKeep::FilterState> tonalOutputStates;
    /** Channels the tonal keep never filters: those whose BS.1770 weight is
        not above 0 (LFE), which carry no programme balance to keep. */
    std::vector<bool> tonalExcluded;
    /** The detector's copy of the working frame, one sample per channel. */
    std::vector<float> tonalDetectorFrame;
    LoudnessMeter inputMeter;
    LoudnessMeter outputMeter;
    /** The input meter's frames of programme (trackProgramme), -1 for no end,
        and how many it has taken since the last reset. */
    int64_t inputMeterProgrammeFrames = -1;
    int64_t inputMeterFramesTaken = 0;
    /** Frames of output still to pass before the output and binaural meters
        take any: the output is the working signal delayed by the limiter, so
        their 100 ms hops close on the same programme frames as the input
        meter's. An untouched programme then reads the same on input and
        output, and the guard compares fold-down and speakers block for block. */
    int32_t outputMeterLeadFrames = 0;
    /** The loudest windows of input and output, when a renderer asks for
        them (trackProgramme); inactive in a host. */
    LoudnessWindowMaxima inputWindowMaxima;
    LoudnessWindowMaxima outputWindowMaxima;
    FrameDelayPeak inputPeak;
    FrameDelayPeak outputPeak;
    AdaptiveLeveler leveler;
    TransientStage transient;
    TruePeakLimiter limiter;
    BinauralFoldDown binauralFoldDown;
    /** K-weighting of the fold-down's two signals, both weights 1.0. */
    KWeightingBank binauralWeighting;
    LoudnessMeter binauralMeter;
    BinauralGuard guard;
    /** Input history for the internal bypass, one ring per channel. */
    std::vector<std::vector<float>> dryRings;
    int32_t dryWritePos = 0;
    int32_t dryLength = 0;
    /** Design sample rate, Hz. */
    double sampleRate = 48000.0;
    int32_t numChannels = 2;
    /** Share of the processed signal in the output, 0..1, and its 5 ms
        one-pole coefficient. */
    double wetMix = 1.0;
    double wetCoeff = 0.0;
    /** A delivery's settings (setDelivery): the static gain as a linear
        factor, the target offset, and the look-ahead with its rings (one per
        channel and one of the frames' largest magnitudes for the transient
        stage), through which the gain path reads the working signal. */
    float deliveryPreGain = 1.0f;
    double deliveryTargetOffsetLu = 0.0;
    int32_t lookaheadFrames = 0;
    std::vector<std::vector<float>> lookaheadRings;
    std::vector<float> lookaheadMagnitudeRing;
    int32_t lookaheadPosition = 0;
    /** Behind a look-ahead, a frame takes the lowest leveler gain (dB, as
        float) of the look-ahead's frames that follow it: the gain comes down
        ahead of a loud entrance, but rises only when the programme it
        multiplies has become quieter, not ahead of a pause. The sliding
        minimum's window, the frames counted, and the gain so applied (the one
        the tonal keep follows). */
    TruePeakLimiter::RequirementWindow lookaheadGainWindow;
    int64_t lookaheadGainFrames = 0;
    double appliedLevelerGainDb = 0.0;

    /** The leveler's gain a look-ahead's frame takes (see above), dB. */
    float lookaheadLevelerGainDb (float levelerGainDb) noexcept;
    /** The leveler gain the tonal keep follows: the one applied. */
    double tonalKeepFollowsDb() const noexcept { return lookaheadFrames > 0 ? appliedLevelerGainDb : leveler.gainDb; }
    /** The guard's aim offset as last sent to the leveler, dB. */
    double appliedAimOffset = 0.0;
    /** The integrated-loudness trim of the leveler's target, dB, and its
        value as last sent to the leveler. */
    double driftOffset = 0.0;
    double appliedDriftOffset = 0.0;
    /** Samples of valid output integrated loudness seen by the trim. */
    int64_t driftSamples = 0;
    /** Sample-peak levels (linear) and their per-frame 300 ms fall factor. */
    double inPeakLevel = 0.0;
    double outPeakLevel = 0.0;
    double peakFallCoeff = 0.0;

    /** The leveler's gain (rounded to float, dB) the cached factor below was
        made from, and that factor, linear. */
    float factorLevelerGainDb = 0.0f;
    double levelerFactorCached = 1.0;
    /** Working buffers of the block passes, channel c at [c * kChunkFrames,
        ...): the working signal after the de-clipper and the output before
        the limiter. */
    std::vector<float> workingChunk;
    std::vector<float> outputChunk;
    /** The detector's tonal-keep copy of the working chunk, channel c at
        [c * kChunkFrames, ...). */
    std::vector<float> detectorChunk;
    /** Per frame of a chunk: the K-weighted energies of the input meter, the
        detector, the output meter and the binaural meter; the working frame's
        largest magnitude; the leveler-and-transient gain as float (the one
        that multiplies the samples); the two binaural signals. */
    std::vector<double> inputEnergies, detectorEnergies, outputEnergies, binauralEnergies;
    std::vector<float> workingMagnitudes, frameGains, binauralSignalA, binauralSignalB;
    /** Per frame of a chunk: the limiter detector's true-peak bound, and the
        internal-bypass crossfade's share of the processed signal. */
    std::vector<float> limiterBounds;
    std::vector<double> wetMixes;
    /** The gain path's working signal behind a look-ahead, channel c at
        [c * kChunkFrames, ...), and its frames' largest magnitudes (after a
        delivery's gain and behind its look-ahead). */
    std::vector<float> gainPathChunk;
    std::vector<float> gainPathMagnitudes;
    /** The detector's filter states at the start of a stretch, restored when
        the tonal keep is redesigned before the stretch's end. */
    std::vector<KWeightingBank::ChannelState> stretchDetectorWeighting;
    std::vector<TonalKeep::FilterState> stretchTonalDetectorStates;

    /** The integrated-loudness trim of the leveler's target, once per block
        after its frames. */
    void runDriftTrim (int numSamples) noexcept;

private:
    void processChunk (float* const* channels, int numFrameChannels, int firstSample, int numFrames, double wetTarget,
                       float trimGain, bool applyTrim, int32_t dryDelay) noexcept;
    void runDetector (int numFrameChannels, int firstFrame, int numFrames,
                      const std::array<TonalKeep::Section, TonalKeep::kNumSections>& sections, bool filtering) noexcept;
};
} // namespace qvam
