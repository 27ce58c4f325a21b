// The blocked model build: each time sample of a projection is deposited into a dense slice
// and, once complete, appended as one column to each of the projection's N blocks.
#include "CModelMatrixComputer2.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <stdexcept>

#include "ArcDeposit.h"
#include "ClStatus.h"
#include "MessageText.h"

namespace korvex {

namespace {

// Index of the lowest set bit of a nonzero word.
inline int32_t LowestSetBit(uint64_t word) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctzll(word);
#else
    int32_t bit = 0;
    while ((word & 1) == 0) {
        word >>= 1;
        ++bit;
    }
    return bit;
#endif
}

// One thread's scratch.  The slice holds one time sample of one projection densely (row b of
// image column a at a·N + b): 8·N² bytes that stay in the core's caches and are reused for
// every sample, where a whole projection (N²·LT values) would be hundreds of megabytes of fresh
// pages per thread.  A sample's entries are final once its + and − deposits are in, because
// no deposit of another sample reaches them; each entry thus sums the same weights in the same
// order as in a dense matrix of the whole projection.
//
// A bit per element marks the elements deposited into, so that turning the slice into sparse
// columns visits only them, in increasing row, and leaves the slice zeroed.  The columns of
// each block are kept in growing arrays that keep their capacity from projection to
// projection; a finished block is copied out at its exact size.
class TimeSliceScratch {
public:
    TimeSliceScratch(int32_t N, int32_t LT)
        : N(N), LT(LT), words((N + 63) / 64), slice(size_t(N) * N, 0.0), marks(size_t(N) * words, 0), blocks(N) {
        for (BlockColumns& block : blocks) block.starts.assign(size_t(LT) + 1, 0);
    }

    void Add(int32_t a, int32_t b, double weight) {
        slice[size_t(a) * N + b] += weight;
        marks[size_t(a) * words + (b >> 6)] |= uint64_t(1) << (b & 63);
    }

    // The slice as column t of every block; entries that are exactly zero in float dropped.
    void AppendTimeSample(int32_t t) {
        for (int32_t a = 0; a < N; ++a) {
            BlockColumns& block = blocks[a];
            double* column = slice.data() + size_t(a) * N;
            uint64_t* bits = marks.data() + size_t(a) * words;
            for (int32_t w = 0; w < words; ++w) {
                uint64_t word = bits[w];
                if (word == 0) continue;
                bits[w] = 0;
                do {
                    const int32_t b = 64 * w + LowestSetBit(word);
                    word &= word - 1;
                    const float value = static_cast<float>(column[b]);
                    column[b] = 0.0;
                    if (value != 0.0f) {
                        block.rows.push_back(b);
                        block.values.push_back(value);
                    }
                } while (word != 0);
            }
            block.starts[size_t(t) + 1] = static_cast<int32_t>(block.rows.size());
        }
    }

    // Block a of the projection whose time samples have all been appended; its columns are
    // emptied for the next projection.
    std::unique_ptr<SparseColsF> TakeBlock(int32_t a) {
        BlockColumns& columns = blocks[a];
        auto block = std::make_unique<SparseColsF>(N, LT);
        block->resizeNonZeros(static_cast<Eigen::Index>(columns.rows.size()));
        std::copy(columns.starts.begin(), columns.starts.end(), block->outerIndexPtr());
        std::copy(columns.rows.begin(), columns.rows.end(), block->innerIndexPtr());
        std::copy(columns.values.begin(), columns.values.end(), block->valuePtr());
        columns.rows.clear();
        columns.values.clear();
        return block;
    }

private:
    struct BlockColumns {
        std::vector<int32_t> starts;  // LT + 1; starts[0] stays 0
        std::vector<int32_t> rows;
        std::vector<float> values;
    };

    int32_t N, LT, words;
    std::vector<double> slice;
    std::vector<uint64_t> marks;  // words per image column
    std::vector<BlockColumns> blocks;
};

}  // namespace

CModelMatrixComputer2::CModelMatrixComputer2(double c, int32_t N, double FOV, const std::vector<double>& t,
                                             const std::vector<double>& radii, const std::vector<double>& theta,
                                             MySPARSEFORM2* target)
    : CModelMatrixComputer(c, N, FOV, t, radii, theta, 2 * N), target(target) {}

template <class Add>
void CModelMatrixComputer2::DepositTimeSample(int32_t p, int32_t t, Add&& add) const {
    const double ct = cTheta[p], st = sTheta[p];
    DepositArc(Xplus.col(t).data(), Yplus.col(t).data(), K, ct, st, uc, vc, N, 1.0, add);
    DepositArc(Xminus.col(t).data(), Yminus.col(t).data(), K, ct, st, uc, vc, N, -1.0, add);
}

bool CModelMatrixComputer2::BuildBlocks() {
    SetPointSets(radii[0]);
    const int32_t half = LAS / 2;
    P.Destroy();
    P.Resize(int64_t(N) * half);
    int32_t started = 0;
    std::atomic<bool> failed{false};
#pragma omp parallel
    {
        std::unique_ptr<TimeSliceScratch> scratch;
        try {
            scratch = std::make_unique<TimeSliceScratch>(N, LT);
        } catch (...) {
            failed = true;
        }
#pragma omp for schedule(static)
        for (int32_t p = 0; p < half; ++p) {
            if (failed.load(std::memory_order_relaxed)) continue;
#pragma omp critical(model_progress)
            {
                try {
                    ++started;
                    PrintLine(MessageText("[BUILDING-MODEL] Projection nr. ", started).c_str());
                } catch (...) {
                    failed = true;
                }
            }
            try {
                TimeSliceScratch& s = *scratch;
                for (int32_t t = 0; t < LT; ++t) {
                    DepositTimeSample(p, t, [&s](int32_t a, int32_t b, double weight) { s.Add(a, b, weight); });
                    s.AppendTimeSample(t);
                }
                for (int32_t a = 0; a < N; ++a) P.Set(a + int64_t(N) * p, s.TakeBlock(a).release());
            } catch (...) {
                failed = true;
            }
        }
    }
    return !failed;
}

bool CModelMatrixComputer2::Build() {
    std::string problem = GeometryProblem();
    if (problem.empty() && target != nullptr && N % 2 != 0)
        problem = MessageText("N = ", N, " is odd; the half forms need an even number of image columns.");
    if (problem.empty() && target != nullptr && LAS < 2)
        problem = MessageText("LAS = ", LAS, "; the half forms need at least 2 projections.");
    if (!problem.empty()) {
        P.Destroy();
        if (target != nullptr) target->Clear();
        ReportNotBuilt(problem);
        return false;
    }
    bool blocksBuilt = false;
    try {
        blocksBuilt = BuildBlocks();
    } catch (const std::bad_alloc&) {
        blocksBuilt = false;
    }
    if (!blocksBuilt) {
        P.Destroy();
        if (target != nullptr) target->Clear();
        ReportNotBuilt("not enough host memory for the blocks.");
        return false;
    }
    if (target == nullptr) return true;
    std::string formsProblem;
    try {
        if (!target->BuildFromBlocks(P, N)) {
            P.Destroy();
            return false;
        }
    } catch (const std::length_error& error) {
        formsProblem = MessageText(error.what(), ".");
    } catch (const std::bad_alloc&) {
        formsProblem = "not enough host memory for the half forms.";
    }
    if (!formsProblem.empty()) {
        P.Destroy();
        target->Clear();
        ReportNotBuilt(formsProblem);
        return false;
    }
    return true;
}

}  // namespace korvex
