// The blocked model build.
#include "CModelMatrixComputer2.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>

#include "ClStatus.h"
#include "HostPages.h"
#include "MessageText.h"

namespace {

// One thread's dense scratch: the N matrices of N x LT of one projection, stored time slice by
// time slice (element (b, t) of matrix a at t·N² + a·N + b) so that the deposits of one time
// sample stay within N² values.  Deposits widen the touched row range of each (t, a), so that
// the conversion reads and re-zeroes only rows that were written.
//
// The values are zeroed by the system: each page is first written (never first read, which
// would map the shared zero page and make the first deposit a copy-on-write with a TLB
// shoot-down across all threads), on huge pages where the system offers them.
struct ProjectionScratch {
    ProjectionScratch(int32_t N, int32_t LT)
        : N(N), LT(LT), values(ZeroedScratch(size_t(N) * N * LT)), lowRow(size_t(N) * LT, N), highRow(size_t(N) * LT, -1) {}

    struct Free {
        void operator()(double* p) const { std::free(p); }
    };

    static std::unique_ptr<double[], Free> ZeroedScratch(size_t count) {
        std::unique_ptr<double[], Free> memory(static_cast<double*>(std::calloc(count, sizeof(double))));
        if (!memory) throw std::bad_alloc();
        char* begin = reinterpret_cast<char*>(memory.get());
        char* end = begin + count * sizeof(double);
        AdviseHugePages(begin, size_t(end - begin));
        // One write per page: the zeros are calloc's, the write only makes the page this
        // thread's own before the first deposit reads it.
        const size_t page = SystemPageSize();
        for (char* p = begin; p < end; p += page) *p = 0;
        return memory;
    }

    void Add(int32_t a, int32_t b, int32_t t, double weight) {
        const size_t range = size_t(t) * N + a;
        values[range * N + b] += weight;
        if (b < lowRow[range]) lowRow[range] = b;
        if (b > highRow[range]) highRow[range] = b;
    }

    // Matrix a as a sparse float block, entries that are exactly zero dropped; leaves matrix a
    // zeroed for the next projection.
    SparseColsF* TakeBlock(int32_t a) {
        rows.clear();
        kept.clear();
        starts.assign(size_t(LT) + 1, 0);
        for (int32_t t = 0; t < LT; ++t) {
            const size_t range = size_t(t) * N + a;
            double* column = values.get() + range * N;
            for (int32_t b = lowRow[range]; b <= highRow[range]; ++b) {
                const float value = static_cast<float>(column[b]);
                column[b] = 0.0;
                if (value != 0.0f) {
                    rows.push_back(b);
                    kept.push_back(value);
                }
            }
            lowRow[range] = N;
            highRow[range] = -1;
            starts[t + 1] = static_cast<int32_t>(rows.size());
        }
        auto* block = new SparseColsF(N, LT);
        block->resizeNonZeros(static_cast<Eigen::Index>(rows.size()));
        std::copy(starts.begin(), starts.end(), block->outerIndexPtr());
        std::copy(rows.begin(), rows.end(), block->innerIndexPtr());
        std::copy(kept.begin(), kept.end(), block->valuePtr());
        return block;
    }

    int32_t N, LT;
    std::unique_ptr<double[], Free> values;
    std::vector<int32_t> lowRow, highRow;
    std::vector<int32_t> rows, starts;
    std::vector<float> kept;
};

}  // namespace

CModelMatrixComputer2::CModelMatrixComputer2(double c, int32_t N, double FOV, const std::vector<double>& t,
                                             const std::vector<double>& radii, const std::vector<double>& theta,
                                             MySPARSEFORM2* target)
    : CModelMatrixComputer(c, N, FOV, t, radii, theta, 2 * N), target(target) {}

bool CModelMatrixComputer2::BuildBlocks() {
    SetPointSets(radii[0]);
    const int32_t half = LAS / 2;
    P.Destroy();
    P.Resize(int64_t(N) * half);
    int32_t started = 0;
    std::atomic<bool> failed{false};
#pragma omp parallel
    {
        ProjectionScratch* scratch = nullptr;
        try {
            scratch = new ProjectionScratch(N, LT);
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
                DepositProjection(p, [scratch](int32_t a, int32_t b, int32_t t, double weight) {
                    scratch->Add(a, b, t, weight);
                });
                for (int32_t a = 0; a < N; ++a) P.Set(a + int64_t(N) * p, scratch->TakeBlock(a));
            } catch (...) {
                failed = true;
            }
        }
        delete scratch;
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
        ReportNotBuilt(MessageText("not enough host memory for the blocks (each thread needs ",
                                   double(N) * N * LT * 8 / 1048576.0, " MB of scratch)."));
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
