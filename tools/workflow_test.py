#!/usr/bin/python3
"""Refusal tests of tools/workflow_check.py: each fault planted on a copy of the
workflow and the pages it checks against, and seen refused.

Run from the repository's root: /usr/bin/python3 -m unittest tools.workflow_test
(or tools/workflow_test.py). The validator's test installs action-validator
with npm ci, from npm's cache where it is there.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from tools import workflow_check as wc  # noqa: E402

ROOT = wc.ROOT
COPIED = ["README.md", "README.zh-CN.md", "CONTRIBUTING.md", "CMakePresets.json", ".github/workflows/ci.yml"]
WORKFLOW = ".github/workflows/ci.yml"
TODAY = "2026-12-31"

# (what the fault is, file, text in it, planted text, what the refusal says).
PLANTS = [
    ("an image past its retirement", WORKFLOW, "runs-on: macos-15", "runs-on: macos-14",
     r"runs-on macos-14 retired on 2026-11-02"),
    ("a deprecated MSYS2 environment", WORKFLOW, "msystem: UCRT64", "msystem: MINGW64",
     r"msystem MINGW64 deprecated on 2026-03-15"),
    ("an image with no dates", WORKFLOW, "runs-on: ubuntu-24.04", "runs-on: ubuntu-26.04",
     r"runs-on ubuntu-26.04 is not in the table"),
    ("an environment with no dates", WORKFLOW, "msystem: UCRT64", "msystem: CLANG64",
     r"msystem CLANG64 is not in the table"),
    ("a moving -latest label", WORKFLOW, "runs-on: windows-2025\n    timeout-minutes: 60\n    steps",
     "runs-on: windows-latest\n    timeout-minutes: 60\n    steps",
     r"job msvc: runs-on windows-latest is a label that GitHub moves"),
    ("a matrix image with no dates", WORKFLOW, 'version: ["22.04", "24.04"]',
     'version: ["22.04", "20.04"]', r"job ubuntu: runs-on ubuntu-20.04 is not in the table"),
    ("an image the table of where it is proven does not name", "CONTRIBUTING.md", "`macos-15`",
     "`macos-fifteen`", r'"Where it is proven" does not name `macos-15`, the image of job macos'),
    ("the README's command changed in the workflow", WORKFLOW,
     "--output-on-failure\n\n  # An image named by its version, as",
     "--output-on-failure -j4\n\n  # An image named by its version, as",
     r"ci.yml:\d+: not the README's command word for word"),
    ("a job said to run the two commands that does not", WORKFLOW,
     "      - name: The README's run command\n"
     "        run: cmake -S . -B build && cmake --build build -j --target closure_escape"
     " && build/escape/closure_escape\n"
     "      - name: The README's test command\n"
     "        run: cmake -S . -B build && cmake --build build -j && ctest --test-dir build"
     " --output-on-failure\n\n  # An image named by its version, as",
     "\n  # An image named by its version, as", r"job macos, which CONTRIBUTING.md says runs it, does not run: cmake -S"),
    ("a row naming a job that does not exist", "CONTRIBUTING.md", "the two commands above (job `macos`)",
     "the two commands above (job `mac`)", r"job mac, which CONTRIBUTING.md says runs it, does not run"),
    ("a row that names no job for the two commands", "CONTRIBUTING.md",
     "the two commands above (job `macos`)", "the two commands above",
     r"says the workflow runs the two commands, and names no \(job `NAME`\)"),
    ("a row that names no job for the Windows lines", "CONTRIBUTING.md",
     "the Windows lines above, GoogleTest downloaded from GitHub (job `msvc`)",
     "the Windows lines above, GoogleTest downloaded from GitHub",
     r"says the workflow runs the Windows lines, and names no \(job `NAME`\)"),
    ("a Windows line not run", WORKFLOW, "run: .\\build\\escape\\Release\\closure_escape.exe",
     "run: echo skipped", r"job msvc, which CONTRIBUTING.md says runs the Windows lines, runs instead"),
    ("the Windows lines out of order", WORKFLOW,
     "run: ctest --test-dir build -C Release --output-on-failure",
     "run: ctest --test-dir build -C Release --output-on-failure\n"
     "      - run: cmake --build build -j --config Release",
     r"job msvc, which CONTRIBUTING.md says runs the Windows lines, runs instead"),
    ("a preset that does not exist", WORKFLOW, "--preset clang\n", "--preset clang-15\n",
     r'no preset "clang-15" among CMakePresets.json\'s workflowPresets'),
    ("a preset named in a form not read", WORKFLOW, "run: cmake --workflow --preset tsan",
     'run: cmake --workflow --preset "$PRESET"', r"a preset this check cannot read"),
    ("a --preset that no command form holds", WORKFLOW, "run: cmake --workflow --preset tsan",
     "run: cmake -DX=1 --preset tsan", r"mentions of --preset, only \d+ of them"),
    ("a preset run on a host that does not list it", WORKFLOW,
     "run: cmake --workflow --preset apple-clang", "run: cmake --workflow --preset runtime",
     r'preset "runtime" is run on Darwin, which does not list it'),
    ("a Windows preset that no Windows job runs", WORKFLOW,
     "run: cmake --workflow --preset msvc-asan", "run: echo none",
     r'preset "msvc-asan" is listed on Windows, and no workflow job on Windows runs it'),
    ("a macOS preset that no macOS job runs", WORKFLOW,
     "run: cmake --workflow --preset apple-clang", "run: echo none",
     r'preset "apple-clang" is for Darwin, not Linux, and no workflow job on Darwin runs it'),
    ("an action on Node.js 20", WORKFLOW, "uses: actions/checkout@v7\n\n      # MSVC",
     "uses: actions/checkout@v4\n\n      # MSVC", r"job msvc: uses actions/checkout@v4: v4 declares node20"),
    ("an action's major not in the table", WORKFLOW, "uses: msys2/setup-msys2@v2",
     "uses: msys2/setup-msys2@v3", r"msys2/setup-msys2 v3 is not in the table"),
    ("an action not in the table", WORKFLOW, "uses: actions/checkout@v7\n      - name: Install GoogleTest",
     "uses: actions/checkout@v7\n      - uses: actions/cache@v4\n      - name: Install GoogleTest",
     r"job macos: uses actions/cache@v4: actions/cache v4 is not in the table"),
    ("an action by commit, its major unknown", WORKFLOW, "uses: msys2/setup-msys2@v2",
     "uses: msys2/setup-msys2@40677d36a502eb2cf0fb808cc9dec31bf6152638",
     r"not owner/name@vMAJOR"),
    ("MSYS2 with its default environment", WORKFLOW, "          msystem: UCRT64\n", "",
     r"job mingw: uses msys2/setup-msys2@v2 without msystem:"),
    ("a job that does not print its toolchain", WORKFLOW,
     "brew install googletest\n      - name: Toolchain versions",
     "brew install googletest\n      - name: Versions", r'job macos: no step "Toolchain versions"'),
    ("a step before the toolchain's versions", WORKFLOW, "- name: Install GoogleTest",
     "- name: GoogleTest", r'job macos: step "GoogleTest" runs before "Toolchain versions"'),
    ("a versions step that prints no version", WORKFLOW,
     "          sw_vers\n          /usr/bin/clang++ --version\n          ld -v\n          cmake --version\n",
     "          sw_vers\n", r"job macos: its \"Toolchain versions\" step runs no --version"),
    ("the row of the MSVC image with another Visual Studio", "CONTRIBUTING.md",
     "with Visual Studio 2026 since June 2026", "with Visual Studio 2022",
     r"the row of `windows-2025` does not say that it has Visual Studio 2026"),
    ("the maintainers' Visual Studio paragraph with another one", "CONTRIBUTING.md",
     "To work in Visual Studio 2026 itself", "To work in Visual Studio 2022 itself",
     r"CONTRIBUTING.md: names Visual Studio 2022; the job's image windows-2025 has Visual Studio 2026"),
    ("a learner's page with another Visual Studio", "README.zh-CN.md",
     "Developer PowerShell for Visual Studio", "Developer PowerShell for Visual Studio 2022",
     r"README.zh-CN.md: names Visual Studio 2022"),
    ("a workflow that is not YAML", WORKFLOW, "name: CI\n", "name: [CI\n", r"ci.yml: not YAML"),
    ("no table of where it is proven", "CONTRIBUTING.md", "## Where it is proven", "## Where it ran",
     r'has a section "Where it is proven"'),
]


def quiet_check(root, today=TODAY):
    fail = wc.Failures(quiet=True)
    wc.check(root, [root / WORKFLOW], wc.epoch_day(today), fail)
    return fail.messages


class Copy(unittest.TestCase):
    """A copy of the files the check reads, in a folder of its own."""

    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="workflow_test."))
        self.addCleanup(shutil.rmtree, self.root)
        for name in COPIED:
            (self.root / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(ROOT / name, self.root / name)

    def plant(self, name, old, new):
        path = self.root / name
        text = path.read_text(encoding="utf-8")
        # The plant must change what is there, or its refusal proves nothing.
        self.assertEqual(text.count(old), 1, f"{name}: {old!r} is not there exactly once")
        path.write_text(text.replace(old, new), encoding="utf-8")


class Refusals(Copy):
    def test_the_copy_as_it_is_passes(self):
        self.assertEqual(quiet_check(self.root), [])

    def test_each_planted_fault_is_refused(self):
        for what, name, old, new, said in PLANTS:
            with self.subTest(what):
                self.setUp()
                self.plant(name, old, new)
                messages = quiet_check(self.root)
                self.assertTrue(any(re.search(said, m) for m in messages),
                                f"not refused as /{said}/; said instead: {messages}")

    def test_the_table_is_read_where_it_moved(self):
        # The table moved from CONTRIBUTING.md to the README, and still read.
        maintainers = (self.root / "CONTRIBUTING.md").read_text(encoding="utf-8")
        start = maintainers.index("## Where it is proven")
        end = maintainers.index("\n## ", start + 1) + 1
        (self.root / "CONTRIBUTING.md").write_text(maintainers[:start] + maintainers[end:], encoding="utf-8")
        with open(self.root / "README.md", "a", encoding="utf-8") as readme:
            readme.write("\n" + maintainers[start:end])
        self.assertEqual(quiet_check(self.root), [])
        self.plant("README.md", "`macos-15`", "`macos-fifteen`")
        self.assertTrue(any(m.startswith('README.md: "Where it is proven" does not name')
                            for m in quiet_check(self.root)))


class Dates(Copy):
    """The dates, at their edges: a notice before, a failure from the day."""

    def test_a_retirement_is_a_notice_within_60_days_and_a_failure_from_its_day(self):
        cases = [("2027-02-15", False, False), ("2027-02-16", False, True),
                 ("2027-04-16", False, True), ("2027-04-17", True, False)]
        jobs = wc.load_jobs(self.root / WORKFLOW)
        for today, fails, notices in cases:
            with self.subTest(today):
                fail = wc.Failures(quiet=True)
                wc.check_runners(jobs, "ci.yml", wc.epoch_day(today), fail)
                retired = [m for m in fail.messages if "ubuntu-22.04 retired on 2027-04-17" in m]
                self.assertEqual(len(retired), int(fails), fail.messages)
                self.assertEqual(len(fail.messages), int(fails), fail.messages)
                self.assertEqual(any("ubuntu-22.04 retires on 2027-04-17, in" in n
                                     for n in fail.notices), notices, fail.notices)

    def test_a_day_that_is_not_a_date_is_refused(self):
        result = subprocess.run([sys.executable, str(ROOT / "tools/workflow_check.py")],
                                env=dict(os.environ, CHECK_WORKFLOW_TODAY="31/12/2026"),
                                capture_output=True, text=True, check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("CHECK_WORKFLOW_TODAY is not a date", result.stderr)


class Validator(Copy):
    """The schema's check, by the pinned action-validator."""

    def test_a_job_without_a_runner_or_with_a_misspelled_key_is_refused(self):
        fail = wc.Failures(quiet=True)
        wc.validate(ROOT, [self.root / WORKFLOW], fail)
        self.assertEqual(fail.messages, [])
        for old, new in [("    runs-on: macos-15\n", ""),
                         ("    timeout-minutes: 10\n", "    timeout-minute: 10\n")]:
            with self.subTest(new or "no runs-on"):
                self.setUp()
                self.plant(WORKFLOW, old, new)
                fail = wc.Failures(quiet=True)
                wc.validate(ROOT, [self.root / WORKFLOW], fail)
                self.assertEqual(len(fail.messages), 1, fail.messages)
                self.assertIn("not a valid workflow", fail.messages[0])


if __name__ == "__main__":
    unittest.main()
