"""Runs a test command in a network of its own.

    python3 tests/private_network.py --port PORT -- COMMAND [ARGUMENTS...]

The tool under test talks to the service address compiled into it
(ELVANO_SERVICE_URL, https://localhost:8443/ by default), and the suites serve
that port themselves. In the machine's own network any other program on that
port would answer in their place. So the command runs in a private network
namespace whose loopback interface is brought up: there, every port is the
suites' own, and several suites (and several checkouts) run at once.

The namespace is made with unshare(2): a network namespace alone when the
process may (root), else a user namespace with it, in which the caller keeps
their own user and group ids. When neither is allowed (a container without
the rights, or a kernel that forbids unprivileged user namespaces), the
command runs in the machine's network, one suite at a time (a lock file per
port), and only when PORT is free there; otherwise one clear message explains
it and the exit status is 1.

Inside, ELVANO_PRIVATE_NETWORK is "1" ("0" in the fallback); a command that
already runs with it set is run as it is, unless it asks for another identity
or other files (--identity none, --place, --place-from): it then gets a mount
namespace of its own inside the one it runs in.

With the network namespace comes a mount namespace in which the machine's
identity is the tests' own, so no test depends on the machine it runs on:

- /etc/machine-id holds TEST_MACHINE_ID, whether or not the machine has one
  (many containers and light virtual machines have none);
- /etc/hosts names localhost and a second host, OTHER_HOST, on its own
  loopback address, for tests of where a request may go.

--identity picks what the command sees as the machine's identifier:

- tests (the default): TEST_MACHINE_ID, as above;
- machine: the machine's own files, untouched (a program run for a person,
  on a machine that has an identifier);
- none: no identifier at all: no /etc/machine-id, no /var/lib/dbus/machine-id
  and an empty /sys/class/dmi, as on a container or light virtual machine
  without them (for the tests of the tool's refusal).

--place PATH=TEXT and --place-from PATH=FILE make PATH read TEXT, or what FILE
holds (a trust bundle with the tests' own authority added, too large for a
command line), after the identity is given.

A file that exists is covered by a bind mount; a file that does not exist, or
one that is removed, goes through a copy of its folder made of links to the
real entries (a tmpfs over the folder), so nothing outside the namespace
changes. Inside, ELVANO_OTHER_HOST names the second host and
ELVANO_TEST_MACHINE_ID the identifier (with --identity tests). In the fallback
nothing is placed: the tests then see the machine's own files, and a command
that asks for placed or hidden files is not run.
"""

import argparse
import ctypes
import errno
import fcntl
import os
import socket
import struct
import sys
import tempfile

CLONE_NEWNS = 0x00020000
CLONE_NEWUSER = 0x10000000
CLONE_NEWNET = 0x40000000
MS_BIND = 0x1000
MS_REC = 0x4000
MS_MOVE = 0x2000
MS_PRIVATE = 1 << 18
SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1
MARK = "ELVANO_PRIVATE_NETWORK"

# The identity every test sees (a machine id as systemd writes it) and the
# second host of the tests' own network.
TEST_MACHINE_ID = "e1a5a0c0ffee4d1f9b2a7c3e5d6f8a90"
OTHER_HOST = "other.example"
OTHER_ADDRESS = "127.0.0.2"
# Where the tool looks for the machine's identifier, in its order.
MACHINE_ID_FILES = ("/etc/machine-id", "/var/lib/dbus/machine-id")
FIRMWARE_IDS = "/sys/class/dmi"
HOSTS = ("127.0.0.1\tlocalhost\n"
         "::1\tlocalhost ip6-localhost ip6-loopback\n"
         "%s\t%s\n" % (OTHER_ADDRESS, OTHER_HOST))


def _unshare(flags):
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(ctypes.c_int(flags)) != 0:
        return ctypes.get_errno()
    return 0


def _write(path, text):
    with open(path, "w", encoding="ascii") as target:
        target.write(text)


def _enter_namespace(flags=CLONE_NEWNET | CLONE_NEWNS):
    """Moves this process into new namespaces of `flags`; returns None, or the
    reason why that is not possible here."""
    code = _unshare(flags)
    if code == 0:
        return None
    if code not in (errno.EPERM, errno.EACCES):
        return "unshare(%s): %s" % ("CLONE_NEWNET" if flags & CLONE_NEWNET else "CLONE_NEWNS",
                                    os.strerror(code))
    uid, gid = os.getuid(), os.getgid()
    code = _unshare(CLONE_NEWUSER | flags)
    if code != 0:
        return ("neither a network namespace nor an unprivileged user namespace can be made "
                "here (%s)" % os.strerror(code))
    # The caller's own ids, mapped to themselves: files keep their owner and
    # permission checks stay what they are outside.
    try:
        _write("/proc/self/setgroups", "deny")
        _write("/proc/self/uid_map", "%d %d 1\n" % (uid, uid))
        _write("/proc/self/gid_map", "%d %d 1\n" % (gid, gid))
    except OSError as error:
        return "cannot map the user in the new user namespace: %s" % error
    return None


def _bring_loopback_up():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        request = struct.pack("16sH22x", b"lo", 0)
        flags = struct.unpack("16sH22x", fcntl.ioctl(probe.fileno(), SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(probe.fileno(), SIOCSIFFLAGS, struct.pack("16sH22x", b"lo", flags | IFF_UP))


def _mount(source, target, fstype, flags, data=None):
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.mount(source and os.fsencode(source), os.fsencode(target),
                  fstype and os.fsencode(fstype), ctypes.c_ulong(flags),
                  data and os.fsencode(data)) != 0:
        code = ctypes.get_errno()
        raise OSError(code, "mount %s on %s: %s" % (source or fstype, target, os.strerror(code)))


# Folders covered by a tmpfs of this process's own mount namespace. A tmpfs
# made by an enclosing namespace is shared with it, so it is covered again
# rather than written to.
_shadowed = set()


def _shadow_folder(folder):
    """Covers `folder` with a tmpfs that holds a link to each of its real
    entries (the real folder stays reachable under .host, or .host2... when an
    enclosing namespace already took that name), so that files can be added
    to it or removed from it for this namespace alone."""
    # The real folder and what is mounted in it are bound aside first, then
    # moved under the tmpfs, so that the tmpfs is not part of its own copy.
    aside = tempfile.mkdtemp(prefix="elvano-private-")
    level = 1
    while os.path.lexists(os.path.join(folder, ".host" + (str(level) if level > 1 else ""))):
        level += 1
    host = os.path.join(folder, ".host" + (str(level) if level > 1 else ""))
    try:
        _mount(folder, aside, None, MS_BIND | MS_REC)
        _mount("elvano-tests", folder, "tmpfs", 0, "mode=0755")
        os.mkdir(host, 0o755)
        _mount(aside, host, None, MS_MOVE)
    finally:
        os.rmdir(aside)
    _shadowed.add(folder)
    for name in os.listdir(host):
        real_entry = os.path.join(host, name)
        # A link keeps its own text, so a relative one resolves as before.
        target = os.readlink(real_entry) if os.path.islink(real_entry) else real_entry
        if not os.path.lexists(os.path.join(folder, name)):
            os.symlink(target, os.path.join(folder, name))


def _own_folder(folder):
    """Makes `folder` a tmpfs of this namespace (see _shadow_folder), made in
    the parent folder's own tmpfs when it does not exist (/var/lib/dbus on a
    machine without dbus)."""
    if folder in _shadowed:
        return
    if os.path.isdir(folder):
        _shadow_folder(folder)
        return
    _own_folder(os.path.dirname(folder))
    os.mkdir(folder, 0o755)
    _shadowed.add(folder)


def _remove(path):
    """Makes `path` absent in this mount namespace."""
    if not os.path.lexists(path):
        return
    _own_folder(os.path.dirname(path))
    os.unlink(path)  # the link to the real entry, in the tmpfs


def _place(path, content):
    """Makes `path` read `content` (bytes) in this mount namespace, whether it
    exists or not."""
    if not os.path.isfile(path) or os.path.islink(path):
        _own_folder(os.path.dirname(path))
        if os.path.lexists(path):
            os.unlink(path)  # the link to the real entry, in the tmpfs
        with open(path, "wb") as target:
            target.write(content)
        return
    # The content lives in a file that is unlinked once mounted: the mount
    # keeps it, and nothing is left behind outside.
    descriptor, source = tempfile.mkstemp(prefix="elvano-private-")
    try:
        os.write(descriptor, content)
        os.fchmod(descriptor, 0o644)
        _mount(source, path, None, MS_BIND)
    finally:
        os.close(descriptor)
        os.unlink(source)


def _make_mounts_private():
    """Keeps what is mounted from now on in this mount namespace."""
    try:
        _mount(None, "/", None, MS_REC | MS_PRIVATE)
    except OSError as error:
        # In a chroot whose root is not a mount point, "/" cannot be named.
        # Nothing leaves the namespace all the same when no mount is shared
        # with another namespace (the chroot's maker made them private).
        if error.errno != errno.EINVAL:
            raise
        with open("/proc/self/mountinfo", encoding="utf-8", errors="replace") as mounts:
            shared = [line.split()[4] for line in mounts
                      if any(field.startswith("shared:")
                             for field in line.split(" - ")[0].split()[6:])]
        if shared:
            raise OSError(error.errno, "/ is not a mount point here (a chroot?) and %s is "
                          "shared with other mount namespaces, so what the tests mount would "
                          "show outside: make the mounts private first (mount --make-rprivate)"
                          % shared[0]) from error


def _give_identity(identity, placed, nested):
    """The machine identifier that `identity` names, the tests' host names
    (unless `nested`: the enclosing namespace gave them) and the `placed`
    files {path: bytes}, in this mount namespace."""
    _make_mounts_private()
    files = {} if nested else {"/etc/hosts": HOSTS.encode("ascii")}
    if identity == "tests":
        files["/etc/machine-id"] = (TEST_MACHINE_ID + "\n").encode("ascii")
        os.environ["ELVANO_TEST_MACHINE_ID"] = TEST_MACHINE_ID
    elif identity == "none":
        for path in MACHINE_ID_FILES:
            _remove(path)
        if os.path.isdir(FIRMWARE_IDS):
            _mount("elvano-tests", FIRMWARE_IDS, "tmpfs", 0, "mode=0755")
        os.environ.pop("ELVANO_TEST_MACHINE_ID", None)
    files.update(placed)
    for path, content in files.items():
        _place(path, content)
    os.environ["ELVANO_OTHER_HOST"] = OTHER_HOST


def _placed_files(options):
    """{path: bytes} from --place and --place-from; raises OSError for a FILE
    that cannot be read."""
    placed = {}
    for item in options.place:
        path, text = item.split("=", 1)
        placed[path] = text.encode("utf-8")
    for item in options.place_from:
        path, source = item.split("=", 1)
        with open(source, "rb") as content:
            placed[path] = content.read()
    return placed


def _describe(options):
    asked = (["no machine identifier"] if options.identity == "none" else []) + [
        item.split("=", 1)[0] for item in options.place + options.place_from]
    return ", ".join(asked)


def _port_in_use(port):
    for family, address in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
        try:
            with socket.socket(family, socket.SOCK_STREAM) as probe:
                probe.settimeout(2)
                if probe.connect_ex((address, port)) == 0:
                    return True
        except OSError:
            continue  # no IPv6 on this machine
    return False


def _hold_port_lock(port):
    """Blocks until no other suite of this machine runs in the machine's own
    network on `port`; the lock is held until the command ends (the open file
    goes with it across exec)."""
    path = os.path.join(tempfile.gettempdir(), "elvano-tests-port-%d.lock" % port)
    descriptor = os.open(path, os.O_RDWR | os.O_CREAT, 0o666)
    fcntl.flock(descriptor, fcntl.LOCK_EX)
    os.set_inheritable(descriptor, True)


def main(argv):
    parser = argparse.ArgumentParser(description="Runs a test command in a network of its own.")
    parser.add_argument("--port", type=int, required=True,
                        help="the service port compiled into the tool")
    parser.add_argument("--identity", choices=("tests", "machine", "none"), default="tests",
                        help="the machine identifier inside: the tests' own (default), the "
                             "machine's own, or none at all")
    parser.add_argument("--place", action="append", default=[], metavar="PATH=TEXT",
                        help="also make PATH read TEXT inside")
    parser.add_argument("--place-from", action="append", default=[], metavar="PATH=FILE",
                        help="also make PATH read what FILE holds inside")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args(argv)
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    if not command:
        parser.error("no command given")
    for item in options.place + options.place_from:
        if "=" not in item or not item.startswith("/"):
            parser.error("expected an absolute PATH=..., got %r" % item)
    # Asks for files other than those the suites' namespace already gives.
    own_files = options.identity == "none" or options.place or options.place_from
    try:
        placed = _placed_files(options)
    except OSError as error:
        print("private_network: cannot read the file to place: %s" % error, file=sys.stderr)
        return 1

    mark = os.environ.get(MARK)
    if mark is None:
        reason = _enter_namespace()
        if reason is None:
            try:
                _bring_loopback_up()
            except OSError as error:
                print("private_network: cannot bring up the loopback interface of the new "
                      "network namespace: %s" % error, file=sys.stderr)
                return 1
            try:
                _give_identity(options.identity, placed, nested=False)
            except OSError as error:
                print("private_network: cannot give the tests a machine identity of their "
                      "own: %s" % error, file=sys.stderr)
                return 1
            os.environ[MARK] = "1"
        elif own_files:
            print("private_network: the command needs files of its own (%s) and no namespace "
                  "can be made here: %s" % (_describe(options), reason), file=sys.stderr)
            return 1
        else:
            _hold_port_lock(options.port)
            if _port_in_use(options.port):
                print("private_network: port %d, which the tool is built to reach, is in use by "
                      "another program (ss -ltnp 'sport = :%d' names it), and no network of "
                      "its own can be made here: %s. Stop that program to free the port, run "
                      "as root, allow unprivileged user namespaces (sysctl "
                      "kernel.unprivileged_userns_clone=1 or "
                      "kernel.apparmor_restrict_unprivileged_userns=0), or build with another "
                      "ELVANO_SERVICE_URL." % (options.port, options.port, reason),
                      file=sys.stderr)
                return 1
            print("private_network: %s; running in this machine's network, one suite at a time"
                  % reason, file=sys.stderr)
            os.environ[MARK] = "0"
    elif own_files:
        # Inside a namespace already: a mount namespace of the command's own
        # within it, so that the enclosing command's files stay as they are.
        # (A process that is not root inside loses its rights in the
        # enclosing user namespace when it starts a program: it then takes a
        # user namespace of its own too.)
        reason = _enter_namespace(CLONE_NEWNS) if mark == "1" else "no namespace around it"
        if reason is not None:
            print("private_network: the command needs files of its own (%s) and cannot have "
                  "a mount namespace here: %s" % (_describe(options), reason), file=sys.stderr)
            return 1
        try:
            _give_identity(options.identity, placed, nested=True)
        except OSError as error:
            print("private_network: cannot place the command's own files: %s" % error,
                  file=sys.stderr)
            return 1

    sys.stdout.flush()
    sys.stderr.flush()
    try:
        os.execvp(command[0], command)
    except OSError as error:
        print("private_network: cannot run %s: %s" % (command[0], error), file=sys.stderr)
        return 127


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
