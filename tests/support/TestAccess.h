// The one way the tests reach the state an operation object keeps to itself: the window it
// resamples into, the form its inputs take, its sensor rows, its back-projection kernel.  Each
// function returns the member of the same name, for reading or for forcing (a test that runs
// one input form on every device sets it here); the classes it opens declare it a friend.
// A const object gives a const member.  It lives in the library's namespace, where the classes'
// friend declarations name it.
#pragma once

#include <utility>

namespace korvex {

struct TestAccess {
    // How the signals reach the kernels (CLDeconv, CLDeconvInterp2D, CLDIR).
    template <class Operation>
    static auto& Form(Operation& op) {
        return op.form;
    }
    // The signal input: the view or copy of the caller's matrix (CLInterp2D, CLInterp2DRecon,
    // the back-projections), the deconvolved buffer (CLDeconvInterp2D).
    template <class Operation>
    static auto& Signals(Operation& op) {
        return op.signals;
    }
    // The arguments of "interp2d" (CLInterp2D).
    template <class Operation>
    static auto& Arguments(Operation& op) {
        return op.arguments;
    }
    // The arguments of "interp2d" inside a pipeline (CLDeconvInterp2D, CLInterp2DRecon, CLDIR).
    template <class Operation>
    static auto& Resampling(Operation& op) {
        return op.resampling;
    }
    // The padded sensor rows and their buffer (CLInterp2DRecon, the back-projections).
    template <class Operation>
    static auto& SensorRows(Operation& op) {
        return op.sensorRows;
    }
    // The back-projection's geometry as the kernels take it (CLInterp2DRecon).
    template <class Operation>
    static auto& Geometry(Operation& op) {
        return op.geometry;
    }
    // The signal buffer of the pipeline: the persistent copy, or the call's view (CLDIR).
    template <class Operation>
    static auto& SignalBuffer(Operation& op) {
        return op.obj_sigInOut;
    }
    // The back-projection kernel record of a multi-kernel object (CLInterp2DRecon, CLDIR).
    template <class Operation>
    static auto& BackProjection(Operation& op) {
        return op.backProjection;
    }

    // The model-based driver (CLDIMBR8): the eight interleaved right-hand sides of the last
    // frames, the signal length M and the image length N², the model's time samples LT,
    // projections LAS and the time offset of a model file whose length differs, the half forms,
    // the device product, the time and angle grid, the last frame's window, the set-up's spectrum,
    // and its LSQR on given right-hand sides.
    template <class Driver>
    static auto& RightHandSides(Driver& d) {
        return d.B;
    }
    template <class Driver>
    static auto& SignalLength(Driver& d) {
        return d.M;
    }
    template <class Driver>
    static auto& Pixels(Driver& d) {
        return d.pixels;
    }
    template <class Driver>
    static auto& TimeSamples(Driver& d) {
        return d.LT;
    }
    template <class Driver>
    static auto& Projections(Driver& d) {
        return d.LAS;
    }
    template <class Driver>
    static auto& TimeOffset(Driver& d) {
        return d.timeOffset;
    }
    template <class Driver>
    static auto& Forms(Driver& d) {
        return d.forms;
    }
    template <class Driver>
    static auto& Product(Driver& d) {
        return *d.product;
    }
    template <class Driver>
    static auto& Grid(Driver& d) {
        return d.grid;
    }
    template <class Driver>
    static auto& FrameWindow(Driver& d) {
        return d.frameWindow;
    }
    template <class Driver>
    static auto& SetUpSpectrum(Driver& d) {
        return d.sensorH;
    }
    template <class Driver, class... Args>
    static int SolveLSQR(Driver& d, Args&&... args) {
        return d.SolveLSQR(std::forward<Args>(args)...);
    }
};

}  // namespace korvex
