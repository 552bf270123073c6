"""Writes the seeds of the redirect_rules fuzz target from the table of the
transport rules' unit tests (src/transport/rules_test.cpp), so that the seeds
follow the cases as they change: every URL given to ParseTarget, ParseOrigin
or as a first request, alone, and every Location and reference of the tests
after each URL the tests start a chain from, one input per pair (an input is
lines: the URL asked for, then the Location of each redirect answer).

    python3 redirect_rules_seeds.py <source folder> <output folder>
"""

import hashlib
import pathlib
import re
import sys

LITERAL = r'"((?:[^"\\]|\\.)*)"'


def decode(literal):
    """The bytes of a C++ string literal's body (escapes as C++ reads them)."""
    return literal.encode("latin-1").decode("unicode_escape").encode("latin-1")


def literals(text):
    return [decode(m) for m in re.findall(LITERAL, text)]


def seeds(test_source):
    text = test_source.read_text(encoding="latin-1")
    bases = [decode(m) for m in re.findall(r'HttpRequest\{"\w+", ' + LITERAL, text)]
    bases += [decode(m) for m in re.findall(r"ResolveReference\(" + LITERAL + ", reference", text)]
    references = [decode(m) for m in re.findall(r"LocationCase\{" + LITERAL, text)]
    references += [decode(m) for m in re.findall(r"^\s*\{" + LITERAL + ', "', text, re.MULTILINE)]
    chains = [literals(m) for m in re.findall(r"locations = \{([^}]*)\}", text, re.DOTALL)]
    alone = [decode(m) for m in re.findall(r"Parse(?:Target|Origin)\(" + LITERAL, text)]
    for listed in re.findall(r"for \(const char\* url : \{([^}]*)\}", text, re.DOTALL):
        alone += literals(listed)
    if not (bases and references and chains and alone):
        sys.exit(f"{test_source}: the table of URLs was not found; update {__file__}")
    out = set(alone)
    out.update(base + b"\n" + reference for base in set(bases) for reference in references)
    out.update(bases[0] + b"".join(b"\n" + location for location in chain if location)
               for chain in chains)
    return out


def main():
    source, folder = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.glob("seed-*"):
        old.unlink()
    found = seeds(source / "src" / "transport" / "rules_test.cpp")
    for seed in found:
        (folder / ("seed-" + hashlib.sha1(seed).hexdigest()[:16])).write_bytes(seed)
    print(f"{len(found)} seeds from the transport rules' tests in {folder}")


if __name__ == "__main__":
    main()
