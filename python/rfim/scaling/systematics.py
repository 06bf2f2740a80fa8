"""The total error of a fitted collapse: its statistical error combined with the
systematic parts that the data cannot decide, each measured by fitting again with
one choice of the analysis changed; and the checks of the result against what is
known for sure below six dimensions.

A part is a named set of variants (the smallest lattice kept, the window of
disorders, the scaling variable, the error of a fixed Rc, a larger lattice); its size
for every parameter is the largest change of that parameter over the variants of the
part that collapse (a scan, not one shift).  The total error is the square root of
the sum of the squares of the statistical error and of every part.
"""

from dataclasses import dataclass, field

import numpy as np


@dataclass
class Variant:
    """One refit: the part it belongs to, what it changes (a label such as "L >= 24")
    and the fit itself (a Fit, or None with the reason it failed)."""

    part: str
    label: str
    fit: object = None
    failure: str = ""


@dataclass
class Analysis:
    """The central fit, every part's size per parameter (in the order of parts), the
    variants behind them, and the total error per parameter."""

    central: object
    parts: dict = field(default_factory=dict)
    variants: list = field(default_factory=list)
    total: np.ndarray = None
    unmeasured: dict = field(default_factory=dict)   # part -> why it has no variants


def analyse(central, variants, unmeasured=None):
    """The parts and the total error of `central` (a Fit that worked) from variants, a
    list of (part, label, refit) with refit() returning a Fit or raising ValueError.
    A variant whose collapse fails (a ValueError, or a Fit with problems) is kept with
    its reason and counts in no part; a part none of whose variants collapse cannot be
    measured, which raises a ValueError that names it.  unmeasured names the parts
    that have no variants at all (part -> why), to be said beside the table."""
    analysis = Analysis(central, unmeasured=dict(unmeasured or {}))
    measured = {}
    for part, label, refit in variants:
        try:
            result = refit()
            failure = "; ".join(result.problems)
        except ValueError as error:
            result, failure = None, str(error)
        analysis.variants.append(Variant(part, label, None if failure else result, failure))
        measured.setdefault(part, [])
        if not failure:
            measured[part].append(np.abs(result.values - central.values))
    for part, changes in measured.items():
        if not changes:
            reasons = [f"{v.label}: {v.failure}" for v in analysis.variants if v.part == part]
            raise ValueError(f"no refit over the {part} collapses, so its systematic error is unknown "
                             f"({reasons[0]})")
        analysis.parts[part] = np.max(changes, axis=0)
    squares = np.asarray(central.errors, dtype=float) ** 2
    for sizes in analysis.parts.values():
        squares = squares + sizes ** 2
    analysis.total = np.sqrt(squares)
    return analysis


# What is known for sure below six dimensions (the upper critical dimension, where the
# exponents take their mean-field values and stay): from three dimensions towards six
# 1/nu grows to 2, beta/nu to 1, tau + sigma beta delta to 9/4 and sigma to 1/2, none
# of them passing its mean-field value; theta, the power of L in the number of
# spanning avalanches, is not negative (it is 0 in three dimensions and grows).
# (name, bound, sign): the value must not exceed the bound by more than its error
# when sign is +1, nor fall below it by more when -1.
LIMITS = (("1/nu", 2.0, +1, "its mean-field value 2"),
          ("beta/nu", 1.0, +1, "its mean-field value 1"),
          ("tau+sigma*beta*delta", 2.25, +1, "its mean-field value 9/4"),
          ("sigma", 0.5, +1, "its mean-field value 1/2"),
          ("theta", 0.0, -1, "0 (the spanning avalanches cannot thin out as the lattice grows)"))


def forbidden(values, errors, D):
    """The reasons why values (name -> value), with total errors (name -> error),
    contradict what is known for sure in D < 6 dimensions; none in six and more."""
    if D >= 6:
        return []
    found = []
    for name, bound, sign, what in LIMITS:
        if name in values and np.isfinite(errors[name]):
            value, error = values[name], errors[name]
            if sign * (value - bound) > error:
                side = "above" if sign > 0 else "below"
                found.append(f"{name} = {value:.4g} ± {error:.2g} lies {side} {what} by more than its error, "
                             f"which no exponent does in D = {D} < 6")
    return found


def derived(analysis, value_of, statistical):
    """A quantity computed from the fitted vector (such as 1/sigma from sigma), with
    its statistical error as given and its systematic parts taken from the refits
    themselves (the largest change of the quantity, not a linearised one).  Returns
    (value, statistical error, {part: size}, total error)."""
    value = value_of(analysis.central.values)
    parts = {}
    for part in analysis.parts:
        parts[part] = max(abs(value_of(v.fit.values) - value) for v in analysis.variants
                          if v.part == part and v.fit is not None)
    total = float(np.sqrt(statistical ** 2 + sum(size ** 2 for size in parts.values())))
    return value, statistical, parts, total
