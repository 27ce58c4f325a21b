"""The bounds of korvexctcl.limits against the C headers they restate: the package refuses an
argument before the library sees it, so a bound that drifts from the library's lets through
what the library refuses, or refuses what it takes.  The headers are read from the source tree
(the #define lines of kernels/KernelConstants.h, the constexpr lines of
lib/direct/SignalConditioning.h, whose values may name a macro of the former)."""
from __future__ import annotations

import re

import pytest

from korvexctcl import limits

from conftest import REPOSITORY

KERNEL_CONSTANTS = "kernels/KernelConstants.h"
SIGNAL_CONDITIONING = "lib/direct/SignalConditioning.h"

_DEFINE = re.compile(r"^\s*#\s*define\s+(\w+)\s+(\w+)\s*(?:/[*/].*)?$", re.MULTILINE)
_CONSTEXPR = re.compile(r"^\s*constexpr\s+(?:u?int\d+_t|int|unsigned|long|size_t)\s+(\w+)\s*=\s*(\w+)\s*;",
                        re.MULTILINE)
_INT32_MAX = 2**31 - 1


def _integer(text: str, macros: dict[str, int]) -> int:
    if text in macros:
        return macros[text]
    return int(text, 0)


def _constants() -> dict[str, dict[str, int]]:
    """Every integer constant of the two headers, by header."""
    kernel_text = (REPOSITORY / KERNEL_CONSTANTS).read_text()
    macros = {name: int(value, 0) for name, value in _DEFINE.findall(kernel_text) if re.fullmatch(r"\d+", value)}
    conditioning_text = (REPOSITORY / SIGNAL_CONDITIONING).read_text()
    conditioning = {name: _integer(value, macros) for name, value in _CONSTEXPR.findall(conditioning_text)}
    return {KERNEL_CONSTANTS: macros, SIGNAL_CONDITIONING: conditioning}


HEADERS = _constants()


def header_value(header: str, name: str) -> int:
    assert name in HEADERS[header], f"{header} no longer defines {name} (limits.py restates it)"
    return HEADERS[header][name]


# (limits.py name, header, constant, the bound the constant gives)
RESTATED = [
    ("MAX_RAW_SAMPLES", KERNEL_CONSTANTS, "KX_COLUMN_SAMPLES", lambda v: v),
    ("MAX_RAW_SAMPLES", SIGNAL_CONDITIONING, "kColumnSamples", lambda v: v),
    # The baseline is the channel's sample kBlankedSamples, so a recording needs one more.
    ("MIN_RAW_SAMPLES", SIGNAL_CONDITIONING, "kBlankedSamples", lambda v: v + 1),
    ("MAX_PIPELINE_CHANNELS", SIGNAL_CONDITIONING, "kMaxStagedChannels", lambda v: v),
    # Columns of KX_COLUMN_SAMPLES floats whose byte count stays in 32-bit arithmetic.
    ("MAX_DECONV_CHANNELS", KERNEL_CONSTANTS, "KX_COLUMN_SAMPLES", lambda v: _INT32_MAX // (v * 4)),
]


@pytest.mark.parametrize("attribute, header, constant, bound", RESTATED,
                         ids=[f"{row[0]}-{row[2]}" for row in RESTATED])
def test_limit_matches_header(attribute, header, constant, bound):
    expected = bound(header_value(header, constant))
    actual = getattr(limits, attribute)
    assert actual == expected, (
        f"korvexctcl.limits.{attribute} = {actual}, but {header} {constant} = "
        f"{header_value(header, constant)} gives {expected}")


def test_deconvolution_channels_within_the_kernel_index_range():
    """"deconv" runs KX_DECONV_ITEMS_PER_CHANNEL items per channel, rounded up to whole groups of
    KX_DECONV_GROUP_SIZE, and its global size is an int32: the package must not let through a
    channel count that the kernel cannot index."""
    items = header_value(KERNEL_CONSTANTS, "KX_DECONV_ITEMS_PER_CHANNEL")
    group = header_value(KERNEL_CONSTANTS, "KX_DECONV_GROUP_SIZE")
    global_size = -(-limits.MAX_DECONV_CHANNELS * items // group) * group
    assert global_size <= _INT32_MAX, (
        f"korvexctcl.limits.MAX_DECONV_CHANNELS = {limits.MAX_DECONV_CHANNELS} needs a global size of "
        f"{global_size} with {KERNEL_CONSTANTS} KX_DECONV_ITEMS_PER_CHANNEL = {items} and "
        f"KX_DECONV_GROUP_SIZE = {group}")

