#!/usr/bin/python3
"""Checks the GitHub Actions workflows, which nothing here can run.

- Each is valid for GitHub Actions as far as action-validator can tell: it
  checks against the community's schema (SchemaStore's) that it bundles, not
  against GitHub itself (a misspelled key or a job without runs-on fails).
- Every line that runs the README's commands is word for word one of them;
  each job that the table "Where it is proven" says runs them ("the two
  commands above (job `NAME`)") runs each, as a step's own run; each job that
  it says runs the Windows lines ("the Windows lines above (job `NAME`)") runs
  exactly those lines, in order, each as a step's own run.
- Every preset they name exists in CMakePresets.json, of the kind the command
  needs, and is one that the host of its job lists. What each host lists is
  what `cmake --list-presets` lists, told the host's name: Windows (Visual
  Studio's list) shows only presets that a Windows job runs, and a preset that
  Linux does not list is run by a job whose host does.
- No runner image is retired, and no MSYS2 environment deprecated, by the
  table below (a notice 60 days ahead); no image is a moving "-latest" label;
  the table "Where it is proven" names each image, and the Visual Studio that
  a Windows image has, as the README's Windows paragraphs do.
- Every action is one of the table below, at a major version that runs on
  Node.js 24; every job that sets up MSYS2 names its environment.
- Every job prints its toolchain's versions (a step "Toolchain versions")
  before anything but its installs.

Usage: tools/workflow_check.py [WORKFLOW.yml...]   (by default .github/workflows/*.yml)
CHECK_WORKFLOW_TODAY=YYYY-MM-DD checks the dates as on another day.
Needs node and npm (the validator), cmake, and python3-yaml, python3-markdown-it.
"""

import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import yaml

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))  # when run as a script
from tools import readme  # noqa: E402
from tools.pages import Page  # noqa: E402

# ---- Runner images and MSYS2 environments, and when they go -------------
# Every runs-on label and msystem that a workflow names must be here. An image
# fails the check from its retirement, an environment from its deprecation
# (its makers then stop adding packages, and drop some); a notice is printed
# in the 60 days before. None is a date not announced: look again when a
# row's reference says something new, and add a row for a new name.
# (kind, name): (deprecated, retired, reference)
RUNNERS = {
    ("runs-on", "macos-14"): ("2026-07-06", "2026-11-02",
                              "https://github.com/actions/runner-images/issues/13518"),
    ("runs-on", "macos-15"): (None, None, "https://github.com/actions/runner-images, as of 2026-12-16"),
    ("runs-on", "ubuntu-22.04"): ("2026-09-17", "2027-04-17",
                                  "https://github.com/actions/runner-images/issues/14254"),
    ("runs-on", "ubuntu-24.04"): (None, None, "https://github.com/actions/runner-images, as of 2026-12-16"),
    ("runs-on", "windows-2025"): (None, None, "https://github.com/actions/runner-images, as of 2026-12-31"),
    ("msystem", "MINGW64"): ("2026-03-15", None,
                             "https://www.msys2.org/news/#2026-03-15-deprecating-the-mingw64-environment"),
    ("msystem", "UCRT64"): (None, None, "https://www.msys2.org/docs/environments/, the one it recommends"),
}
NOTICE_DAYS = 60

# The Visual Studio that each Windows image has: what the pages must say. The
# image windows-2025 moved from Visual Studio 2022 to 2026 in June 2026.
VISUAL_STUDIO = {
    "windows-2025": ("Visual Studio 2026", "https://github.com/actions/runner-images/issues/14017"),
    "windows-2022": ("Visual Studio 2022", "https://github.com/actions/runner-images/issues/13291"),
}

# ---- Actions, by major version, and the runtime each declares -----------
# GitHub runs Node.js 24 only from June 2026; an action that declares node20
# is forced onto it, a runtime it was not tested on. The runtime is the
# action.yml's runs.using at that major's tag.
ACTIONS = {
    # v5 (2025-08-11) moved to node24; v6 and v7 (2026-06-18) kept it:
    # https://github.com/actions/checkout/pull/2238, release notes of v6.0.0, v7.0.0.
    "actions/checkout": {4: "node20", 5: "node24", 6: "node24", 7: "node24"},
    # v2 is a moving tag, to its newest v2.x; v2.31.1 (2026) declares node24,
    # which took the Node.js 20 warning away: https://github.com/black-sliver/PopTracker/pull/498.
    "msys2/setup-msys2": {2: "node24"},
}
RUNTIME = "node24"

VERSIONS_STEP = "Toolchain versions"

# action-validator, and what it imports, as tools/npm/package-lock.json pins them: npm ci
# installs exactly those, each checked against the lock's sha512, and runs none of their
# scripts (there is nothing to build: the core is WebAssembly).
NPM = ROOT / "tools" / "npm"

PROVEN = "Where it is proven"
# The pages that may hold the table "Where it is proven", the first that does.
PROVEN_PAGES = ("README.md", "CONTRIBUTING.md")

HOSTS = {"windows-": "Windows", "macos-": "Darwin", "ubuntu-": "Linux"}
PRESET_KIND = [("cmake --workflow ", "workflowPresets"), ("cmake --build ", "buildPresets"),
               ("ctest ", "testPresets")]
PRESET_USE = re.compile(r"(cmake( --workflow| --build)?|ctest) --preset[ =][^ ;&|]*")
PRESET_NAME = re.compile(r"--preset[ =]([A-Za-z0-9_.-]+)")
BUILDS = re.compile(r"\bcmake\s+(-S|-B|--build|--workflow|--preset)|\bctest\b")
MATRIX = re.compile(r"\$\{\{ *matrix\.([A-Za-z0-9_-]+) *\}\}")
USES = re.compile(r"^([A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+)(/[^@]*)?@v(\d+)(\.\d+){0,2}$")
VS_NAME = re.compile(r"Visual Studio (20\d\d)")
VS_PAGES = ("README.md", "README.zh-CN.md", "CONTRIBUTING.md", "lessons/README.md", "lessons/README.zh-CN.md")


class Failures:
    """Every failure, said as found, and counted: one run shows them all."""

    def __init__(self, quiet=False):
        self.messages, self.notices, self.quiet = [], [], quiet

    def __call__(self, message):
        self.messages.append(message)
        self.say(f"workflow_check: {message}", sys.stderr)

    def notice(self, message):
        self.notices.append(message)
        self.say(f"workflow_check: notice: {message}", sys.stderr)

    def say(self, message, to=None):
        if not self.quiet:
            print(message, file=to)


# ---- Reading the pages ----------------------------------------------------
def section(path, heading):
    """The page's lines of a section, its heading and what is under it; "" for none."""
    return "\n".join(b.source for b in Page(path).section(heading)) if path.exists() else ""


def proven_table(root):
    """(page, the section's text, the table's row lines) of "Where it is proven",
    from the first page that has it."""
    for page in PROVEN_PAGES:
        blocks = list(Page(root / page).section(PROVEN)) if (root / page).exists() else []
        if blocks:
            return page, "\n".join(b.source for b in blocks), [b.source for b in blocks if b.kind == "row"]
    return None, "", []


def named_jobs(rows, phrase, fail, page, workflow_rows_only):
    """The jobs that the table's rows say run `phrase`, each as (job `NAME`)."""
    pattern = re.compile(re.escape(phrase) + r"[^|(]*\(job `([A-Za-z0-9_-]+)`\)")
    jobs = []
    for row in rows:
        if phrase not in row or (workflow_rows_only and ".github/workflows/" not in row):
            continue
        found = pattern.findall(row)
        if not found:
            fail(f"{page}: a row says the workflow runs {phrase.removesuffix(' above')},"
                 f" and names no (job `NAME`): {row}")
        jobs += found
    return jobs


# ---- Reading the workflow --------------------------------------------------
class Job:
    def __init__(self, name, body):
        self.name = name
        self.body = body if isinstance(body, dict) else {}
        steps = self.body.get("steps")
        self.steps = [s for s in steps if isinstance(s, dict)] if isinstance(steps, list) else []
        self.label = self.body.get("runs-on")

    def labels(self):
        """Each runs-on label, a ${{ matrix.X }} in it expanded with the matrix's values."""
        label = self.label
        if not isinstance(label, str):
            return [] if label is None else [str(label)]
        found = MATRIX.search(label)
        matrix = (self.body.get("strategy") or {}).get("matrix") or {}
        if found and isinstance(matrix.get(found.group(1)), list):
            return [label[:found.start()] + str(value) + label[found.end():]
                    for value in matrix[found.group(1)]]
        return [label]

    def host(self):
        """The host as CMake names it (${hostSystemName}), from the runner's name."""
        label = self.label if isinstance(self.label, str) else ""
        return next((host for prefix, host in HOSTS.items() if label.startswith(prefix)), None)

    def runs(self):
        return [s["run"].removesuffix("\n") for s in self.steps if isinstance(s.get("run"), str)]

    def msystems(self):
        return [s["with"]["msystem"] for s in self.steps
                if isinstance(s.get("with"), dict) and "msystem" in s["with"]]


def load_jobs(path, fail=None):
    try:
        data = yaml.safe_load(path.read_text(encoding="utf-8"))
    except yaml.YAMLError as error:
        if fail is None:
            raise
        fail(f"{path.name}: not YAML: {error}")
        return []
    jobs = data.get("jobs") if isinstance(data, dict) else None
    if not isinstance(jobs, dict):
        return []
    return [Job(name, body) for name, body in jobs.items()]


# ---- The presets -----------------------------------------------------------
def cmake_lists(root, host):
    """The configure presets that cmake lists on host. CMake judges the conditions; what it
    takes from the machine it runs on, the host's name, is given it in a copy of the presets."""
    text = (root / "CMakePresets.json").read_text(encoding="utf-8")
    with tempfile.TemporaryDirectory(prefix="presets.") as folder:
        Path(folder, "CMakePresets.json").write_text(text.replace("${hostSystemName}", host), encoding="utf-8")
        result = subprocess.run(["cmake", "--list-presets"], cwd=folder, capture_output=True, text=True)
    if result.returncode != 0:
        raise ValueError(f"cmake --list-presets, as on {host}, fails: {result.stderr.strip()}")
    return sorted(re.findall(r'^  "([^"]*)"', result.stdout, re.MULTILINE))


# ---- The checks ------------------------------------------------------------
def epoch_day(text):
    return datetime.date.fromisoformat(text).toordinal()


def check_runners(jobs, where, today, fail):
    """Every image and environment in the table, and none past its date."""
    found = 0
    for job in jobs:
        names = [("runs-on", label) for label in job.labels()]
        names += [("msystem", str(m)) for m in job.msystems()]
        for kind, name in names:
            if kind == "runs-on":
                found += 1
                if name.endswith("-latest"):
                    fail(f"{where}: job {job.name}: runs-on {name} is a label that GitHub moves to"
                         " each new image, and the toolchain with it: name the image by its version")
                    continue
            if (kind, name) not in RUNNERS:
                fail(f"{where}: job {job.name}: {kind} {name} is not in the table of runner images"
                     " and environments: find its announced retirement and add it")
                continue
            deprecated, retired, reference = RUNNERS[(kind, name)]
            # An image stops running at its retirement; an environment is
            # over once deprecated.
            ends, past, future = ((retired, "retired", "retires") if kind == "runs-on"
                                  else (deprecated, "deprecated", "is deprecated"))
            fail.say(f"{job.name}: {kind} {name}: deprecated {deprecated or 'not announced'},"
                     f" retired {retired or 'not announced'} ({reference})")
            if ends is None:
                continue
            left = epoch_day(ends) - today
            if left <= 0:
                fail(f"{where}: job {job.name}: {kind} {name} {past} on {ends} ({reference})")
            elif left <= NOTICE_DAYS:
                fail.notice(f"job {job.name}: {kind} {name} {future} on {ends}, in {left} days"
                            f" ({reference})")
    # Every job names a runner: a workflow where none is read is not checked.
    if not found:
        fail(f"{where}: no runs-on label read, so no runner image checked")


def check_actions(jobs, where, fail):
    """Every action from the table, at a major that runs on Node.js 24; MSYS2's
    environment named, since its default, MINGW64, is deprecated."""
    for job in jobs:
        for step in job.steps:
            uses = step.get("uses")
            if uses is None:
                continue
            found = USES.match(str(uses))
            if not found:
                fail(f"{where}: job {job.name}: uses {uses}: not owner/name@vMAJOR, so its"
                     " runtime cannot be looked up")
                continue
            action, major = found.group(1), int(found.group(3))
            runtime = ACTIONS.get(action, {}).get(major)
            if runtime is None:
                fail(f"{where}: job {job.name}: uses {uses}: {action} v{major} is not in the table"
                     " of actions: look up the runtime its action.yml declares and add it")
            elif runtime != RUNTIME:
                fail(f"{where}: job {job.name}: uses {uses}: v{major} declares {runtime}, not"
                     f" {RUNTIME}")
            if action == "msys2/setup-msys2" and "msystem" not in (step.get("with") or {}):
                fail(f"{where}: job {job.name}: uses {uses} without msystem:, so MSYS2's"
                     " default, MINGW64, which is deprecated")


def check_versions_step(jobs, where, fail):
    """Each job prints its toolchain first: before the step, only actions and installs."""
    for job in jobs:
        names = [str(s.get("name", "")) for s in job.steps]
        if VERSIONS_STEP not in names:
            fail(f"{where}: job {job.name}: no step \"{VERSIONS_STEP}\" that prints its toolchain")
            continue
        index = names.index(VERSIONS_STEP)
        if "--version" not in str(job.steps[index].get("run", "")):
            fail(f"{where}: job {job.name}: its \"{VERSIONS_STEP}\" step runs no --version")
        for step in job.steps[:index]:
            if "run" in step and not str(step.get("name", "")).startswith("Install"):
                fail(f"{where}: job {job.name}: step \"{step.get('name', step['run'])}\" runs before"
                     f" \"{VERSIONS_STEP}\": only actions and installs may come first")


def check_visual_studio(root, jobs, windows_jobs, where, rows, page, fail):
    """The pages name the Visual Studio that the MSVC job's image has."""
    images = {label for job in jobs if job.name in windows_jobs for label in job.labels()}
    for image in sorted(images):
        if image not in VISUAL_STUDIO:
            fail(f"{where}: the Windows lines run on {image}, whose Visual Studio is not in the"
                 " table: look it up in the image's notes and add it")
            continue
        has, reference = VISUAL_STUDIO[image]
        for row in rows:
            if f"`{image}`" not in row or not any(f"(job `{j}`)" in row for j in windows_jobs):
                continue
            if has not in row:
                fail(f"{page}: the row of `{image}` does not say that it has {has} ({reference})")
            for other in set(VS_NAME.findall(row)) - {has.split()[-1]}:
                fail(f"{page}: the row of `{image}` names Visual Studio {other}; the image has"
                     f" {has} ({reference})")
        # Every page that names a Visual Studio by year names the image's,
        # and one of them says it: which one to work in.
        year = has.split()[-1]
        named = False
        for name in VS_PAGES:
            path = root / name
            if not path.exists():
                continue
            years = set(VS_NAME.findall(path.read_text(encoding="utf-8")))
            named = named or year in years
            for other in years - {year}:
                fail(f"{name}: names Visual Studio {other}; the job's image {image} has {has}"
                     f" ({reference})")
        if not named:
            fail(f"no page says which Visual Studio to work in: {has}, as on {image}")


def check(root, workflows, today, fail):
    """Every check but the schema's; what the validator adds is in validate()."""
    page, proven_text, rows = proven_table(root)
    if page is None:
        fail(f"no page of {', '.join(PROVEN_PAGES)} has a section \"{PROVEN}\"")
    commands, windows_lines = [], []
    try:
        commands = list(readme.commands(root))
    except ValueError as error:
        fail(f"{error} (tools/readme.py --print)")
    try:
        windows_lines = readme.windows_lines(root)
    except ValueError as error:
        fail(f"{error} (tools/readme.py --print-windows)")
    command_jobs = named_jobs(rows, "the two commands above", fail, page, True)
    if not command_jobs:
        fail(f"{page}: no row of \"{PROVEN}\" says which job runs the two commands")
    windows_jobs = named_jobs(rows, "the Windows lines above", fail, page, False)
    if not windows_jobs:
        fail(f"{page}: no row of \"{PROVEN}\" says which job runs the Windows lines")

    presets = json.loads((root / "CMakePresets.json").read_text(encoding="utf-8"))
    host_presets = set()
    for path in workflows:
        where = str(path.relative_to(root)) if path.is_relative_to(root) else str(path)
        fail.say(f"== {where}")
        jobs = load_jobs(path, fail)
        check_runners(jobs, where, today, fail)
        for job in jobs:
            for label in job.labels():
                if f"`{label}`" not in proven_text:
                    fail(f"{page}: \"{PROVEN}\" does not name `{label}`, the image of job"
                         f" {job.name} in {where}")
        check_actions(jobs, where, fail)
        check_versions_step(jobs, where, fail)
        check_visual_studio(root, jobs, windows_jobs, where, rows, page, fail)

        text = path.read_text(encoding="utf-8").splitlines()
        # Every line that starts the README's build is one of its commands,
        # in a step's own run or in a block.
        for number, line in enumerate(text, 1):
            if "-B build" not in line:
                continue
            line = re.sub(r"^\s*(-\s+)?(run:\s*)?", "", line)
            if line not in commands + windows_lines:
                fail(f"{where}:{number}: not the README's command word for word: {line}")

        runs = {job.name: job.runs() for job in jobs}
        for name in command_jobs:
            for command in commands:
                if command not in runs.get(name, []):
                    fail(f"{where}: job {name}, which {page} says runs it, does not run: {command}")
        # Each job said to run the Windows lines runs them all, in order, and
        # no other line of theirs.
        for name in windows_jobs:
            ran = [run for run in runs.get(name, []) if run in windows_lines]
            if ran != windows_lines:
                fail(f"{where}: job {name}, which {page} says runs the Windows lines, runs instead:\n"
                     + ("\n".join(ran) or "(none of them)")
                     + "\nthe README's lines, each a step's own run, in order:\n"
                     + "\n".join(windows_lines))

        for job in jobs:
            for run in job.runs():
                for preset in PRESET_NAME.findall(run):
                    if job.host() is None:
                        fail(f"{where}: job {job.name} runs preset {preset} on a runner this check"
                             " cannot place")
                    else:
                        host_presets.add((job.host(), preset))
        # Every preset named, found among the presets of the kind its command takes.
        mentions = readable = 0
        for number, line in enumerate(text, 1):
            mentions += line.count("--preset")
            for use in PRESET_USE.finditer(line):
                readable += 1
                use = use.group(0)
                name = re.sub(r".*--preset[ =]", "", use)
                kind = next((k for start, k in PRESET_KIND if use.startswith(start)),
                            "configurePresets")
                names = [p["name"] for p in presets.get(kind, []) if not p.get("hidden")]
                if not re.fullmatch(r"[A-Za-z0-9_.-]+", name):
                    fail(f"{where}:{number}: a preset this check cannot read: {use}")
                elif name not in names:
                    fail(f"{where}:{number}: no preset \"{name}\" among CMakePresets.json's {kind}")
        if readable != mentions:
            fail(f"{where}: {mentions} mentions of --preset, only {readable} of them in a form"
                 " this check reads")

    fail.say("== the configure presets each host lists")
    try:
        listed = {host: cmake_lists(root, host) for host in ("Linux", "Windows", "Darwin")}
    except ValueError as error:
        fail(f"CMakePresets.json: {error}")
        return
    for host, names in listed.items():
        fail.say(f"{host}: {' '.join(names)}")
    for host, preset in sorted(host_presets):
        if preset not in listed[host]:
            fail(f"preset \"{preset}\" is run on {host}, which does not list it")
    # Visual Studio lists on Windows only presets that a Windows job proves.
    for name in listed["Windows"]:
        if ("Windows", name) not in host_presets:
            fail(f"preset \"{name}\" is listed on Windows, and no workflow job on Windows runs it")
    for host in ("Windows", "Darwin"):
        for name in listed[host]:
            if name not in listed["Linux"] and (host, name) not in host_presets:
                fail(f"preset \"{name}\" is for {host}, not Linux, and no workflow job on {host}"
                     " runs it")


def validator():
    """action-validator installed in a folder of its own; (the folder, its command)."""
    work = Path(tempfile.mkdtemp(prefix="action-validator."))
    for name in ("package.json", "package-lock.json"):
        shutil.copy(NPM / name, work)
    subprocess.run(["npm", "ci", "--ignore-scripts", "--prefer-offline", "--no-audit", "--no-fund"], cwd=work,
                   check=True, stdout=subprocess.DEVNULL)
    return work, ["node", str(work / "node_modules/@action-validator/cli/cli.mjs")]


def validate(root, workflows, fail):
    work, command = validator()
    try:
        for path in workflows:
            if subprocess.run(command + [str(path)], check=False).returncode != 0:
                fail(f"{path}: not a valid workflow (action-validator, above)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main(argv):
    root = ROOT
    workflows = [Path(a).resolve() for a in argv] or sorted((root / ".github/workflows").glob("*.yml"))
    fail = Failures()
    try:
        today = epoch_day(os.environ.get("CHECK_WORKFLOW_TODAY")
                          or datetime.date.today().isoformat())
    except ValueError:
        fail(f"CHECK_WORKFLOW_TODAY is not a date: {os.environ['CHECK_WORKFLOW_TODAY']}")
        return 1
    check(root, workflows, today, fail)
    fail.say("== action-validator")
    validate(root, workflows, fail)
    fail.say("== cmake --list-presets")
    if subprocess.run(["cmake", "--list-presets=all"], cwd=root, stdout=subprocess.DEVNULL,
                      check=False).returncode != 0:
        fail("cmake cannot read CMakePresets.json")
    if fail.messages:
        print(f"workflow_check: {len(fail.messages)} failed", file=sys.stderr)
        return 1
    print("== workflow checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
