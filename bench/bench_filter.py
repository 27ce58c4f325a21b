#!/usr/bin/env python3
"""SciPy timings for bench_filter: the designs and evaluations a user would otherwise script.

Prints one line per measurement, "name median_seconds", each median over REPEATS runs of NUMBER calls.
  response_data: cheby1 order 8 low-pass as sections, sosfreqz at the 256 frequencies pi*i/256,
                 10*ln|H| with the -300 floor, phase in degrees, minima and maxima.
  setup_filters: cheby1 order 8 low-pass and order 4 high-pass as sections, sosfreqz of both over the
                 4096 bins 2*pi*k/4096 of the whole circle, product of the squared magnitudes.
"""
import sys
import timeit

import numpy as np
from scipy import signal

FS, F_LOW, F_HIGH = 40.0, 0.5, 8.0
OMEGA_256 = np.pi * np.arange(256) / 256.0


def response_data():
    sos = signal.cheby1(8, 1.0, F_HIGH, 'lowpass', fs=FS, output='sos')
    _, h = signal.sosfreqz(sos, worN=OMEGA_256)
    magnitude = np.maximum(10.0 * np.log(np.maximum(np.abs(h), 1e-300)), -300.0)
    phase = np.degrees(np.angle(h))
    return magnitude.min(), phase.min(), magnitude.max(), phase.max()


def setup_filters():
    high_cut = signal.cheby1(8, 0.9 * F_HIGH, F_HIGH, 'lowpass', fs=FS, output='sos')
    low_cut = signal.cheby1(4, 1.46 * F_LOW, F_LOW, 'highpass', fs=FS, output='sos')
    _, g1 = signal.sosfreqz(high_cut, worN=4096, whole=True)
    _, g2 = signal.sosfreqz(low_cut, worN=4096, whole=True)
    return (np.abs(g1) ** 2) * (np.abs(g2) ** 2)


def median_seconds(function, number, repeats=15):
    times = timeit.repeat(function, number=number, repeat=repeats)
    return float(np.median(times)) / number


def main():
    print('response_data %.9g' % median_seconds(response_data, 200))
    print('setup_filters %.9g' % median_seconds(setup_filters, 100))
    return 0


if __name__ == '__main__':
    sys.exit(main())
