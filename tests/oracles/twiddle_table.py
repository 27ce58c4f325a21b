"""Checks the twiddle table of the joined kernel program against NumPy: entry t of kx_cos4096 must
be cos(2 pi t / 4096) computed in double precision and rounded once to float32 (entry 1024, the
cosine of a right angle, exactly 0).

Usage: twiddle_table.py <korvexct.cl>
"""
import re
import sys

import numpy as np

text = open(sys.argv[1]).read()
body = re.search(r"__constant float kx_cos4096\[1025\] = \{(.*?)\};", text, re.S).group(1)
table = np.array([float(v.rstrip("f")) for v in body.replace("\n", " ").split(",") if v.strip()], dtype=np.float32)
expected = np.cos(2.0 * np.pi * np.arange(1025) / 4096.0).astype(np.float32)
expected[1024] = 0.0
if table.shape != expected.shape or not np.array_equal(table, expected):
    bad = np.flatnonzero(table != expected) if table.shape == expected.shape else "size %d" % table.size
    sys.exit("twiddle table differs from float32(cos): %s" % bad)
