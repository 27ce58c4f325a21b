// The resampling operation.
#include "CLInterp2D.h"

#include "ArgumentChecks.h"
#include "Enqueue.h"
#include "MyGpu.h"

namespace korvex {

// Resamples a two-dimensional float array with one kernel that reads an input image and writes an
// output image. Resample compares the requested sizes with those of the last build, releases the
// images when they differ, and calls Run, which goes through the overrides below. The caller's
// input is attached anew for each call and detached afterwards, while the images' geometry and the
// kernel arguments are kept for calls of the same sizes.
CLInterp2D::CLInterp2D(MyGpu* owner) : CLKernel(owner, "interp2d", 2) { obj_Out.Describe("obj_Out", kSource); }

// The counts are tested before the products, and && stops at the first failure, so the product
// checks only see sizes that passed the minimum of 1.
bool CheckResamplingSizes(const char* operation, int32_t inWidth, int32_t inHeight, int32_t outWidth,
                          int32_t outHeight) {
    return CheckCount(operation, "in_width", inWidth, 1) && CheckCount(operation, "in_height", inHeight, 1) &&
           CheckCount(operation, "out_width", outWidth, 1) && CheckCount(operation, "out_height", outHeight, 1) &&
           CheckProduct(operation, "the input", {inWidth, inHeight}) &&
           CheckProduct(operation, "the output", {outWidth, outHeight});
}

int CLInterp2D::Resample(float* out, const float* in, int32_t inWidth, int32_t inHeight, int32_t outWidth,
                         int32_t outHeight, int32_t extra) {
    const cl_int4 wanted = {{outWidth, outHeight, 0, extra}};
    // Component 2 of in_oMN is left out of the comparison because it is 0 in each value built
    // here.
    if (inWidth != in_width || inHeight != in_height || wanted.s[0] != arguments.in_oMN.s[0] ||
        wanted.s[1] != arguments.in_oMN.s[1] || wanted.s[3] != arguments.in_oMN.s[3])
        dirty = true;
    input = in;
    hostOut = out;
    if (dirty) {
        in_width = inWidth;
        in_height = inHeight;
        arguments.in_oMN = wanted;
        outBytes = static_cast<size_t>(outWidth) * outHeight * sizeof(float);
        arguments.Scale = {{ResampleScale(inWidth, outWidth), ResampleScale(inHeight, outHeight)}};
        // Needed for the new sizes to take effect: CreateDeviceObjects returns at once while
        // obj_Out is still held.
        Release();
    }
    const int result = Run();
    // The view of the caller's array ends with the call (the blocking read has drained the
    // queue; after a failure the export drains it before returning).
    signals.Detach();
    if (result != 0) return 1;
    dirty = false;
    return 0;
}

int CLInterp2D::CreateDeviceObjects() {
    if (obj_Out.held()) return 0;
    if (signals.CreateImage(gpu, in_width, in_height) != 0) return 1;
    if (obj_Out.CreateImage(gpu, CL_MEM_WRITE_ONLY, arguments.in_oMN.s[0], arguments.in_oMN.s[1]) != 0) return 1;
    if (SetWorkSize2D(*this, arguments.in_oMN.s[0], arguments.in_oMN.s[1], kTileSide) != 0) return 1;
    return SetArguments();
}

// The input image is passed only if it can be bound from its geometry alone; otherwise argument 1
// is left to the attachment in WriteInputs.
int CLInterp2D::SetArguments() {
    return SetInterpolationArguments(*this, obj_Out, "obj_Out",
                                     signals.BoundWithGeometry() ? &signals.obj_pSigMat : nullptr, "obj_pSigMat",
                                     arguments, kSource);
}

int CLInterp2D::WriteInputs() {
    return signals.AttachImage(gpu, *this, 1, input, in_width, in_height);
}

int CLInterp2D::ReadOutput() {
    return ReadImageBlocking(gpu, obj_Out.get(), arguments.in_oMN.s[0], arguments.in_oMN.s[1], hostOut);
}

int CLInterp2D::Release() { return ReleaseAll({&signals.obj_pSigMat, &obj_Out}); }

}  // namespace korvex
