#!/usr/bin/env python3
"""Packs one release archive of the Windows program:

    scripts/package-release.py --exe FILE --arch win32|win64 --version X.Y.Z
        --compiler CXX --objdump OBJDUMP --rapidjson-include DIR --out ZIP

The archive holds, in a folder named like the archive:

    elvano-registration.exe           the program as given (signed or not)
    elvano-registration.spdx.json     its bill of materials, SPDX 2.3 JSON
    SHA256SUMS                        the two files above, as sha256sum -c reads it

The bill of materials names the tool (with the SHA-256 of the executable), what
is linked into it statically (the mingw-w64 runtime, libstdc++ and libgcc, with
the versions the cross compiler reports; RapidJSON, with the version of the
header the build includes) and the system libraries it imports, read from the
executable's import table by objdump.

The same inputs give the same bytes, whenever and wherever they are packed:
the time written in the bill of materials and in every archive entry is
SOURCE_DATE_EPOCH (required), the entries come in a fixed order with fixed
permissions, and nothing of the packing machine (user, folder, file times)
goes in.
"""

import argparse
import datetime
import hashlib
import io
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import uuid
import zipfile

EXE_NAME = "elvano-registration.exe"
SBOM_NAME = "elvano-registration.spdx.json"
SUMS_NAME = "SHA256SUMS"
# What the archive format can hold: no time before 1980.
ZIP_EPOCH = datetime.datetime(1980, 1, 1, tzinfo=datetime.timezone.utc)


class PackError(Exception):
    pass


def compiler_macros(compiler, header):
    """The macros the cross compiler defines once `header` is included."""
    done = subprocess.run([compiler, "-x", "c++", "-std=c++20", "-E", "-dM", "-"],
                          input="#include <%s>\n" % header, capture_output=True, text=True)
    if done.returncode != 0:
        raise PackError("%s cannot read <%s>: %s" % (compiler, header, done.stderr.strip()))
    macros = {}
    for line in done.stdout.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[0] == "#define":
            macros[parts[1]] = parts[2]
    return macros


def dotted(macros, *names):
    try:
        return ".".join(str(int(macros[name])) for name in names)
    except (KeyError, ValueError) as error:
        raise PackError("the compiler does not define %s" % error) from None


def packaged_version(program):
    """The upstream version of the Debian package that holds `program`, or
    None where dpkg does not know it."""
    path = shutil.which(program)
    if path is None:
        return None
    try:
        owner = subprocess.run(["dpkg-query", "-S", os.path.realpath(path)],
                               capture_output=True, text=True)
        if owner.returncode != 0:
            return None
        package = owner.stdout.split(":", 1)[0].strip()
        version = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", package],
                                 capture_output=True, text=True).stdout
    except OSError:
        return None
    # [epoch:]upstream[-revision]; the upstream part's leading numbers.
    match = re.match(r"^(?:\d+:)?(\d+(?:\.\d+)+)", version)
    return match.group(1) if match else None


def toolchain_versions(compiler):
    """(mingw-w64 runtime, GCC, libstdc++ release date) as the compiler says.
    Debian's cross compilers are built to report their major version alone
    (12.0.0, "12-posix"): their package's version, when dpkg has one for the
    compiler, gives the whole GCC version."""
    mingw = compiler_macros(compiler, "_mingw_mac.h")
    cxx = compiler_macros(compiler, "cstddef")
    gcc = dotted(cxx, "__GNUC__", "__GNUC_MINOR__", "__GNUC_PATCHLEVEL__")
    packaged = packaged_version(compiler)
    if packaged and packaged.split(".")[0] == gcc.split(".")[0]:
        gcc = packaged
    return (dotted(mingw, "__MINGW64_VERSION_MAJOR", "__MINGW64_VERSION_MINOR",
                   "__MINGW64_VERSION_BUGFIX"),
            gcc, cxx.get("__GLIBCXX__", "unknown"))


def rapidjson_version(include_dir):
    header = pathlib.Path(include_dir) / "rapidjson" / "rapidjson.h"
    try:
        text = header.read_text()
    except OSError as error:
        raise PackError("cannot read %s: %s" % (header, error.strerror)) from None
    parts = []
    for part in ("MAJOR", "MINOR", "PATCH"):
        match = re.search(r"^#define RAPIDJSON_%s_VERSION (\d+)\s*$" % part, text, re.MULTILINE)
        if not match:
            raise PackError("%s defines no RAPIDJSON_%s_VERSION" % (header, part))
        parts.append(match.group(1))
    return ".".join(parts)


def imported_dlls(objdump, exe):
    """The DLL names of the import table, as the executable spells them, in
    the order of the table, each once."""
    done = subprocess.run([objdump, "-p", str(exe)], capture_output=True, text=True)
    if done.returncode != 0:
        raise PackError("%s cannot read %s: %s" % (objdump, exe, done.stderr.strip()))
    names = []
    for line in done.stdout.splitlines():
        match = re.match(r"^\s*DLL Name: (\S+)\s*$", line)
        if match and match.group(1) not in names:
            names.append(match.group(1))
    if not names:
        raise PackError("%s lists no imported library in %s" % (objdump, exe))
    return names


def spdx_id(kind, name):
    return "SPDXRef-%s-%s" % (kind, re.sub(r"[^A-Za-z0-9.]+", "-", name))


def bill_of_materials(exe_bytes, arch, version, epoch, compiler, objdump, exe, rapidjson_include):
    mingw, gcc, glibcxx = toolchain_versions(compiler)
    digest = hashlib.sha256(exe_bytes).hexdigest()
    created = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
    document = "elvano-registration-%s-%s" % (version, arch)
    tool_id = "SPDXRef-Package-elvano-registration"

    def package(spdxid, name, version_info, comment, **extra):
        entry = {"SPDXID": spdxid, "name": name}
        if version_info is not None:
            entry["versionInfo"] = version_info
        entry.update({"downloadLocation": "NOASSERTION", "filesAnalyzed": False,
                      "licenseConcluded": "NOASSERTION", "licenseDeclared": "NOASSERTION",
                      "copyrightText": "NOASSERTION", "comment": comment})
        entry.update(extra)
        return entry

    packages = [package(tool_id, "elvano-registration", version,
                        "The %s Windows console program %s." % (
                            "32-bit" if arch == "win32" else "64-bit", EXE_NAME),
                        checksums=[{"algorithm": "SHA256", "checksumValue": digest}],
                        primaryPackagePurpose="APPLICATION")]
    relationships = [{"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                      "relatedSpdxElement": tool_id}]
    static = [
        ("mingw-w64-runtime", mingw,
         "mingw-w64 start-up code, C runtime glue and winpthreads, linked statically."),
        ("libstdc++", gcc,
         "GNU C++ library of GCC %s (__GLIBCXX__ %s), linked statically." % (gcc, glibcxx)),
        ("libgcc", gcc, "GCC %s support library, linked statically." % gcc),
        ("RapidJSON", rapidjson_version(rapidjson_include),
         "Header-only JSON parser, compiled in."),
    ]
    for name, version_info, comment in static:
        spdxid = spdx_id("Package", name)
        packages.append(package(spdxid, name, version_info, comment,
                                primaryPackagePurpose="LIBRARY"))
        relationships.append({"spdxElementId": tool_id, "relationshipType": "STATIC_LINK",
                              "relatedSpdxElement": spdxid})
    for dll in imported_dlls(objdump, exe):
        spdxid = spdx_id("DLL", dll)
        packages.append(package(spdxid, dll, None,
                                "Windows system library imported at run time; not shipped.",
                                primaryPackagePurpose="OPERATING-SYSTEM"))
        relationships.append({"spdxElementId": tool_id, "relationshipType": "DYNAMIC_LINK",
                              "relatedSpdxElement": spdxid})
    return {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": document,
        # Unique to these bytes, and the same each time they are packed.
        "documentNamespace": "https://spdx.org/spdxdocs/%s-%s" % (
            document, uuid.uuid5(uuid.NAMESPACE_URL, document + ":" + digest)),
        "creationInfo": {"created": created.strftime("%Y-%m-%dT%H:%M:%SZ"),
                         "creators": ["Tool: elvano-registration scripts/package-release.py"]},
        "packages": packages,
        "relationships": relationships,
    }


def write_zip(out, folder, members, epoch):
    """members: [(name, bytes)]; written in name order, each with the same
    time, permissions and origin, compressed with the same settings."""
    when = max(datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc), ZIP_EPOCH)
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, data in sorted(members):
            info = zipfile.ZipInfo("%s/%s" % (folder, name), date_time=when.timetuple()[:6])
            info.create_system = 3  # Unix, so that the permissions below are read
            info.external_attr = (0o100755 if name.endswith(".exe") else 0o100644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data, compresslevel=9)
    temporary = out.with_name(out.name + ".part")
    temporary.write_bytes(buffer.getvalue())
    os.replace(temporary, out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--exe", required=True, type=pathlib.Path)
    parser.add_argument("--arch", required=True, choices=("win32", "win64"))
    parser.add_argument("--version", required=True)
    parser.add_argument("--compiler", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--rapidjson-include", required=True)
    parser.add_argument("--out", required=True, type=pathlib.Path)
    args = parser.parse_args()
    epoch_text = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not epoch_text.isdigit():
        print("package-release.py: SOURCE_DATE_EPOCH must be set to a time in seconds",
              file=sys.stderr)
        return 2
    epoch = int(epoch_text)
    try:
        exe_bytes = args.exe.read_bytes()
        sbom = bill_of_materials(exe_bytes, args.arch, args.version, epoch, args.compiler,
                                 args.objdump, args.exe, args.rapidjson_include)
    except (OSError, PackError) as error:
        print("package-release.py: %s" % error, file=sys.stderr)
        return 1
    sbom_bytes = (json.dumps(sbom, indent=2) + "\n").encode()
    sums = "".join("%s  %s\n" % (hashlib.sha256(data).hexdigest(), name)
                   for name, data in sorted(((EXE_NAME, exe_bytes), (SBOM_NAME, sbom_bytes))))
    folder = args.out.name[:-len(".zip")] if args.out.name.endswith(".zip") else args.out.name
    write_zip(args.out, folder, [(EXE_NAME, exe_bytes), (SBOM_NAME, sbom_bytes),
                                 (SUMS_NAME, sums.encode())], epoch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
