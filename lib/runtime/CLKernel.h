// Base of the operations that run one kernel: create, write, enqueue, read.
#pragma once

#include "CLKernelBase.h"

class CLKernel : public CLKernelBase {
public:
    using CLKernelBase::CLKernelBase;

    virtual int ReadOutput();
    virtual int WriteInputs() = 0;
    // Creates what is missing, sets the work sizes and ends with SetArguments.
    virtual int CreateDeviceObjects() = 0;
    virtual int SetArguments() = 0;
    // CreateDeviceObjects, WriteInputs, the kernel, ReadOutput; 1 at the first failure.
    virtual int Run();
    virtual int Release() = 0;

    // Whether the kernel was created from the program (see OperationSlot.h).
    bool KernelsCreated() const { return kernel != nullptr; }

protected:
    ~CLKernel() = default;
};
