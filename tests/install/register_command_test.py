"""The registration command's rules, with the real odbcinst on private files:
registering once however often it runs, refusing names that would change the
files' meaning, leaving another library's registration alone, and taking
registrations back one at a time.

Argument: the command's source file. It is copied into two fake installation
trees (bin/ and lib/libodsrv32.so), since it names the library of its own tree.
"""
import configparser
import os
import shutil
import subprocess
import sys
import tempfile

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAILED: {what}")


def make_tree(root, name, with_library=True):
    tree = os.path.join(root, name)
    os.makedirs(os.path.join(tree, "bin"))
    os.makedirs(os.path.join(tree, "lib"))
    command = os.path.join(tree, "bin", "kestrion-odbc-register")
    shutil.copy(sys.argv[1], command)
    os.chmod(command, 0o755)
    if with_library:
        open(os.path.join(tree, "lib", "libodsrv32.so"), "w").close()
    return command, os.path.join(tree, "lib", "libodsrv32.so")


def sections(path):
    parser = configparser.RawConfigParser(strict=False)
    parser.optionxform = str
    if os.path.exists(path):
        parser.read(path)
    return {s: dict(parser[s]) for s in parser.sections()}


root = tempfile.mkdtemp(prefix="kes-register-")
try:
    odbc = os.path.join(root, "odbc")
    os.mkdir(odbc)
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    env.update(ODBCSYSINI=odbc, ODBCINI=os.path.join(root, "user-odbc.ini"))
    drivers = os.path.join(odbc, "odbcinst.ini")
    user_sources = env["ODBCINI"]
    system_sources = os.path.join(odbc, "odbc.ini")
    ours, library = make_tree(root, "ours")
    other, other_library = make_tree(root, "other")
    missing, _ = make_tree(root, "missing", with_library=False)

    def run(command, *args):
        return subprocess.run([command, *args], env=env, capture_output=True, text=True)

    # (command, arguments, exit status, text in the output, what it shows)
    cases = [
        (ours, [], 2, "Usage:", "no action prints the usage"),
        (ours, ["add-dsn", "early"], 1, "not registered", "a data source needs the driver first"),
        (missing, ["install"], 1, "is missing", "a tree without the library registers nothing"),
        (ours, ["install"], 0, "registered the driver", "the first install registers"),
        (ours, ["install"], 0, "already registered", "a second install changes nothing"),
        (ours, ["install", "--threading", "5"], 1, "--threading takes", "Threading is 0 to 3"),
        (ours, ["install", "--name", "Serial", "--threading", "3"], 0, "holds SQLCancel back",
         "Threading 3 registers with a warning about cancels"),
        (other, ["install"], 1, "another library", "another tree may not take the name"),
        (other, ["uninstall"], 1, "another library", "nor take it back"),
        (ours, ["add-dsn", "a]b"], 1, "may not hold", "a bracket in a data source name"),
        (ours, ["add-dsn", "a=b"], 1, "may not hold", "an equals sign in a data source name"),
        (ours, ["add-dsn", " lead"], 1, "may not hold", "a blank at the start of a name"),
        (ours, ["add-dsn", "ok", "--database", "d\nLogonID=x"], 1, "one line",
         "a line break in a value"),
        (ours, ["add-dsn", "ok", "--description", "x\rTrace=Yes"], 1, "one line",
         "a carriage return in the description"),
        (ours, ["add-dsn", "demo", "--database", "birds", "--user", "sa"], 0, "added", "a user data source"),
        (ours, ["add-dsn", "demo"], 1, "exists already", "a data source is not overwritten"),
        (ours, ["add-dsn", "shared", "--system", "--server", "OTHER"], 0, "added", "a system data source"),
        (ours, ["remove-dsn", "nowhere"], 1, "no data source", "removing a missing data source"),
        (ours, ["remove-dsn", "shared"], 1, "no data source", "a system data source is not a user one"),
    ]
    for command, args, status, text, what in cases:
        result = run(command, *args)
        output = result.stdout + result.stderr
        check(result.returncode == status and text in output,
              f"{what}: status {result.returncode}, output {output!r}")

    # odbcinst cannot write its file: the command says so and fails.
    blocked = dict(env, ODBCSYSINI=os.path.join(root, "ours", "lib", "libodsrv32.so"))
    result = subprocess.run([ours, "install", "--name", "Elsewhere"], env=blocked, capture_output=True,
                            text=True)
    check(result.returncode == 1 and "registering \"Elsewhere\" failed: odbcinst" in result.stderr,
          f"a refusal of odbcinst is reported: {result.returncode} {result.stderr!r}")

    check(sections(drivers).get("Serial", {}).get("Threading") == "3",
          f"the level asked for is registered: {sections(drivers).get('Serial')}")
    registered = sections(drivers).get("Kestrion", {})
    check(registered.get("Driver") == library and registered.get("Setup") == library,
          f"Driver and Setup name the tree's library: {registered}")
    check(registered.get("Threading") == "0" and registered.get("UsageCount") == "1",
          f"Threading 0, registered once: {registered}")
    check(sections(user_sources).get("demo") == {"Driver": "Kestrion", "Description": "Kestrion data source",
                                                 "ServerName": "KESTRION", "Database": "birds",
                                                 "LogonID": "sa"},
          f"the user data source, without a password: {sections(user_sources)}")
    check(set(sections(user_sources)) == {"demo"}, "no refused name reached odbc.ini")
    check(sections(system_sources).get("shared", {}).get("ServerName") == "OTHER",
          f"the system data source: {sections(system_sources)}")

    for args in (["remove-dsn", "demo"], ["remove-dsn", "shared", "--system"]):
        check(run(ours, *args).returncode == 0, f"{' '.join(args)}")
    check("demo" not in sections(user_sources) and "shared" not in sections(system_sources),
          "removed data sources are gone")

    # Another package registered the same library too: one uninstall each.
    subprocess.run(["odbcinst", "-i", "-d", "-r"], env=env, capture_output=True,
                   input=f"[Kestrion]\nDriver={library}\n", text=True)
    check(sections(drivers)["Kestrion"].get("UsageCount") == "2", "odbcinst counted a second registration")
    result = run(ours, "uninstall")
    check(result.returncode == 0 and "others remain" in result.stdout, f"first uninstall: {result.stdout}")
    check(sections(drivers).get("Kestrion", {}).get("UsageCount") == "1", "one registration is left")
    result = run(ours, "uninstall")
    check(result.returncode == 0 and "unregistered" in result.stdout, f"last uninstall: {result.stdout}")
    check("Kestrion" not in sections(drivers), f"the entry is gone: {sections(drivers)}")
    result = run(ours, "uninstall")
    check(result.returncode == 0 and "no driver" in result.stdout, "uninstalling twice is harmless")
finally:
    shutil.rmtree(root, ignore_errors=True)

print(f"{'0 failed' if not failures else f'{len(failures)} failed'}")
sys.exit(1 if failures else 0)
