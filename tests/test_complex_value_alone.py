"""Whether a value is refused as complex depends on the value alone: nothing another thread, a signal
handler or the value's own conversion does to the warnings machinery changes the outcome, and a conversion
leaves that machinery as it was. A KeyboardInterrupt raised while a value converts reaches the caller.
"""

import fractions
import signal
import sys
import threading
import time
import types
import warnings

import numpy as np
import pytest

from factories import ForeignScalar, ureg
from test_complex_lengths import ARRAY_ENTRIES, SCALAR_ENTRIES
from Korvane._native.domain import PercusYevickDomain
from Korvane._native.packing import PackingDomain, RSAOptions
from Korvane._native.samplers import DiscreteRadiusSampler, LogNormalRadiusSampler

nm = ureg.nanometer
c = np.complex128
WEIGHTS_REFUSAL = "weights must be real numbers, not complex ones."


def complex_weights_while(meddle, seconds=0.5):
    """Outcomes of building samplers with complex weights on two threads while a third runs `meddle`, for at
    least `seconds` and until each builder has finished a round."""
    outcomes, stop = [], threading.Event()
    rounds_done = [threading.Event() for _ in range(2)]

    def build(round_done):
        while not stop.is_set():
            for weights in ([c(1 + 5j), c(2)], np.array([1, 1 + 5j])):
                try:
                    DiscreteRadiusSampler([1, 2] * nm, weights)
                    outcomes.append("accepted")
                except TypeError as error:
                    outcomes.append(str(error))
            round_done.set()

    def keep_meddling():
        while not stop.is_set():
            meddle()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    threads = [threading.Thread(target=build, args=(done,)) for done in rounds_done]
    threads.append(threading.Thread(target=keep_meddling))
    try:
        for thread in threads:
            thread.start()
        time.sleep(seconds)
        for done in rounds_done:
            assert done.wait(timeout=60), "a builder finished no round"
    finally:
        stop.set()
        for thread in threads:
            thread.join()
        sys.setswitchinterval(interval)
    return set(outcomes)


def enter_and_leave_catch_warnings():
    with warnings.catch_warnings():
        pass


@pytest.mark.parametrize("meddle", [enter_and_leave_catch_warnings, warnings.resetwarnings],
                         ids=["catch_warnings", "resetwarnings"])
def test_another_threads_warnings_calls_change_no_refusal(meddle):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", np.exceptions.ComplexWarning)
        assert complex_weights_while(meddle) == {WEIGHTS_REFUSAL}


class Fraction03:
    """0.3 through its own __float__, which runs `inside` first."""

    def __init__(self, inside):
        self.inside = inside

    def __float__(self):
        self.inside()
        return 0.3


def numpy_warns_inside():
    np.fft.ifft(np.fft.fft([0.3, 0.3])).astype(float)


def a_refused_call_inside():
    with pytest.raises(TypeError):
        RSAOptions(target_packing_fraction=c(0.3))


@pytest.mark.parametrize("inside, categories", [(numpy_warns_inside, [np.exceptions.ComplexWarning]),
                                                (a_refused_call_inside, [])],
                         ids=["numpy warns", "a refused call"])
def test_a_real_value_whose_float_meets_complex_values_inside_is_accepted(inside, categories):
    with warnings.catch_warnings(record=True) as shown:
        warnings.simplefilter("always")
        assert RSAOptions(target_packing_fraction=Fraction03(inside)).target_packing_fraction == 0.3
    # What NumPy warned inside foreign code is shown as NumPy warned it, and nothing else is.
    assert [warning.category for warning in shown] == categories


def test_a_signal_handler_converting_complex_values_changes_no_outcome():
    def handler(signum, frame):
        float(c(1 + 1j))

    def slow():
        deadline = time.perf_counter() + 0.002
        while time.perf_counter() < deadline:
            pass

    previous = signal.signal(signal.SIGALRM, handler)
    outcomes = []
    # The handler's own warning is ignored until the timer has stopped.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", np.exceptions.ComplexWarning)
        try:
            signal.setitimer(signal.ITIMER_REAL, 0.0005, 0.0005)
            for _ in range(100):
                outcomes.append(RSAOptions(target_packing_fraction=Fraction03(slow)).target_packing_fraction)
                with pytest.raises(TypeError, match="^target_packing_fraction must be a real number"):
                    RSAOptions(target_packing_fraction=np.array(c(0.3), dtype=object))
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, previous)
    assert outcomes == [0.3] * 100


def make_warning_module():
    module = types.ModuleType("elsewhere")
    exec("import warnings\ndef warn():\n    warnings.warn('old call', DeprecationWarning)\n", module.__dict__)
    return module


# Values whose conversion runs Python code of other libraries, as ordinary input does.
ORDINARY_INPUT = {
    "a Fraction volume_fraction": lambda: PercusYevickDomain(1000 * nm, [1, 2] * nm, fractions.Fraction(3, 10),
                                                             [1, 1]),
    "a masked number_fractions": lambda: PercusYevickDomain(1000 * nm, [1, 2] * nm, 0.3, np.ma.array([1.0, 1.0])),
    "a length of another array library": lambda: PercusYevickDomain(ureg.Quantity(ForeignScalar(1000.0), "nm"),
                                                                    [1, 2] * nm, 0.3, [1, 1]),
}


@pytest.mark.parametrize("call", ORDINARY_INPUT)
def test_another_modules_warning_shown_once_stays_shown_once(call):
    elsewhere = make_warning_module()
    with warnings.catch_warnings(record=True) as shown:
        warnings.simplefilter("default")
        for _ in range(20):
            elsewhere.warn()
            ORDINARY_INPUT[call]()
    assert [str(warning.message) for warning in shown] == ["old call"]


def test_the_filters_seen_during_a_conversion_are_the_callers():
    seen = []

    def look():
        seen.append((warnings.filters, list(warnings.filters)))

    with warnings.catch_warnings():
        warnings.simplefilter("error", UserWarning)
        filters, copy = warnings.filters, list(warnings.filters)
        RSAOptions(target_packing_fraction=Fraction03(look))
        PercusYevickDomain(1000 * nm, [1, 2] * nm, Fraction03(look), [1, 1])
        assert seen == [(filters, copy)] * 2 and warnings.filters == copy


def test_conversions_work_whatever_the_filters_object():
    with warnings.catch_warnings():
        warnings.filters = tuple(warnings.filters)
        assert RSAOptions(target_packing_fraction=0.3).target_packing_fraction == 0.3
        with pytest.raises(TypeError, match=f"^{WEIGHTS_REFUSAL}$"):
            DiscreteRadiusSampler([1, 2] * nm, [c(1 + 5j), c(2)])


class Interrupting:
    """A real scalar of another library whose float() is where Ctrl-C lands; pint scales it."""

    def __float__(self):
        raise KeyboardInterrupt

    def __mul__(self, factor):
        return self

    __rmul__ = __mul__
    __truediv__ = __mul__


def set_target_packing_fraction(value):
    RSAOptions().target_packing_fraction = value


NUMBER_ENTRIES = {
    "target_packing_fraction": lambda value: RSAOptions(target_packing_fraction=value),
    "target_packing_fraction setter": set_target_packing_fraction,
    "geometric_standard_deviation": lambda value: LogNormalRadiusSampler(1 * nm, value, 5 * nm),
    "weights": lambda value: DiscreteRadiusSampler([1, 2] * nm, [value, 1.0]),
    "volume_fraction": lambda value: PercusYevickDomain(1000 * nm, [1, 2] * nm, value, [1, 1]),
    "number_fractions": lambda value: PercusYevickDomain(1000 * nm, [1, 2] * nm, 0.3, [value, 1.0]),
}

LENGTH_ENTRIES = {
    **SCALAR_ENTRIES,
    "box_length_x": lambda length: PackingDomain(length, 1 * nm, 1 * nm),
    **{entry: lambda length, call=call: call(ureg.Quantity(np.array([length.magnitude] * 2, dtype=object), "nm"))
       for entry, call in ARRAY_ENTRIES.items()},
}


@pytest.mark.parametrize(
    "call, value",
    [(NUMBER_ENTRIES[name], Interrupting()) for name in NUMBER_ENTRIES]
    + [(LENGTH_ENTRIES[name], ureg.Quantity(Interrupting(), "nm")) for name in LENGTH_ENTRIES],
    ids=list(NUMBER_ENTRIES) + list(LENGTH_ENTRIES),
)
def test_ctrl_c_inside_a_values_float_propagates(call, value):
    with pytest.raises(KeyboardInterrupt):
        call(value)
