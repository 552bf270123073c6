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
    sys.path.insert(0, str(HERE.parent / "e2e"))
    from support.counts import counts, write_counts
    loader = unittest.TestLoader()
    # ELVANO_WINE_K="*words*" runs the matching tests only, as unittest's -k.
    if os.environ.get("ELVANO_WINE_K"):
        loader.testNamePatterns = [os.environ["ELVANO_WINE_K"]]
    suite = loader.discover(str(HERE), pattern="test_*.py",
                                                top_level_dir=str(HERE))
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    passed, failed, skipped = counts(result)
    print("wine: %d passed, %d failed, %d skipped" % (passed, failed, skipped))
    target = os.environ.get("ELVANO_WINE_RESULTS")
    if target:
        write_counts(target, passed, failed, skipped)
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
