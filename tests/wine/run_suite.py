"""Runs the Wine suite (test_*.py beside this file) and reports its counts.

ELVANO_WINE_K, when set, is a pattern as for unittest's -k (for example
"*Console*"). Prints unittest's verbose report, then a line "wine: N passed, N failed,
N skipped"; writes "passed failed skipped" to the file named by
ELVANO_WINE_RESULTS when it is set. Exit status 0 only when nothing failed.
"""

import os
import pathlib
import sys
import unittest

HERE = pathlib.Path(__file__).resolve().parent


def main():
    sys.path.insert(0, str(HERE))
    loader = unittest.TestLoader()
    # ELVANO_WINE_K="*words*" runs the matching tests only, as unittest's -k.
    if os.environ.get("ELVANO_WINE_K"):
        loader.testNamePatterns = [os.environ["ELVANO_WINE_K"]]
    suite = loader.discover(str(HERE), pattern="test_*.py",
                                                top_level_dir=str(HERE))
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    # A test with several failing subtests counts once.
    failing = {getattr(test, "test_case", test).id() for test, _ in result.failures + result.errors}
    failed = len(failing) + len(result.unexpectedSuccesses)
    skipped = len(result.skipped)
    passed = max(0, result.testsRun - failed - skipped - len(result.expectedFailures))
    if result.testsRun == 0:
        failed += 1  # a run that ran nothing has checked nothing
    print("wine: %d passed, %d failed, %d skipped" % (passed, failed, skipped))
    target = os.environ.get("ELVANO_WINE_RESULTS")
    if target:
        pathlib.Path(target).write_text("%d %d %d\n" % (passed, failed, skipped))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
