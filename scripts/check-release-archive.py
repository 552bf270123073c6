#!/usr/bin/env python3
"""Checks one release archive of scripts/release.sh:

    scripts/check-release-archive.py <zip> <version> <objdump> <folder>

Prints one line per check, "PASS <what>" or "FAIL <what>", and extracts the
archive's files into <folder> for the checks that follow (signature, version
resource, Wine). Exit status 1 when any check failed. Checked: the archive
holds exactly the executable, its bill of materials and SHA256SUMS in a folder
named like it; SHA256SUMS matches the two files; the bill of materials is
SPDX 2.3 JSON describing the tool at <version> with the executable's SHA-256,
names the statically linked runtime (mingw-w64, libstdc++, libgcc) and
RapidJSON with their versions, and lists as dynamic links exactly the
libraries of the executable's import table (read here again with <objdump>).
"""

import hashlib
import json
import pathlib
import re
import subprocess
import sys
import zipfile

results = []


def check(ok, what):
    results.append(ok)
    print("%s %s" % ("PASS" if ok else "FAIL", what))
    return ok


def main():
    archive_path, version, objdump, folder = sys.argv[1:5]
    archive_path, folder = pathlib.Path(archive_path), pathlib.Path(folder)
    name = archive_path.name[:-len(".zip")]
    exe_name, sbom_name = "elvano-registration.exe", "elvano-registration.spdx.json"
    with zipfile.ZipFile(archive_path) as archive:
        members = sorted(archive.namelist())
        expected = sorted("%s/%s" % (name, f) for f in ("SHA256SUMS", exe_name, sbom_name))
        if not check(members == expected, "%s holds %s" % (archive_path.name, ", ".join(expected))):
            print("  it holds: %s" % ", ".join(members))
            return 1
        files = {m.split("/", 1)[1]: archive.read(m) for m in members}
    folder.mkdir(parents=True, exist_ok=True)
    for file_name, data in files.items():
        (folder / file_name).write_bytes(data)

    sums = {}
    for line in files["SHA256SUMS"].decode().splitlines():
        match = re.fullmatch(r"([0-9a-f]{64})  (\S+)", line)
        if match:
            sums[match.group(2)] = match.group(1)
    check(sums == {f: hashlib.sha256(files[f]).hexdigest() for f in (exe_name, sbom_name)},
          "%s: SHA256SUMS matches the executable and the bill of materials" % name)

    try:
        sbom = json.loads(files[sbom_name])
    except ValueError as error:
        check(False, "%s: the bill of materials is JSON (%s)" % (name, error))
        return 1
    check(sbom.get("spdxVersion") == "SPDX-2.3" and sbom.get("dataLicense") == "CC0-1.0"
          and sbom.get("SPDXID") == "SPDXRef-DOCUMENT"
          and str(sbom.get("documentNamespace", "")).startswith("https://"),
          "%s: SPDX 2.3 document" % name)
    packages = {p.get("SPDXID"): p for p in sbom.get("packages", [])}
    relations = {(r.get("spdxElementId"), r.get("relationshipType"), r.get("relatedSpdxElement"))
                 for r in sbom.get("relationships", [])}
    tool = [p for p in packages.values() if p.get("name") == "elvano-registration"]
    described = len(tool) == 1 and ("SPDXRef-DOCUMENT", "DESCRIBES", tool[0]["SPDXID"]) in relations
    check(described and tool[0].get("versionInfo") == version
          and tool[0].get("checksums") == [{"algorithm": "SHA256",
                                            "checksumValue": hashlib.sha256(files[exe_name]).hexdigest()}],
          "%s: describes elvano-registration %s with the executable's SHA-256" % (name, version))
    if not described:
        return 1
    tool_id = tool[0]["SPDXID"]

    def linked(kind):
        return {packages[b]["name"]: packages[b].get("versionInfo")
                for a, r, b in relations if a == tool_id and r == kind and b in packages}

    static = linked("STATIC_LINK")
    wanted = ("mingw-w64-runtime", "libstdc++", "libgcc", "RapidJSON")
    check(sorted(static) == sorted(wanted)
          and all(re.fullmatch(r"\d+(\.\d+)+", str(static[w])) for w in wanted),
          "%s: statically linked, with versions: %s" % (
              name, ", ".join("%s %s" % (k, static[k]) for k in sorted(static))))

    headers = subprocess.run([objdump, "-p", str(folder / exe_name)], capture_output=True,
                             text=True, check=True).stdout
    imported = set(re.findall(r"^\s*DLL Name: (\S+)\s*$", headers, re.MULTILINE))
    dynamic = linked("DYNAMIC_LINK")
    check(bool(imported) and set(dynamic) == imported,
          "%s: dynamic links are the import table: %s" % (name, ", ".join(sorted(dynamic))))
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
