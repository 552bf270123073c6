"""Runs the end-to-end scenarios of the tool (the suites of SUITES) against
the target that ELVANO_TARGET names (support/target.py), in one process, and
reports.

    python3 run_scenarios.py [suite ...]     default: every suite of SUITES

ELVANO_SCENARIOS_K, when set, is a pattern as for unittest's -k. Prints
unittest's verbose report, the time each test class took, then
"<target>: N passed, N failed, N skipped (declared) in S s", and last the
declared list of what the target cannot carry, with the tests that met each
entry. Writes "passed failed skipped" to the file named by
ELVANO_SCENARIOS_RESULTS when set. Exit status 0 only when nothing failed.
"""

import collections
import os
import pathlib
import sys
import time
import unittest

HERE = pathlib.Path(__file__).resolve().parent
# Every suite that runs the tool. Not here: test_local_service (the stand-in
# service alone, a Linux program) and tests/private_network_test.py (the
# launcher that gives each suite its own network): Linux infrastructure of the
# tests, not scenarios of the tool; test_secrets_in_memory, which reads the
# Linux process through /proc (under Wine that is Wine's loader, whose own
# argument block Windows has no counterpart of). The transport cases that the Wine suite
# already runs (tests/wine/test_wine_transport.py) skip themselves here.
SUITES = ("test_front", "test_registration", "test_config_steps", "test_local_store",
          "test_transport", "test_peer_answers", "test_trace", "test_trace_transport")


class _TimedResult(unittest.TextTestResult):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.class_seconds = collections.OrderedDict()
        self._started = None

    def startTest(self, test):
        self._started = time.monotonic()
        super().startTest(test)

    def stopTest(self, test):
        super().stopTest(test)
        name = type(test).__module__ + "." + type(test).__name__
        self.class_seconds[name] = self.class_seconds.get(name, 0.0) + (
            time.monotonic() - self._started)


# Under Wine, a few runs of a long suite have ended in ways no run of them
# shows again: Wine's own process killed by a signal after the program's last
# line, a run that reached no service. A test that failed is run once more,
# alone, when no more than this many failed; it counts as passed only when
# the second run passes, and the report names it. More failures than that, or
# any failure of the Linux program, are failures as they stand.
RUN_AGAIN_AT_MOST = 3


def run_again_under_wine(loader, result):
    """The ids of the failed tests of `result` that pass when run once more."""
    failed = sorted({getattr(test, "test_case", test).id()
                     for test, _ in result.failures + result.errors})
    if not failed or len(failed) > RUN_AGAIN_AT_MOST:
        return []
    print("\nRunning again once, under Wine: %s" % ", ".join(failed))
    passing = []
    for test_id in failed:
        again = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(
            loader.loadTestsFromName(test_id))
        if again.wasSuccessful() and again.testsRun == 1 and not again.skipped:
            passing.append(test_id)
    return passing


def main(argv):
    sys.path.insert(0, str(HERE))
    from support import target
    from support.counts import counts, write_counts

    loader = unittest.TestLoader()
    if os.environ.get("ELVANO_SCENARIOS_K"):
        loader.testNamePatterns = [os.environ["ELVANO_SCENARIOS_K"]]
    suite = loader.loadTestsFromNames(argv or SUITES)
    started = time.monotonic()
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout,
                                     resultclass=_TimedResult).run(suite)
    seconds = time.monotonic() - started

    print("\nTime per test class:")
    for name, spent in result.class_seconds.items():
        print("  %6.1f s  %s" % (spent, name))
    passed, failed, skipped = counts(result)
    again = run_again_under_wine(loader, result) if target.is_wine() else []
    passed, failed = passed + len(again), failed - len(again)
    print("%s: %d passed, %d failed, %d skipped in %.0f s"
          % (target.NAME, passed, failed, skipped, seconds))
    if again:
        print("NOTE %d of them failed once under Wine and passed when run again (the first"
              " failure is printed above): %s" % (len(again), ", ".join(again)))
    if target.is_wine():
        print(target.declared_report())
    results = os.environ.get("ELVANO_SCENARIOS_RESULTS")
    if results:
        write_counts(results, passed, failed, skipped)
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
