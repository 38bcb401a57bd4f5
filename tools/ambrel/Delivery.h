#pragma once

#include "Failure.h"
#include "ProcessorLifetime.h"
#include "RenderPass.h"

#include <optional>
#include <vector>

class QuorvelAmbrelProcessor;

namespace qvam::ambrel
{
/** A file's loudness as the analysis pass of a delivery measures it: the
    input meter alone (BS.1770-4 with the layout's channel weights), no chain. */
struct InputAnalysis
{
    /** Empty when nothing lies above the absolute gate. */
    std::optional<double> integratedLufs;
    double loudnessRangeLu = 0.0;
    double truePeakDbtp = -240.0;
    double seconds = 0.0;

    static std::variant<InputAnalysis, Failure> measure (const RenderPlan& plan);
};

/** Where each pass of a delivery aims. Every pass renders with a landing
    offset x, in dB, added both to the static gain in front of the chain and
    to the leveler's target: everything ahead of the limiter then scales by
    exactly x (the leveler's gain, and with it the tonal keep, stays as it
    was), so the output moves by x wherever the limiter lets it. The search
    takes each pass's measured output and proposes the next offset: the
    error itself after one pass, then a secant through the passes nearest
    the target, and once passes lie on both sides of it, the interpolation
    between the two closest. It stops when a pass lands within the tolerance,
    or when louder passes no longer get louder (the limiter holds the output
    at the ceiling) or the offset reaches its bound. */
class LandingSearch
{
public:
    struct Pass
    {
        double offsetDb = 0.0;
        double outputLufs = 0.0;
    };

    /** firstOffsetDb: where the first pass aims (0, or where an earlier
        round of passes landed). */
    LandingSearch (double targetLufs, double toleranceLu, double lowestOffsetDb, double highestOffsetDb,
                   double firstOffsetDb = 0.0) noexcept;

    void add (double offsetDb, double outputLufs);

    /** The last pass is within the tolerance of the target. */
    bool landed() const noexcept;
    /** The offset of the next pass; nothing when the search has landed or
        no pass can get closer. */
    std::optional<double> nextOffset() const;
    /** The pass closest to the target so far (there must be one). */
    const Pass& closest() const;
    /** Louder passes have stopped getting louder while the output is still
        short of the target: the limit is the chain's, not the search's. */
    bool heldBelowTarget() const;

    const std::vector<Pass>& passes() const noexcept { return tried; }

private:
    double errorOf (const Pass& pass) const noexcept { return pass.outputLufs - targetLufs; }

    double targetLufs;
    double toleranceLu;
    double lowestOffsetDb;
    double highestOffsetDb;
    double firstOffsetDb;
    std::vector<Pass> tried;
};

/** Renders a delivery: the analysis pass, then render passes until the
    written output lands on the target (LandingSearch), each through a fresh
    processor but the first (the caller's). On success `kept` holds the pass
    that landed and `keptProcessor` the processor it ran on (null for the
    caller's own), and its report carries the delivery's figures. A lossy
    output is measured as it decodes, and one whose decoded true peak stands
    over the ceiling is delivered again, from where it landed, with the
    limiter's ceiling lowered until the decoded file is under it. On failure
    the report still says how close it got (delivered false) and nothing is
    kept. */
Outcome runDelivery (const RenderPlan& plan, QuorvelAmbrelProcessor& processor, PassResult& kept, OwnedProcessor& keptProcessor);
} // namespace qvam::ambrel
