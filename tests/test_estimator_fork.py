"""A fork in the middle of an estimate's progress write, in a child interpreter."""

import pytest

from estimator_child import child, finished


# The child forks in the middle of an estimate's progress write: on the
# estimate's own thread, whose call goes on in the child, or on another thread,
# whose call the child does not contain. The child prints natively and tries
# the calls that the running estimate would refuse, after what an after-fork
# hook changed.
FORK = """
import os, warnings
from factories import ureg
from Korvane._native.samplers import ConstantRadiusSampler

warnings.simplefilter("ignore", DeprecationWarning)  # fork() of a process with threads
options, sampler = make_rsa_options(), ConstantRadiusSampler(1e-9 * ureg.meter)
estimator = make_estimator(options=options, sampler=sampler)
paused, resume = threading.Event(), threading.Event()
status, changed_by_hook = [], []

def in_child():
    make_estimator().print_statistics()
    outcomes = []
    for call in (lambda: estimator.estimate(1), lambda: setattr(options, "random_seed", 3),
                 lambda: sampler.set_number_of_bins(2)):
        try:
            call()
            outcomes.append("accepted")
        except RuntimeError:
            outcomes.append("refused")
    print(*changed_by_hook, *outcomes, file=sys.stderr, flush=True)

def fork():
    pid = os.fork()
    if pid == 0:
        in_child()
        os._exit(0)
    deadline = time.monotonic() + 20
    while (ended := os.waitpid(pid, os.WNOHANG)) == (0, 0) and time.monotonic() < deadline:
        time.sleep(0.01)
    if ended == (0, 0):
        os.kill(pid, 9)
        os.waitpid(pid, 0)
    status.append("hung" if ended == (0, 0) else os.waitstatus_to_exitcode(ended[1]))

class Pausing(Recorder):
    def write(self, text):
        if "1/" in text and not paused.is_set():
            paused.set()
            {in_write}
        return super().write(text)

sys.stdout = stream = Pausing()
{run}
sys.stdout = sys.__stdout__
print(*status, stream.text.count("/3 "), file=sys.stderr)
"""

# Registered before anything of the package is imported. Python runs
# after-fork hooks in the order they were registered, so this one runs before
# any hook the package could register of its own.
HOOK_BEFORE_THE_IMPORT = """
import os

def change_in_child():
    try:
        options.random_seed = 3
        changed_by_hook.append("accepted")
    except RuntimeError:
        changed_by_hook.append("refused")

os.register_at_fork(after_in_child=change_in_child)
"""

OTHER_THREAD = """
worker = threading.Thread(target=estimator.estimate, args=(3,), kwargs={"progress": True})
worker.start()
paused.wait()
fork()
resume.set()
worker.join()
"""


@pytest.mark.parametrize(
    "hook, in_write, run, in_the_child",
    [
        # The estimate's marks stay: it goes on in the child.
        ("", "fork()", "estimator.estimate(3, progress=True)", "refused refused refused"),
        # The worker's estimate does not exist in the child, nor do its marks.
        ("", "resume.wait()", OTHER_THREAD, "accepted accepted accepted"),
        # Not even for the first hook to run in the child.
        (HOOK_BEFORE_THE_IMPORT, "resume.wait()", OTHER_THREAD, "accepted accepted accepted accepted"),
    ],
    ids=["on the estimate's thread", "on another thread", "a hook registered before the import, another thread"],
)
def test_a_fork_during_a_progress_write(hook, in_write, run, in_the_child):
    err = finished(child(FORK.format(in_write=in_write, run=run), before_prelude=hook), timeout=60)
    assert err.splitlines() == [in_the_child, "0 3"]
