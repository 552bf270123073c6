"""The include edges between modules follow the dependencies each module
declares in CMake.

CMake writes what each module declares (DEPS, TEST_DEPS) to
<build>/module_deps.tsv at configure time. Every `#include "<module>/..."` in
a module's sources must name a module inside the closure of its declared
DEPS (TEST_DEPS too for the *_test.cpp files): a module may use what its
declared dependencies bring, as the link does. The edges of the non-test
sources must form no cycle, and every source under a folder of src/ must
belong to a declared module, so that none goes unchecked. Each declared
dependency is used: some non-test source of the module includes a header of
each of its DEPS, some *_test.cpp of it a header of each of its TEST_DEPS. The platform
facilities are modules of their own (`platform/<facility>`), a file of
src/platform/ belonging to the facility its name starts with.

Run by ctest with the build folder and the source folder:
    python3 module_edges_test.py <build> <source>
"""

import pathlib
import re
import shutil
import sys
import tempfile
import unittest

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def load_declarations(path):
    """{module: (deps, test_deps)} from the file CMake writes, dependencies
    given as modules (other targets, such as system libraries, dropped)."""
    rows = []
    for line in pathlib.Path(path).read_text().splitlines():
        if line.strip():
            target, module, deps, test_deps = (line.split("\t") + ["", ""])[:4]
            rows.append((target, module, deps, test_deps))
    by_target = {target: module for target, module, _, _ in rows}

    def modules(listed):
        return {by_target[t] for t in listed.split(";") if t in by_target}

    return {module: (modules(deps), modules(test_deps)) for _, module, deps, test_deps in rows}


def module_of(relative, modules):
    """The module a path under src/ (or an include path) belongs to, or None."""
    parts = relative.split("/")
    if len(parts) < 2:
        return None
    if parts[0] == "platform":
        stem = parts[1].split(".")[0]
        owners = [m for m in modules if m.startswith("platform/")
                  and (stem == m[len("platform/"):] or stem.startswith(m[len("platform/"):] + "_"))]
        return max(owners, key=len) if owners else None
    return parts[0] if parts[0] in modules else None


def is_test(path):
    return path.name.endswith("_test.cpp")


def include_edges(source, modules):
    """[(module, included module, file, include)] for every source file under
    src/ that belongs to a module and includes another module's header."""
    edges = []
    src = pathlib.Path(source) / "src"
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        owner = module_of(path.relative_to(src).as_posix(), modules)
        if owner is None:
            continue
        for included in INCLUDE.findall(path.read_text(errors="replace")):
            target = module_of(included, modules)
            if target is not None and target != owner:
                edges.append((owner, target, path, included))
    return edges


def orphans(source, modules):
    """The sources under a folder of src/ that belong to no declared module
    (a folder CMake does not build as a module, a platform file of no
    facility): their edges would go unchecked."""
    src = pathlib.Path(source) / "src"
    return [str(path) for path in sorted(src.rglob("*"))
            if path.suffix in (".h", ".cpp") and path.parent != src
            and module_of(path.relative_to(src).as_posix(), modules) is None]


def closure(start, graph):
    seen, todo = set(), list(start)
    while todo:
        module = todo.pop()
        if module not in seen:
            seen.add(module)
            todo.extend(graph.get(module, ()))
    return seen


def undeclared(edges, declarations):
    """The edges whose target is outside the closure of what the module
    declares, one line each."""
    deps = {m: d for m, (d, _) in declarations.items()}
    found = []
    for owner, target, path, included in edges:
        declared, test_declared = declarations[owner]
        allowed = closure(declared | (test_declared if is_test(path) else set()), deps)
        if target not in allowed:
            found.append(f'{path}: #include "{included}": {owner} does not declare {target}')
    return found


def unused(edges, declarations):
    """The declared dependencies that no include uses, one line each: a
    DEPS module no non-test source of the module includes, a TEST_DEPS module
    none of its tests includes."""
    used = {}
    for owner, target, path, _ in edges:
        used.setdefault((owner, is_test(path)), set()).add(target)
    found = []
    for module, (declared, test_declared) in sorted(declarations.items()):
        for kind, listed, by_tests in (("DEPS", declared, False),
                                       ("TEST_DEPS", test_declared, True)):
            for dependency in sorted(listed - used.get((module, by_tests), set())):
                found.append(f"{module} declares {dependency} in its {kind}, "
                             f"which no {'test' if by_tests else 'source'} of it includes")
    return found


def cycles(edges):
    """One line per strongly connected group of modules (more than one
    module) in the include graph of the non-test sources."""
    graph = {}
    for owner, target, path, _ in edges:
        if not is_test(path):
            graph.setdefault(owner, set()).add(target)
    reach = {m: closure(graph.get(m, ()), graph) for m in graph}
    groups = set()
    for module in graph:
        group = frozenset([module] + [o for o in reach[module] if module in reach.get(o, ())])
        if len(group) > 1:
            groups.add(group)
    lines = []
    for group in sorted(groups, key=sorted):
        through = sorted(f"{o} -> {t} ({p.name})" for o, t, p, _ in edges
                         if o in group and t in group and not is_test(p))
        lines.append(" <-> ".join(sorted(group)) + ": " + "; ".join(through))
    return lines


class ModuleEdges(unittest.TestCase):
    build = source = None

    def setUp(self):
        self.declarations = load_declarations(pathlib.Path(self.build) / "module_deps.tsv")
        self.edges = include_edges(self.source, self.declarations)

    def test_every_include_edge_is_declared(self):
        found = undeclared(self.edges, self.declarations)
        if found:
            self.fail("\n" + "\n".join(found))

    def test_every_source_belongs_to_a_module(self):
        found = orphans(self.source, self.declarations)
        if found:
            self.fail("\n" + "\n".join(found))

    def test_every_declared_dependency_is_used(self):
        found = unused(self.edges, self.declarations)
        if found:
            self.fail("\n" + "\n".join(found))

    def test_no_cycle_between_modules(self):
        found = cycles(self.edges)
        if found:
            self.fail("\n" + "\n".join(found))


class Checker(unittest.TestCase):
    """The checker itself, on a small made-up tree."""

    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)

    def tree(self, files):
        for name, text in files.items():
            path = self.folder / "src" / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)

    def test_findings(self):
        declarations = {
            "utils": (set(), set()),
            "json": ({"utils"}, set()),
            "service": ({"json"}, set()),
            "platform/net": ({"platform/dns"}, {"utils"}),
            "platform/dns": (set(), set()),
        }
        cases = [
            # files, undeclared count, cycle count
            ({"service/a.cpp": '#include "utils/x.h"\n'}, 0, 0),  # through json
            ({"utils/a.h": '#include "json/x.h"\n'}, 1, 0),
            ({"platform/net_internal.h": '#include "platform/dns.h"\n'}, 0, 0),
            ({"platform/net.cpp": '#include "utils/b.h"\n'}, 1, 0),
            ({"platform/net_win32_test.cpp": '#include "utils/b.h"\n'}, 0, 0),
            ({"utils/a.cpp": '#include "platform/net.h"\n',
              "platform/net.cpp": '#include "utils/base64.h"\n'}, 2, 1),
            ({"service/a_test.cpp": '#include "platform/net.h"\n'}, 1, 0),
            ({"json/a.h": '#include <utils/x.h>\n#include "build_config.h"\n'}, 0, 0),
        ]
        for files, want_undeclared, want_cycles in cases:
            with self.subTest(files=files):
                shutil.rmtree(self.folder / "src", ignore_errors=True)
                self.tree(files)
                edges = include_edges(self.folder, declarations)
                self.assertEqual(len(undeclared(edges, declarations)), want_undeclared)
                self.assertEqual(len(cycles(edges)), want_cycles)

    def test_unused_dependencies(self):
        declarations = {
            "utils": (set(), set()),
            "json": ({"utils"}, set()),
            "platform/net": ({"platform/dns"}, {"utils"}),
            "platform/dns": (set(), set()),
        }
        cases = [
            # files, the dependencies reported as unused
            ({"json/a.cpp": '#include "utils/x.h"\n',
              "platform/net.cpp": '#include "platform/dns.h"\n',
              "platform/net_test.cpp": '#include "utils/x.h"\n'}, []),
            ({"json/a.h": '#include "utils/x.h"\n',
              "platform/net_internal.h": '#include "platform/dns.h"\n',
              "platform/net_win32_test.cpp": '#include "utils/x.h"\n'}, []),
            ({}, ["json: utils (DEPS)", "platform/net: platform/dns (DEPS)",
                  "platform/net: utils (TEST_DEPS)"]),
            # A dependency of the sources that only a test uses, and a test
            # dependency that only the sources use: each is declared wrongly.
            ({"json/a_test.cpp": '#include "utils/x.h"\n',
              "platform/net.cpp": '#include "platform/dns.h"\n#include "utils/x.h"\n'},
             ["json: utils (DEPS)", "platform/net: utils (TEST_DEPS)"]),
            # A text that names a module without an include of it.
            ({"json/a.cpp": '// see "utils/x.h"\n', "platform/net.cpp": '#include <platform/dns.h>\n',
              "platform/net_test.cpp": '#include "utils/x.h"\n'},
             ["json: utils (DEPS)", "platform/net: platform/dns (DEPS)"]),
        ]
        for files, want in cases:
            with self.subTest(files=files):
                shutil.rmtree(self.folder / "src", ignore_errors=True)
                self.tree(files)
                found = unused(include_edges(self.folder, declarations), declarations)
                self.assertEqual([re.sub(r" declares (\S+) in its (\S+),.*", r": \1 (\2)", f)
                                  for f in found], want)

    def test_orphans(self):
        self.tree({"utils/a.h": "", "platform/dns_win32.cpp": "", "platform/other.h": "",
                   "extra/b.cpp": ""})
        found = orphans(self.folder, {"utils": None, "platform/dns": None})
        self.assertEqual([pathlib.Path(f).relative_to(self.folder / "src").as_posix()
                          for f in found], ["extra/b.cpp", "platform/other.h"])


if __name__ == "__main__":
    ModuleEdges.build, ModuleEdges.source = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
