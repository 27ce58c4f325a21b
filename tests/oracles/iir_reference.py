#!/usr/bin/env python3
"""Reference frequency responses of digital IIR designs, for test_iir_design.

usage: iir_reference.py CASES OMEGA OUT

CASES: one design per line, "family lowpass order fs fc param1 param2" (family codes 1 Butterworth,
2 Chebyshev I, 3 Chebyshev II, 4 elliptic, 5 Bessel, 6 Legendre).  OMEGA: float64 frequencies in
rad/sample.  OUT: float64, per case one extra value (the elliptic stop-band attenuation in dB, NaN for
the other families) followed by re, im of the response at each frequency.

Butterworth, Chebyshev I/II and Bessel (magnitude normalisation, half power at fc) come straight
from scipy.signal as second-order sections, evaluated with sosfreqz.

The elliptic design is given by ripple and roll-off rho, with the stop-band edge at ws = 1 + exp(-rho)
times the pass-band edge; its attenuation is derived here from the degree equation through the nome
(theta functions), and the filter itself is then scipy's ellip with that attenuation.

The Legendre (optimum-L) prototype is built here in exact rational arithmetic from its definition:
the polynomial v of the right degree that maximises v(1)^2 subject to the integral of r(x) v(x)^2
over [-1, 1] being 1 (r = 1 for odd, 1 + x for even orders) is G^-1 phi(1) normalised, with the Gram
matrix G of the monomials under r; its poles are found by numpy and turned into sections with
scipy's zpk tools.
"""
import sys
from fractions import Fraction

import numpy as np
from scipy import signal, special


def elliptic_attenuation(order, ripple_db, rolloff):
    ws = 1.0 + np.exp(-rolloff)
    kc2 = np.exp(-rolloff) * (2.0 + np.exp(-rolloff)) / ws ** 2  # k'^2 without cancellation
    big_k = special.ellipkm1(kc2)   # K(k), parameter m = k^2 = 1 - k'^2
    big_kp = special.ellipk(kc2)    # K'(k) = K(k')
    q1 = np.exp(-np.pi * big_kp / big_k) ** order  # nome of the discrimination modulus
    terms = np.arange(0, 30)
    theta2 = 2.0 * q1 ** 0.25 * np.sum(q1 ** (terms * (terms + 1.0)))
    theta3 = 1.0 + 2.0 * np.sum(q1 ** (terms[1:] ** 2.0))
    k1 = (theta2 / theta3) ** 2
    eps2 = 10.0 ** (ripple_db / 10.0) - 1.0
    return 10.0 * np.log10(1.0 + eps2 / k1 ** 2)


def poly_mul(a, b):
    r = [Fraction(0)] * (len(a) + len(b) - 1)
    for i, x in enumerate(a):
        for j, y in enumerate(b):
            r[i + j] += x * y
    return r


def legendre_l(order):
    """Coefficients of L_n(w), ascending, as exact fractions."""
    if order % 2 == 1:
        k, weight = (order - 1) // 2, [Fraction(1)]
    else:
        k, weight = (order - 2) // 2, [Fraction(1), Fraction(1)]

    def moment(m):  # integral over [-1, 1] of r(x) x^m
        total = Fraction(0)
        for i, w in enumerate(weight):
            if (m + i) % 2 == 0:
                total += w * Fraction(2, m + i + 1)
        return total

    size = k + 1
    gram = [[moment(i + j) for j in range(size)] + [Fraction(1)] for i in range(size)]
    for col in range(size):  # Gauss-Jordan, exact
        pivot = gram[col][col]
        gram[col] = [x / pivot for x in gram[col]]
        for row in range(size):
            if row != col and gram[row][col] != 0:
                factor = gram[row][col]
                gram[row] = [x - factor * y for x, y in zip(gram[row], gram[col])]
    c = [gram[i][size] for i in range(size)]
    norm = sum(c)  # phi(1)^T G^-1 phi(1)
    integrand = poly_mul(weight, poly_mul(c, c))
    integrand = [x / norm for x in integrand]
    anti = [Fraction(0)] + [x / (i + 1) for i, x in enumerate(integrand)]
    at_minus_one = sum(x * (-1) ** i for i, x in enumerate(anti))
    anti[0] -= at_minus_one
    # substitute x = 2w - 1
    result = [Fraction(0)]
    for coefficient in reversed(anti):
        result = poly_mul(result, [Fraction(-1), Fraction(2)])
        result[0] += coefficient
    return result


def legendre_zpk(order):
    l = legendre_l(order)
    while l[-1] == 0:
        l.pop()
    assert len(l) == order + 1
    # 1 + L(-s^2) as a polynomial in s, highest power first for numpy.roots
    s_poly = np.zeros(2 * order + 1)
    for i, x in enumerate(l):
        s_poly[2 * i] += float(x) * (-1.0) ** i
    s_poly[0] += 1.0
    roots = np.roots(s_poly[::-1])
    poles = roots[roots.real < 0]
    assert len(poles) == order
    gain = np.real(np.prod(-poles))
    return np.array([]), poles, gain


def design(family, lowpass, order, fs, fc, p1, p2):
    btype = 'lowpass' if lowpass else 'highpass'
    extra = float('nan')
    if family == 1:
        return signal.butter(order, fc, btype, fs=fs, output='sos'), extra
    if family == 2:
        return signal.cheby1(order, p1, fc, btype, fs=fs, output='sos'), extra
    if family == 3:
        return signal.cheby2(order, p2, fc, btype, fs=fs, output='sos'), extra
    if family == 4:
        extra = elliptic_attenuation(order, p1, p2)
        return signal.ellip(order, p1, extra, fc, btype, fs=fs, output='sos'), extra
    if family == 5:
        return signal.bessel(order, fc, btype, norm='mag', fs=fs, output='sos'), extra
    if family == 6:
        z, p, k = legendre_zpk(order)
        warped = 2.0 * fs * np.tan(np.pi * fc / fs)
        if lowpass:
            z, p, k = signal.lp2lp_zpk(z, p, k, wo=warped)
        else:
            z, p, k = signal.lp2hp_zpk(z, p, k, wo=warped)
        return signal.zpk2sos(*signal.bilinear_zpk(z, p, k, fs=fs)), extra
    raise ValueError('unknown family %d' % family)


def main():
    cases_path, omega_path, out_path = sys.argv[1:4]
    omega = np.fromfile(omega_path, dtype='<f8')
    out = []
    with open(cases_path) as cases:
        for line in cases:
            if not line.strip():
                continue
            f = line.split()
            family, lowpass, order = int(f[0]), int(f[1]) != 0, int(f[2])
            fs, fc, p1, p2 = (float(x) for x in f[3:7])
            sos, extra = design(family, lowpass, order, fs, fc, p1, p2)
            _, h = signal.sosfreqz(sos, worN=omega)
            block = np.empty(1 + 2 * len(omega))
            block[0] = extra
            block[1::2] = h.real
            block[2::2] = h.imag
            out.append(block)
    np.concatenate(out).astype('<f8').tofile(out_path)
    return 0


if __name__ == '__main__':
    sys.exit(main())
