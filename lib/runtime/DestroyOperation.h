// The end of one operation object of a context: its owner releases the device objects, then
// deletes the object (its virtual destructor, from the operation bases, releases its kernels and
// output buffers whatever the static type of the slot), then empties the slot.  A failed release
// is reported by the object and does not stop the destruction.
#pragma once

namespace korvex {

template <class Operation>
void DestroyOperation(Operation*& op) {
    if (op == nullptr) return;
    op->Release();
    delete op;
    op = nullptr;
}

}  // namespace korvex
