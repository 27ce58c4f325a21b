// The model matrix of the acoustic forward problem, built on the host: the signal of projection
// p at time t is the time derivative of the image's integral over the circular arc of radius
// c·t centred on the detector.  Each arc is sampled at K points, each point is spread over its
// four neighbouring pixels with bilinear weights, and the derivative is the central difference
// of the arcs at t ± 1e-12.
//
// This class holds the geometry and builds the whole matrix AMAT (pixels x measurements, by
// columns; measurement (p, t) is column p·LT + t).
#pragma once

#include <Eigen/Dense>

#include <cstdint>
#include <string>
#include <vector>

#include "ArcDeposit.h"
#include "SparseTypes.h"

namespace korvex {

// No virtual destructor (the library's convention): owners hold the concrete type.
class CModelMatrixComputer {
public:
    // c: propagation speed; N: image side in pixels; FOV: distance between the centres of the
    // first and last pixel of a row; t: sample times (LT); radii: one detector distance for all
    // projections or one per projection; theta: projection angles (LAS); K: points per arc.
    CModelMatrixComputer(double c, int32_t N, double FOV, const std::vector<double>& t,
                         const std::vector<double>& radii, const std::vector<double>& theta, int32_t K);
    CModelMatrixComputer(const CModelMatrixComputer&) = delete;
    CModelMatrixComputer& operator=(const CModelMatrixComputer&) = delete;

    // AMAT with radii[0] for every projection.
    virtual bool BuildWithOneRadius();
    // AMAT with radii[p] for projection p.
    virtual bool BuildWithRadiusPerProjection();
    // The model; false (with one line, no matrix) when the geometry cannot be modelled or host
    // memory runs out.
    virtual bool Build();

    // What makes the geometry unusable, or empty.
    std::string GeometryProblem() const;
    // φ, cos φ, sin φ and the point sets X±, Y± for detector distance R.
    void SetPointSets(double R);

    const SparseColsD& Amat() const { return AMAT; }
    const Eigen::VectorXd& ArcAngles() const { return phi; }
    int32_t ImageSide() const { return N; }
    int32_t TimeSamples() const { return LT; }
    int32_t Projections() const { return LAS; }
    int32_t ArcPoints() const { return K; }

protected:
    // Both deposits of projection p, + before −, each over every time sample t and, inside,
    // every arc point k: add(column a, row b, t, weight).
    template <class Add>
    void DepositProjection(int32_t p, Add&& add) const;
    // One line "[BUILDING-MODEL] Model not built: <why>".
    static void ReportNotBuilt(const std::string& why);

    std::vector<double> radii;
    std::vector<double> theta;
    Eigen::VectorXd phi;
    Eigen::VectorXd rhoPlus, rhoMinus;
    Eigen::MatrixXd Xminus, Yminus, Xplus, Yplus;  // K x LT
    Eigen::VectorXd sinPhi, cosPhi;
    Eigen::VectorXd sTheta, cTheta;                // LAS, already divided by dx
    SparseColsD projectionScratch;                 // N² x LT, one projection of the full build
    int32_t N, LT, LAS, K;
    double dx, FOV;
    double uc, vc;
    SparseColsD AMAT;                              // N² x LAS·LT

private:
    bool BuildFull(bool radiusPerProjection);
};

template <class Add>
void CModelMatrixComputer::DepositProjection(int32_t p, Add&& add) const {
    const double ct = cTheta[p], st = sTheta[p];
    for (int pass = 0; pass < 2; ++pass) {
        const Eigen::MatrixXd& X = pass == 0 ? Xplus : Xminus;
        const Eigen::MatrixXd& Y = pass == 0 ? Yplus : Yminus;
        const double sigma = pass == 0 ? 1.0 : -1.0;
        for (int32_t t = 0; t < LT; ++t) {
            const double* xs = X.col(t).data();
            const double* ys = Y.col(t).data();
            for (int32_t k = 0; k < K; ++k) {
                const double x = xs[k], y = ys[k];
                const double u = x * ct + uc + y * st;
                const double v = vc - x * st + y * ct;
                DepositPoint(u, v, N, sigma, [&](int32_t a, int32_t b, double weight) { add(a, b, t, weight); });
            }
        }
    }
}

}  // namespace korvex
