// Life cycle of the operation objects a context owns.  The classes have no virtual destructor:
// their owner releases the device objects, then destroys the object through its own type
// (which releases its kernels and output buffers), then frees it.
#pragma once

struct MyGpu;

template <class Operation>
void DestroyOperation(Operation*& op) {
    if (op == nullptr) return;
    op->Release();
    delete op;
    op = nullptr;
}

// Destroys the operation objects that exist, in the fixed teardown order.
void DestroyOperations(MyGpu& gpu);

// The model-based reconstruction object is deleted even when no OpenCL context exists.
void DestroyModelReconstruction(MyGpu& gpu);
