// The IIR design layer and FilterResponseData: responses against SciPy designs (and, for the
// Legendre and elliptic conventions, against designs the oracle builds from their definitions),
// the defining properties of each family, the structure of the cascade, the rejected inputs, and
// the edge cases of the exported response data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "IirDesign.h"
#include "IirElliptic.h"
#include "IirPolynomialPrototypes.h"
#include "TestSupport.h"
#include "korvexctcl.h"

using namespace korvex;

namespace {

const double kPi = std::acos(-1.0);

// The family code runs 1 Butterworth, 2 Chebyshev I, 3 Chebyshev II, 4 elliptic, 5 Bessel, 6
// Legendre. The meaning of the two parameters depends on it: param1 is the pass-band ripple in dB
// for families 2 and 4, while param2 is the stop-band attenuation in dB for family 3 but the
// roll-off for family 4. The cut-off fc is in the units of fs, so only fc / fs matters to the
// shape.
struct DesignCase {
    const char* name;
    int family;
    bool lowpass;
    int order;
    double fs, fc, param1, param2;
};

// GoogleTest builds the test name from this string, so each name must be unique within its table
// and hold only letters, digits and underscores.
std::string CaseName(const ::testing::TestParamInfo<DesignCase>& info) { return info.param.name; }
// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const DesignCase& c, std::ostream* os) { *os << c.name; }

// A failed design is reported with EXPECT because the ASSERT macros need a function returning
// void. The caller then goes on with whatever the cascade holds.
IirCascade Design(const DesignCase& c) {
    IirCascade cascade;
    EXPECT_TRUE(DesignIir(c.family, c.lowpass, c.order, c.fs, c.fc, c.param1, c.param2, cascade)) << c.name;
    return cascade;
}

// This is the ordinary 20 log10 scale. The exported response data uses 10 ln instead, so the two
// must not be compared directly. An exact zero of the response gives minus infinity here.
double GainDb(const IirCascade& cascade, double omega) { return 20.0 * std::log10(std::abs(cascade.Response(omega))); }

// The digital frequency at which a design at normalised cut-off fcn sees prototype frequency w.
double DigitalOmega(double w, double fcn, bool lowpass) {
    // The bilinear transform maps prototype frequency to tan(omega / 2), scaled so that w = 1
    // lands on the cut-off 2 pi fcn for both kinds. With fcn = 0.1, c is 0.325, so w = 2 lies at
    // 1.152 rad for a low-pass and at 0.322 rad for a high-pass. In both cases a larger w is
    // deeper in the stop band, which lets one loop over w serve both.
    const double c = std::tan(kPi * fcn);
    return 2.0 * std::atan(lowpass ? w * c : c / w);
}

// ---------------------------------------------------------------------------------------------
// Responses against the oracle.

const DesignCase kOracleCases[] = {
    {"ButterLp1", 1, true, 1, 40.0, 4.0, 0, 0},
    {"ButterLp2", 1, true, 2, 40.0, 4.0, 0, 0},
    {"ButterLp5Narrow", 1, true, 5, 1.0, 0.02, 0, 0},
    {"ButterLp10", 1, true, 10, 1.0, 0.25, 0, 0},
    {"ButterHp1", 1, false, 1, 1.0, 0.3, 0, 0},
    {"ButterHp3", 1, false, 3, 40.0, 2.0, 0, 0},
    {"ButterHp8NearNyquist", 1, false, 8, 1.0, 0.45, 0, 0},
    {"ButterHp10", 1, false, 10, 1.0, 0.1, 0, 0},
    {"Cheby1Lp1", 2, true, 1, 1.0, 0.1, 1.0, 0},
    {"Cheby1Lp2", 2, true, 2, 1.0, 0.1, 0.5, 0},
    {"Cheby1Lp4", 2, true, 4, 1.0, 0.15, 3.0, 0},
    {"Cheby1Lp7", 2, true, 7, 1.0, 0.3, 1.0, 0},
    {"Cheby1Lp8SetupHighCut", 2, true, 8, 40.0, 8.0, 7.2, 0},
    {"Cheby1Lp10Narrow", 2, true, 10, 1.0, 0.05, 0.1, 0},
    {"Cheby1Hp2", 2, false, 2, 1.0, 0.2, 1.0, 0},
    {"Cheby1Hp3", 2, false, 3, 1.0, 0.1, 2.0, 0},
    {"Cheby1Hp4SetupLowCut", 2, false, 4, 40.0, 0.5, 0.73, 0},
    {"Cheby1Hp9", 2, false, 9, 1.0, 0.4, 0.5, 0},
    {"Cheby2Lp1", 3, true, 1, 1.0, 0.2, 0, 20.0},
    {"Cheby2Lp2", 3, true, 2, 1.0, 0.2, 0, 30.0},
    {"Cheby2Lp5", 3, true, 5, 1.0, 0.1, 0, 40.0},
    {"Cheby2Lp8", 3, true, 8, 1.0, 0.2, 0, 60.0},
    {"Cheby2Lp10", 3, true, 10, 1.0, 0.35, 0, 80.0},
    {"Cheby2Hp3", 3, false, 3, 1.0, 0.1, 0, 40.0},
    {"Cheby2Hp6", 3, false, 6, 1.0, 0.25, 0, 50.0},
    {"Cheby2Hp10", 3, false, 10, 1.0, 0.05, 0, 30.0},
    {"EllipLp1", 4, true, 1, 1.0, 0.1, 1.0, 0.0},
    {"EllipLp2", 4, true, 2, 1.0, 0.1, 0.5, 0.0},
    {"EllipLp3", 4, true, 3, 1.0, 0.2, 1.0, 1.0},
    {"EllipLp4", 4, true, 4, 40.0, 4.0, 1.0, 0.5},
    {"EllipLp5Wide", 4, true, 5, 1.0, 0.05, 0.1, -1.0},
    {"EllipLp7Steep", 4, true, 7, 1.0, 0.3, 3.0, 2.5},
    {"EllipLp10Steep", 4, true, 10, 1.0, 0.2, 0.5, 4.0},
    {"EllipHp2", 4, false, 2, 1.0, 0.2, 1.0, 0.0},
    {"EllipHp6", 4, false, 6, 1.0, 0.3, 0.2, 1.0},
    {"EllipHp3Wide", 4, false, 3, 1.0, 0.25, 1.0, -2.0},
    {"BesselLp1", 5, true, 1, 1.0, 0.1, 0, 0},
    {"BesselLp2", 5, true, 2, 1.0, 0.1, 0, 0},
    {"BesselLp3", 5, true, 3, 1.0, 0.2, 0, 0},
    {"BesselLp4", 5, true, 4, 40.0, 4.0, 0, 0},
    {"BesselLp6", 5, true, 6, 1.0, 0.05, 0, 0},
    {"BesselLp10", 5, true, 10, 1.0, 0.3, 0, 0},
    {"BesselHp2", 5, false, 2, 1.0, 0.2, 0, 0},
    {"BesselHp5", 5, false, 5, 1.0, 0.1, 0, 0},
    {"BesselHp8", 5, false, 8, 1.0, 0.35, 0, 0},
    {"BesselHp10", 5, false, 10, 1.0, 0.2, 0, 0},
    {"LegendreLp1", 6, true, 1, 1.0, 0.1, 0, 0},
    {"LegendreLp2", 6, true, 2, 1.0, 0.1, 0, 0},
    {"LegendreLp3", 6, true, 3, 1.0, 0.2, 0, 0},
    {"LegendreLp4", 6, true, 4, 40.0, 4.0, 0, 0},
    {"LegendreLp5", 6, true, 5, 1.0, 0.05, 0, 0},
    {"LegendreLp7", 6, true, 7, 1.0, 0.3, 0, 0},
    {"LegendreLp10", 6, true, 10, 1.0, 0.15, 0, 0},
    {"LegendreHp2", 6, false, 2, 1.0, 0.2, 0, 0},
    {"LegendreHp6", 6, false, 6, 1.0, 0.1, 0, 0},
    {"LegendreHp9", 6, false, 9, 1.0, 0.35, 0, 0},
};
// Taken from the array, so a new row enters the oracle input, the size check and the test
// instances together.
constexpr size_t kOracleCaseCount = sizeof(kOracleCases) / sizeof(kOracleCases[0]);
// The size of a result block and the grid sent to the oracle both follow from this count.
constexpr int kGridPoints = 512;

// One oracle run for the whole table.
class OracleResponse : public ::testing::TestWithParam<DesignCase> {
protected:
    // Runs once before the first test of the suite. Both input files must exist before the oracle
    // starts, and the order of the rows in cases.txt fixes the order of the result blocks that
    // Block() indexes.
    static void SetUpTestSuite() {
        scratch_ = std::make_unique<testsupport::ScratchDir>();
        std::ostringstream cases;
        // Seventeen significant digits carry a double through text and back unchanged, so the
        // oracle designs for exactly the same fs, fc and parameters.
        cases.precision(17);
        for (const DesignCase& c : kOracleCases)
            cases << c.family << ' ' << (c.lowpass ? 1 : 0) << ' ' << c.order << ' ' << c.fs << ' ' << c.fc << ' '
                  << c.param1 << ' ' << c.param2 << '\n';
        testsupport::WriteTextFile(scratch_->File("cases.txt"), cases.str());
        testsupport::WriteRaw(scratch_->File("omega.f64"), Grid());
        // The outcome is only stored here; each test asserts it before touching the results, so a
        // failed run shows up as a failure of each case.
        oracleRan_ = testsupport::RunOracle(
            "iir_reference.py", {scratch_->File("cases.txt"), scratch_->File("omega.f64"), scratch_->File("out.f64")});
        reference_ = testsupport::ReadRaw<double>(scratch_->File("out.f64"));
    }
    // Releases the ScratchDir at the end of the suite instead of leaving it to static destruction.
    // The reference values were already read into memory, so no test depends on the files.
    static void TearDownTestSuite() { scratch_.reset(); }

    // 0 and up to just below Nyquist; the low-pass zeros at z = -1 are approached but not hit.
    static std::vector<double> Grid() {
        // The last point is 511 pi / 512, about 3.1355. The test calls this again, so the cascade
        // is evaluated at the very doubles that were written for the oracle.
        std::vector<double> omega(kGridPoints);
        for (int j = 0; j < kGridPoints; ++j) omega[j] = kPi * j / kGridPoints;
        return omega;
    }

    // A block is 1 + 2 * 512 = 1025 doubles: the stop-band attenuation, which is compared for
    // elliptic cases only, then real and imaginary parts in turn. Block 3 therefore starts at
    // 3075. There is no range check, so the size of reference_ must be asserted first.
    static const double* Block(size_t caseIndex) { return reference_.data() + caseIndex * (1 + 2 * kGridPoints); }

    // These are static because GoogleTest creates a new fixture object for each parameter, while
    // the oracle's result has to outlive them all.
    static std::unique_ptr<testsupport::ScratchDir> scratch_;
    static bool oracleRan_;
    static std::vector<double> reference_;
};
std::unique_ptr<testsupport::ScratchDir> OracleResponse::scratch_;
bool OracleResponse::oracleRan_ = false;
std::vector<double> OracleResponse::reference_;

// Tolerance: both sides evaluate the same rational function from independently computed poles and
// zeros.  Pole errors of a few ulp, amplified by 1/|e^{jw} - p| (about 10^3 for the sharpest
// designs here), stay near 1e-12; the bound 1e-9 leaves margin.  Near transmission zeros both
// values are rounding noise against the pass band, hence the absolute floor of 1e-12 of the peak.
TEST_P(OracleResponse, MatchesReferenceDesign) {
    // Together with the size check below, this stops the test before Block() could point outside
    // the data.
    ASSERT_TRUE(oracleRan_) << "the oracle script failed";
    ASSERT_EQ(reference_.size(), kOracleCaseCount * (1 + 2 * kGridPoints));
    const DesignCase& c = GetParam();
    // The count itself stands for "not found". The parameter carries no index, so its block is
    // found by name; with two equal names the later row would win and one case would be compared
    // with the wrong block.
    size_t found = kOracleCaseCount;
    for (size_t i = 0; i < kOracleCaseCount; ++i)
        if (std::string(kOracleCases[i].name) == c.name) found = i;
    ASSERT_LT(found, kOracleCaseCount);
    const double* block = Block(found);

    const IirCascade cascade = Design(c);
    const std::vector<double> omega = Grid();
    double peak = 0.0;
    // The peak comes from the reference, not from the cascade under test, so a wrong gain in the
    // cascade cannot loosen its own tolerance.
    for (int j = 0; j < kGridPoints; ++j) peak = std::max(peak, std::hypot(block[1 + 2 * j], block[2 + 2 * j]));
    double worst = 0.0;
    for (int j = 0; j < kGridPoints; ++j) {
        const std::complex<double> expected(block[1 + 2 * j], block[2 + 2 * j]);
        // The difference is taken between complex values, so phase errors count as well as
        // magnitude errors. The added term keeps the divisor above zero where the reference is
        // exactly 0, as it can be for a high-pass at omega = 0. With a peak of 1 and an expected
        // value of 1e-12 the divisor is 2e-12.
        const double error = std::abs(cascade.Response(omega[j]) - expected) / (std::abs(expected) + 1e-12 * peak);
        worst = std::max(worst, error);
    }
    // Printed for passing cases too, so a slow loss of accuracy can be seen before it reaches the
    // bound.
    std::printf("%-24s worst relative response error %.2e\n", c.name, worst);
    EXPECT_LE(worst, 1e-9);

    // The elliptic roll-off convention, derived independently by the oracle through the nome.
    if (c.family == kIirElliptic) {
        // EllipticStopBandAttenuation computes the value from order, ripple and roll-off without a
        // design, so this checks it apart from the response. The tolerance is relative: 1e-9 of
        // the reference attenuation.
        const double attenuation = EllipticStopBandAttenuation(c.order, c.param1, c.param2);
        EXPECT_NEAR(attenuation, block[0], 1e-9 * block[0]);
    }
}

// A filter can pick a single case by its name, but the suite setup still sends the whole table to
// the oracle, so the block positions stay the same.
INSTANTIATE_TEST_SUITE_P(Designs, OracleResponse, ::testing::ValuesIn(kOracleCases), CaseName);

// ---------------------------------------------------------------------------------------------
// Defining properties.

// The standard Chebyshev I design starts its ripple at a minimum for even orders.
TEST(ChebyshevI, ReferenceGainIsMinusRippleForEvenOrders) {
    // Both kinds are checked at their own reference point, the prototype's w = 0: omega = 0 for a
    // low-pass and omega = pi for a high-pass.
    for (bool lowpass : {true, false}) {
        for (int order = 1; order <= 10; ++order) {
            SCOPED_TRACE(std::string(lowpass ? "low-pass" : "high-pass") + " order " + std::to_string(order));
            IirCascade cascade;
            ASSERT_TRUE(DesignIir(kIirChebyshevI, lowpass, order, 1.0, 0.2, 1.5, 0.0, cascade));
            const double reference = GainDb(cascade, lowpass ? 0.0 : kPi);
            // The Chebyshev polynomial at 0 has magnitude 1 for even orders and is 0 for odd ones.
            // So the gain there is the full -1.5 dB at order 4, say, and 0 dB at order 5.
            EXPECT_NEAR(reference, order % 2 == 0 ? -1.5 : 0.0, 1e-12);
            // The cut-off is the ripple edge.
            EXPECT_NEAR(GainDb(cascade, 2.0 * kPi * 0.2), -1.5, 1e-10);
        }
    }
}

// The ripple is in dB. The roll-off sets the stop-band edge relative to the cut-off through 1 +
// exp(-rolloff): 0 puts it at 2, one octave up, 5 at about 1.0067 and -1.5 at about 5.48.
struct EllipticCase {
    const char* name;
    int order;
    double ripple, rolloff;
    bool lowpass;
};

class EllipticProperties : public ::testing::TestWithParam<EllipticCase> {};

// Equiripple pass band between 0 and -ripple dB, -ripple exactly at the cut-off, and a stop band
// that first reaches the attenuation at ws = 1 + exp(-rolloff) and never rises above it beyond.
// Tolerances in dB: 1e-8 covers the rounding of 20 log10 near 0 dB and of the attenuation
// (computed on its own) against the response.
TEST_P(EllipticProperties, EquirippleBandsAtTheConventionEdges) {
    // The band edges are stated in prototype frequency and mapped by DigitalOmega, so the same
    // checks hold for low-pass and high-pass.
    const EllipticCase& e = GetParam();
    const double fcn = 0.15;
    IirCascade cascade;
    ASSERT_TRUE(DesignIir(kIirElliptic, e.lowpass, e.order, 1.0, fcn, e.ripple, e.rolloff, cascade));
    // Start values outside any gain that occurs, so the first sample replaces both.
    double passMax = -1e300, passMin = 1e300;
    for (int i = 0; i <= 4000; ++i) {
        // The pass band is sampled in steps of 1/4000. The first point is moved off 0 because the
        // high-pass mapping divides by w.
        const double w = std::max(1e-6, i / 4000.0);
        const double g = GainDb(cascade, DigitalOmega(w, fcn, e.lowpass));
        passMax = std::max(passMax, g);
        passMin = std::min(passMin, g);
    }
    EXPECT_LE(passMax, 1e-8);
    // Looser than the upper limit because the samples need not fall exactly on a ripple maximum;
    // they only come close to it.
    EXPECT_GE(passMax, -1e-4) << "the ripple maxima reach 0 dB";
    EXPECT_GE(passMin, -e.ripple - 1e-8);
    // At w = 1 the sample is the cut-off itself, so the ripple can be required to 1e-8 dB.
    EXPECT_NEAR(GainDb(cascade, DigitalOmega(1.0, fcn, e.lowpass)), -e.ripple, 1e-8);

    const double ws = EllipticStopBandEdge(e.rolloff);
    const double attenuation = EllipticStopBandAttenuation(e.order, e.ripple, e.rolloff);
    // The attenuation is the expected value of the checks that follow, so they would mean nothing
    // if it were infinite or not a number.
    ASSERT_TRUE(std::isfinite(attenuation));
    // The response at the edge and the separately computed attenuation must agree, which ties the
    // design to the roll-off convention.
    EXPECT_NEAR(GainDb(cascade, DigitalOmega(ws, fcn, e.lowpass)), -attenuation, 1e-6);
    double stopMax = -1e300;
    for (int i = 0; i <= 4000; ++i) {
        // Logarithmic steps from ws to 100 ws, with i = 2000 at 10 ws. They place many samples
        // near the edge, where the stop-band ripples lie close together, and still reach far out.
        const double w = ws * std::pow(100.0, i / 4000.0);
        stopMax = std::max(stopMax, GainDb(cascade, DigitalOmega(w, fcn, e.lowpass)));
    }
    EXPECT_LE(stopMax, -attenuation + 1e-6);
    // Just inside the transition band the gain is still above the attenuation.
    EXPECT_GT(GainDb(cascade, DigitalOmega(ws * (1.0 - 1e-3), fcn, e.lowpass)), -attenuation);
}

// The rows mix even and odd orders, both kinds of filter, and edges from 5.48 down to 1.0067 times
// the cut-off.
INSTANTIATE_TEST_SUITE_P(Designs, EllipticProperties,
                         ::testing::Values(EllipticCase{"Order2Octave", 2, 1.0, 0.0, true},
                                           EllipticCase{"Order3Steep", 3, 0.5, 1.0, true},
                                           EllipticCase{"Order4Wide", 4, 0.1, -1.5, true},
                                           EllipticCase{"Order5HighPass", 5, 1.0, 0.5, false},
                                           EllipticCase{"Order8VerySteep", 8, 0.2, 5.0, true},
                                           EllipticCase{"Order10HighPass", 10, 2.0, 3.0, false}),
                         [](const ::testing::TestParamInfo<EllipticCase>& info) { return std::string(info.param.name); });

// A larger roll-off narrows the transition band and so costs attenuation.
TEST(Elliptic, AttenuationFallsAsRollOffRises) {
    // The large start value lets the first finite attenuation pass, while an infinite one or a NaN
    // still fails the comparison.
    double previous = 1e300;
    // Steps of 0.5 are exact in binary, so the loop really reaches 6.0 and does not stop one step
    // early through rounding.
    for (double rolloff = -3.0; rolloff <= 6.0; rolloff += 0.5) {
        const double a = EllipticStopBandAttenuation(5, 1.0, rolloff);
        EXPECT_LT(a, previous) << "roll-off " << rolloff;
        previous = a;
    }
}

// With the stop band pushed out of reach the design is the Chebyshev I design of the same ripple
// (its zeros, at ws / cd(...) ~ e^700, map to within rounding of z = -1).
TEST(Elliptic, WideTransitionTendsToChebyshevI) {
    for (int order : {2, 5, 10}) {
        IirCascade elliptic, chebyshev;
        // exp(700) is about 1e304 and still fits in a double. A roll-off of -800 overflows and is
        // listed among the rejected designs below.
        ASSERT_TRUE(DesignIir(kIirElliptic, true, order, 1.0, 0.1, 1.0, -700.0, elliptic));
        ASSERT_TRUE(DesignIir(kIirChebyshevI, true, order, 1.0, 0.1, 1.0, 0.0, chebyshev));
        for (int i = 0; i < 256; ++i) {
            const double w = kPi * i / 256.0;
            // The magnitude of the complex difference is used, so the phases of the two designs
            // must agree too, not only their gains.
            EXPECT_NEAR(std::abs(elliptic.Response(w) - chebyshev.Response(w)), 0.0, 1e-12) << order << " " << i;
        }
    }
}

// Group delay of an all-pole prototype: sum over poles of -Re p / |jw - p|^2.
double GroupDelay(const AnalogPrototype& p, double w) {
    // polePairs holds one pole of each conjugate pair, so the conjugate is added here; real poles
    // count once. The poles must lie in the left half-plane for the terms to be positive. A single
    // pole at -1 gives a delay of 1 at w = 0 and 1/2 at w = 1.
    double tau = 0.0;
    // std::norm is the squared magnitude, which is what the formula divides by.
    auto add = [&](std::complex<double> pole) { tau += -pole.real() / std::norm(std::complex<double>(0.0, w) - pole); };
    for (const auto& q : p.polePairs) {
        add(q);
        add(std::conj(q));
    }
    for (double r : p.realPoles) add(r);
    return tau;
}

// Maximally flat delay: tau(w)/tau(0) - 1 vanishes to order w^(2n), so halving w divides the
// deviation by about 4^n; for Butterworth it falls only by 4 (order w^2).
TEST(Bessel, GroupDelayIsMaximallyFlat) {
    // The deviation shrinks quickly with the order: w^(2n) at w = 0.1 is 1e-10 for order 5, but
    // 1e-20 for order 10, which is lost against 1 in double precision.
    for (int order = 2; order <= 5; ++order) {
        SCOPED_TRACE("order " + std::to_string(order));
        AnalogPrototype bessel;
        ASSERT_TRUE(BesselPrototype(order, bessel));
        const double tau0 = GroupDelay(bessel, 0.0);
        // Dividing by the delay at 0 takes out the frequency scaling of the prototype, so only the
        // flatness counts. For order 3 the ratio should be near 4^3 = 64, and the two limits below
        // admit 51.2 to 80.
        const double ratio = (GroupDelay(bessel, 0.2) / tau0 - 1.0) / (GroupDelay(bessel, 0.1) / tau0 - 1.0);
        EXPECT_GT(ratio, 0.8 * std::pow(4.0, order));
        EXPECT_LT(ratio, 1.25 * std::pow(4.0, order));
        const AnalogPrototype butter = ButterworthPrototype(order);
        const double b0 = GroupDelay(butter, 0.0);
        const double butterRatio = (GroupDelay(butter, 0.2) / b0 - 1.0) / (GroupDelay(butter, 0.1) / b0 - 1.0);
        // Butterworth serves as the counterexample: its ratio stays near 4 at these orders, which
        // shows that the test can tell a flat delay from an ordinary one.
        EXPECT_LT(butterRatio, 5.0);
    }
}

// The chosen normalisation: half power at the cut-off, like Butterworth.
TEST(Bessel, HalfPowerAtCutOff) {
    for (int order = 1; order <= 10; ++order) {
        for (bool lowpass : {true, false}) {
            IirCascade cascade;
            ASSERT_TRUE(DesignIir(kIirBessel, lowpass, order, 1.0, 0.12, 0.0, 0.0, cascade));
            // std::norm gives the power, so the value is 0.5 and not 0.707.
            EXPECT_NEAR(std::norm(cascade.Response(2.0 * kPi * 0.12)), 0.5, 1e-12) << "order " << order;
        }
    }
}

// Published optimum-L polynomials.
TEST(Legendre, PolynomialsMatchPublishedValues) {
    // Row n - 1 holds order n, with coefficients in ascending powers of w^2. For example {0, 1,
    // -3, 3} is w^2 - 3 w^4 + 3 w^6. Each row sums to 1, which is what puts the half-power point
    // at w = 1.
    const std::vector<std::vector<double>> published = {
        {0, 1}, {0, 0, 1}, {0, 1, -3, 3}, {0, 0, 3, -8, 6}, {0, 1, -8, 28, -40, 20},
        {0, 0, 6, -40, 105, -120, 50}, {0, 1, -15, 105, -355, 615, -525, 175}};
    for (size_t n = 1; n <= published.size(); ++n) {
        const std::vector<double> l = LegendreLPolynomial(static_cast<int>(n));
        for (size_t i = 0; i < published[n - 1].size(); ++i)
            EXPECT_NEAR(l[i], published[n - 1][i], 1e-12 * 1000.0) << "order " << n << " power " << i;
        // The returned polynomial may be longer than the published row; any higher coefficients
        // must then vanish to rounding.
        for (size_t i = published[n - 1].size(); i < l.size(); ++i) EXPECT_NEAR(l[i], 0.0, 1e-9);
    }
}

// Monotonic everywhere, half power at the cut-off, and below Butterworth of the same order above
// it (steeper roll-off); orders 1 and 2 coincide with Butterworth.
TEST(Legendre, MonotonicAndSteeperThanButterworth) {
    // Both designs must share this cut-off, because DigitalOmega maps one prototype frequency for
    // the two of them.
    const double fcn = 0.1;
    for (int order = 1; order <= 10; ++order) {
        for (bool lowpass : {true, false}) {
            SCOPED_TRACE(std::string(lowpass ? "low-pass" : "high-pass") + " order " + std::to_string(order));
            IirCascade legendre, butter;
            ASSERT_TRUE(DesignIir(kIirLegendre, lowpass, order, 1.0, fcn, 0.0, 0.0, legendre));
            ASSERT_TRUE(DesignIir(kIirButterworth, lowpass, order, 1.0, fcn, 0.0, 0.0, butter));
            // The gain at the reference frequency starts the chain, so the first step away from w
            // = 0 is checked as well.
            double previous = std::abs(legendre.Response(lowpass ? 0.0 : kPi));
            for (int i = 1; i <= 2000; ++i) {
                // The loop starts at i = 1 because w = 0 would divide by zero in the high-pass
                // mapping; that point is already held in previous.
                const double w = 1.5 * i / 2000.0;  // prototype frequency, pass band and beyond
                const double g = std::abs(legendre.Response(DigitalOmega(w, fcn, lowpass)));
                // The small relative slack covers rounding between neighbouring samples where the
                // curve is nearly flat.
                EXPECT_LE(g, previous * (1.0 + 1e-13)) << "w " << w;
                previous = g;
            }
            EXPECT_NEAR(std::norm(legendre.Response(2.0 * kPi * fcn)), 0.5, 1e-11);
            for (double w : {1.1, 1.5, 2.0, 3.0}) {
                const double gl = std::abs(legendre.Response(DigitalOmega(w, fcn, lowpass)));
                const double gb = std::abs(butter.Response(DigitalOmega(w, fcn, lowpass)));
                // L is w^2 for order 1 and w^4 for order 2, which are the Butterworth terms, so
                // the gains must be equal here and a strict comparison would fail.
                if (order <= 2) {
                    EXPECT_NEAR(gl, gb, 1e-12);
                } else {
                    EXPECT_LT(gl, gb) << "w " << w;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Cascade structure: counts, order, the pairs agree with the sections, stability, reference gain.

struct FamilyCase {
    const char* name;
    int family;
    double param1, param2, referenceGainDbEven;
};

class CascadeStructure : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(CascadeStructure, SectionsPairsAndOrder) {
    const FamilyCase& f = GetParam();
    for (bool lowpass : {true, false}) {
        for (int order = 1; order <= 10; ++order) {
            SCOPED_TRACE(std::string(lowpass ? "low-pass" : "high-pass") + " order " + std::to_string(order));
            IirCascade cascade;
            ASSERT_TRUE(DesignIir(f.family, lowpass, order, 1.0, 0.17, f.param1, f.param2, cascade));
            // Two poles go into each section, and an odd order leaves one over: order 3 gives 2
            // sections, order 10 gives 5.
            const size_t sections = static_cast<size_t>((order + 1) / 2);
            ASSERT_EQ(cascade.sections.size(), sections);
            ASSERT_EQ(cascade.pairs.size(), sections);
            // Carries the pole radius from one section to the next, to check that the radii never
            // decrease along the cascade.
            double previousRadius = 0.0;
            int firstOrder = 0;
            for (size_t i = 0; i < sections; ++i) {
                const Biquad& s = cascade.sections[i];
                const PoleZeroPair& p = cascade.pairs[i];
                const double radius = std::max(std::abs(p.pole[0]), std::abs(p.pole[1]));
                // A pole on or outside the unit circle would make the recursive filter unstable.
                EXPECT_LT(radius, 1.0);
                EXPECT_GE(radius, previousRadius) << "poles nearest the unit circle come last";
                previousRadius = radius;
                // Exact equality: the coefficients must already be normalised, which the
                // comparisons of a1 and a2 with the roots rely on.
                EXPECT_EQ(s.a0, 1.0);
                // a(z) = 1 - (p1 + p2) z^-1 + p1 p2 z^-2 and b(z) = b0 (1 - (z1 + z2) z^-1 + z1 z2 z^-2).
                const std::complex<double> poleSum = p.pole[0] + p.pole[1], poleProduct = p.pole[0] * p.pole[1];
                const std::complex<double> zeroSum = p.zero[0] + p.zero[1], zeroProduct = p.zero[0] * p.zero[1];
                EXPECT_NEAR(s.a1, -poleSum.real(), 1e-14);
                EXPECT_NEAR(s.a2, poleProduct.real(), 1e-14);
                EXPECT_NEAR(poleSum.imag(), 0.0, 1e-14);
                // Dividing by b0 takes out the gain of the section, since the roots say nothing
                // about it.
                EXPECT_NEAR(s.b1 / s.b0, -zeroSum.real(), 1e-13);
                EXPECT_NEAR(s.b2 / s.b0, zeroProduct.real(), 1e-13);
                // A first-order section is recognised by an a2 of exactly 0. For a conjugate pair
                // a2 is the squared radius, which is 0 only for poles at the origin. The unused
                // second pole and zero are stored as 0, and the root that remains must be real.
                if (s.a2 == 0.0) {
                    ++firstOrder;
                    EXPECT_EQ(s.b2, 0.0);
                    EXPECT_EQ(p.pole[1], std::complex<double>(0.0, 0.0));
                    EXPECT_EQ(p.zero[1], std::complex<double>(0.0, 0.0));
                    EXPECT_EQ(p.pole[0].imag(), 0.0);
                    EXPECT_EQ(p.zero[0].imag(), 0.0);
                }
            }
            // An odd order has one first-order section and an even order has none.
            EXPECT_EQ(firstOrder, order % 2);
            const double reference = GainDb(cascade, lowpass ? 0.0 : kPi);
            EXPECT_NEAR(reference, order % 2 == 0 ? f.referenceGainDbEven : 0.0, 1e-11);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Families, CascadeStructure,
                         ::testing::Values(FamilyCase{"Butterworth", 1, 0.0, 0.0, 0.0},
                                           FamilyCase{"ChebyshevI", 2, 2.0, 0.0, -2.0},
                                           FamilyCase{"ChebyshevII", 3, 0.0, 45.0, 0.0},
                                           FamilyCase{"Elliptic", 4, 0.5, 1.0, -0.5},
                                           FamilyCase{"Bessel", 5, 0.0, 0.0, 0.0},
                                           FamilyCase{"Legendre", 6, 0.0, 0.0, 0.0}),
                         [](const ::testing::TestParamInfo<FamilyCase>& info) { return std::string(info.param.name); });

// A parameter the family does not read is ignored, even when it is not a number.
TEST(DesignIir, UnusedParametersAreIgnored) {
    const double nan = std::nan("");
    IirCascade a, b;
    ASSERT_TRUE(DesignIir(kIirButterworth, true, 4, 1.0, 0.1, nan, nan, a));
    ASSERT_TRUE(DesignIir(kIirChebyshevI, true, 4, 1.0, 0.1, 1.0, nan, b));
    ASSERT_TRUE(DesignIir(kIirChebyshevII, true, 4, 1.0, 0.1, nan, 40.0, b));
    ASSERT_TRUE(DesignIir(kIirBessel, false, 4, 1.0, 0.1, nan, nan, b));
}

class RejectedDesign : public ::testing::TestWithParam<DesignCase> {};

// Rejected designs leave the output exactly as it was.
TEST_P(RejectedDesign, ReturnsFalseAndLeavesOutputAlone) {
    const DesignCase& c = GetParam();
    IirCascade out;
    // The fields run b0, b1, b2, a0, a1, a2, so distinct values let the checks below see a changed
    // first or last coefficient.
    out.sections.push_back({1, 2, 3, 4, 5, 6});
    out.pairs.push_back(PoleZeroPair{{{0.5, 0.25}, {0.5, -0.25}}, {{-1, 0}, {-1, 0}}});
    EXPECT_FALSE(DesignIir(c.family, c.lowpass, c.order, c.fs, c.fc, c.param1, c.param2, out));
    // A size of 1 shows that the vector was neither cleared nor extended before the design was
    // turned down.
    ASSERT_EQ(out.sections.size(), 1u);
    EXPECT_EQ(out.sections[0].b0, 1.0);
    EXPECT_EQ(out.sections[0].a2, 6.0);
    ASSERT_EQ(out.pairs.size(), 1u);
    EXPECT_EQ(out.pairs[0].pole[0], std::complex<double>(0.5, 0.25));
}

const double kNan = std::nan("");
const double kInf = HUGE_VAL;

// Some limits come from the arithmetic. At a cut-off of 1e-9, tan(pi fcn) is about 3e-9, and a
// section's 1 + a1 + a2 would be about 4e-17, below the spacing of doubles near 1. A ripple of
// 5000 dB needs 10^500, and a roll-off of -800 needs exp(800); both exceed the range of a double.
// The family rows carry parameters valid for the real families, so only the code can cause the
// rejection.
INSTANTIATE_TEST_SUITE_P(
    Inputs, RejectedDesign,
    ::testing::Values(DesignCase{"FamilyZero", 0, true, 4, 1.0, 0.1, 1, 40},
                      DesignCase{"FamilySeven", 7, true, 4, 1.0, 0.1, 1, 40},
                      DesignCase{"FamilyNegative", -1, true, 4, 1.0, 0.1, 1, 40},
                      DesignCase{"OrderZero", 1, true, 0, 1.0, 0.1, 0, 0},
                      DesignCase{"OrderEleven", 1, true, 11, 1.0, 0.1, 0, 0},
                      DesignCase{"CutOffZero", 1, true, 4, 1.0, 0.0, 0, 0},
                      DesignCase{"CutOffNegative", 1, true, 4, 1.0, -0.1, 0, 0},
                      DesignCase{"CutOffAtNyquist", 1, true, 4, 40.0, 20.0, 0, 0},
                      DesignCase{"CutOffAboveNyquist", 1, false, 4, 40.0, 30.0, 0, 0},
                      DesignCase{"CutOffNan", 1, true, 4, 1.0, kNan, 0, 0},
                      DesignCase{"CutOffTooLowForCoefficients", 1, true, 10, 1.0, 1e-9, 0, 0},
                      DesignCase{"SamplingNan", 1, true, 4, kNan, 0.1, 0, 0},
                      DesignCase{"SamplingInfinite", 1, true, 4, kInf, 0.1, 0, 0},
                      DesignCase{"SamplingNegative", 1, true, 4, -1.0, 0.1, 0, 0},
                      DesignCase{"RippleNan", 2, true, 4, 1.0, 0.1, kNan, 0},
                      DesignCase{"RippleZero", 2, true, 4, 1.0, 0.1, 0.0, 0},
                      DesignCase{"RippleNegative", 2, true, 4, 1.0, 0.1, -1.0, 0},
                      DesignCase{"RippleOverflows", 2, true, 4, 1.0, 0.1, 5000.0, 0},
                      DesignCase{"AttenuationInfinite", 3, true, 4, 1.0, 0.1, 0, kInf},
                      DesignCase{"AttenuationZero", 3, true, 4, 1.0, 0.1, 0, 0.0},
                      DesignCase{"EllipticRippleZero", 4, true, 4, 1.0, 0.1, 0.0, 1.0},
                      DesignCase{"EllipticRollOffNan", 4, true, 4, 1.0, 0.1, 1.0, kNan},
                      DesignCase{"EllipticRollOffOverflows", 4, true, 4, 1.0, 0.1, 1.0, -800.0}),
    CaseName);

// ---------------------------------------------------------------------------------------------
// FilterResponseData.

constexpr double kGuard = 123456.75;

// The caller's arrays with guard values beyond what a design may write.
struct Arrays {
    // 256 pairs of magnitude and phase, then four summary values, make 516; eight guards follow.
    // The guard value is exact in binary, so comparing with == is reliable.
    std::vector<double> response = std::vector<double>(516 + 8, kGuard);
    // A section count and six coefficients for each of at most five sections, the number that
    // order 10 needs.
    std::vector<double> sections = std::vector<double>(1 + 6 * 5 + 8, kGuard);
    // A pair count and eight numbers per pair: two poles and two zeros, each as real and imaginary
    // part.
    std::vector<double> poleZeros = std::vector<double>(1 + 8 * 5 + 8, kGuard);

    // The arrays are not reset between calls, so a test that needs fresh guards must use a new
    // Arrays object.
    void Call(int family, int lowpass, int squared, int order, double fs, double fc, double p1 = 0.0, double p2 = 0.0) {
        FilterResponseData(response.data(), sections.data(), poleZeros.data(), family, lowpass, squared, order, fs, fc,
                           p1, p2);
    }
    // Counts the elements from first onward that no longer hold the guard. With 39 elements and
    // first = 7 there are 32 to look at, and an untouched tail returns 0. A write of exactly the
    // guard value would go unnoticed.
    static int OverwrittenFrom(const std::vector<double>& v, size_t first) {
        int n = 0;
        // The comparison adds 1 for each guard still in place; the total is subtracted from the
        // length below.
        for (size_t i = first; i < v.size(); ++i) n += v[i] == kGuard;
        return static_cast<int>(v.size() - first) - n;  // number of overwritten guards
    }
    double Magnitude(int i) const { return response[2 * i]; }
    double Phase(int i) const { return response[2 * i + 1]; }
};

TEST(FilterResponseData, ButterworthLowPassOrderTwo) {
    Arrays a;
    a.Call(1, 1, 0, 2, 40.0, 4.0);
    // Unity gain at w = 0 up to the rounding of the section scale (exactly 0 with this compiler).
    EXPECT_NEAR(a.response[0], 0.0, 1e-13);
    // The response at w = 0 is real and positive, so its angle is exactly 0.
    EXPECT_EQ(a.response[1], 0.0);
    for (int i = 1; i < 256; ++i) EXPECT_LT(a.Magnitude(i), a.Magnitude(i - 1)) << i;
    EXPECT_EQ(a.sections[0], 1.0);
    EXPECT_EQ(a.poleZeros[0], 1.0);
    // One section ends at index 6 and one pair at index 8, so writing must stop before 7 here and
    // before 9 in poleZeros.
    EXPECT_EQ(Arrays::OverwrittenFrom(a.sections, 7), 0);
    EXPECT_EQ(Arrays::OverwrittenFrom(a.poleZeros, 9), 0);
    EXPECT_EQ(Arrays::OverwrittenFrom(a.response, 516), 0);

    // The values are those of the design layer: 10 ln|G| and the phase in degrees.
    IirCascade cascade;
    ASSERT_TRUE(DesignIir(1, true, 2, 40.0, 4.0, 0.0, 0.0, cascade));
    const Biquad& s = cascade.sections[0];
    // The coefficient order that callers of the exported function receive: numerator first, then
    // a0, a1, a2. Exact equality holds because the values are copied out of the same design.
    const double expected[6] = {s.b0, s.b1, s.b2, s.a0, s.a1, s.a2};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(a.sections[1 + k], expected[k]);
    const PoleZeroPair& p = cascade.pairs[0];
    // The exported order is both poles, then both zeros, each as real and imaginary part.
    const std::complex<double> roots[4] = {p.pole[0], p.pole[1], p.zero[0], p.zero[1]};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(a.poleZeros[1 + 2 * k], roots[k].real());
        EXPECT_EQ(a.poleZeros[2 + 2 * k], roots[k].imag());
    }
    for (int i = 0; i < 256; ++i) {
        const std::complex<double> g = cascade.Response(kPi * i / 256.0);
        // On this scale half power is 10 ln(0.7071), about -3.47, and the floor of -300 stands for
        // a gain of about 9.4e-14.
        EXPECT_NEAR(a.Magnitude(i), 10.0 * std::log(std::abs(g)), 1e-12);
        EXPECT_NEAR(a.Phase(i), std::arg(g) * 180.0 / kPi, 1e-12);
    }
    // The extremes are worked out again from the exported samples themselves, so the summary
    // values can be compared exactly.
    double minM = 1e300, maxM = -1e300, minP = 1e300, maxP = -1e300;
    for (int i = 0; i < 256; ++i) {
        minM = std::min(minM, a.Magnitude(i));
        maxM = std::max(maxM, a.Magnitude(i));
        minP = std::min(minP, a.Phase(i));
        maxP = std::max(maxP, a.Phase(i));
    }
    // The summary order is minimum magnitude, minimum phase, maximum magnitude, maximum phase.
    EXPECT_EQ(a.response[512], minM);
    EXPECT_EQ(a.response[513], minP);
    EXPECT_EQ(a.response[514], maxM);
    EXPECT_EQ(a.response[515], maxP);
    EXPECT_NEAR(a.response[514], 0.0, 1e-13);
    EXPECT_LT(a.response[513], -90.0);  // a second-order low-pass heads for -180 degrees
}

TEST(FilterResponseData, SquaredHasZeroPhaseAndTwiceTheLogMagnitude) {
    Arrays plain, squared;
    plain.Call(1, 1, 0, 2, 40.0, 4.0);
    squared.Call(1, 1, 1, 2, 40.0, 4.0);
    for (int i = 0; i < 256; ++i) {
        // The squared magnitude is real and never negative, so it has no phase; both phase
        // extremes below must be 0 too.
        EXPECT_EQ(squared.Phase(i), 0.0) << i;
        // ln|G|^2 and 2 ln|G| differ only by the rounding of |G|^2 against |G|.
        EXPECT_NEAR(squared.Magnitude(i), 2.0 * plain.Magnitude(i), 1e-12 * std::max(1.0, std::fabs(plain.Magnitude(i))))
            << i;
    }
    EXPECT_EQ(squared.response[513], 0.0);
    EXPECT_EQ(squared.response[515], 0.0);
    EXPECT_NEAR(squared.response[512], 2.0 * plain.response[512], 1e-10);
}

TEST(FilterResponseData, OrderThreeHasTwoSectionsAndTwoPairs) {
    for (int family = 1; family <= 6; ++family) {
        Arrays a;
        // The same two numbers serve all six families. They are ripple and attenuation for the
        // Chebyshev families, but the elliptic design reads 40 as a roll-off, far steeper than in
        // the other tests.
        a.Call(family, 0, 0, 3, 40.0, 4.0, 1.0, 40.0);
        EXPECT_EQ(a.sections[0], 2.0) << family;
        EXPECT_EQ(a.poleZeros[0], 2.0) << family;
        EXPECT_EQ(Arrays::OverwrittenFrom(a.sections, 1 + 6 * 2), 0) << family;
        EXPECT_EQ(Arrays::OverwrittenFrom(a.poleZeros, 1 + 8 * 2), 0) << family;
        EXPECT_EQ(Arrays::OverwrittenFrom(a.response, 516), 0) << family;
        // The guard checks above show that nothing was written too far; these loops show that
        // nothing was left out.
        for (int k = 1; k < 1 + 6 * 2; ++k) EXPECT_NE(a.sections[k], kGuard);
        for (int k = 1; k < 1 + 8 * 2; ++k) EXPECT_NE(a.poleZeros[k], kGuard);
    }
}

// A high-pass has its zeros at z = 1, hit exactly at w = 0: the magnitude there is exactly zero.
TEST(FilterResponseData, ZeroMagnitudeIsFloored) {
    for (int order : {1, 2, 5}) {
        Arrays a;
        a.Call(1, 0, 0, order, 40.0, 4.0);
        // The logarithm of 0 would be minus infinity, so the floor must be stored here and must
        // reach the minimum in the summary.
        EXPECT_EQ(a.response[0], -300.0) << order;
        EXPECT_EQ(a.response[512], -300.0) << order;
        // The floor must not spread to the next sample. At order 5, w = pi / 256 corresponds to a
        // prototype ratio of about 0.0189, and 50 ln(0.0189) is about -198, still above -300.
        EXPECT_GT(a.Magnitude(1), -300.0) << order;
    }
}

// Values below -300 are clamped, never below.
TEST(FilterResponseData, DeepStopBandIsFloored) {
    Arrays a;
    // Squaring doubles the log magnitude, so order 10 falls as -200 ln(w) well above the cut-off
    // and passes -300 at w of about 4.5. With this low cut-off that is near sample 29 of 256, so
    // far more than 100 samples are floored.
    a.Call(1, 1, 1, 10, 40.0, 0.5);
    int floored = 0;
    for (int i = 0; i < 256; ++i) {
        EXPECT_GE(a.Magnitude(i), -300.0);
        floored += a.Magnitude(i) == -300.0;
    }
    EXPECT_GT(floored, 100);
    EXPECT_EQ(a.response[512], -300.0);
}

// Without a design the response is the caller's, checked and summarised.
TEST(FilterResponseData, UnknownFamilyLeavesSectionsAndSummarisesCallerValues) {
    Arrays a;
    // Magnitudes in the even slots fall from 0 to -255 and phases in the odd slots rise from 11 to
    // 521. The two ranges share no value, so a summary that mixed them up would show.
    for (int i = 0; i < 512; ++i) a.response[i] = (i % 2 == 0) ? -i * 0.5 : 10.0 + i;
    a.Call(7, 1, 0, 4, 40.0, 4.0, 1.0, 40.0);
    EXPECT_EQ(Arrays::OverwrittenFrom(a.sections, 0), 0);
    EXPECT_EQ(Arrays::OverwrittenFrom(a.poleZeros, 0), 0);
    for (int i = 0; i < 512; ++i) EXPECT_EQ(a.response[i], (i % 2 == 0) ? -i * 0.5 : 10.0 + i);
    // The minimum magnitude comes from index 510, -510 / 2 = -255, and the maximum phase from
    // index 511, 10 + 511 = 521.
    EXPECT_EQ(a.response[512], -255.0);
    EXPECT_EQ(a.response[513], 11.0);
    EXPECT_EQ(a.response[514], 0.0);
    EXPECT_EQ(a.response[515], 521.0);
    EXPECT_EQ(Arrays::OverwrittenFrom(a.response, 516), 0);

    // One non-finite value zeroes all 512.
    Arrays b;
    for (int i = 0; i < 512; ++i) b.response[i] = 1.0 + i;
    // Index 77 is the phase of sample 38. A single bad value there must clear the magnitudes and
    // phases of all samples.
    b.response[77] = std::nan("");
    b.Call(0, 1, 0, 4, 40.0, 4.0);
    // The loop runs to 516, so the four summary values must be 0 as well.
    for (int i = 0; i < 516; ++i) EXPECT_EQ(b.response[i], 0.0) << i;
}

class FilterResponseRejected : public ::testing::TestWithParam<DesignCase> {};

// Nothing is written to sections or pole_zeros, and nothing past response[515].
TEST_P(FilterResponseRejected, WritesNoDesignArray) {
    const DesignCase& c = GetParam();
    Arrays a;
    // A ramp whose values are exact in binary, so the checks below can use equality.
    for (int i = 0; i < 512; ++i) a.response[i] = 0.25 * i;
    a.Call(c.family, c.lowpass, 0, c.order, c.fs, c.fc, c.param1, c.param2);
    EXPECT_EQ(Arrays::OverwrittenFrom(a.sections, 0), 0);
    EXPECT_EQ(Arrays::OverwrittenFrom(a.poleZeros, 0), 0);
    EXPECT_EQ(Arrays::OverwrittenFrom(a.response, 516), 0);
    // The caller's samples must survive a rejected design: 0.25 * 100 = 25.
    EXPECT_EQ(a.response[100], 25.0);
    // The maximum magnitude is taken over the even slots only, so it is 127.5 from index 510 and
    // not 127.75 from index 511.
    EXPECT_EQ(a.response[514], 0.25 * 510);
}

// Order 11 would need six sections, that is 37 numbers in sections and 49 in poleZeros. Both run
// past the documented room of 31 and 41 but stay within the guards, so an order accepted by
// mistake is caught by the guard checks.
INSTANTIATE_TEST_SUITE_P(Inputs, FilterResponseRejected,
                         ::testing::Values(DesignCase{"OrderZero", 1, true, 0, 40.0, 4.0, 0, 0},
                                           DesignCase{"OrderEleven", 2, true, 11, 40.0, 4.0, 1, 0},
                                           DesignCase{"OrderHuge", 1, true, 1000, 40.0, 4.0, 0, 0},
                                           DesignCase{"OrderNegative", 1, true, -3, 40.0, 4.0, 0, 0},
                                           DesignCase{"CutOffZero", 1, true, 4, 40.0, 0.0, 0, 0},
                                           DesignCase{"CutOffAtNyquist", 1, false, 4, 40.0, 20.0, 0, 0},
                                           DesignCase{"CutOffNan", 5, true, 4, 40.0, kNan, 0, 0},
                                           DesignCase{"RippleNegative", 2, true, 4, 40.0, 4.0, -1, 0}),
                         CaseName);

}  // namespace
