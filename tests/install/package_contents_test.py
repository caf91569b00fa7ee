"""The Debian package as cpack builds it from this build folder: its files,
its control fields and maintainer scripts, and dependencies that cover every
library its programs and libraries link.

Arguments: the build folder and the project's version.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

BUILD, VERSION = os.path.realpath(sys.argv[1]), sys.argv[2]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAILED: {what}")


def run(args, cwd=None):
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    return subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True)


def relation_names(field):
    """Package names of a Depends-style field, with their version bounds."""
    result = {}
    for part in field.split(","):
        m = re.match(r"\s*([a-z0-9.+-]+)\s*(?:\(>=\s*([^)]+)\))?", part)
        if m:
            result[m.group(1)] = m.group(2)
    return result


root = tempfile.mkdtemp(prefix="kes-package-")
try:
    result = run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", root])
    check(result.returncode == 0, f"cpack: {result.stdout}{result.stderr}")
    packages = glob.glob(os.path.join(root, "*.deb"))
    check(len(packages) == 1, f"one package: {packages}")
    package = packages[0]
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    check(os.path.basename(package) == f"kestrion_{VERSION}_{arch}.deb", f"file name {package}")

    def field(name):
        return run(["dpkg-deb", "-f", package, name]).stdout.strip()

    check(field("Package") == "kestrion" and field("Version") == VERSION and field("Architecture") == arch,
          "Package, Version and Architecture")
    depends = relation_names(field("Depends"))
    recommends = relation_names(field("Recommends"))
    for name in ("odbcinst", "libodbcinst2", "libodbc2", "libssl3", "libsqlite3-0", "passwd"):
        check(name in depends, f"Depends names {name}: {field('Depends')}")
    check("libgtk-3-0" in recommends and not any("gtk" in d for d in depends),
          f"GTK is recommended, not required: {field('Recommends')}")

    # The files: the base directory, the service unit and its options file.
    # dpkg-deb -c: mode, owner, size, date, time, path (and "-> target").
    entries = [line.split(None, 5) for line in run(["dpkg-deb", "-c", package]).stdout.splitlines()]
    modes = {e[5].split(" -> ")[0].lstrip("."): e[0] for e in entries}
    files = {path for path, mode in modes.items() if not mode.startswith("d")}
    outside = sorted(f for f in files if not f.startswith("/opt/varnel/"))
    check(outside == ["/etc/default/kestriond", "/lib/systemd/system/kestriond.service"],
          f"only the service files lie outside /opt/varnel: {outside}")
    for name in ("lib/libodsrv32.so.1", "lib/libodcore32.so.1", "lib/libvclient.so.1", "bin/kestriond",
                 "bin/kestrion-odbc-register", "bin/kcopy", "ini/sql.ini", "ini/vnet.cfg", "locales/locales.dat",
                 "doc/driver.md", "scripts/VRCSP11.SQL"):
        check("/opt/varnel/" + name in files, f"the package holds {name}")
    check(modes.get("/opt/varnel/bin/kestrion-odbc-register", "").startswith("-rwx"),
          "the registration command is executable")
    tests = sorted(f for f in files if re.search(r"(_tests?|_e2e|_fuzz|_bench)$", f))
    check(not tests, f"no test, fuzz or benchmark program is packaged: {tests}")

    # Control files: the scripts, and the files the administrator edits.
    control = os.path.join(root, "control")
    check(run(["dpkg-deb", "-e", package, control]).returncode == 0, "dpkg-deb -e")
    with open(os.path.join(control, "conffiles")) as f:
        conffiles = sorted(f.read().split())
    check(conffiles == ["/etc/default/kestriond", "/opt/varnel/ini/sql.ini", "/opt/varnel/ini/vnet.cfg"],
          f"conffiles: {conffiles}")
    for script in ("postinst", "prerm", "postrm"):
        path = os.path.join(control, script)
        check(os.path.exists(path) and os.stat(path).st_mode & 0o777 == 0o755, f"{script} mode 755")
        check(run(["sh", "-n", path]).returncode == 0, f"{script} is valid sh")
    with open(os.path.join(control, "postinst")) as f:
        postinst = f.read()
    with open(os.path.join(control, "prerm")) as f:
        prerm = f.read()
    check("kestrion-odbc-register\" install" in postinst and "kestriond init" in postinst,
          "postinst registers the driver and says how to set up the server")
    check(re.search(r'if \[ "\$1" = remove \]; then.*kestrion-odbc-register uninstall', prerm, re.S),
          "prerm unregisters only on remove")

    # The unit runs as the system user and waits for kestriond init.
    data = os.path.join(root, "data")
    check(run(["dpkg-deb", "-x", package, data]).returncode == 0, "dpkg-deb -x")
    with open(os.path.join(data, "lib/systemd/system/kestriond.service")) as f:
        unit = f.read()
    for line in ("User=kestriond", "ConditionPathExists=/var/lib/kestriond/master.db",
                 "ExecStart=/opt/varnel/bin/kestriond serve --data /var/lib/kestriond"):
        check(line in unit, f"the unit has {line}")
    # systemd reads every setting of the unit (with a program that exists
    # here in place of kestriond, which is not installed on this machine).
    if shutil.which("systemd-analyze"):
        probe = os.path.join(root, "kestriond.service")
        with open(probe, "w") as f:
            f.write(unit.replace("ExecStart=/opt/varnel/bin/kestriond", "ExecStart=/bin/true"))
        result = run(["systemd-analyze", "verify", probe])
        check(result.returncode == 0 and not result.stderr.strip(), f"systemd-analyze verify: {result.stderr}")
    else:
        print("systemd-analyze is not installed: the unit's settings are not verified")

    # Every library that a packaged file links is the package's own or comes
    # from a package that Depends names, at a version at least as high as its
    # symbols need (dpkg-shlibdeps). GTK serves the dialog program only and is
    # recommended instead; the sanitizer runtime is the test build's own.
    elves = []
    for folder in ("bin", "lib"):
        for path in sorted(glob.glob(os.path.join(data, "opt/varnel", folder, "*"))):
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    if f.read(4) == b"\x7fELF":
                        elves.append(path)
    os.makedirs(os.path.join(data, "DEBIAN"))
    os.makedirs(os.path.join(data, "debian"))
    with open(os.path.join(data, "debian/control"), "w") as f:
        f.write("Source: kestrion\n")
    result = run(["dpkg-shlibdeps", "-O", "--ignore-missing-info", "-lopt/varnel/lib",
                  *[os.path.relpath(p, data) for p in elves]], cwd=data)
    check(result.returncode == 0, f"dpkg-shlibdeps: {result.stderr}")
    needed = relation_names(result.stdout.strip().split("=", 1)[-1])
    for name, bound in needed.items():
        if name in ("libasan8", "libubsan1") or name.startswith("libgtk-3"):
            continue
        check(name in depends, f"Depends names {name}, which the package links")
        if name in depends and bound:
            ours = depends[name]
            check(ours is not None and
                  run(["dpkg", "--compare-versions", ours, "ge", bound]).returncode == 0,
                  f"Depends asks {name} (>= {ours}), the symbols need (>= {bound})")
finally:
    shutil.rmtree(root, ignore_errors=True)

print(f"{'0 failed' if not failures else f'{len(failures)} failed'}")
sys.exit(1 if failures else 0)
