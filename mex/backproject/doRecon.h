// doRecon.h — the CPU delay-and-sum back-projection behind the backproject plug-in.  The Linux
// build exports it under its undecorated name; in the Windows build it stays internal.
#ifndef KORVEX_DORECON_H
#define KORVEX_DORECON_H

#if defined(_WIN32)
#define KORVEX_BACKPROJECT_API
#else
#define KORVEX_BACKPROJECT_API __attribute__((visibility("default")))
#endif

// Accumulates into Recon (n·n values, column-major) the delay-and-sum of the M × N signal matrix
// sigMat over the sensors at (x_sensor, y_sensor, z_sensor), the image lying in the plane z = 0
// around center (two values).  image_select picks the summed term: 1 the samples, 2 the
// time-weighted derivative, anything else the samples less the time-weighted derivative.
// numCores threads share the pixels, at most as many as there are processors available; below 1
// the call runs on one thread.
extern "C" KORVEX_BACKPROJECT_API void doRecon(double* Recon, const double* sigMat, int n, const double* x_sensor,
                                               const double* y_sensor, const double* z_sensor, double c,
                                               double image_select, const double* t, double fs,
                                               double image_width, int M, int N, int numCores,
                                               const double* center);

#endif
