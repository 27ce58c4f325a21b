// The life cycle of one operation object of a context.  The classes have no virtual destructor:
// their owner releases the device objects, then destroys the object through its own type (which
// releases its kernels and output buffers), then frees it.  A failed release is reported by the
// object and does not stop the destruction.
#pragma once

template <class Operation>
void DestroyOperation(Operation*& op) {
    if (op == nullptr) return;
    op->Release();
    delete op;
    op = nullptr;
}
