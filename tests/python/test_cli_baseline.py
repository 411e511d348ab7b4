"""`quarvel baseline` through the installed console script, against a bare repository as origin.

Every test gets a bare `origin.git` with one commit on main and a clone of it, runs quarvel in the
clone with git's global and system configuration isolated and every CI variable cleared, and
reads what the store wrote from the origin itself.
"""
import json
import os
import re
import stat
import subprocess

import pytest

from cli_support import stand_in_ssh

BRANCH = "quarvel/baselines"
RFC3339 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")

# Variables of the runner that would change what quarvel or git does.
CLEARED = [
    "GITHUB_ACTIONS", "GITHUB_SHA", "GITHUB_REF", "GITHUB_BASE_REF", "GITHUB_EVENT_NAME",
    "GITHUB_EVENT_PATH", "GITHUB_SERVER_URL", "GITHUB_REPOSITORY", "GITHUB_RUN_ID",
    "GITHUB_OUTPUT", "GITHUB_STEP_SUMMARY", "GITHUB_TOKEN", "CI", "GITLAB_CI", "CI_COMMIT_SHA",
    "CI_COMMIT_REF_NAME", "CI_JOB_URL", "CI_MERGE_REQUEST_TARGET_BRANCH_NAME",
    "CI_MERGE_REQUEST_EVENT_TYPE", "CI_PIPELINE_SOURCE", "BUILDKITE", "BUILDKITE_COMMIT",
    "GIT_COMMIT", "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
    "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_NAMESPACE", "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL",
    "GIT_AUTHOR_DATE", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL", "GIT_COMMITTER_DATE", "EMAIL",
    "GIT_SSH_COMMAND", "QUARVEL_GATING_MODE",
]


def trials(config, count, passed=lambda i: True, cost=0.01, **extra):
    return [{"taskId": f"t{i:02}", "configId": config, "costUsd": cost, "passed": passed(i),
             "durationMs": 100 + i, **extra} for i in range(count)]


class Repo:
    """The origin, the clone quarvel runs in, and the isolated environment of both."""

    def __init__(self, root, run_cli):
        self.root = root
        self.origin = root / "origin.git"
        self.work = root / "work"
        home = root / "home"
        home.mkdir()
        (home / "gitconfig").write_text("")
        self.env = {name: None for name in CLEARED}
        self.env.update({"HOME": str(home), "GIT_CONFIG_GLOBAL": str(home / "gitconfig"),
                         "GIT_CONFIG_NOSYSTEM": "1", "GIT_TERMINAL_PROMPT": "0"})
        self._run_cli = run_cli
        self.git(root, "init", "--quiet", "--bare", "-b", "main", str(self.origin))
        self.git(root, "clone", "--quiet", str(self.origin), str(self.work))
        self.commits = []
        self.commit("first")

    def git(self, cwd, *args, input=None, strip=True):
        env = dict(os.environ)
        for name, value in self.env.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        done = subprocess.run(["git", *args], cwd=cwd, env=env, capture_output=True, text=True,
                              input=input, check=True)
        return done.stdout.strip() if strip else done.stdout

    def commit(self, message):
        """A new empty commit on main, pushed; its id."""
        self.git(self.work, "-c", "user.name=T", "-c", "user.email=t@example.com", "commit",
                 "--quiet", "--allow-empty", "-m", message)
        self.git(self.work, "push", "--quiet", "origin", "main")
        sha = self.git(self.work, "rev-parse", "HEAD")
        self.commits.append(sha)
        return sha

    def quarvel(self, *args, env=None, color=False):
        return self._run_cli("baseline", *args, cwd=self.work, env={**self.env, **(env or {})},
                             color=color)

    def tip(self):
        """The store branch's commit on the origin, or None."""
        out = self.git(self.origin, "for-each-ref", "--format=%(objectname)",
                       "refs/heads/" + BRANCH)
        return out or None

    def subject(self):
        """The message of the store branch's last commit."""
        return self.git(self.origin, "log", "-1", "--format=%s", BRANCH)

    def remote_file(self, path):
        return self.git(self.origin, "cat-file", "blob", f"{BRANCH}:{path}", strip=False)

    def record(self, sha, suite="default"):
        return json.loads(self.remote_file(f"suites/{suite}/{sha}.json"))

    def write_records(self, files):
        """Commits `files` onto the store branch of the origin by hand: path to a JSON object
        (written compact, with a line feed) or to a text written as it is."""
        scratch = self.root / "scratch"
        if not scratch.exists():
            self.git(self.root, "init", "--quiet", str(scratch))
        parent = self.tip()
        if parent:
            self.git(scratch, "fetch", "--quiet", str(self.origin), BRANCH)
            self.git(scratch, "read-tree", "FETCH_HEAD")
        for path, content in files.items():
            if not isinstance(content, str):
                content = json.dumps(content, separators=(",", ":")) + "\n"
            blob = self.git(scratch, "hash-object", "-w", "--stdin", input=content)
            self.git(scratch, "update-index", "--add", "--cacheinfo", f"100644,{blob},{path}")
        tree = self.git(scratch, "write-tree")
        commit = self.git(scratch, "-c", "user.name=T", "-c", "user.email=t@example.com",
                          "commit-tree", tree, "-m", "by hand", *(["-p", parent] if parent else []))
        self.git(scratch, "push", "--quiet", str(self.origin), f"{commit}:refs/heads/{BRANCH}")


@pytest.fixture
def repo(tmp_path, quarvel_cli):
    return Repo(tmp_path, quarvel_cli)


def write_json(path, value):
    path.write_text(json.dumps(value))
    return path


def hand_record(sha, created_at, trial_list, **extra):
    return {"schemaVersion": 1, "suite": "default", "sha": sha, "createdAt": created_at,
            "trialCount": len(trial_list), **extra, "trials": trial_list}


def save(repo, results, *args, env=None):
    done = repo.quarvel("save", results, *args, env=env)
    assert (done.returncode, done.stderr) == (0, ""), done.stderr
    return done


# ---- list, and the empty store ----


@pytest.mark.parametrize("args", [["list"], ["prune", "--keep", "1"]], ids=["list", "prune"])
@pytest.mark.parametrize("branch_exists", [False, True], ids=["no-branch", "no-suite-folder"])
def test_empty_suite_is_a_grey_note(repo, args, branch_exists):
    if branch_exists:
        save(repo, write_json(repo.root / "r.json", trials("a", 3)), "--suite", "other")
    done = repo.quarvel(*args)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == f'No baselines for suite "default" on {BRANCH}.\n'


def test_list_prints_full_ids_in_branch_order(repo):
    shas = ["f" * 40, "0" * 40, "a" * 40]
    for sha in shas:
        save(repo, write_json(repo.root / "r.json", trials("a", 3)), "--sha", sha)
    done = repo.quarvel("list")
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == "".join(f"{sha}\n" for sha in sorted(shas))


# ---- save ----


def test_save_writes_the_record_of_head(repo):
    results = repo.root / "results.json"
    saved_trials = trials("a", 30, extra={"kept": [1, {"x": None}]})
    results.write_text(json.dumps(saved_trials, indent=2))
    head = repo.commits[-1]

    done = save(repo, results)

    path = f"suites/default/{head}.json"
    assert done.stdout == f"✔ Saved 30 trials as baseline for {head[:12]} → {BRANCH}:{path}\n"
    text = repo.remote_file(path)
    record = json.loads(text)
    assert text == json.dumps(record, separators=(",", ":"), ensure_ascii=False) + "\n"
    assert list(record) == ["schemaVersion", "suite", "sha", "createdAt", "source", "trialCount",
                            "trials"]
    assert record["sha"] == head and record["suite"] == "default"
    assert RFC3339.match(record["createdAt"])
    assert record["source"] == {"strategy": "manual"}
    assert record["trialCount"] == 30 and record["trials"] == saved_trials
    assert repo.subject() == f"baseline(default): {head[:12]}"


def test_save_records_ci_provenance_and_completeness(repo):
    older = repo.commits[-1]
    repo.commit("second")
    status = write_json(repo.root / "status.json", {"complete": True, "action": "CONTINUE"})
    env = {"GITHUB_SHA": older, "GITHUB_EVENT_NAME": "push", "GITHUB_REF": "refs/heads/main",
           "GITHUB_SERVER_URL": "https://github.example", "GITHUB_REPOSITORY": "o/r",
           "GITHUB_RUN_ID": "77", "CI_JOB_URL": "https://gitlab.example/job/1"}

    save(repo, write_json(repo.root / "r.json", trials("a", 30)), "--strategy", "post-merge",
         "--status-file", status, "--expected-tasks", "30", env=env)

    record = repo.record(older)
    assert record["source"] == {"strategy": "post-merge", "event": "push",
                                "ref": "refs/heads/main",
                                "runUrl": "https://github.example/o/r/actions/runs/77"}
    assert (record["complete"], record["expectedTasks"]) == (True, 30)


def test_save_sha_option_wins_over_ci_commit(repo):
    older = repo.commits[-1]
    head = repo.commit("second")
    save(repo, write_json(repo.root / "r.json", trials("a", 3)), "--sha", "HEAD",
         env={"GITHUB_SHA": older, "CI_JOB_URL": "https://gitlab.example/job/1"})
    assert repo.record(head)["source"] == {"strategy": "manual",
                                           "runUrl": "https://gitlab.example/job/1"}


GUARD = "; refusing to save a partial run as the baseline."
INCOMPLETE = "; refusing to save a stopped or partial run as the baseline."
# Forty-nine tasks and two trials without a usable taskId: 49 distinct, not 50.
ALMOST_FIFTY = trials("a", 49) + [{"configId": "a", "taskId": "", "passed": True},
                                  {"configId": "a", "passed": True}]


@pytest.mark.parametrize("results, status, options, message", [
    ([], None, [], "Only 0 trials (minimum 1)" + GUARD),
    (trials("a", 3), None, ["--min-trials", "4"], "Only 3 trials (minimum 4)" + GUARD),
    ([], '{"complete": false}', [], "Only 0 trials (minimum 1)" + GUARD),
    (trials("a", 3), '{"complete": false}', [],
     "Run was not complete (status.json has complete: false)" + INCOMPLETE),
    (trials("a", 3), '{"action": "CONTINUE"}', [],
     "Run was not complete (status.json has complete: null)" + INCOMPLETE),
    (trials("a", 3), '{"complete": "true"}', [],
     'Run was not complete (status.json has complete: "true")' + INCOMPLETE),
    (trials("a", 3), "not json", [], "Could not parse status file: status.json."),
    (trials("a", 3), "missing", [], "Status file not found: status.json."),
    (ALMOST_FIFTY, None, ["--expected-tasks", "50"],
     "Only 49 distinct taskIds (expected 50)" + GUARD),
], ids=["empty", "min-trials", "empty-before-status", "not-complete", "no-complete-key",
        "complete-text", "status-not-json", "status-missing", "too-few-tasks"])
def test_save_guards_refuse_and_write_nothing(repo, results, status, options, message):
    path = write_json(repo.work / "results.json", results)
    if status is not None:
        options = [*options, "--status-file", "status.json"]
        if status != "missing":
            (repo.work / "status.json").write_text(status)
    done = repo.quarvel("save", path, *options)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == f"Baseline save failed: {message}\n"
    assert repo.tip() is None


def test_save_empty_run_with_min_trials_zero_warns_and_saves(repo):
    done = repo.quarvel("save", write_json(repo.root / "r.json", []), "--min-trials", "0")
    assert done.returncode == 0
    assert done.stderr == ("⚠️ No trial has a taskId; paired comparisons against this baseline "
                           "will not be possible.\n")
    assert done.stdout.startswith("✔ Saved 0 trials as baseline for ")
    assert repo.record(repo.commits[-1])["trials"] == []


@pytest.mark.parametrize("name, content, stderr", [
    ("missing.json", None, "Error: File not found: missing.json\n"),
    ("broken.json", "{oops", "Baseline save failed: Invalid JSON: key must be a string at line 1 "
                             "column 2\n"),
], ids=["missing", "unparsable"])
def test_save_results_that_cannot_be_loaded(repo, name, content, stderr):
    if content is not None:
        (repo.work / name).write_text(content)
    done = repo.quarvel("save", name)
    assert (done.returncode, done.stdout, done.stderr) == (1, "", stderr)


def test_success_is_green_and_failure_red(repo):
    results = write_json(repo.root / "r.json", trials("a", 3))
    done = repo.quarvel("save", results, color=True)
    assert done.stdout.startswith("\x1b[32m✔ Saved 3 trials")
    assert done.stdout.endswith("\x1b[39m\n")
    done = repo.quarvel("pin", "nothing", color=True)
    assert done.stderr == ('\x1b[31mBaseline pin failed: No saved baseline for nothing in suite '
                           '"default".\x1b[39m\n')


# ---- fetch ----


def test_fetch_writes_the_nearest_records_readable_by_analyze(repo):
    first, second = trials("a", 20), trials("b", 10, cost=0.02)
    save(repo, write_json(repo.root / "r1.json", first))
    a = repo.commits[-1]
    b = repo.commit("second")
    save(repo, write_json(repo.root / "r2.json", second))
    c = repo.commit("third")

    done = repo.quarvel("fetch", "--combine", "3", "--out", "base.json")
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == f"✔ Wrote 30 baseline trials from {b[:12]}, {a[:12]} → base.json\n"
    # The file is the stored objects as they were, pretty, nearest record first.
    text = (repo.work / "base.json").read_text()
    assert text == json.dumps(second + first, indent=2)

    analyzed = repo._run_cli("analyze", "base.json", "--json", cwd=repo.work)
    assert analyzed.returncode == 0, analyzed.stderr
    configs = json.loads(analyzed.stdout)["allConfigurations"]
    assert [(m["configId"], m["totalTrials"]) for m in configs] == [("b", 10), ("a", 20)]

    done = repo.quarvel("fetch", "--combine", "0", "--out", "one.json")
    assert done.stdout == f"✔ Wrote 10 baseline trials from {b[:12]} → one.json\n"

    done = repo.quarvel("fetch", "--max-depth", "1")
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == ("Baseline fetch failed: No baseline found within 1 commits of "
                           f"{c[:12]}.\n")
    assert not (repo.work / "quarvel-baseline.json").exists()


@pytest.mark.parametrize("options, code, stderr", [
    (["--pinned"], 1, "Baseline fetch failed: No pinned baseline.\n"),
    ([], 1, "Baseline fetch failed: No baseline found within 500 commits of HEAD.\n"),
    (["--allow-missing"], 0,
     "⚠️ No baseline found within 500 commits of HEAD. Continuing without one.\n"),
    (["--pinned", "--allow-missing"], 0, "⚠️ No pinned baseline. Continuing without one.\n"),
], ids=["pinned", "nearest", "allow-missing", "pinned-allow-missing"])
def test_fetch_without_a_baseline(repo, options, code, stderr):
    (repo.work / "base.json").write_text("old")
    done = repo.quarvel("fetch", "--out", "base.json", *options)
    assert (done.returncode, done.stdout, done.stderr) == (code, "", stderr)
    assert (repo.work / "base.json").read_text() == "old"


def test_fetch_write_failure(repo):
    save(repo, write_json(repo.root / "r.json", trials("a", 3)))
    done = repo.quarvel("fetch", "--out", "no/such/folder/base.json")
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == "Baseline fetch failed: No such file or directory\n"


@pytest.mark.parametrize("minor, code, stdout, stderr", [
    (3, 0, "✔ Wrote 3 baseline trials from {} → device\n", ""),
    (7, 1, "", "Baseline fetch failed: No space left on device\n"),
], ids=["null", "full"])
def test_fetch_to_a_device_is_written_in_place(repo, char_device, minor, code, stdout, stderr):
    device = char_device(repo.work / "device", minor)
    save(repo, write_json(repo.root / "r.json", trials("a", 3)))
    done = repo.quarvel("fetch", "--out", "device")
    assert (done.returncode, done.stdout, done.stderr) == (
        code, stdout.format(repo.commits[-1][:12]), stderr)
    assert stat.S_ISCHR(os.lstat(device).st_mode)


# ---- promote ----


def test_promote_moves_pending_results_to_the_merge_commit(repo):
    pr_head = repo.commits[-1]
    status = write_json(repo.root / "status.json", {"complete": True})
    env = {"GITHUB_EVENT_NAME": "pull_request", "GITHUB_REF": "refs/pull/7/merge",
           "CI_JOB_URL": "https://ci.example/job/3"}
    pending = trials("a", 25)
    save(repo, write_json(repo.root / "r.json", pending), "--suite", "nightly-pending",
         "--strategy", "promote-pr", "--status-file", status, "--expected-tasks", "25", env=env)
    merge = repo.commit("merge")

    done = repo.quarvel("promote", pr_head[:8], "--to", "HEAD", "--suite", "nightly")
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == f"✔ Promoted {pr_head[:8]} → baseline for {merge[:12]} (25 trials)\n"
    record = repo.record(merge, "nightly")
    assert record["source"] == {"strategy": "promote-pr", "event": "pull_request",
                                "ref": "refs/pull/7/merge", "runUrl": "https://ci.example/job/3"}
    assert (record["complete"], record["expectedTasks"], record["trials"]) == (True, 25, pending)
    assert repo.record(pr_head, "nightly-pending")["trials"] == pending  # the source stays

    # --from-suite names the source; a plain save without provenance promotes without it.
    save(repo, write_json(repo.root / "r.json", pending), "--suite", "staging", "--sha", pr_head)
    done = repo.quarvel("promote", pr_head, "--to", pr_head, "--from-suite", "staging")
    assert done.returncode == 0, done.stderr
    record = repo.record(pr_head)
    assert record["source"] == {"strategy": "promote-pr"}
    assert "complete" not in record and "expectedTasks" not in record


@pytest.mark.parametrize("args, message", [
    (["HEAD", "--to", "HEAD"], 'No results saved for {head} in suite "default-pending".'),
    (["HEAD", "--to", "HEAD", "--branch", "elsewhere"], 'No baselines branch "elsewhere" yet.'),
    (["nosuch", "--to", "HEAD"], 'Unknown commit "nosuch". Pass a full 40-character SHA.'),
    (["HEAD", "--to", "HEAD", "--from-suite", "bad/suite"],
     'Invalid suite name "bad/suite" (letters, digits, . _ - only).'),
], ids=["no-pending-record", "no-branch", "unknown-commit", "bad-suite"])
def test_promote_failures(repo, args, message):
    save(repo, write_json(repo.root / "r.json", trials("a", 3)), "--suite", "other")
    tip = repo.tip()
    done = repo.quarvel("promote", *args)
    assert (done.returncode, done.stdout) == (1, "")
    head = repo.commits[-1][:12]
    assert done.stderr == f"Baseline promote failed: {message.format(head=head)}\n"
    assert repo.tip() == tip


# ---- pin ----


def test_pin_a_prefix_writes_the_pinned_file(repo):
    save(repo, write_json(repo.root / "r.json", trials("a", 3)))
    head = repo.commits[-1]
    done = repo.quarvel("pin", head[:8])
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == f'✔ Pinned {head[:12]} as the anchor baseline for suite "default"\n'
    text = repo.remote_file("suites/default/pinned.json")
    pinned = json.loads(text)
    assert list(pinned) == ["sha", "pinnedAt"] and pinned["sha"] == head
    assert RFC3339.match(pinned["pinnedAt"])
    assert text == json.dumps(pinned, separators=(",", ":")) + "\n"
    assert repo.subject() == f"baseline(default): pin {head[:12]}"


def test_pin_an_ambiguous_prefix_takes_the_first_listed(repo):
    for sha in ["ab" + "2" * 38, "ab" + "1" * 38]:
        save(repo, write_json(repo.root / "r.json", trials("a", 3)), "--sha", sha)
    done = repo.quarvel("pin", "ab")
    assert (done.returncode, done.stderr) == (0, "")
    assert json.loads(repo.remote_file("suites/default/pinned.json"))["sha"] == "ab" + "1" * 38


@pytest.mark.parametrize("text", ["", "zz", "-x"], ids=["empty", "no-match", "dash"])
def test_pin_without_a_match(repo, text):
    save(repo, write_json(repo.root / "r.json", trials("a", 3)))
    tip = repo.tip()
    done = repo.quarvel("pin", "--", text)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == f'Baseline pin failed: No saved baseline for {text} in suite "default".\n'
    assert repo.tip() == tip


# ---- prune ----


def test_prune_keeps_the_newest_and_the_pinned(repo):
    ids = ["1" * 40, "2" * 40, "3" * 40, "4" * 40]
    # Listed 1, 2, 3, 4; newest first 3, 4 (same time, listed order), 2, 1.
    times = ["2025-01-01T00:00:00.000Z", "2025-01-02T00:00:00.000Z",
             "2025-01-03T00:00:00.000Z", "2025-01-03T00:00:00.000Z"]
    repo.write_records({f"suites/default/{sha}.json": hand_record(sha, t, trials("a", 2))
                        for sha, t in zip(ids, times)})
    assert repo.quarvel("pin", ids[0]).returncode == 0
    before = repo.tip()

    listing = (f"  - {ids[3]}\n  - {ids[1]}\n"
               f"  = {ids[2]} (kept)\n  = {ids[0]} (kept)\n")
    done = repo.quarvel("prune", "--keep", "1", "--dry-run")
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == ('\nWould remove 2 record(s) from suite "default", keeping 2:\n' +
                           listing + "\n(dry run: no commit was written)\n")
    assert repo.tip() == before

    done = repo.quarvel("prune", "--keep", "1")
    assert (done.returncode, done.stderr) == (0, "")
    after = repo.tip()
    assert after != before
    assert done.stdout == ('\nRemoved 2 record(s) from suite "default", keeping 2:\n' + listing +
                           f"\n✔ Pruned in {after[:12]} → {BRANCH}\n")
    assert repo.subject() == "baseline(default): prune 2 record(s), keep 1"
    assert repo.quarvel("list").stdout == f"{ids[0]}\n{ids[2]}\n"
    # History is kept: the removed record is still reachable from the branch.
    removed = f"{before}:suites/default/{ids[3]}.json"
    assert repo.git(repo.origin, "cat-file", "-t", removed) == "blob"

    done = repo.quarvel("prune", "--keep", "0")
    assert done.stdout.startswith('\nRemoved 1 record(s) from suite "default", keeping 1:\n'
                                  f"  - {ids[2]}\n  = {ids[0]} (kept)\n")


@pytest.mark.parametrize("options", [["--keep", "2"], ["--keep", "5", "--dry-run"]],
                         ids=["at-keep", "above-keep-dry-run"])
def test_prune_with_nothing_to_remove(repo, options):
    for sha in ["1" * 40, "2" * 40]:
        save(repo, write_json(repo.root / "r.json", trials("a", 2)), "--sha", sha)
    before = repo.tip()
    done = repo.quarvel("prune", *options)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == ("✔ Nothing to prune: 2 record(s) already at or below --keep "
                           f"{options[1]}.\n")
    assert repo.tip() == before


def test_prune_refuses_a_negative_keep(repo):
    done = repo.quarvel("prune", "--keep", "-1")
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == ('Baseline prune failed: --keep must be a non-negative integer, '
                           'got "-1".\n')


def test_prune_stops_at_an_unreadable_record(repo):
    good, bad = "1" * 40, "2" * 40
    repo.write_records({f"suites/default/{good}.json": hand_record(good, "2025", trials("a", 1)),
                        f"suites/default/{bad}.json": "{not json"})
    before = repo.tip()
    done = repo.quarvel("prune", "--keep", "0")
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == "Baseline prune failed: key must be a string at line 1 column 2\n"
    assert repo.tip() == before


# ---- show ----


def test_show_text_and_json(repo):
    head = repo.commits[-1]
    record = hand_record(
        head, "2025-03-09T14:05:07.250Z",
        trials("fast", 4, passed=lambda i: i != 0) + [
            {"taskId": "t00", "configId": "slow", "costUsd": 0.5, "passed": True}],
        source={"strategy": "merge-queue", "event": "", "ref": "refs/heads/main",
                "runUrl": "https://ci.example/run/9"},
        notes={"owner": "eval-team"})
    record["trialCount"] = 99  # the stored count is shown as it stands
    repo.write_records({f"suites/default/{head}.json": record})

    done = repo.quarvel("show", "HEAD")
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == (
        f'\nBaseline {head[:12]} (suite "default")\n'
        "- Created: 2025-03-09T14:05:07.250Z\n"
        "- Source: merge-queue · refs/heads/main (https://ci.example/run/9)\n"
        "- Trials: 99\n"
        "\nPer-config metrics:\n"
        "- fast: 75.0% accuracy, $0.0133/success, p95 latency 103ms\n"
        "- slow: 100.0% accuracy, $0.5000/success, p95 latency n/a\n"
        "\n")

    done = repo.quarvel("show", "latest", "--json")
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == json.dumps(record, indent=2, ensure_ascii=False) + "\n"


# A record saved before run addresses were stored without their user part: shown hidden, as
# text and as JSON, and left as it is on the branch.
@pytest.mark.parametrize(("run_url", "shown"), [
    ("https://user:pa/SECRET@ci.example/run/9", "https://***@ci.example/run/9"),
    ("ftp://user:pa@SECRET@ci.example/run/9", "ftp://***@ci.example/run/9"),
    ("https://user:SECRET@ci.example/jobs/@v2/9", "https://***@ci.example/jobs/@v2/9"),
    ("https://ci.example/run/9", "https://ci.example/run/9"),
], ids=["https", "ftp", "later-at", "no-credentials"])
def test_show_hides_a_password_in_the_stored_run_address(repo, run_url, shown):
    head = repo.commits[-1]
    record = hand_record(head, "2025-03-09T14:05:07.250Z", trials("a", 1),
                         source={"strategy": "manual", "runUrl": run_url})
    repo.write_records({f"suites/default/{head}.json": record})
    done = repo.quarvel("show", "HEAD")
    assert (done.returncode, done.stderr) == (0, "")
    assert f"- Source: manual ({shown})\n" in done.stdout
    done = repo.quarvel("show", "HEAD", "--json")
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == json.dumps({**record, "source": {"strategy": "manual", "runUrl": shown}},
                                     indent=2, ensure_ascii=False) + "\n"
    assert repo.record(head) == record


# The branch may be public: a password in CI_JOB_URL is not written to it, and show prints the
# address as it was stored.
@pytest.mark.parametrize("given, stored", [
    ("https://user:s3cr3t@ci.example/jobs/@v2/9", "https://***@ci.example/jobs/@v2/9"),
    # An address in the job address's query has its own user part hidden.
    ("https://ci.example/jobs/9?next=https://user:s3cr3t@ci.example/",
     "https://ci.example/jobs/9?next=https://***@ci.example/"),
    # A port and an "@" in the path or query are no user part: the link is stored whole.
    ("https://git.example.invalid:8443/acme/evals.git?ref=ci@acme",
     "https://git.example.invalid:8443/acme/evals.git?ref=ci@acme"),
    ("https://gitlab.example.com/acme/ci@home/-/jobs/6",
     "https://gitlab.example.com/acme/ci@home/-/jobs/6"),
], ids=["user-part", "address-in-query", "port-and-at-in-query", "at-in-path"])
def test_save_stores_the_run_address_without_its_user_part(repo, given, stored):
    head = repo.commits[-1]
    save(repo, write_json(repo.root / "r.json", trials("a", 2)), "--strategy", "manual",
         env={"CI_JOB_URL": given})
    assert repo.record(head)["source"] == {"strategy": "manual", "runUrl": stored}
    assert "s3cr3t" not in repo.remote_file(f"suites/default/{head}.json")
    done = repo.quarvel("show", "HEAD")
    assert f"- Source: manual ({stored})\n" in done.stdout
    assert json.loads(repo.quarvel("show", "HEAD", "--json").stdout)["source"]["runUrl"] == stored


def test_show_escapes_the_controls_of_a_stored_record(repo):
    # A record on the branch is outside text: it cannot drive the terminal, and --json keeps it.
    head = repo.commits[-1]
    record = hand_record(head, "2025\x1b[2J", [{"taskId": "t", "configId": "c\x1b]0;x\x07",
                                                 "costUsd": 1, "passed": True}],
                         source={"strategy": "manual", "ref": "r\x9b2J"})
    repo.write_records({f"suites/default/{head}.json": record})
    done = repo.quarvel("show", "HEAD")
    assert done.returncode == 0, done.stderr
    assert not any(c in done.stdout for c in "\x1b\x07\x9b"), done.stdout
    assert "- Created: 2025\\x1b[2J\n" in done.stdout
    assert "- Source: manual · r\\x9b2J\n" in done.stdout
    assert "- c\\x1b]0;x\\x07: 100.0% accuracy" in done.stdout
    assert json.loads(repo.quarvel("show", "HEAD", "--json").stdout) == record


@pytest.mark.parametrize("source, line", [
    (None, None),
    ({}, "- Source: unknown"),
    ({"runUrl": "u"}, "- Source: unknown (u)"),
    ({"strategy": "manual", "event": "push", "ref": "r"}, "- Source: manual · push · r"),
], ids=["none", "empty", "url-only", "all"])
def test_show_source_line(repo, source, line):
    head = repo.commits[-1]
    extra = {} if source is None else {"source": source}
    repo.write_records({f"suites/default/{head}.json":
                        hand_record(head, "2025", trials("a", 1), **extra)})
    lines = repo.quarvel("show", head).stdout.split("\n")
    sources = [text for text in lines if text.startswith("- Source:")]
    assert sources == ([] if line is None else [line])


def test_show_pinned_and_latest(repo):
    old = repo.commits[-1]
    save(repo, write_json(repo.root / "r.json", trials("old", 2)))
    repo.commit("second")
    new = repo.commit("third")
    save(repo, write_json(repo.root / "r.json", trials("new", 2)))
    repo.commit("fourth")
    assert repo.quarvel("pin", old).returncode == 0
    assert repo.quarvel("show", "pinned").stdout.startswith(f'\nBaseline {old[:12]} ')
    assert repo.quarvel("show", "latest").stdout.startswith(f'\nBaseline {new[:12]} ')


@pytest.mark.parametrize("ref, save_first, message", [
    ("pinned", True, 'No pinned baseline for suite "default".'),
    ("latest", False, 'No baseline found for suite "default".'),
    ("HEAD", False, f'No baselines branch "{BRANCH}" yet.'),
    ("HEAD~0", True, 'No saved baseline for {head} in suite "default".'),
    ("nosuch", True, 'Unknown commit "nosuch". Pass a full 40-character SHA.'),
    ("-x", True, 'Invalid commit "-x": it must not begin with "-".'),
], ids=["no-pin", "no-latest", "no-branch", "no-record", "unknown", "dash"])
def test_show_failures(repo, ref, save_first, message):
    if save_first:
        save(repo, write_json(repo.root / "r.json", trials("a", 2)), "--sha", "1" * 40)
    done = repo.quarvel("show", "--", ref)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == f"Baseline show failed: {message.format(head=repo.commits[-1][:12])}\n"


# ---- diff ----


def test_diff_reports_a_regression_and_exits_zero(repo):
    first, second = "1" * 40, "2" * 40
    repo.write_records({
        f"suites/default/{first}.json": hand_record(first, "2025-01-01", trials("old", 30)),
        f"suites/default/{second}.json":
            hand_record(second, "2025-01-02", trials("new", 30, passed=lambda i: i % 2 == 0)),
    })
    done = repo.quarvel("diff", first, second)
    assert (done.returncode, done.stderr) == (0, "")
    lines = done.stdout.split("\n")
    assert lines[:2] == [
        "", f"Paired comparison vs baseline {first[:12]} [default] (30 shared tasks):"]
    assert lines[2].startswith("- Accuracy: 100.0% → 50.0% (-50.0pp, 95% CI ")
    assert lines[2].endswith(" WORSE")
    assert lines[3].startswith("- Cost/Success: $0.0100 → $0.0200 (×2.00")

    # The other way round the candidate is better; the margins are passed on.
    done = repo.quarvel("diff", second, first, "--accuracy-margin", "0.9", "--cost-margin", "5")
    assert done.returncode == 0
    assert done.stdout.split("\n")[2].endswith(" BETTER")


def test_diff_needs_one_config_per_record(repo):
    first, second = "1" * 40, "2" * 40
    repo.write_records({
        f"suites/default/{first}.json": hand_record(first, "1", trials("a", 3) + trials("b", 3)),
        f"suites/default/{second}.json": hand_record(second, "2", trials("a", 3)),
    })
    done = repo.quarvel("diff", first, second)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == "first baseline: specify a config (found 2: a, b).\n"

    done = repo.quarvel("diff", second, first)
    assert done.stderr == "second baseline: specify a config (found 2: a, b).\n"

    done = repo.quarvel("diff", first, second, "--config", "a")
    assert (done.returncode, done.stderr) == (0, "")
    assert "(3 shared tasks)" in done.stdout


def test_diff_failures(repo):
    first = "1" * 40
    repo.write_records({f"suites/default/{first}.json":
                        hand_record(first, "1", [{"configId": "a", "passed": True}])})
    done = repo.quarvel("diff", first, "pinned")
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == 'Baseline diff failed: No pinned baseline for suite "default".\n'
    done = repo.quarvel("diff", first, first)
    assert done.returncode == 1
    assert done.stderr.startswith(
        "Baseline diff failed: Paired comparison needs a taskId on each trial")


# ---- what others supply: secrets in addresses, git's own lines ----


@pytest.mark.parametrize("password", ["pa'SECRET", 'pa"SECRET', "pa<SE>CRET", "pa`SECRET",
                                      "pa SECRET", "pa\tSECRET", "pa#SECRET", "pa?SECRET"],
                         ids=["quote", "double-quote", "angle-brackets", "backquote", "space",
                              "tab", "hash", "question-mark"])
@pytest.mark.parametrize("args", [["list"], ["save", "r.json"]], ids=["list", "save"])
def test_a_password_in_the_remote_never_shows(repo, args, password):
    write_json(repo.work / "r.json", trials("a", 2))
    remote = f"https://user:{password}@127.0.0.1:9/r.git"
    done = repo.quarvel(*args, "--remote", remote)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == (f'Baseline {args[0]} failed: Cannot reach git remote '
                           f'"https://***@127.0.0.1:9/r.git" to read baselines.\n')


# Every command that reaches the store's remote, with what it needs before the store options.
REMOTE_COMMANDS = [["list"], ["save", "r.json"], ["fetch", "--out", "base.json"], ["pin", "HEAD"],
                   ["prune", "--keep", "1"], ["show", "latest"], ["diff", "latest", "pinned"],
                   ["promote", "HEAD", "--to", "HEAD"]]


# A password may hold a raw "/" (base64 does): git then reads "user:pa" as the host and
# "/SECRET@..." as the path, and the whole user part is still hidden, whatever the scheme.
@pytest.mark.parametrize("scheme", ["https", "http", "ssh", "HTTPS"])
@pytest.mark.parametrize("args", REMOTE_COMMANDS, ids=[a[0] for a in REMOTE_COMMANDS])
def test_a_password_holding_a_slash_never_shows(repo, args, scheme):
    write_json(repo.work / "r.json", trials("a", 2))
    remote = f"{scheme}://user:pa/SECRET@127.0.0.1:9/r.git"
    done = repo.quarvel(*args, "--remote", remote, env={"GIT_SSH_COMMAND": stand_in_ssh(repo.root)})
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == (f'Baseline {args[0]} failed: Cannot reach git remote '
                           f'"{scheme}://***@127.0.0.1:9/r.git" to read baselines.\n')


# The user part is the authority's, whatever "@" the path holds later; a password may hold a raw
# "/", digits only or not.
@pytest.mark.parametrize(("remote", "shown"), [
    ("http://user:s3cr3t@127.0.0.1:9/team/@v2/r.git", "http://***@127.0.0.1:9/team/@v2/r.git"),
    ("ftp://user:s3cr3t@127.0.0.1:9/r@v2.git", "ftp://***@127.0.0.1:9/r@v2.git"),
    ("http://user:s3cr3t/@127.0.0.1:9/r.git", "http://***@127.0.0.1:9/r.git"),
    ("http://user:123456/789@127.0.0.1:9/r.git", "http://***@127.0.0.1:9/r.git"),
], ids=["later-at", "at-in-name", "slash-end", "digits-slash"])
@pytest.mark.parametrize("args", REMOTE_COMMANDS, ids=[a[0] for a in REMOTE_COMMANDS])
def test_a_password_before_a_later_at_never_shows(repo, args, remote, shown):
    write_json(repo.work / "r.json", trials("a", 2))
    done = repo.quarvel(*args, "--remote", remote)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == (f'Baseline {args[0]} failed: Cannot reach git remote "{shown}" to read '
                           'baselines.\n')


# Any scheme git may be handed, and the scp form, whose user part holds a password when it holds
# a ":" or a "/" (a login alone, "git@host:r.git", is shown as it is).
@pytest.mark.parametrize(("remote", "shown"), [
    ("ftp://user:pa/SECRET@127.0.0.1:9/r.git", "ftp://***@127.0.0.1:9/r.git"),
    ("file://user:pa/SECRET@localhost/r.git", "file://***@localhost/r.git"),
    ("s3://AKIA:pa/SECRET@bucket/r.git", "s3://***@bucket/r.git"),
    ("user:pa/SECRET@127.0.0.1:r.git", "***@127.0.0.1:r.git"),
    ("deploy:SECRET@127.0.0.1:r.git", "***@127.0.0.1:r.git"),
    ("git@127.0.0.1:r.git", "git@127.0.0.1:r.git"),
    # An ssh login is hidden where it stands, its letters elsewhere shown.
    ("ssh://git@127.0.0.1:9/git/evals.git", "ssh://***@127.0.0.1:9/git/evals.git"),
    # A folder whose name holds an "@" is no address with a user part: shown whole.
    ("/nonexistent/team@corp/evals.git", "/nonexistent/team@corp/evals.git"),
    ("file:///nonexistent/team@corp/evals.git", "file:///nonexistent/team@corp/evals.git"),
    ("https://[::1]:9/acme/@evals/r.git", "https://[::1]:9/acme/@evals/r.git"),
], ids=["ftp", "file", "s3", "scp-slash", "scp-colon", "scp-login", "ssh-login", "path-at",
        "file-path-at", "ipv6-path-at"])
@pytest.mark.parametrize("args", [["list"], ["save", "r.json"]], ids=["list", "save"])
def test_a_password_in_a_remote_of_any_form_never_shows(repo, args, remote, shown):
    write_json(repo.work / "r.json", trials("a", 2))
    done = repo.quarvel(*args, "--remote", remote, env={"GIT_SSH_COMMAND": stand_in_ssh(repo.root)})
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == (f'Baseline {args[0]} failed: Cannot reach git remote "{shown}" to read '
                           'baselines.\n')


# The same password in the remote's push address, read by git from its configuration: git's own
# message about the failed push is shown, with every piece of the user part hidden; one holding a
# %-escape in both its spellings, as git hands ssh the decoded one ("deploy:S3cr@tPass@host").
@pytest.mark.parametrize(("push_url", "secrets"), [
    *[(f"{scheme}://user:pa/SECRET@127.0.0.1:9/r.git", ["SECRET", "user:pa"])
      for scheme in ["https", "http", "ssh"]],
    ("ssh://deploy:S3cr%40tPass@127.0.0.1:9/r.git", ["S3cr", "deploy:"]),
], ids=["https", "http", "ssh", "ssh-percent-escape"])
def test_a_push_url_holding_a_password_never_shows(repo, push_url, secrets):
    repo.git(repo.work, "config", "remote.origin.pushurl", push_url)
    results = write_json(repo.work / "r.json", trials("a", 2))
    done = repo.quarvel("save", results, env={"GIT_SSH_COMMAND": stand_in_ssh(repo.root)})
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr.startswith(f"Baseline save failed: Could not push to {BRANCH} after 6 "
                                  "attempts: ")
    assert "***@127.0.0.1" in done.stderr, done.stderr
    assert not [secret for secret in secrets if secret in done.stderr], done.stderr
    assert repo.tip() is None


# A remote given as an address holding a password, which git reaches through its own URL
# rewriting: a shallow checkout that cannot fetch the history to choose a baseline names it with
# its user part hidden. Such a remote keeps no target branch to search from: no warning of one.
def test_a_password_in_the_remote_never_shows_where_history_cannot_be_fetched(repo):
    save(repo, write_json(repo.root / "r.json", trials("a", 2)))
    repo.commit("second")
    # A pull request's commit, fetched alone at depth 1, whose ref the remote then drops.
    repo.git(repo.work, "checkout", "--quiet", "--detach")
    repo.git(repo.work, "-c", "user.name=T", "-c", "user.email=t@example.com", "commit",
             "--quiet", "--allow-empty", "-m", "pull request")
    repo.git(repo.work, "push", "--quiet", "origin", "HEAD:refs/pull/7/head")
    shallow = repo.root / "shallow"
    repo.git(repo.root, "init", "--quiet", str(shallow))
    repo.git(shallow, "fetch", "--quiet", "--depth=1", str(repo.origin), "refs/pull/7/head")
    repo.git(shallow, "checkout", "--quiet", "--detach", "FETCH_HEAD")
    repo.git(repo.origin, "update-ref", "-d", "refs/pull/7/head")
    repo.git(repo.origin, "reflog", "expire", "--expire=now", "--all")
    repo.git(repo.origin, "gc", "--quiet", "--prune=now")
    remote = "https://user:s3cr3t@git.example.invalid/acme/evals.git"
    repo.git(shallow, "config", f"url.file://{repo.origin}.insteadOf", remote)

    shown = "https://***@git.example.invalid/acme/evals.git"
    done = repo._run_cli("baseline", "fetch", "--out", repo.root / "base.json", "--remote", remote,
                         cwd=shallow, env={**repo.env, "GITHUB_BASE_REF": "main"})
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == (
        "Baseline fetch failed: The checkout is shallow and the history needed to choose a "
        f'baseline could not be fetched from "{shown}": fetching more history from "{shown}" '
        "added none behind the checked-out commits (the remote keeps them on no branch any more, "
        "or is shallow itself). Check out the full history (actions/checkout with fetch-depth: 0; "
        "GIT_DEPTH: 0 on GitLab CI) and run again.\n")


# A forge's refusal names addresses, and "@" in its rules, on lines of their own: all shown as
# written, no address running on into the next line.
def test_a_refusal_naming_an_address_and_an_at_shows_them_as_written(repo):
    results = write_json(repo.work / "r.json", trials("a", 2))
    hook = repo.origin / "hooks" / "pre-receive"
    hook.write_text("#!/bin/sh\n"
                    'echo "Review all repository rules at https://git.example.com/acme/evals/rules"\n'
                    "echo \"- Commit author email must match '*@acme.example'\"\n"
                    "exit 1\n")
    hook.chmod(0o755)
    done = repo.quarvel("save", results)
    assert (done.returncode, done.stdout) == (1, "")
    lines = [line.rstrip() for line in done.stderr.split("\n")]
    assert lines[:2] == [
        f"Baseline save failed: Could not push to {BRANCH} after 6 attempts: remote: Review all "
        "repository rules at https://git.example.com/acme/evals/rules",
        "remote: - Commit author email must match '*@acme.example'"]
    assert repo.tip() is None


def test_git_errors_keep_their_line_feeds_and_nothing_else(repo):
    results = write_json(repo.work / "r.json", trials("a", 2))
    # A commit word is the user's: its line feed stays escaped.
    done = repo.quarvel("save", results, "--sha", "no\nsuch")
    assert (done.returncode, done.stderr) == (
        1, 'Baseline save failed: Unknown commit "no\\x0asuch". Pass a full 40-character SHA.\n')

    # git's lines are its own: the hook's two lines and git's report under them stay lines, while
    # the controls the hook wrote are escaped.
    hook = repo.origin / "hooks" / "pre-receive"
    hook.write_text('#!/bin/sh\necho "rejected by policy"\nprintf "second \\033[31mline\\007\\n"\n'
                    'exit 1\n')
    hook.chmod(0o755)
    done = repo.quarvel("save", results)
    assert (done.returncode, done.stdout) == (1, "")
    lines = done.stderr.split("\n")
    assert lines[0].rstrip() == (f"Baseline save failed: Could not push to {BRANCH} after 6 "
                                 "attempts: remote: rejected by policy")
    assert lines[1].rstrip() == "remote: second \\x1b[31mline\\x07"
    assert lines[2] == f"To {repo.origin}"
    assert lines[3].startswith(" ! [remote rejected] ")
    assert lines[-1] == ""
    assert "\\x0a" not in done.stderr and "\x1b" not in done.stderr and "\x07" not in done.stderr
    assert repo.tip() is None


# ---- values that begin with "-", and usage errors ----


@pytest.mark.parametrize("args, title, refusal", [
    (["list", "--remote=-x"], "list", 'remote "-x"'),
    (["list", "--branch=--upload-pack=touch pwned"], "list",
     'branch "--upload-pack=touch pwned"'),
    (["fetch", "--base=-x"], "fetch", 'commit "-x"'),
    (["save", "r.json", "--sha=--output=pwned"], "save", 'commit "--output=pwned"'),
    (["promote", "HEAD", "--to=-x", "--from-suite", "default"], "promote", 'commit "-x"'),
    (["prune", "--keep", "1", "--remote=-x"], "prune", 'remote "-x"'),
], ids=["remote", "branch", "base", "sha", "to", "prune-remote"])
def test_values_beginning_with_a_dash_never_reach_git(repo, args, title, refusal):
    save(repo, write_json(repo.work / "r.json", trials("a", 2)))
    tip = repo.tip()
    done = repo.quarvel(*args)
    message = f'Baseline {title} failed: Invalid {refusal}: it must not begin with "-".\n'
    assert (done.returncode, done.stdout, done.stderr) == (1, "", message)
    assert repo.tip() == tip
    assert not list(repo.work.glob("pwned")) and not list(repo.root.glob("pwned"))


@pytest.mark.parametrize("args", [
    [], ["list", "--remote", "-x"], ["pin", "-abc"], ["prune"], ["promote", "HEAD"],
    ["fetch", "--combine", "-1"], ["diff", "a"],
], ids=["no-subcommand", "dash-value", "dash-positional", "no-keep", "no-to", "negative-count",
        "one-ref"])
def test_usage_errors_exit_2(repo, args):
    done = repo.quarvel(*args)
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr
    assert repo.tip() is None
