"""The counts a suite runner reports from a unittest result."""

import pathlib


def counts(result):
    """(passed, failed, skipped) of `result`. A test with several failing
    subtests counts once; a run that ran nothing counts as one failure, since
    it has checked nothing."""
    failing = {getattr(test, "test_case", test).id() for test, _ in result.failures + result.errors}
    failed = len(failing) + len(result.unexpectedSuccesses)
    skipped = len(result.skipped)
    passed = max(0, result.testsRun - failed - skipped - len(result.expectedFailures))
    if result.testsRun == 0:
        failed += 1
    return passed, failed, skipped


def write_counts(path, passed, failed, skipped):
    """Writes "passed failed skipped" to `path`, for the script that adds them up."""
    pathlib.Path(path).write_text("%d %d %d\n" % (passed, failed, skipped))
