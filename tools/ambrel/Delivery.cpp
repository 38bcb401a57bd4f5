#include "Delivery.h"

#include "ChannelWeights.h"
#include "FrameDelayPeak.h"
#include "KWeightingBank.h"
#include "LoudnessMeter.h"
#include "PluginProcessor.h"
#include "ScopedFlushDenormals.h"

#include <algorithm>
#include <cmath>

namespace qvam::ambrel
{
namespace
{
/** The written file lands within this of the target, LU. */
constexpr double kLandingToleranceLu = 0.05;
/** The static gain in front of the chain stays within this, dB: a programme
    further than 40 dB from its target is not a programme to deliver. */
constexpr double kLargestPreGainDb = 40.0;
/** Passes at most: the search lands in two or three where the limiter lets
    it; more only when the output barely follows. */
constexpr int kMostPasses = 8;
/** Louder passes that raise the output by less than this per dB of offset
    count as held: the limiter keeps the output where it is. */
constexpr double kHeldSlope = 0.1;
/** A secant slope is trusted within these bounds; the chain ahead of the
    limiter is linear in the offset (slope 1) and the limiter only lowers it. */
constexpr double kSmallestTrustedSlope = 0.2;
constexpr double kLargestTrustedSlope = 1.5;
/** A lossy delivery whose decoded file overshoots the ceiling renders again
    with the limiter's ceiling lowered by the overshoot and this much more,
    dB (an encoder's overshoot moves a little with the level it is given),
    at most this many times. */
constexpr double kCeilingMarginDb = 0.05;
constexpr int kMostCeilingRounds = 6;
/** The least share of a dB of lowered ceiling that is trusted to come off
    the overshoot. */
constexpr double kSmallestShareTaken = 0.25;
/** The ceiling parameter's step, dB. */
constexpr double kCeilingStepDb = 0.1;
/** The lowest ceiling the limiter takes, dBTP. */
constexpr double kLowestCeilingDbtp = -6.0;
/** A true peak this far over the ceiling is over it, dB. */
constexpr double kCeilingSlackDb = 1.0e-3;
/** Samples per block of the analysis pass. */
constexpr int kAnalysisBlock = 4096;

juce::String signedFigure (double value, int decimals)
{
    const auto text = juce::String (value, decimals);
    return value > 0.0 && text.getDoubleValue() != 0.0 ? "+" + text : text;
}
} // namespace

std::variant<InputAnalysis, Failure> InputAnalysis::measure (const RenderPlan& plan)
{
    auto opened = plan.openInput();
    if (auto* failure = std::get_if<Failure> (&opened))
        return *failure;
    auto reader = std::move (std::get<std::unique_ptr<AudioFileReader>> (opened));
    reader->prepare (kAnalysisBlock);
    // An input whose length its header does not give (an MP3's is only the
    // decoder's estimate) is read to its end.
    int64_t inputLength = plan.inputLength.value_or (std::numeric_limits<int64_t>::max() / 4);
    const double startMs = juce::Time::getMillisecondCounterHiRes();

    const int numChannels = plan.numChannels;
    const auto weights = qvam::channelWeightsFor (plan.layout.busLayout);
    qvam::KWeightingBank weighting;
    weighting.prepare (plan.sampleRateHz, numChannels);
    for (int channel = 0; channel < numChannels; ++channel)
        weighting.setChannelWeight (channel, channel < static_cast<int> (weights.size()) ? weights[static_cast<size_t> (channel)] : 1.0);
    qvam::LoudnessMeter meter;
    meter.prepare (plan.sampleRateHz);
    qvam::FrameDelayPeak truePeak;
    truePeak.setNumChannels (numChannels);

    juce::AudioBuffer<float> busBuffer (numChannels, kAnalysisBlock);
    std::vector<float*> readPointers (static_cast<size_t> (numChannels));
    for (int fileChannel = 0; fileChannel < numChannels; ++fileChannel)
        readPointers[static_cast<size_t> (fileChannel)]
            = busBuffer.getWritePointer (plan.layout.busChannelOfFileChannel[static_cast<size_t> (fileChannel)]);
    std::vector<double> energies (kAnalysisBlock);
    const qvam::ScopedFlushDenormals flushDenormals;

    // The file, then the true-peak detector's delay of silence, so its last
    // samples are assessed too.
    for (int64_t position = 0; position < inputLength + qvam::FrameDelayPeak::kDelayFrames;)
    {
        if (plan.request.cancelRequested != nullptr && plan.request.cancelRequested->load())
            return Failure::io ("interrupted; the output " + plan.quotedOutput() + " is untouched");
        int count = static_cast<int> (std::min<int64_t> (kAnalysisBlock, inputLength + qvam::FrameDelayPeak::kDelayFrames - position));
        int readable = static_cast<int> (std::clamp<int64_t> (inputLength - position, 0, count));
        busBuffer.clear();
        const int got = readable > 0 ? reader->read (readPointers.data(), readable) : 0;
        if (got < readable && (got < 0 || plan.inputLength.has_value()))
            return Failure::io ("cannot read " + plan.quotedInput() + " at sample " + juce::String (position));
        if (got < readable)
        {
            // The end of an input of no given length.
            inputLength = position + got;
            readable = got;
            count = static_cast<int> (std::min<int64_t> (count, inputLength + qvam::FrameDelayPeak::kDelayFrames - position));
        }
        std::fill_n (energies.begin(), count, 0.0);
        weighting.processRuns (busBuffer.getArrayOfReadPointers(), numChannels, count, energies.data());
        for (int index = 0; index < readable; ++index)
            meter.addFrame (energies[static_cast<size_t> (index)]);
        truePeak.storeRun (busBuffer.getArrayOfReadPointers(), numChannels, count);
        position += count;
    }
    truePeak.settle();

    InputAnalysis analysis;
    if (meter.integratedValid)
        analysis.integratedLufs = meter.integratedLufs;
    analysis.loudnessRangeLu = meter.loudnessRangeLu;
    analysis.truePeakDbtp = truePeak.holdDbtp();
    analysis.seconds = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
    return analysis;
}

LandingSearch::LandingSearch (double target, double tolerance, double lowest, double highest, double firstOffset) noexcept
    : targetLufs (target), toleranceLu (tolerance), lowestOffsetDb (lowest), highestOffsetDb (highest), firstOffsetDb (firstOffset)
{
}

void LandingSearch::add (double offsetDb, double outputLufs)
{
    tried.push_back ({ offsetDb, outputLufs });
}

bool LandingSearch::landed() const noexcept
{
    return ! tried.empty() && std::abs (errorOf (tried.back())) <= toleranceLu;
}

const LandingSearch::Pass& LandingSearch::closest() const
{
    return *std::min_element (tried.begin(), tried.end(),
                              [this] (const Pass& a, const Pass& b) { return std::abs (errorOf (a)) < std::abs (errorOf (b)); });
}

bool LandingSearch::heldBelowTarget() const
{
    // The two loudest passes, both short of the target, the louder barely louder.
    if (tried.size() < 2)
        return false;
    auto sorted = tried;
    std::sort (sorted.begin(), sorted.end(), [] (const Pass& a, const Pass& b) { return a.offsetDb < b.offsetDb; });
    const auto& loudest = sorted.back();
    const auto& next = sorted[sorted.size() - 2];
    if (errorOf (loudest) >= -toleranceLu || loudest.offsetDb - next.offsetDb <= 0.0)
        return false;
    return (loudest.outputLufs - next.outputLufs) / (loudest.offsetDb - next.offsetDb) < kHeldSlope;
}

std::optional<double> LandingSearch::nextOffset() const
{
    if (tried.empty())
        return firstOffsetDb;
    if (landed() || static_cast<int> (tried.size()) >= kMostPasses || heldBelowTarget())
        return std::nullopt;

    // The nearest passes below and above the target.
    const Pass* below = nullptr;
    const Pass* above = nullptr;
    for (const auto& pass : tried)
    {
        if (errorOf (pass) < 0.0 && (below == nullptr || pass.offsetDb > below->offsetDb))
            below = &pass;
        if (errorOf (pass) > 0.0 && (above == nullptr || pass.offsetDb < above->offsetDb))
            above = &pass;
    }

    double next = 0.0;
    if (below != nullptr && above != nullptr && above->offsetDb > below->offsetDb)
    {
        // Bracketed: the output is monotonic in the offset, so the line
        // through the two passes either side of the target lands between them.
        const double fraction = -errorOf (*below) / (errorOf (*above) - errorOf (*below));
        next = below->offsetDb + fraction * (above->offsetDb - below->offsetDb);
    }
    else
    {
        // One side only: the last pass's error, scaled by the slope the last
        // two passes show (1 until there are two). Where the limiter takes a
        // share of every dB (a slope under 1), it takes a larger share the
        // further the output is pushed, so the slope ahead is taken as the
        // mean of the one seen and its own square: the step then lands
        // instead of creeping up on the target pass by pass.
        const auto& last = tried.back();
        double slope = 1.0;
        if (tried.size() >= 2)
        {
            const auto& previous = tried[tried.size() - 2];
            if (last.offsetDb != previous.offsetDb)
                slope = std::clamp ((last.outputLufs - previous.outputLufs) / (last.offsetDb - previous.offsetDb),
                                    kSmallestTrustedSlope, kLargestTrustedSlope);
            if (slope < 1.0 && errorOf (last) < 0.0)
                slope *= (1.0 + slope) / 2.0;
        }
        next = last.offsetDb - errorOf (last) / slope;
    }
    next = std::clamp (next, lowestOffsetDb, highestOffsetDb);
    for (const auto& pass : tried)
        if (std::abs (pass.offsetDb - next) < 1.0e-6)
            return std::nullopt;
    return next;
}

Outcome runDelivery (const RenderPlan& plan, QuorvelAmbrelProcessor& processor, PassResult& kept, OwnedProcessor& keptProcessor)
{
    const auto& request = plan.request;
    const double startMs = juce::Time::getMillisecondCounterHiRes();

    // The target and ceiling in force, as the state, preset and settings
    // leave them, read from a processor of their own so that every pass
    // starts from the same untouched setup.
    qvam::EngineParameters parameters;
    {
        auto probe = makeProcessor();
        if (plan.savedState.has_value())
            probe->setStateInformation (plan.savedState->getData(), static_cast<int> (plan.savedState->getSize()));
        ParameterSetup::apply (*probe, plan.presetIndex, plan.assignments);
        parameters = probe->readParameters();
    }
    if (parameters.bypass)
        return Failure::usage ("--deliver cannot land a render with the internal bypass on: the output would be the input "
                               "(turn \"bypass\" off)");
    const double targetLufs = parameters.targetLufs;
    const double ceilingDbtp = std::min (parameters.ceiling, 0.0);

    auto analysed = InputAnalysis::measure (plan);
    if (auto* failure = std::get_if<Failure> (&analysed))
        return *failure;
    const auto& analysis = std::get<InputAnalysis> (analysed);
    if (! analysis.integratedLufs.has_value())
        return Failure::io ("cannot deliver " + plan.quotedInput() + ": it has no programme loudness to level "
                            "(silence, or nothing above the -70 LUFS gate)");

    const double firstPreGainDb = std::clamp (targetLufs - *analysis.integratedLufs, -kLargestPreGainDb, kLargestPreGainDb);
    const auto lookaheadFrames
        = static_cast<int32_t> (std::lround (std::max (0.0, request.deliveryLookaheadSeconds) * plan.sampleRateHz));
    const double lowestOffsetDb = -kLargestPreGainDb - firstPreGainDb;
    const double highestOffsetDb = kLargestPreGainDb - firstPreGainDb;
    const bool lossy = plan.output.format.isLossy();

    // At most two processors at a time: the closest pass's and the current.
    OwnedProcessor closestProcessor;
    bool closestOnCallers = false;
    bool closestMeasuredOnly = false;
    std::optional<PassResult> closestPass;
    double closestError = 0.0;
    double deepestLimiterCutDb = 0.0;
    int passes = 0;
    double ceilingDropDb = 0.0;
    struct CeilingRound
    {
        double dropDb;
        double overshootDb;
    };
    std::vector<CeilingRound> rounds;
    std::optional<LandingSearch> search;

    // A round of passes lands on the target; a lossy file whose decoded
    // true peak then stands over the ceiling starts another round from
    // where the last one landed, with the limiter's ceiling lowered by the
    // overshoot (the passes before it do not count: their files overshoot).
    for (int round = 0; round < kMostCeilingRounds; ++round)
    {
        search.emplace (targetLufs, kLandingToleranceLu, lowestOffsetDb, highestOffsetDb,
                        closestPass.has_value() ? search->closest().offsetDb : 0.0);
        closestPass.reset();
        closestProcessor = nullptr;
        closestOnCallers = false;
        closestMeasuredOnly = false;
        while (const auto offset = search->nextOffset())
        {
            PassSettings settings;
            settings.isDelivery = true;
            settings.preGainDb = firstPreGainDb + *offset;
            settings.targetOffsetLu = *offset;
            settings.lookaheadFrames = lookaheadFrames;
            settings.output = PassSettings::Output::ownTemporary;
            settings.ceilingDropDb = ceilingDropDb;
            // The first pass only measures where the output lands: it is
            // kept as it is only when it lands, which the first pass rarely
            // does, and then it is rendered again in full. A lossy file is
            // measured decoded, so its passes all write.
            settings.measuresOnly = passes == 0 && ! lossy;

            const bool onCallers = passes == 0;
            OwnedProcessor fresh;
            if (! onCallers)
                fresh = makeProcessor();
            auto& passProcessor = onCallers ? processor : *fresh;
            PassResult pass;
            if (auto failure = runRenderPass (plan, passProcessor, settings, pass))
                return failure;
            ++passes;
            deepestLimiterCutDb = std::min (deepestLimiterCutDb, pass.report.limiterMaxCutDb);

            if (! pass.report.output.integratedLufs.has_value())
                return Failure::io ("cannot deliver " + plan.quotedInput() + ": the rendered programme has no loudness above the gate");
            const double outputLufs = *pass.report.output.integratedLufs;
            search->add (*offset, outputLufs);
            const double error = outputLufs - targetLufs;
            if (! closestPass.has_value() || std::abs (error) < std::abs (closestError))
            {
                closestPass = std::move (pass);
                closestError = error;
                closestOnCallers = onCallers;
                closestMeasuredOnly = settings.measuresOnly;
                closestProcessor = std::move (fresh);
            }
        }
        // A pass that only measured landed: the same pass again, in full
        // (its output loudness is the same to the bit).
        if (closestMeasuredOnly)
        {
            PassSettings settings;
            settings.isDelivery = true;
            settings.preGainDb = firstPreGainDb + search->closest().offsetDb;
            settings.targetOffsetLu = search->closest().offsetDb;
            settings.lookaheadFrames = lookaheadFrames;
            settings.output = PassSettings::Output::ownTemporary;
            settings.ceilingDropDb = ceilingDropDb;
            auto fresh = makeProcessor();
            PassResult pass;
            if (auto failure = runRenderPass (plan, *fresh, settings, pass))
                return failure;
            ++passes;
            closestPass = std::move (pass);
            closestOnCallers = false;
            closestProcessor = std::move (fresh);
            closestMeasuredOnly = false;
        }
        const auto& truePeak = closestPass->report.output.truePeakDbtp;
        const bool overshoots = truePeak.has_value() && *truePeak > ceilingDbtp + kCeilingSlackDb;
        if (! lossy || ! search->landed() || ! overshoots || ceilingDbtp - ceilingDropDb <= kLowestCeilingDbtp)
            break;
        // Each dB the limiter's ceiling comes down takes less than a dB off
        // the decoded overshoot (the limiter's harder work gives the
        // encoder denser peaks): the step is the overshoot over the share of
        // a dB that the last round took off, and the ceiling moves in the
        // parameter's steps of 0.1 dB, rounded up.
        const double overshootDb = *truePeak - ceilingDbtp;
        double shareTaken = 1.0;
        if (! rounds.empty() && ceilingDropDb > rounds.back().dropDb)
            shareTaken = std::clamp ((rounds.back().overshootDb - overshootDb) / (ceilingDropDb - rounds.back().dropDb),
                                     kSmallestShareTaken, 1.0);
        rounds.push_back ({ ceilingDropDb, overshootDb });
        const double wantedDropDb = ceilingDropDb + overshootDb / shareTaken + kCeilingMarginDb;
        ceilingDropDb = std::min (std::ceil (wantedDropDb / kCeilingStepDb - 1.0e-9) * kCeilingStepDb, ceilingDbtp - kLowestCeilingDbtp);
    }

    auto& report = closestPass->report;
    RenderReport::Delivery delivery;
    delivery.targetLufs = targetLufs;
    delivery.passes = passes;
    delivery.targetOffsetLu = search->closest().offsetDb;
    delivery.ceilingDropDb = ceilingDropDb;
    delivery.preGainDb = firstPreGainDb + delivery.targetOffsetLu;
    delivery.lookaheadSeconds = static_cast<double> (lookaheadFrames) / plan.sampleRateHz;
    delivery.finalErrorLu = closestError;
    delivery.analysis.integratedLufs = analysis.integratedLufs;
    delivery.analysis.lraLu = analysis.loudnessRangeLu;
    delivery.analysis.truePeakDbtp = RenderReport::levelOrMissing (analysis.truePeakDbtp);
    delivery.analysisSeconds = analysis.seconds;
    const bool overCeiling = report.output.truePeakDbtp.has_value() && *report.output.truePeakDbtp > ceilingDbtp + kCeilingSlackDb;
    delivery.delivered = std::abs (closestError) <= kLandingToleranceLu && ! overCeiling;
    report.delivery = delivery;
    report.processingSeconds = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
    report.realtimeFactor = report.processingSeconds > 0.0 ? report.durationSeconds / report.processingSeconds : 0.0;

    if (! delivery.delivered)
    {
        const auto closestText = juce::String (targetLufs + closestError, 2) + " LUFS (" + signedFigure (closestError, 2)
                                 + " LU) in " + juce::String (passes) + (passes == 1 ? " pass" : " passes");
        juce::String why;
        if (overCeiling && lossy)
            why = "the decoded " + juce::String (plan.output.format.displayName) + " reaches "
                  + juce::String (*report.output.truePeakDbtp, 2) + " dBTP, over the " + juce::String (ceilingDbtp, 1)
                  + " dBTP ceiling, with the limiter's ceiling " + juce::String (ceilingDropDb, 2) + " dB lower";
        else if (overCeiling)
            why = "the limiter is off and the true peak reaches " + juce::String (*report.output.truePeakDbtp, 2)
                  + " dBTP, over the " + juce::String (ceilingDbtp, 1) + " dBTP ceiling";
        else if (closestError < 0.0 && search->heldBelowTarget())
            why = "the limiter holds the true peak at the " + juce::String (ceilingDbtp, 1) + " dBTP ceiling (cutting up to "
                  + juce::String (-deepestLimiterCutDb, 1) + " dB), so louder passes get no louder";
        else if (closestError < 0.0)
            why = "a gain of more than " + juce::String (kLargestPreGainDb, 0) + " dB would be needed";
        else
            why = "the passes did not converge";
        kept.report = std::move (report);
        return Failure::io ("cannot deliver " + juce::String (targetLufs, 1) + " LUFS for " + plan.quotedInput()
                            + ": the closest pass reached " + closestText + "; " + why + "; nothing was written");
    }

    kept = std::move (*closestPass);
    keptProcessor = closestOnCallers ? OwnedProcessor() : std::move (closestProcessor);
    return std::nullopt;
}
} // namespace qvam::ambrel
