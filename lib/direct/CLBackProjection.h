// Delay-and-sum back-projection of a signal matrix (M samples x N sensors) onto an n x n image
// with the kernels "doRecon" (sensors x, y) and "doRecon3d" (x, y, z), or on CPU devices their
// windowed forms "doReconWindow" and "doRecon3dWindow" (BackProjectionForm.h).  Device buffers, work
// sizes and kernel arguments persist between calls with the same geometry; a call then only
// hands over the signals (a view of the caller's array where the device shares host memory, a
// copy elsewhere), uploads sensor rows that changed, runs the kernel and reads the image.
#pragma once

#include <CL/cl.h>

#include <cstdint>

#include "BackProjectionForm.h"
#include "CLKernel.h"
#include "ResamplingAndBackProjectionArguments.h"
#include "SensorRows.h"
#include "SignalMatrixInput.h"

namespace korvex {

class CLBackProjectionBase : public CLKernel {
public:
    static constexpr const char* kSource = "korvexct_backprojection";

    // One call of DoRecon2D / DoRecon3D.
    int Reconstruct(float* recon, const float* sigMat, const float* sensor, int32_t n, float dx, float m_to_px,
                    float initial_distance, int32_t M, int32_t N);

    int WriteInputs() override;
    int CreateDeviceObjects() override;
    int SetArguments() override;
    int Release() override;

    // Runs `form` from now on: its kernel is created (and the other released) when it is not
    // the current one, and the next call rebuilds the device objects.  1 after the
    // clCreateKernel report, the current form kept.  Settles the form for the object's life.
    int UseForm(BackProjectionForm form);
    BackProjectionForm Form() const { return form_; }
    bool FormKnown() const { return formKnown_; }

protected:
    // The gather form's kernel is created with the object; the form is settled when the object
    // first builds its device objects.
    CLBackProjectionBase(MyGpu* gpu, int32_t rows);

private:
    // The tests read and force this state through TestAccess (tests/support/TestAccess.h).
    friend struct TestAccess;

    size_t SignalBytes() const;
    // The form of the device (or the variable); "Error: clGetDeviceInfo (CL_DEVICE_TYPE)".
    int SettleForm();

    SignalMatrixInput signals;  // "obj_pSigMat"
    const float* sigMat = nullptr;
    PaddedSensorRows sensorRows;
    BackProjectionGeometry geometry;
    BackProjectionForm form_ = BackProjectionForm::Gather;
    bool formKnown_ = false;
};

class CLBackProjection2D final : public CLBackProjectionBase {
public:
    explicit CLBackProjection2D(MyGpu* gpu);
};

class CLBackProjection3D final : public CLBackProjectionBase {
public:
    explicit CLBackProjection3D(MyGpu* gpu);
};

// The arguments a back-projection needs before any device work (pointers, sizes whose
// products index the device arrays in int arithmetic); false after one line naming `operation`.
bool CheckBackProjectionArguments(const char* operation, const float* recon, const float* sigMat,
                                  const float* sensor, int32_t n, int32_t M, int32_t N);

}  // namespace korvex
