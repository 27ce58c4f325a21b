// A random model matrix with the ring geometry's mirror relation, for the tests of the device
// product and the solver: random blocks for the first LAS/2 projections, handed to the forms as
// the model builder hands them, and the whole matrix A (M x N², M = LAS·LT) written out
// explicitly from the blocks and the relation
//   A(p·LT + t, b + N·a) = A((LAS − 1 − p)·LT + t, b + N·(N − 1 − a)),
// independently of the forms.
#pragma once

#include <Eigen/Dense>

#include <cstdint>
#include <random>
#include <vector>

#include "MySPARSEFORM2.h"
#include "SparseTypes.h"
#include "TestSupport.h"

namespace testsupport {

struct MirroredModel {
    int32_t N, LAS, LT;
    korvex::MySPARSEFORM2 forms;
    Eigen::MatrixXd A;  // M x N², dense

    MirroredModel(int32_t side, int32_t projections, int32_t samples, double density, uint64_t seed)
        : N(side), LAS(projections), LT(samples), A(Eigen::MatrixXd::Zero(int64_t(projections) * samples, int64_t(side) * side)) {
        std::mt19937_64 engine(seed);
        std::uniform_real_distribution<double> draw(0.0, 1.0);
        korvex::BlockTable table;
        const int C = LAS / 2;
        table.Resize(int64_t(N) * C);
        for (int p = 0; p < C; ++p)
            for (int a = 0; a < N; ++a) {
                std::vector<Eigen::Triplet<float>> entries;
                for (int t = 0; t < LT; ++t)
                    for (int b = 0; b < N; ++b)
                        if (draw(engine) < density) {
                            const float value = static_cast<float>(draw(engine) * 2.0 - 1.0);
                            entries.emplace_back(b, t, value);
                            A(int64_t(p) * LT + t, b + int64_t(N) * a) = value;
                            A(int64_t(LAS - 1 - p) * LT + t, b + int64_t(N) * (N - 1 - a)) = value;
                        }
                auto* block = new korvex::SparseColsF(N, LT);
                block->setFromTriplets(entries.begin(), entries.end());
                table.Set(int64_t(p) * N + a, block);
            }
        Captured([&] { forms.BuildFromBlocks(table, N); });
    }

    int64_t SignalLength() const { return forms.CCS4.InnerDimension; }  // M rounded up to 4
    int64_t ImageLength() const { return int64_t(N) * N; }
};

}  // namespace testsupport
