#!/usr/bin/env python3
"""Static check of the resources of a Windows executable:

    scripts/check-pe-resources.py <exe> <version>

Reads the file's resource section itself (no Windows, no Wine) and prints
one line per check, "PASS <what>" or "FAIL <what>"; the exit status is 1
when any check failed. Checked: the version resource (fixed file and product
version equal to <version>, the string table's FileVersion and
ProductVersion equal to <version>, company and product names and the file
description present, internal and original file names), and the
application manifest (runs as invoker, declares Windows 7, 8, 8.1 and
10/11, sets no code page of its own).
"""

import pathlib
import struct
import sys
import xml.etree.ElementTree as ElementTree

RT_VERSION = 16
RT_MANIFEST = 24
VS_FIXEDFILEINFO_SIGNATURE = 0xFEEF04BD
VFT_APP = 1
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}


class PeError(Exception):
    pass


def resources(image):
    """{(type id, name id): data bytes} of the first language of each resource."""
    if image[:2] != b"MZ":
        raise PeError("no MZ header")
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise PeError("no PE signature")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    # Data directories start 96 bytes into a PE32 optional header, 112 into a PE32+ one.
    if magic not in (0x10B, 0x20B):
        raise PeError("unknown optional header magic %#x" % magic)
    directories = optional + (96 if magic == 0x10B else 112)
    rsrc_rva, rsrc_size = struct.unpack_from("<II", image, directories + 2 * 8)
    if rsrc_rva == 0 or rsrc_size == 0:
        raise PeError("no resource section")
    table = optional + optional_size
    spans = []
    for i in range(sections):
        vsize, vaddr, raw_size, raw_offset = struct.unpack_from("<IIII", image, table + 40 * i + 8)
        spans.append((vaddr, max(vsize, raw_size), raw_offset))

    def offset(rva):
        for vaddr, size, raw in spans:
            if vaddr <= rva < vaddr + size:
                return raw + rva - vaddr
        raise PeError("address %#x lies in no section" % rva)

    base = offset(rsrc_rva)

    def entries(directory):
        named, ids = struct.unpack_from("<HH", image, base + directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", image, base + directory + 16 + 8 * i)
            yield name, target

    found = {}
    for type_id, type_target in entries(0):
        if not type_target & 0x80000000:
            continue
        for name_id, name_target in entries(type_target & 0x7FFFFFFF):
            if not name_target & 0x80000000:
                continue
            for _language, leaf in entries(name_target & 0x7FFFFFFF):
                data_rva, size = struct.unpack_from("<II", image, base + leaf)
                start = offset(data_rva)
                found.setdefault((type_id, name_id), image[start:start + size])
    return found


def version_node(data, pos):
    """One node of a VS_VERSIONINFO tree: (key, type, value bytes, children), length."""
    length, value_length, kind = struct.unpack_from("<HHH", data, pos)
    end = pos + length
    key_end = pos + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[pos + 6:key_end].decode("utf-16-le")
    value_start = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if kind == 1 else value_length
    value = data[value_start:value_start + value_size]
    child = (value_start + value_size + 3) & ~3
    children = []
    while child < end:
        node, child_length = version_node(data, child)
        if child_length == 0:
            break
        children.append(node)
        child = (child + child_length + 3) & ~3
    return (key, kind, value, children), length


def text(value):
    return value.decode("utf-16-le").split("\0", 1)[0]


def quad(most, least):
    return "%d.%d.%d.%d" % (most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF)


def local_name(element):
    return element.tag.rsplit("}", 1)[-1]


def check_version(data, version, exe_name, report):
    (key, _kind, fixed, children), _ = version_node(data, 0)
    report(key == "VS_VERSION_INFO", "version resource is a VS_VERSION_INFO (key %r)" % key)
    signature, _struct, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    file_type = struct.unpack_from("<I", fixed, 36)[0]
    report(signature == VS_FIXEDFILEINFO_SIGNATURE, "fixed file information present")
    expected_quad = ".".join((version.split(".") + ["0"] * 4)[:4])
    report(quad(file_ms, file_ls) == expected_quad,
           "fixed file version %s, expected %s" % (quad(file_ms, file_ls), expected_quad))
    report(quad(product_ms, product_ls) == expected_quad,
           "fixed product version %s, expected %s" % (quad(product_ms, product_ls), expected_quad))
    report(file_type == VFT_APP, "file type is an application")

    strings = {}
    translations = []
    for child_key, _, _, tables in children:
        if child_key == "StringFileInfo":
            for _table_key, _, _, values in tables:
                for name, _, value, _ in values:
                    strings.setdefault(name, text(value))
        elif child_key == "VarFileInfo":
            for var_key, _, value, _ in tables:
                if var_key == "Translation":
                    translations += [struct.unpack_from("<HH", value, i)
                                     for i in range(0, len(value) - 3, 4)]
    for name in ("FileVersion", "ProductVersion"):
        report(strings.get(name) == version,
               "%s string %r, expected %r" % (name, strings.get(name), version))
    for name in ("CompanyName", "ProductName", "FileDescription"):
        report(bool(strings.get(name)), "%s string %r" % (name, strings.get(name)))
    report(strings.get("OriginalFilename") == exe_name,
           "OriginalFilename string %r, expected %r" % (strings.get("OriginalFilename"), exe_name))
    internal = exe_name.rsplit(".", 1)[0]
    report(strings.get("InternalName") == internal,
           "InternalName string %r, expected %r" % (strings.get("InternalName"), internal))
    report(bool(translations), "translation table %s" % ["%04x/%d" % t for t in translations])


def check_manifest(data, report):
    try:
        root = ElementTree.fromstring(data)
    except ElementTree.ParseError as error:
        report(False, "manifest is well-formed XML (%s)" % error)
        return
    elements = list(root.iter())
    levels = [e.get("level") for e in elements if local_name(e) == "requestedExecutionLevel"]
    report(levels == ["asInvoker"], "manifest runs as invoker (levels %s)" % levels)
    declared = {e.get("Id", "").lower() for e in elements if local_name(e) == "supportedOS"}
    for guid, name in SUPPORTED_OS.items():
        report(guid in declared, "manifest declares %s as supported" % name)
    code_pages = [e.text for e in elements if local_name(e) == "activeCodePage"]
    report(not code_pages, "manifest sets no code page (found %s)" % code_pages)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    path, version = pathlib.Path(sys.argv[1]), sys.argv[2]
    failures = []

    def report(ok, what):
        print("%s %s: %s" % ("PASS" if ok else "FAIL", path, what))
        if not ok:
            failures.append(what)

    try:
        found = resources(path.read_bytes())
    except (PeError, struct.error) as error:
        report(False, "resources readable (%s)" % error)
        return 1
    version_data = found.get((RT_VERSION, 1))
    report(version_data is not None, "version resource present")
    if version_data is not None:
        check_version(version_data, version, path.name, report)
    manifest = found.get((RT_MANIFEST, 1))
    report(manifest is not None, "application manifest present (type 24, id 1)")
    if manifest is not None:
        check_manifest(manifest, report)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
