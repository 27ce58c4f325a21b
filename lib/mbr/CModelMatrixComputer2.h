// The blocked model build the reconstruction uses: only the first ⌊LAS/2⌋ projections, in
// parallel, each as N blocks (one per image column), handed to the half forms' builder.  The
// other projections follow from the mirror relation, which holds when all projections share
// one radius and θ[LAS − 1 − p] = π − θ[p]:
//   A[(LAS − 1 − p, t), b + N·a] = A[(p, t), b + N·(N − 1 − a)].
// The builder does not check that condition; it uses radii[0] for every projection.
#pragma once

#include <cstdint>
#include <vector>

#include "CModelMatrixComputer.h"
#include "MySPARSEFORM2.h"
#include "SparseTypes.h"

namespace korvex {

class CModelMatrixComputer2 final : public CModelMatrixComputer {
public:
    // K = 2·N arc points; target (not owned, may be null) receives the forms.
    CModelMatrixComputer2(double c, int32_t N, double FOV, const std::vector<double>& t,
                          const std::vector<double>& radii, const std::vector<double>& theta, MySPARSEFORM2* target);

    // Blocks (a, p) for p < ⌊LAS/2⌋, then the target's BuildFromBlocks.  False, with one
    // line, no blocks and the target's forms cleared, when the geometry cannot be modelled (an
    // odd N or a single projection as well, when there is a target: the half forms split the
    // image columns and the projections in two) or host memory runs out.
    bool Build() override;

    // Block (a, p) at a + N·p: an N x LT matrix by columns, row b and column t holding
    // A[(p, t), b + N·a]; no stored entry is zero.
    const BlockTable& Blocks() const { return P; }

private:
    bool BuildBlocks();
    // Both deposits of time sample t of projection p, + before −, each over every arc point:
    // add(column a, row b, weight).  Every entry (a, b, t) receives the same additions in the
    // same order as in DepositProjection.
    template <class Add>
    void DepositTimeSample(int32_t p, int32_t t, Add&& add) const;

    BlockTable P;
    MySPARSEFORM2* target;
};

}  // namespace korvex
