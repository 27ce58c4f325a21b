// The eight-vector product of the model matrix.
#include "CLVSPMV8.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "ClStatus.h"
#include "Enqueue.h"
#include "ExportGuard.h"
#include "MyGpu.h"
#include "MySPARSEFORM2.h"

namespace korvex {

namespace {

// OpenCL refuses buffers of zero bytes; an empty form still gets a valid (unused) buffer over
// its host array, which always holds at least one page.
size_t BufferBytes(uint64_t bytes) { return static_cast<size_t>(std::max<uint64_t>(bytes, 16)); }

}  // namespace

// Stores the side lengths and the forms pointer and creates the two kernel records. It creates no
// buffers: CreateDeviceObjects does that and has to succeed before the first SpMV.
CLVSPMV8::CLVSPMV8(MyGpu* owner, int32_t side, int32_t projections, int32_t samples, MySPARSEFORM2* halfForms)
    : CLKernelManager(owner), forms(halfForms), N(side), LAS(projections), LT(samples) {
    obj_Out.Describe("obj_Out", kSource);
    dirty = true;
    transposed = std::make_unique<CLKernelBase>(owner, "vector_hSpMV8T", 1);
    product = std::make_unique<CLKernelBase>(owner, "vector_hSpMV8", 1);
}

CLVSPMV8::~CLVSPMV8() {
    transposed.reset();
    product.reset();
    Release();
}

// Stops at the first buffer that fails and returns non-zero. Buffers created before the failure
// stay in their members until Release frees them.
int CLVSPMV8::CreateFormBuffers(const SparseForm4& form, DeviceMemory& values, DeviceMemory& idx,
                                DeviceMemory& ptr) {
    // The kernels only read the forms; the buffers use the forms' own arrays.
    if (values.CreateBufferOnHost(gpu, CL_MEM_READ_ONLY, BufferBytes(form.ValueBytes()), form.values.get()) != 0)
        return 1;
    if (idx.CreateBufferOnHost(gpu, CL_MEM_READ_ONLY, BufferBytes(form.IdxBytes()), form.idx.get()) != 0) return 1;
    return ptr.CreateBufferOnHost(gpu, CL_MEM_READ_ONLY, BufferBytes(form.PtrBytes()), form.ptr.get());
}

int CLVSPMV8::CreateDeviceObjects() {
    if (CreateFormBuffers(forms->CCS4, obj_CCS4_values, obj_CCS4_idx, obj_CCS4_ptr) != 0) return 1;
    if (CreateFormBuffers(forms->CRS4, obj_CRS4_values, obj_CRS4_idx, obj_CRS4_ptr) != 0) return 1;
    // X and Y swap sides between A and A', so both buffers are sized for the longer side. With
    // inner dimensions 1000 and 400 each takes 4 * 8 * 1000 = 32000 bytes, and a product with the
    // shorter side uses only the front part.
    const size_t vectorBytes = sizeof(float) * kVectors *
                               std::max<size_t>(forms->CCS4.InnerDimension, forms->CRS4.InnerDimension);
    if (obj_X_vec.CreateBuffer(gpu, CL_MEM_READ_ONLY, BufferBytes(vectorBytes)) != 0) return 1;
    if (obj_Y_vec.CreateBuffer(gpu, CL_MEM_READ_WRITE, BufferBytes(vectorBytes)) != 0) return 1;
    PrintLine("-----------------");
    PrintLine(("Using Workgroup Size = " + std::to_string(workGroupSize)).c_str());
    // Each kernel's range comes from the outer count of the form it walks: CRS4 for A, CCS4 for
    // A'.
    if (SetWorkSize1D(*transposed, static_cast<int32_t>(forms->CRS4.NumOuter), workGroupSize) != 0) return 1;
    if (SetWorkSize1D(*product, static_cast<int32_t>(forms->CCS4.NumOuter), workGroupSize) != 0) return 1;
    return SetArguments();
}

// Binds what stays the same from call to call. Argument 5, alpha, is left out because SpMV sets it
// for each product. The buffers must exist by now, and if they are created again this has to run
// again, since the kernels would still refer to the old ones.
int CLVSPMV8::SetArguments() {
    struct Kernel {
        const CLKernelBase& record;
        const DeviceMemory& values;
        const DeviceMemory& idx;
        const DeviceMemory& ptr;
    };
    const Kernel kernels[] = {{*product, obj_CCS4_values, obj_CCS4_idx, obj_CCS4_ptr},
                              {*transposed, obj_CRS4_values, obj_CRS4_idx, obj_CRS4_ptr}};
    for (const Kernel& k : kernels) {
        if (SetKernelArg(k.record, 0, k.values, k.values.name(), __LINE__, kSource) != 0 ||
            SetKernelArg(k.record, 1, k.idx, k.idx.name(), __LINE__, kSource) != 0 ||
            SetKernelArg(k.record, 2, k.ptr, k.ptr.name(), __LINE__, kSource) != 0 ||
            SetKernelArg(k.record, 3, obj_X_vec, "obj_X_vec", __LINE__, kSource) != 0 ||
            SetKernelArg(k.record, 4, obj_Y_vec, "obj_Y_vec", __LINE__, kSource) != 0 ||
            SetKernelArg(k.record, 6, sizeof(cl_int), &N, "N", __LINE__, kSource) != 0 ||
            SetKernelArg(k.record, 7, sizeof(cl_int), &LAS, "LAS", __LINE__, kSource) != 0 ||
            SetKernelArg(k.record, 8, sizeof(cl_int), &LT, "LT", __LINE__, kSource) != 0)
            return 1;
    }
    return 0;
}

// Tests the CCS4 length first, in the same order as SpMV, so the two agree on the direction. With
// CCS4 length 1000 and CRS4 length 400, L = 1000 gives 400, L = 400 gives 1000 and L = 500 gives
// 0.
int64_t CLVSPMV8::OutputLength(int64_t L) const {
    if (L == forms->CCS4.InnerDimension) return forms->CRS4.InnerDimension;
    if (L == forms->CRS4.InnerDimension) return forms->CCS4.InnerDimension;
    return 0;
}

// The length of X alone selects the direction: CCS4's inner dimension runs A', CRS4's runs A. Y is
// input as well as output, so the caller must pass the previous vectors of the other side in it,
// and they are overwritten by the normalised result.
int CLVSPMV8::SpMV(const float* X, int64_t L, float* Y, const float* alpha, float* norms, const int32_t* mask) {
    const CLKernelBase* kernel = nullptr;
    if (L == forms->CCS4.InnerDimension)
        kernel = product.get();
    else if (L == forms->CRS4.InnerDimension)
        kernel = transposed.get();
    if (kernel == nullptr) {
        PrintLine(("[LSQR] SpMV: X.cols              = " + std::to_string(L)).c_str());
        PrintLine(("[LSQR] SpMV: CCS4.InnerDimension = " + std::to_string(forms->CCS4.InnerDimension)).c_str());
        PrintLine(("[LSQR] SpMV: CRS4.InnerDimension = " + std::to_string(forms->CRS4.InnerDimension)).c_str());
        ReportShort("[LSQR] SpMV failed ", __LINE__, kSource);
        return 1;
    }
    const int64_t outLength = OutputLength(L);
    // Set before anything is queued, so a failure here can return at once without waiting for the
    // queue. OpenCL copies the 32 bytes during the call, so alpha need not outlive it.
    if (SetKernelArg(*kernel, 5, sizeof(cl_float8), alpha, "alpha", __LINE__, kSource) != 0) return 1;
    // X and Y are often the callers' scratch vectors, freed as soon as a failed product
    // returns: a failure after the non-blocking writes waits until the queue is empty.
    const auto failed = [&] {
        FinishAfterFailure(*gpu);
        return 1;
    };
    if (CheckWrite(WriteBufferAsync(gpu, obj_X_vec.get(), sizeof(float) * kVectors * L, X),
                   "Error: clEnqueueWriteBuffer (obj_X_vec)\n", __LINE__, kSource) != 0)
        return failed();
    // The old Y has to reach the device because the kernel adds alpha times it to the product.
    if (CheckWrite(WriteBufferAsync(gpu, obj_Y_vec.get(), sizeof(float) * kVectors * outLength, Y),
                   "Error: clEnqueueWriteBuffer (obj_Y_vex)\n", __LINE__, kSource) != 0)
        return failed();
    if (EnqueueKernel(gpu, *kernel, {"Error: clEnqueueKernel\n", kSource}) != 0) return failed();
    if (ReadBufferBlocking(gpu, obj_Y_vec.get(), sizeof(float) * kVectors * outLength, Y,
                           {"Error: clEnqueueReadBuffer (obj_Y_vec)\n", kSource}) != 0)
        return failed();
    NormaliseEightVectors(Y, outLength, norms, mask);
    return 0;
}

// Element j of vector k sits at Y[8 * j + k], so element 2 of vector 3 is Y[19]. An unmasked
// vector (3, 4) becomes (0.6, 0.8) with norm 5.
void NormaliseEightVectors(float* Y, int64_t L, float* norms, const int32_t* mask) {
    bool breakdown[CLVSPMV8::kVectors] = {};
    for (int k = 0; k < CLVSPMV8::kVectors; ++k) {
        // In single precision and in index order, as the solver's own norms are taken.
        float sum = 0.0f;
        for (int64_t j = 0; j < L; ++j) sum += Y[8 * j + k] * Y[8 * j + k];
        float norm = std::sqrt(sum);
        // The mask is tested before the norm, so a finished frame whose vector is zero or not
        // finite reports 1 and not a breakdown.
        if (mask[k] == 1) {
            norm = 1.0f;
        } else if (norm == 0.0f || !std::isfinite(norm)) {
            // Breakdown also covers a sum of squares that overflows single precision: the root is
            // then infinite. Dividing by 1 leaves the entries unchanged, and the flag turns the
            // reported norm into 0.
            breakdown[k] = true;
            norm = 1.0f;
        }
        if (mask[k] != 1)
            for (int64_t j = 0; j < L; ++j) Y[8 * j + k] /= norm;
        norms[k] = breakdown[k] ? 0.0f : norm;
    }
}

// A buffer added to the class must be added to this list too. The kernel records are not in it;
// the destructor drops them before it calls this.
int CLVSPMV8::Release() {
    return ReleaseAll({&obj_Out, &obj_CCS4_values, &obj_CCS4_idx, &obj_CCS4_ptr, &obj_CRS4_values, &obj_CRS4_idx,
                       &obj_CRS4_ptr, &obj_X_vec, &obj_Y_vec});
}

}  // namespace korvex
