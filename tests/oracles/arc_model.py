#!/usr/bin/env python3
"""Reference for the model matrix, written from the model's description with NumPy.

usage: arc_model.py DIR

The signal of projection p at time t is the time derivative of the image's integral over the
circular arc of radius c*t centred on the detector, which sits at distance R from the image
centre in direction theta[p].  Each arc is sampled at K points evenly spaced in angle over
[-phimax, phimax] (phimax = asin((N + 1) dx / (sqrt(2) R)), or pi when the detector is inside
the image's circumcircle); every point is spread over its four neighbouring pixels with bilinear
weights; the derivative is the arc at t + 1e-12 minus the arc at t - 1e-12 (not divided).
Pixel centres lie at 1 ... N (pixel coordinates), pixel q = row + N * column (zero-based).

Reads DIR/geometry.bin (float64: c, N, FOV, K, LT, LAS, nR, then LT times, nR radii, LAS
angles; nR = 1 shares one radius).  Writes DIR/amat.bin: float64 (LAS*LT, N*N), row p*LT + t
holding measurement (p, t) over all pixels.
"""
import sys

import numpy as np


def arc_points(R, rho, N, dx, K):
    """Arc points relative to the image centre in the detector's frame: (K, LT) arrays."""
    reach = (N + 1) * dx / (np.sqrt(2.0) * R)
    phimax = np.arcsin(reach) if abs(reach) <= 1.0 else np.pi
    phi = np.linspace(-phimax, phimax, K) if K > 1 else np.array([phimax])
    X = R - np.outer(np.cos(phi), rho)
    Y = np.outer(np.sin(phi), rho)
    return X, Y


def spread(out, X, Y, theta, N, dx, sign):
    """Adds sign * the bilinear weights of all points to out (LT, N*N)."""
    centre = (N + 1) / 2.0
    ct, st = np.cos(theta) / dx, np.sin(theta) / dx
    u = X * ct + centre + Y * st       # along the image columns
    v = centre - X * st + Y * ct       # along the rows
    i, j = np.floor(u), np.floor(v)
    fu, fv = u - i, v - j
    t = np.broadcast_to(np.arange(X.shape[1])[None, :], X.shape)
    for di, dj, w in ((0, 0, (1 - fu) * (1 - fv)), (0, 1, (1 - fu) * fv),
                      (1, 0, fu * (1 - fv)), (1, 1, fu * fv)):
        column, row = i + di, j + dj
        inside = (column >= 1) & (column <= N) & (row >= 1) & (row <= N)
        q = (row[inside] - 1).astype(np.int64) + N * (column[inside] - 1).astype(np.int64)
        np.add.at(out, (t[inside], q), sign * w[inside])


def main():
    folder = sys.argv[1]
    g = np.fromfile(folder + "/geometry.bin", dtype="<f8")
    c, N, FOV, K, LT, LAS, nR = g[0], int(g[1]), g[2], int(g[3]), int(g[4]), int(g[5]), int(g[6])
    times = g[7:7 + LT]
    radii = g[7 + LT:7 + LT + nR]
    thetas = g[7 + LT + nR:7 + LT + nR + LAS]
    dx = FOV / (N - 1)
    amat = np.zeros((LAS, LT, N * N))
    for p in range(LAS):
        R = radii[0] if nR == 1 else radii[p]
        for sign, offset in ((1.0, 1e-12), (-1.0, -1e-12)):
            X, Y = arc_points(R, c * (times + offset), N, dx, K)
            spread(amat[p], X, Y, thetas[p], N, dx, sign)
    amat.reshape(LAS * LT, N * N).astype("<f8").tofile(folder + "/amat.bin")


if __name__ == "__main__":
    main()
