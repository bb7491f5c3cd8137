"""What the report's pages and figures and the quick look share, and that needs no matplotlib: the
gaps in a scan's times, the colours of lines and verdicts, which baselines are drawn alone, and
text taken from files made safe to show.

Text from a file (a source name, an antenna name, a file name) may hold anything: control bytes
that would move a terminal's cursor, the markup of a page, the dollar signs that make matplotlib
read a label as mathematics. clean() makes it printable; the page's writer escapes it as markup,
and for_matplotlib() keeps matplotlib from parsing it.
"""

from __future__ import annotations

import re
from typing import Sequence

import numpy as np

__all__ = ["GAP_FACTOR", "gaps", "PALETTE", "DASHES", "MARKERS", "VERDICT_COLOURS", "OTHERS_COLOUR", "line_styles",
           "spread", "clean", "for_matplotlib", "shorten"]

GAP_FACTOR = 1.5

# Twelve colours that stay apart from each other on white, grey kept out: grey is the colour of the
# baselines summarised rather than drawn, and of nothing else.
PALETTE = ("#0067a5", "#f38400", "#008856", "#be0032", "#875692", "#a1caf1",
           "#882d17", "#e68fac", "#8db600", "#222222", "#c2b280", "#17becf")
# Beyond twelve lines, each further twelve take the palette again with a dash pattern and a marker
# of their own, so that no two lines of a plot are drawn alike up to len(PALETTE) * len(DASHES) *
# len(MARKERS) lines.
DASHES = ("-", "--", ":", "-.")
MARKERS = (".", "x", "^")
OTHERS_COLOUR = "#9a9a9a"
VERDICT_COLOURS = {"intact": "#2e8540", "damaged": "#e69f00", "unreadable": "#cc3311"}

# C0 and C1 controls and DEL: a terminal acts on them, a page shows nothing or a box.
_CONTROL = re.compile("[\x00-\x1f\x7f-\x9f]")
_SURROGATE = re.compile("[\ud800-\udfff]")


def gaps(time: Sequence[float] | np.ndarray) -> list[tuple[float, float]]:
    """The gaps in a scan's record times: (time before, time after) for each step between
    consecutive records larger than GAP_FACTOR (1.5) times the median step; none where there are
    fewer than two steps to compare, or the median step is not positive (times that do not
    increase).

    Parameters
    ----------
    time : array_like of float
        The records' times, in order.

    Returns
    -------
    list of (float, float)
        The gaps, in order; an empty list where there is no median step to compare with.
    """
    time = np.asarray(time, dtype=np.float64)
    steps = np.diff(time)
    if len(steps) < 2:
        return []
    med = np.median(steps)
    if not med > 0:
        return []
    return [(time[i], time[i + 1]) for i in np.nonzero(steps > GAP_FACTOR * med)[0]]


def line_styles(n: int) -> list[dict[str, str]]:
    """How to draw n lines of one plot so that no two look alike: matplotlib keyword arguments
    (color, linestyle, marker) for each, in order. The first len(PALETTE) have colours of their
    own and solid lines; the next ones take the colours again, in the same order, with the next
    dash pattern, and after all the dash patterns the next marker.

    Parameters
    ----------
    n : int
        The lines.

    Returns
    -------
    list of dict
        One dict of color, linestyle and marker a line; the styles repeat only after
        len(PALETTE) * len(DASHES) * len(MARKERS) lines.
    """
    styles = []
    for i in range(n):
        block = i // len(PALETTE)
        styles.append({"color": PALETTE[i % len(PALETTE)], "linestyle": DASHES[block % len(DASHES)],
                       "marker": MARKERS[block // len(DASHES) % len(MARKERS)]})
    return styles


def spread(n: int, most: int) -> list[int]:
    """Which of n lines to draw alone when at most `most` are readable: all of them when they are
    so few, else `most` spread evenly from the first to the last. Baselines are listed antenna by
    antenna, so an even spread takes in many antennas rather than the first one's baselines only.

    Parameters
    ----------
    n : int
        The lines there are.
    most : int
        The lines drawn alone at most.

    Returns
    -------
    list of int
        The indices drawn alone, increasing.
    """
    if n <= most:
        return list(range(n))
    if most <= 1:
        return [0][:most]
    return sorted({round(k * (n - 1) / (most - 1)) for k in range(most)})


def clean(text: object) -> str:
    """Text from a file as printable text: a control character becomes '?', and a byte that a
    file name carried undecoded (a surrogate escape, which no page or image could hold) U+FFFD, as
    the reader shows a byte that is not UTF-8.

    Parameters
    ----------
    text : object
        The text (str; bytes are decoded as UTF-8 with errors replaced; anything else by str()).

    Returns
    -------
    str
        The text, its control characters as '?' and its surrogates as U+FFFD.
    """
    if isinstance(text, bytes):
        text = text.decode("utf-8", "replace")
    elif not isinstance(text, str):
        text = str(text)
    return _CONTROL.sub("?", _SURROGATE.sub("\ufffd", text))


def for_matplotlib(text: object) -> str:
    """clean(text), its dollar signs escaped: matplotlib reads text between two dollar signs as
    mathematics, and would draw a name that holds two of them as a formula (or refuse it).

    Parameters
    ----------
    text : object
        The text.

    Returns
    -------
    str
        Text matplotlib draws as it stands.
    """
    return clean(text).replace("$", r"\$")


def shorten(text: str, most: int) -> str:
    """text, when longer than `most` characters, with its middle taken out and an ellipsis in its
    place: a file name's beginning and its end both tell files apart.

    Parameters
    ----------
    text : str
        The text.
    most : int
        The characters kept at most (4 or more).

    Returns
    -------
    str
        text, or its first and last characters around an ellipsis, `most` characters in all.
    """
    if len(text) <= most:
        return text
    head = (most - 1) // 2
    return text[:head] + "\u2026" + text[len(text) - (most - 1 - head):]

