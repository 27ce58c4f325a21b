// Base of the operations that run one kernel: create, write, enqueue, read.
#pragma once

#include "CLKernelBase.h"

namespace korvex {

class CLKernel : public CLKernelBase {
public:
    using CLKernelBase::CLKernelBase;
    // Virtual, so that an object deleted through this base runs its own destructor first; the
    // kernel record's part (the kernel and obj_Out) is released last.
    virtual ~CLKernel() = default;

    // CreateDeviceObjects, WriteInputs, the kernel, ReadOutput in this order; 1 at the first
    // that fails (the later ones do not run), 0 when all succeed.
    int Run();

    virtual int ReadOutput();
    virtual int WriteInputs() = 0;
    // Creates what is missing, sets the work sizes and ends with SetArguments.
    virtual int CreateDeviceObjects() = 0;
    virtual int SetArguments() = 0;
    virtual int Release() = 0;

    // Whether the kernel was created from the program (see OperationSlot.h).
    bool KernelsCreated() const { return kernel != nullptr; }
};

}  // namespace korvex
