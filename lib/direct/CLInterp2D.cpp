// The resampling operation.
#include "CLInterp2D.h"

#include "DeviceMemory.h"
#include "Enqueue.h"
#include "KernelArguments.h"
#include "MyGpu.h"

namespace {
// Resizes a float matrix on the device and keeps its two images from call to call. Resample
// records the sizes and host pointers in members, sets dirty on a change and hands over to Run.
// The overrides take everything they need from those members, so the members must be filled in
// before Run. CreateDeviceObjects builds the images and binds the arguments, WriteInputs uploads
// and ReadOutput downloads.
constexpr const char* kSource = "korvexct_interp2d";
}

CLInterp2dIBase::CLInterp2dIBase(MyGpu* owner) : CLKernel(owner, "interp2d", 2) {}

int CLInterp2dIBase::Resample(float* out, const float* in, int32_t inWidth, int32_t inHeight, int32_t outWidth,
                              int32_t outHeight, int32_t extra) {
    if (inWidth != in_width || inHeight != in_height || outWidth != in_oMN.s[0] || outHeight != in_oMN.s[1] ||
        extra != in_oMN.s[3])
        dirty = true;
    input = in;
    hostOut = out;
    if (dirty) {
        in_width = inWidth;
        in_height = inHeight;
        in_oMN = {{outWidth, outHeight, 0, extra}};
        // The cast comes first so that the product is formed in size_t: 50000 x 50000 is
        // 2,500,000,000, too large for int32_t.
        outBytes = static_cast<size_t>(outWidth) * outHeight * sizeof(float);
        Scale = {{ResampleScale(inWidth, outWidth), ResampleScale(inHeight, outHeight)}};
        // CreateDeviceObjects builds only while obj_pSigMat is null, so images of the old size
        // have to go first.
        Release();
    }
    if (Run(0, 0, 0) != 0) return 1;
    // Not reached when Run fails, so a failed rebuild stays dirty and the next call starts over
    // even with equal sizes.
    dirty = false;
    return 0;
}

int CLInterp2dIBase::CreateDeviceObjects(int, int, int) {
    if (obj_pSigMat != nullptr) return 0;
    if (CreateDeviceImage(gpu, CL_MEM_READ_ONLY, in_width, in_height, obj_pSigMat, "clCreateImage failed. (obj_pSigMat)\n",
                          __LINE__, kSource) != 0)
        return 1;
    if (ReleaseDeviceObject(obj_Out, "Error: In clReleaseMemObject (obj_Out)\n", __LINE__, kSource) != 0) return 1;
    if (CreateDeviceImage(gpu, CL_MEM_WRITE_ONLY, in_oMN.s[0], in_oMN.s[1], obj_Out, "clCreateImage failed. (obj_Out)\n",
                          __LINE__, kSource) != 0)
        return 1;
    if (SetWorkSize2D(*this, in_oMN.s[0], in_oMN.s[1], 16) != 0) return 1;
    return SetArguments();
}

int CLInterp2dIBase::SetArguments() {
    return SetInterpolationArguments(*this, {obj_Out, "obj_Out", obj_pSigMat, "obj_pSigMat", Scale, in_oMN}, kSource);
}

int CLInterp2dIBase::WriteInputs() {
    return CheckWrite(WriteImageAsync(gpu, obj_pSigMat, in_width, in_height, input),
                      "Error: clEnqueueWriteImage (obj_pSigMat)\n", __LINE__, kSource);
}

int CLInterp2dIBase::ReadOutput() { return ReadImageBlocking(gpu, obj_Out, in_oMN.s[0], in_oMN.s[1], hostOut); }

int CLInterp2dIBase::Release() {
    if (ReleaseDeviceObject(obj_pSigMat, "Error: In clReleaseMemObject (obj_pSigMat)\n", __LINE__, kSource) != 0)
        return 1;
    return ReleaseDeviceObject(obj_Out, "Error: In clReleaseMemObject (obj_Out)\n", __LINE__, kSource);
}
