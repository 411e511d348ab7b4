"""`quarvel ci` through the installed console script, in a GitHub Actions-like environment: a
bare repository as origin holds the baselines branch, a loopback server plays the GitHub API,
and the event, output and step-summary files are real files."""
import http.server
import json
import os
import re
import stat
import subprocess
import sys
import threading

import pytest

from cli_support import stand_in_ssh

# Every variable the command reads from a CI runner; each test sets the ones it means.
CI_VARIABLES = [
    "GITHUB_ACTIONS", "GITHUB_EVENT_PATH", "GITHUB_EVENT_NAME", "GITHUB_OUTPUT",
    "GITHUB_STEP_SUMMARY", "GITHUB_SHA", "GITHUB_REF", "GITHUB_BASE_REF", "GITHUB_SERVER_URL",
    "GITHUB_REPOSITORY", "GITHUB_RUN_ID", "GITHUB_TOKEN", "GITHUB_API_URL", "CI_COMMIT_SHA",
    "CI_MERGE_REQUEST_EVENT_TYPE", "CI_PIPELINE_SOURCE", "CI_COMMIT_REF_NAME",
    "CI_MERGE_REQUEST_TARGET_BRANCH_NAME", "CI_JOB_URL", "BUILDKITE_COMMIT", "GIT_COMMIT",
    "QUARVEL_GATING_MODE",
]
GIT_ENV = {"GIT_CONFIG_GLOBAL": "/dev/null", "GIT_CONFIG_NOSYSTEM": "1",
           "GIT_TERMINAL_PROMPT": "0", "GIT_AUTHOR_NAME": "Dev", "GIT_AUTHOR_EMAIL": "dev@example.com",
           "GIT_COMMITTER_NAME": "Dev", "GIT_COMMITTER_EMAIL": "dev@example.com"}

FORK_NOTICE = ("Quarvel gate skipped: this is a fork pull request, which GitHub runs without "
               "repository secrets (no baseline credentials). The change is still gated when it "
               "reaches the base branch.")
MARKER = "<!-- quarvel-gate-report -->"


def read_outputs(text):
    """The (name, value) entries of a GITHUB_OUTPUT file, after checking that the file is exactly
    those entries in the heredoc form with one delimiter."""
    entries = re.findall(r"([^\n<]+)<<(quarvel_\d+)\n(.*?)\n\2\n", text, re.S)
    delimiters = {delimiter for _, delimiter, _ in entries}
    assert len(delimiters) <= 1, text
    assert "".join(f"{n}<<{d}\n{v}\n{d}\n" for n, d, v in entries) == text
    return [(name, value) for name, _, value in entries]


class Repository:
    """A bare origin and a working clone of it, with main pushed."""

    def __init__(self, root):
        self.origin = root / "origin.git"
        self.work = root / "work"
        self.git(root, "init", "--quiet", "--bare", "-b", "main", self.origin)
        self.git(root, "clone", "--quiet", self.origin, self.work)
        self.first = self.commit("first")
        self.git(self.work, "push", "--quiet", "origin", "HEAD:main")

    @staticmethod
    def git(cwd, *args):
        env = {**os.environ, **GIT_ENV}
        return subprocess.run(["git", *map(str, args)], cwd=cwd, env=env, check=True,
                              capture_output=True, text=True).stdout.strip()

    def commit(self, message):
        self.git(self.work, "commit", "--quiet", "--allow-empty", "-m", message)
        return self.git(self.work, "rev-parse", "HEAD")

    def stored(self, path):
        """A file on the origin's baselines branch, or None."""
        try:
            return self.git(self.origin, "show", f"quarvel/baselines:{path}") + "\n"
        except subprocess.CalledProcessError:
            return None


class CommentApi(http.server.BaseHTTPRequestHandler):
    """The issue-comment endpoints of the GitHub API, over the comments in `server.comments`."""

    def reply(self, status, document):
        body = json.dumps(document).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def record(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = json.loads(self.rfile.read(length)) if length else None
        self.server.requests.append((self.command, self.path,
                                     self.headers.get("Authorization"), body))
        return body

    def do_GET(self):
        self.record()
        if self.path.startswith("/repos/octo/locked/"):
            # as a proxy or a server may answer: the status text repeats what it was sent
            self.send_response(401, f"Bad credentials for {self.headers.get('Authorization')}")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif not self.path.startswith("/repos/octo/evals/"):
            self.reply(404, {"message": "Not Found"})
        else:
            self.reply(200, self.server.comments)

    def do_POST(self):
        body = self.record()
        self.server.comments.append({"id": len(self.server.comments) + 1, "body": body["body"]})
        self.reply(201, self.server.comments[-1])

    def do_PATCH(self):
        body = self.record()
        comment_id = int(self.path.rsplit("/", 1)[1])
        self.server.comments[comment_id - 1]["body"] = body["body"]
        self.reply(200, self.server.comments[comment_id - 1])

    def log_message(self, *args):
        pass


@pytest.fixture
def github_api():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), CommentApi)
    server.comments, server.requests = [], []
    server.url = f"http://127.0.0.1:{server.server_address[1]}"
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield server
    server.shutdown()
    server.server_close()


@pytest.fixture
def repo(tmp_path):
    return Repository(tmp_path)


@pytest.fixture
def runs(tmp_path, write_run):
    """good: 27 of 30 tasks at $0.01; bad: 15 of 30; both configuration "c" ("Candidate")."""
    return {"good": write_run(tmp_path / "good.json", lambda k: k % 10 != 0),
            "bad": write_run(tmp_path / "bad.json", lambda k: k % 2 == 0)}


class Runner:
    """Runs `quarvel ci` as a GitHub Actions step would: fresh output and summary files per run.
    Without `actions`, only the variables the test names are set."""

    def __init__(self, quarvel_cli, root, cwd):
        self.quarvel_cli, self.root, self.cwd = quarvel_cli, root, cwd
        self.runs = 0

    def __call__(self, *args, event=None, env=None, actions=True, stdout=subprocess.PIPE):
        self.runs += 1
        output = self.root / f"output-{self.runs}"
        summary = self.root / f"summary-{self.runs}.md"
        output.write_text("")
        summary.write_text("")
        environment = {name: None for name in CI_VARIABLES}
        environment.update(GIT_ENV)
        environment.update(GITHUB_OUTPUT=str(output), GITHUB_STEP_SUMMARY=str(summary))
        if actions:
            environment.update(GITHUB_ACTIONS="true", GITHUB_SERVER_URL="https://github.example",
                               GITHUB_REPOSITORY="octo/evals", GITHUB_RUN_ID="101")
        if event is not None:
            event_path = self.root / f"event-{self.runs}.json"
            event_path.write_text(json.dumps(event))
            environment["GITHUB_EVENT_PATH"] = str(event_path)
        environment.update(env or {})
        done = self.quarvel_cli("ci", *args, cwd=self.cwd, env=environment, stdout=stdout)
        done.outputs = read_outputs(output.read_text())
        done.summary = summary.read_text()
        return done


@pytest.fixture
def ci(quarvel_cli, tmp_path, repo):
    root = tmp_path / "runner"
    root.mkdir()
    return Runner(quarvel_cli, root, repo.work)


def pull_request_event(number, head_sha, head_repo="octo/evals", base_repo="octo/evals"):
    pull_request = {"number": number, "head": {"sha": head_sha, "repo": {"full_name": head_repo}},
                    "base": {"repo": {"full_name": base_repo}}}
    return {"action": "synchronize", "number": number, "pull_request": pull_request}


FRONTIER_OUTPUTS = [("frontier-count", "1"), ("dominated-count", "0"),
                    ("sweet-spot-config", "Candidate"), ("cost-savings-estimate", "0")]

MATRIX_GOOD = (
    "### 📈 Model Efficiency Matrix\n"
    "\n"
    "| Configuration | Trials | Success Rate | Avg Cost | Cost / Success | Status |\n"
    "| :--- | :--- | :--- | :--- | :--- | :--- |\n"
    "| **Candidate** | 30 | 90.0% | $0.0100 | $0.0111 | 🟢 Optimal |\n"
)
SAME_AS_BASELINE = (
    "| Metric | Baseline | This change | Change (95% CI) | Verdict |\n"
    "| :--- | :--- | :--- | :--- | :--- |\n"
    "| Accuracy | 90.0% | 90.0% | +0.0pp (+0.0pp to +0.0pp) | NON_INFERIOR |\n"
    "| Cost / Success | $0.0111 | $0.0111 | ×1.00 (×1.00–×1.00) | NON_INFERIOR |\n"
)


def test_save_then_gate_against_the_nearest_and_the_pinned_baseline(ci, repo, runs, github_api,
                                                                     tmp_path, quarvel_cli):
    api = {"GITHUB_API_URL": github_api.url, "GITHUB_TOKEN": "t0ken"}
    first = repo.first

    # 1. A push to main saves its run as the baseline of its commit.
    saved = ci(runs["good"], "--baseline", "auto", "--save-baseline", "--baseline-strategy",
               "post-merge", "--report", tmp_path / "first.md",
               event={"ref": "refs/heads/main", "after": first},
               env={"GITHUB_EVENT_NAME": "push", "GITHUB_SHA": first,
                    "GITHUB_REF": "refs/heads/main", **api})
    assert (saved.stderr, saved.returncode) == ("", 0)
    assert saved.stdout == (
        "Quarvel analyzed 1 configurations.\n"
        'ℹ️ No saved baseline for suite "default" yet; skipping the baseline comparison.\n'
        'ℹ️ No pinned anchor baseline for suite "default"; skipping the anchor comparison.\n'
        "\n"
        f'✔ Saved 30 trials as the baseline for {first[:12]} (suite "default").\n'
        "\n"
        "Quarvel gate: PASSED\n"
        "✅ Quarvel gate PASSED.\n")
    assert saved.outputs == FRONTIER_OUTPUTS + [("gate-status", "PASSED")]
    first_report = "## 📊 Quarvel Gate Report — ✅ **PASSED**\n\n" + MATRIX_GOOD
    assert (tmp_path / "first.md").read_text() == first_report
    assert saved.summary == first_report + "\n"
    assert github_api.requests == []  # a push has no pull request to comment on

    record_text = repo.stored(f"suites/default/{first}.json")
    record = json.loads(record_text)
    assert record_text == json.dumps(record, separators=(",", ":"), ensure_ascii=False) + "\n"
    assert {k: v for k, v in record.items() if k not in ("createdAt", "trials")} == {
        "schemaVersion": 1, "suite": "default", "sha": first,
        "source": {"strategy": "post-merge", "event": "push", "ref": "refs/heads/main",
                   "runUrl": "https://github.example/octo/evals/actions/runs/101"},
        "trialCount": 30}
    assert record["trials"] == json.loads(runs["good"].read_text())

    # 2. A pull request on top of it finds that record as its nearest baseline; the same record
    # is pinned as the anchor. Pull-request runs are never saved.
    repo.git(repo.work, "checkout", "--quiet", "-b", "feature")
    head = repo.commit("feature work")
    pinned = quarvel_cli("baseline", "pin", first, cwd=repo.work,
                         env={**{name: None for name in CI_VARIABLES}, **GIT_ENV})
    assert pinned.returncode == 0, pinned.stderr
    event = pull_request_event(7, head)
    pr_env = {"GITHUB_EVENT_NAME": "pull_request", "GITHUB_SHA": head, "GITHUB_BASE_REF": "main",
              "GITHUB_REF": "refs/pull/7/merge", **api}
    gated = ci(runs["good"], "--baseline", "auto", "--save-baseline", "--report",
               tmp_path / "second.md", event=event, env=pr_env)
    assert (gated.stderr, gated.returncode) == ("", 0)
    assert gated.stdout == (
        "Quarvel analyzed 1 configurations.\n"
        "Not saving: pull request runs are never saved as a baseline (use --baseline-strategy "
        "promote-pr to save pending results that are promoted on merge).\n"
        "Created the Quarvel comment on #7.\n"
        "\n"
        "Quarvel gate: PASSED\n"
        "✅ Quarvel gate PASSED.\n")
    assert gated.outputs == FRONTIER_OUTPUTS + [
        ("baseline-verdict", "NON_INFERIOR"), ("anchor-verdict", "NON_INFERIOR"),
        ("baseline-sha", first), ("gate-status", "PASSED")]
    second_report = (
        "## 📊 Quarvel Gate Report — ✅ **PASSED**\n"
        "\n"
        "### 🔁 Change vs Baseline (30 shared tasks) — **NON_INFERIOR**\n"
        "\n" + SAME_AS_BASELINE + "\n"
        "### 🔁 Change vs Pinned Anchor (30 shared tasks) — **NON_INFERIOR**\n"
        "\n" + SAME_AS_BASELINE + "\n" + MATRIX_GOOD)
    assert (tmp_path / "second.md").read_text() == second_report
    assert gated.summary == second_report + "\n"
    comments_url = "/repos/octo/evals/issues/7/comments"
    assert [request[:3] for request in github_api.requests] == [
        ("GET", comments_url + "?per_page=100&page=1", "Bearer t0ken"),
        ("POST", comments_url, "Bearer t0ken")]
    assert github_api.comments == [{"id": 1, "body": MARKER + "\n" + second_report}]
    assert repo.stored(f"suites/default/{head}.json") is None

    # 3. A regressing change fails against both and updates the same comment.
    github_api.requests.clear()
    failed = ci(runs["bad"], "--baseline", "auto", event=event, env=pr_env)
    violations = [
        "Candidate success rate 50.0% is below the 85.0% threshold.",
        "Regression vs baseline c: Accuracy is significantly lower: -40.0pp (CI -63.3pp to "
        "-16.7pp), beyond the 2.0pp margin. Cost per successful task is significantly higher: "
        "×1.80 (CI ×1.25–×2.90), beyond the +10% margin.",
        "Regression vs the pinned anchor baseline: Accuracy is significantly lower: -40.0pp (CI "
        "-63.3pp to -16.7pp), beyond the 3.0pp margin. Cost per successful task is significantly "
        "higher: ×1.80 (CI ×1.25–×2.90), beyond the +15% margin.",
    ]
    annotation = ("Quarvel gate FAILED:\n- " + "\n- ".join(violations)).replace(
        "%", "%25").replace("\n", "%0A")
    assert failed.stdout == (
        "Quarvel analyzed 1 configurations.\n"
        "Updated the Quarvel comment on #7.\n"
        "\n"
        "Quarvel gate: FAILED\n" + "".join(f"  ✖ {v}\n" for v in violations) +
        f"::error::{annotation}\n")
    assert (failed.stderr, failed.returncode) == ("", 1)
    assert failed.outputs == [("frontier-count", "1"), ("dominated-count", "0"),
                              ("sweet-spot-config", "Candidate"), ("cost-savings-estimate", "0"),
                              ("baseline-verdict", "WORSE"), ("anchor-verdict", "WORSE"),
                              ("baseline-sha", first), ("gate-status", "FAILED")]
    assert failed.summary.startswith("## 📊 Quarvel Gate Report — ❌ **FAILED**\n\n"
                                     "### ❌ Gate Violations\n- **Candidate** success rate")
    assert [request[:2] for request in github_api.requests] == [
        ("GET", comments_url + "?per_page=100&page=1"),
        ("PATCH", "/repos/octo/evals/issues/comments/1")]
    assert github_api.comments == [{"id": 1, "body": MARKER + "\n" + failed.summary[:-1]}]


def main_with_baselines_at_c3_and_c5(repo, quarvel_cli, write_run, tmp_path):
    """c1 to c5 on main, pushed, with runs of my-agent saved as the baselines of c3 and c5; the
    commits, the candidate's run and `save(sha, passed, cost)`, which saves one run more.

    Against c3 (55%) the candidate's cost per success is within noise of the margin
    (INCONCLUSIVE, exit 0); against c5 (95%), or a run saved alike, it is twice as high (WORSE,
    exit 1)."""
    c = [repo.first] + [repo.commit(f"c{n}") for n in range(2, 6)]
    repo.git(repo.work, "push", "--quiet", "origin", "HEAD:main")
    plain = {**{name: None for name in CI_VARIABLES}, **GIT_ENV}

    def save(sha, passed, cost):
        run = write_run(tmp_path / f"{sha}.json", lambda k: k < passed, tasks=40, cost=cost,
                        config="my-agent")
        saved = quarvel_cli("baseline", "save", run, "--sha", sha, cwd=repo.work, env=plain)
        assert saved.returncode == 0, saved.stderr

    save(c[2], 22, 0.011)
    save(c[4], 38, 0.01)
    candidate = write_run(tmp_path / "cand.json", lambda k: k < 36, tasks=40, cost=0.02,
                          config="my-agent")
    return c, candidate, save


@pytest.mark.parametrize("branch, depth, command, expected", [
    # `feature` starts at c3 and merges main in: its merge base with main is c5.
    ("feature", 1, "ci", (1, 4, "WORSE")),
    # `fside` starts at c3 and saved a run at x1, one commit behind its head: the clone shows
    # x1's record, but the merge base is c3.
    ("fside", 2, "ci", (0, 2, "INCONCLUSIVE")),
    # `longpr` is `feature` and eight commits more: one deepening by --max-depth does not reach
    # the merge base c5.
    ("longpr", 1, "fetch", (0, 4, None)),
])
def test_a_shallow_pull_request_checkout_finds_the_baseline_of_its_merge_base(
        ci, repo, quarvel_cli, write_run, tmp_path, branch, depth, command, expected):
    """main has c1 to c5 with baselines at c3 and c5. A clone of the pull request's head at the
    given depth, as CI makes one, takes the baseline of the merge base with main as the full
    history does, on its first run and on a second."""
    c, candidate, save = main_with_baselines_at_c3_and_c5(repo, quarvel_cli, write_run, tmp_path)
    plain = {**{name: None for name in CI_VARIABLES}, **GIT_ENV}
    repo.git(repo.work, "checkout", "--quiet", "-b", "feature", c[2])
    repo.commit("feature work")
    repo.git(repo.work, "merge", "--quiet", "--no-ff", "-m", "merge main", "main")
    repo.git(repo.work, "checkout", "--quiet", "-b", "longpr")
    for n in range(8):
        repo.commit(f"more work {n}")
    repo.git(repo.work, "checkout", "--quiet", "-b", "fside", c[2])
    save(repo.commit("x1"), 38, 0.01)  # as c5
    repo.commit("x2")
    repo.git(repo.work, "push", "--quiet", "origin", "feature", "longpr", "fside")
    repo.git(repo.work, "checkout", "--quiet", branch)
    shallow = tmp_path / "shallow"
    repo.git(tmp_path, "clone", "--quiet", "--depth", depth, "--branch", branch,
             f"file://{repo.origin}", shallow)
    assert repo.git(shallow, "rev-parse", "--is-shallow-repository") == "true"
    shallow_ci = Runner(quarvel_cli, tmp_path, shallow)

    pr_env = {"GITHUB_EVENT_NAME": "pull_request", "GITHUB_BASE_REF": "main"}
    code, baseline, verdict = expected
    for where, runner in (("full history", ci), (f"depth {depth}", shallow_ci),
                          (f"depth {depth}, run again", shallow_ci)):
        if command == "ci":
            done = runner(candidate, "--baseline", "auto", "--config", "my-agent",
                          "--min-acc", "0", env=pr_env)
            outputs = dict(done.outputs)
            assert (where, done.returncode, outputs.get("baseline-sha"),
                    outputs.get("baseline-verdict")) == (where, code, c[baseline],
                                                         verdict), done.stdout
        else:
            done = quarvel_cli("baseline", "fetch", "--max-depth", "5", "--out",
                               tmp_path / "base.json", cwd=runner.cwd, env={**plain, **pr_env})
            assert (where, done.returncode, done.stdout) == (
                where, code,
                f"✔ Wrote 40 baseline trials from {c[baseline][:12]} → {tmp_path}/base.json\n"
            ), done.stderr


# A stand-in for the remote's upload-pack that passes every request on to git's own but answers
# one that deepens a shallow clone with an error, as a server that refuses deepening does.
REFUSE_DEEPENING = """
import os, subprocess, sys, threading
server = subprocess.Popen(["git", "upload-pack", *sys.argv[1:]], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE)
def answer():
    while chunk := os.read(server.stdout.fileno(), 65536):
        os.write(1, chunk)
answering = threading.Thread(target=answer)
answering.start()
while len(head := sys.stdin.buffer.read(4)) == 4:
    size = int(head, 16)
    line = sys.stdin.buffer.read(size - 4) if size > 4 else b""
    if line.startswith(b"deepen "):
        message = b"ERR deepening is refused here"
        os.write(1, b"%04x" % (len(message) + 4) + message)
        server.kill()
        sys.exit(1)
    server.stdin.write(head + line)
    server.stdin.flush()
server.stdin.close()
answering.join()
sys.exit(server.wait())
"""

SHALLOW_FAILURE = ('No comparison with a saved baseline of suite "default": The checkout is '
                   'shallow and the history needed to choose a baseline could not be fetched '
                   'from "origin": ',
                   '. Check out the full history (actions/checkout with fetch-depth: 0; '
                   'GIT_DEPTH: 0 on GitLab CI) and run again.')


@pytest.mark.parametrize("checkout, remote, mode, expected", [
    # The merge commit's parents are fetched by their ids: c5, as the full history finds it.
    ("moved merge", None, "hard", (1, "WORSE", "FAILED", None)),
    ("moved merge", "refuse deepening", "hard", (1, "WORSE", "FAILED", None)),
    # The pull request's old head is gone from the remote: its parents cannot be fetched.
    ("moved merge", "pruned", "hard", (1, None, "FAILED", ("✖", "not our ref {feature}"))),
    ("moved merge", "pruned", "informational",
     (0, None, "PASSED", ("⚠", "not our ref {feature}"))),
    ("moved merge", "pruned", "off", (0, None, "DISABLED", ("⚠", "not our ref {feature}"))),
    # `fside` at depth 2 shows x1 and its record; its merge base c3 lies behind a deepening.
    ("fside", "refuse deepening", "hard",
     (1, None, "FAILED", ("✖", "fatal: remote error: deepening is refused here"))),
])
def test_a_shallow_checkout_that_cannot_fetch_the_history_to_choose_a_baseline(
        ci, repo, quarvel_cli, write_run, tmp_path, checkout, remote, mode, expected):
    """main has c1 to c5 with baselines at c3 and c5 (and x1 on `fside`, from c3). The pull
    request's merge commit (main at c5 and `feature`, from c3) is checked out at depth 1, then
    main moves on to c6 and the merge ref to a new merge: the checked-out commit is on no ref of
    the remote. Where the history to choose a baseline cannot be fetched the gate says so, with
    git's reason and the remedy, never that no baseline is saved yet."""
    c, candidate, save = main_with_baselines_at_c3_and_c5(repo, quarvel_cli, write_run, tmp_path)
    plain = {**{name: None for name in CI_VARIABLES}, **GIT_ENV}
    repo.git(repo.work, "checkout", "--quiet", "-b", "feature", c[2])
    feature = repo.commit("feature work")
    repo.git(repo.work, "checkout", "--quiet", "-b", "fside", c[2])
    save(repo.commit("x1"), 38, 0.01)  # as c5
    repo.commit("x2")
    repo.git(repo.work, "push", "--quiet", "origin", "feature", "fside")

    def merge_into_main(message):
        repo.git(repo.work, "checkout", "--quiet", "--detach", "origin/main")
        repo.git(repo.work, "merge", "--quiet", "--no-ff", "-m", message, "feature")
        repo.git(repo.work, "push", "--quiet", "--force", "origin", "HEAD:refs/pull/7/merge")
        return repo.git(repo.work, "rev-parse", "HEAD")

    merge = merge_into_main("merge feature into main")
    shallow = tmp_path / "shallow"
    repo.git(tmp_path, "init", "--quiet", shallow)
    repo.git(shallow, "remote", "add", "origin", f"file://{repo.origin}")
    ref, depth = ("refs/pull/7/merge", 1) if checkout == "moved merge" else ("fside", 2)
    repo.git(shallow, "fetch", "--quiet", "--no-tags", f"--depth={depth}", "origin", ref)
    repo.git(shallow, "checkout", "--quiet", "--detach", "FETCH_HEAD")
    repo.git(repo.work, "checkout", "--quiet", "main")
    repo.git(repo.work, "merge", "--quiet", "--ff-only", "origin/main")
    repo.commit("c6")
    repo.git(repo.work, "push", "--quiet", "origin", "main")
    merge_into_main("merge feature into main again")
    repo.git(repo.work, "checkout", "--quiet", "--detach",
             merge if checkout == "moved merge" else "fside")
    if remote == "pruned":
        repo.git(repo.work, "push", "--quiet", "--force", "origin", f"{c[0]}:refs/heads/feature")
        repo.git(repo.origin, "update-ref", "-d", "refs/pull/7/merge")
        repo.git(repo.origin, "reflog", "expire", "--expire=now", "--all")
        repo.git(repo.origin, "gc", "--quiet", "--prune=now")
    elif remote == "refuse deepening":
        upload_pack = tmp_path / "upload-pack"
        upload_pack.write_text(f"#!{sys.executable}\n{REFUSE_DEEPENING}")
        upload_pack.chmod(0o755)
        repo.git(shallow, "config", "remote.origin.uploadpack", upload_pack)

    code, verdict, status, finding = expected
    pr_env = {"GITHUB_EVENT_NAME": "pull_request", "GITHUB_BASE_REF": "main",
              "QUARVEL_GATING_MODE": mode}
    arguments = (candidate, "--baseline", "auto", "--config", "my-agent", "--min-acc", "0")
    full = (1, c[4], "WORSE") if checkout == "moved merge" else (1, c[2], "INCONCLUSIVE")
    if mode != "hard" or full[2] == "INCONCLUSIVE":
        full = (0,) + full[1:]
    done = ci(*arguments, env=pr_env)
    outputs = dict(done.outputs)
    assert (done.returncode, outputs.get("baseline-sha"),
            outputs.get("baseline-verdict")) == full, done.stdout

    done = Runner(quarvel_cli, tmp_path, shallow)(*arguments, env=pr_env)
    outputs = dict(done.outputs)
    assert (done.returncode, outputs["gate-status"]) == (code, status), done.stdout
    assert "yet" not in done.stdout
    if finding is None:
        assert (outputs["baseline-sha"], outputs["baseline-verdict"]) == (c[4], verdict)
        return
    assert "baseline-sha" not in outputs and "baseline-verdict" not in outputs
    marker, reason = finding
    reason = reason.format(feature=feature)
    # In the summary's list; git's reason may hold several lines of its own, in either order.
    lines = [line for line in done.stdout.splitlines() if line.startswith(f"  {marker} ")]
    assert len(lines) == 1, done.stdout
    assert lines[0].startswith(f"  {marker} {SHALLOW_FAILURE[0]}")
    assert reason in lines[0] and lines[0].endswith(SHALLOW_FAILURE[1])
    assert lines[0][4:] in done.summary
    # baseline fetch fails alike, whether a missing baseline is allowed or not
    for allow in ((), ("--allow-missing",)):
        fetched = quarvel_cli("baseline", "fetch", "--out", tmp_path / "base.json", *allow,
                              cwd=shallow, env={**plain, **pr_env})
        assert (fetched.returncode, fetched.stdout) == (1, "")
        failure = fetched.stderr
        assert failure.startswith("Baseline fetch failed: " + SHALLOW_FAILURE[0].split(": ", 1)[1])
        assert reason in failure and failure.endswith(SHALLOW_FAILURE[1] + "\n")
        assert not (tmp_path / "base.json").exists()


def test_no_saved_baseline_yet_only_when_the_suite_has_none(ci, repo, runs, quarvel_cli):
    plain = {**{name: None for name in CI_VARIABLES}, **GIT_ENV}
    empty = ci(runs["good"], "--baseline", "auto")
    assert 'ℹ️ No saved baseline for suite "default" yet; skipping' in empty.stdout
    # A record of a commit outside HEAD's history: the suite has one, none is near.
    saved = quarvel_cli("baseline", "save", runs["good"], "--sha", "e" * 40, cwd=repo.work,
                        env=plain)
    assert saved.returncode == 0, saved.stderr
    far = ci(runs["good"], "--baseline", "auto", env={"GITHUB_BASE_REF": "no-such-branch"})
    assert (far.returncode, far.stderr) == (0, "")
    assert far.stdout == (
        "Quarvel analyzed 1 configurations.\n"
        f'ℹ️ No saved baseline for suite "default" within 500 commits of {repo.first[:12]}; '
        "skipping the baseline comparison.\n"
        'ℹ️ No pinned anchor baseline for suite "default"; skipping the anchor comparison.\n'
        "\n"
        "Quarvel gate: PASSED\n"
        '  ⚠ The target branch "no-such-branch" could not be fetched from "origin" (fatal: '
        "couldn't find remote ref refs/heads/no-such-branch); the baseline is searched from "
        "HEAD instead of the merge base.\n"
        "✅ Quarvel gate PASSED.\n")


def test_fork_pull_request_is_skipped_before_loading(ci):
    fork = pull_request_event(9, "0" * 40, head_repo="someone/evals")
    done = ci("missing.json", "--baseline", "auto", event=fork)
    assert (done.stdout, done.stderr, done.returncode) == (
        "::notice::" + FORK_NOTICE + "\n", "", 0)
    assert done.outputs == [("gate-status", "SKIPPED")]
    assert done.summary == "## ⚠️ Quarvel Gate Skipped (fork pull request)\n\n" + FORK_NOTICE + "\n"

    # outside GitHub Actions the notice is plain; a deleted head repository is a fork too
    gone = pull_request_event(9, "0" * 40)
    gone["pull_request"]["head"]["repo"] = None
    plain = ci("missing.json", event=gone, actions=False)
    assert (plain.stdout, plain.returncode, plain.outputs) == (
        FORK_NOTICE + "\n", 0, [("gate-status", "SKIPPED")])


@pytest.mark.parametrize("arguments, err, frontier", [
    (["gone.json"], "Error: File not found: gone.json\nEvaluation file not found: gone.json\n",
     False),
    (["{good}", "gone.json"], "Error: File not found: gone.json\nEvaluation file not found: "
     "files\n", False),
    # the rates are read first
    (["gone.json", "--reprice", "--pricing-file", "nope.json"],
     "⚠️ Ignoring custom pricing file nope.json: No such file or directory. Using the built-in "
     "catalog.\nError: File not found: gone.json\nEvaluation file not found: gone.json\n", False),
    (["empty.json"], "Evaluation dataset in empty.json yielded 0 trials.\n", False),
    (["{good}", "--config", "x"],
     'Target configuration "x" was not found in the evaluation dataset.\n', True),
    (["{good}", "--baseline", "file"], "--baseline file needs --baseline-file.\n", True),
    (["{good}", "--baseline-file", "gone.json"],
     "Error: File not found: gone.json\nBaseline file not found: gone.json\n", True),
    (["{two}", "--baseline-file", "{good}"], "Comparing against the baseline file requires a "
     "single candidate config: set --config.\n", True),
    (["{good}", "--baseline-file", "{two}"], "Set --baseline-config; the baseline file has 2 "
     "configs.\n", True),
], ids=["missing", "one-of-two-missing", "pricing-first", "no-trials", "config-not-found", "file-without-path",
        "baseline-missing", "several-candidates", "several-references"])
def test_errors_fail_the_gate_before_any_report(ci, repo, runs, arguments, err, frontier):
    (repo.work / "empty.json").write_text("[]")
    two = json.loads(runs["good"].read_text())
    (repo.work / "two.json").write_text(json.dumps(
        [dict(t, configId="a") for t in two] + [dict(t, configId="b") for t in two]))
    arguments = [a.format(good=runs["good"], two="two.json") for a in arguments]
    done = ci(*arguments, actions=False)
    assert (done.stderr, done.returncode, done.summary) == (err, 1, "")
    assert [name for name, _ in done.outputs] == (
        [name for name, _ in FRONTIER_OUTPUTS] if frontier else []) + ["gate-status"]
    assert done.outputs[-1] == ("gate-status", "FAILED")


def test_refused_save_is_reported_twice_and_fails(ci, repo, runs):
    push = {"GITHUB_EVENT_NAME": "push", "GITHUB_SHA": repo.first}
    refusal = ("Baseline not saved: Only 30 trials (minimum 100); refusing to save a partial run "
               "as the baseline.")
    done = ci(runs["good"], "--save-baseline", "--min-trials", "100", env=push, actions=False)
    assert (done.stderr, done.returncode) == (f"{refusal}\n{refusal}\n", 1)
    assert done.stdout.endswith("\nQuarvel gate: PASSED\n")  # no PASSED line after a failed save
    assert done.summary.startswith("## 📊 Quarvel Gate Report — ✅ **PASSED**")
    assert repo.stored(f"suites/default/{repo.first}.json") is None

    missing = ci(runs["good"], "--save-baseline", "--status-file", "status.json", env=push,
                 actions=False)
    assert (missing.stderr, missing.returncode, missing.summary) == (
        "Baseline not saved: Status file not found: status.json.\n", 1, "")
    assert missing.outputs[-2:] == [("gate-status", "PASSED"), ("gate-status", "FAILED")]


# A password holding a "/" in the origin's addresses never shows: git's own message about the
# refused push hides every piece of it, and a store that cannot be read is named, not shown.
@pytest.mark.parametrize("scheme", ["https", "ssh"])
def test_a_password_in_the_remote_addresses_never_shows(ci, repo, runs, tmp_path, scheme):
    secret = f"{scheme}://user:pa/SECRET@127.0.0.1:9/r.git"
    push = {"GITHUB_EVENT_NAME": "push", "GITHUB_SHA": repo.first,
            "GIT_SSH_COMMAND": stand_in_ssh(tmp_path)}
    repo.git(repo.work, "config", "remote.origin.pushurl", secret)
    done = ci(runs["good"], "--save-baseline", env=push, actions=False)
    assert done.returncode == 1
    assert "Could not push to quarvel/baselines after 6 attempts: " in done.stderr
    assert "SECRET" not in done.stderr + done.stdout, done.stderr
    assert "user:pa" not in done.stderr + done.stdout, done.stderr

    repo.git(repo.work, "config", "remote.origin.url", secret)
    done = ci(runs["good"], "--baseline", "auto", env=push, actions=False)
    assert done.returncode == 1
    assert 'Cannot reach git remote "origin" to read baselines.' in done.stderr
    assert "SECRET" not in done.stderr + done.stdout and "user:pa" not in done.stderr


# A password holding a %-escape, which git hands ssh decoded ("deploy:S3cr@tPass@host"): hidden
# in both spellings, on the terminal and in the workflow's error annotation.
def test_a_percent_encoded_password_never_shows_in_the_annotation(ci, repo, runs, tmp_path):
    repo.git(repo.work, "config", "remote.origin.pushurl",
             "ssh://deploy:S3cr%40tPass@127.0.0.1:9/r.git")
    push = {"GITHUB_EVENT_NAME": "push", "GITHUB_SHA": repo.first,
            "GIT_SSH_COMMAND": stand_in_ssh(tmp_path)}
    done = ci(runs["good"], "--save-baseline", env=push)
    assert done.returncode == 1
    assert ("::error::Baseline not saved: Could not push to quarvel/baselines after 6 attempts: "
            in done.stdout), done.stdout
    assert "***@127.0.0.1" in done.stdout
    assert "S3cr" not in done.stdout + done.stderr + done.summary, done.stdout
    plain = ci(runs["good"], "--save-baseline", env=push, actions=False)
    assert "***@127.0.0.1" in plain.stderr, plain.stderr
    assert "S3cr" not in plain.stdout + plain.stderr, plain.stderr


def test_promote_pr_saves_pending_results_at_the_head_commit(ci, repo, runs):
    head = repo.commit("pull request head")
    (repo.work / "status.json").write_text('{"complete": true}')
    done = ci(runs["good"], "--save-baseline", "--baseline-strategy", "promote-pr",
              "--status-file", "status.json", "--expected-tasks", "30",
              event=pull_request_event(3, head),
              env={"GITHUB_EVENT_NAME": "pull_request", "GITHUB_SHA": repo.first})
    assert (done.stderr, done.returncode) == ("", 0)
    assert f'✔ Saved 30 trials as the baseline for {head[:12]} (suite "default-pending").\n' in (
        done.stdout)
    record = json.loads(repo.stored(f"suites/default-pending/{head}.json"))
    assert (record["complete"], record["expectedTasks"], record["source"]["strategy"],
            record["source"]["event"]) == (True, 30, "promote-pr", "pull_request")


@pytest.mark.parametrize("mode, out_tail, status, code, saved", [
    # gating off: the violation is listed, the run passes and (on a push) is saved
    ("off", "\nQuarvel gate: DISABLED\n  ✖ Candidate success rate 90.0% is below the 95.0% "
            "threshold.\n", "DISABLED", 0, True),
    ("informational", "Not saving a baseline: the gate failed.\n"
                      "\nQuarvel gate: INFORMATIONAL ADVISORY\n  ✖ Candidate success rate 90.0% "
                      "is below the 95.0% threshold.\n::warning::Quarvel gate ADVISORY "
                      "(Informational mode - non-blocking):%0A- Candidate success rate 90.0%25 "
                      "is below the 95.0%25 threshold.\n\n⚠️ [INFORMATIONAL] Quarvel gate checks "
                      "failed, but exiting 0 (mode: informational).\n",
     "INFORMATIONAL_FAILURE", 0, False),
], ids=["off", "informational"])
def test_soft_modes_exit_zero(ci, repo, runs, mode, out_tail, status, code, saved):
    push = {"GITHUB_EVENT_NAME": "push", "GITHUB_SHA": repo.first, "QUARVEL_GATING_MODE": mode}
    done = ci(runs["good"], "--min-acc", "0.95", "--save-baseline", env=push)
    assert done.stdout.endswith(out_tail)
    assert (done.returncode, done.outputs[-1]) == (code, ("gate-status", status))
    assert (repo.stored(f"suites/default/{repo.first}.json") is not None) == saved
    if mode == "off":
        assert done.stdout.startswith(
            "Quarvel analyzed 1 configurations.\n::warning::Gating is OFF: threshold and "
            "regression checks are skipped")
        assert done.stderr.startswith("\n⚠️ WARNING: Gating is OFF")


def test_pr_comment_problems_never_change_the_exit_code(ci, repo, runs, github_api):
    event = pull_request_event(5, repo.first)
    pr = {"GITHUB_EVENT_NAME": "pull_request", "GITHUB_API_URL": github_api.url}
    # auto without a token: silence; always without one: a warning
    quiet = ci(runs["good"], event=event, env=pr)
    assert (quiet.returncode, "comment" in quiet.stdout + quiet.stderr) == (0, False)
    loud = ci(runs["good"], "--pr-comment", "always", event={"ref": "x"}, env=pr)
    assert "::warning::--pr-comment always needs GITHUB_TOKEN, GITHUB_REPOSITORY and a " \
           "pull_request event.\n" in loud.stdout
    assert loud.returncode == 0
    # a refused request
    refused = ci(runs["good"], event=event,
                 env={**pr, "GITHUB_TOKEN": "t", "GITHUB_REPOSITORY": "octo/missing"})
    assert "::warning::Could not post the PR comment: GitHub API returned HTTP 404 (Not " \
           "Found)\n" in refused.stdout
    assert refused.returncode == 0
    # the report file cannot be written: a warning, the run still passes
    unwritable = ci(runs["good"], "--report", repo.work / "no-such-dir" / "r.md",
                    actions=False)
    assert unwritable.returncode == 0
    assert unwritable.stderr.startswith(
        f"⚠️ Could not write the report to {repo.work / 'no-such-dir' / 'r.md'}: ")


@pytest.mark.parametrize("minor, warning", [
    (3, ""),
    (7, "⚠️ Could not write the report to {}: No space left on device\n"),
], ids=["null", "full"])
def test_report_to_a_device_is_written_in_place(ci, runs, char_device, tmp_path, minor, warning):
    device = char_device(tmp_path / "device", minor)
    done = ci(runs["good"], "--report", device, actions=False)
    assert done.returncode == 0
    assert ("Could not write the report" in done.stderr) == bool(warning)
    assert warning.format(device) in done.stderr
    assert stat.S_ISCHR(os.lstat(device).st_mode)


def test_report_to_standard_output_appended_to_a_log_keeps_every_line_in_order(ci, runs,
                                                                              tmp_path):
    # quarvel ci good.json --min-acc 0 --report /dev/stdout >> ci.log
    reference = ci(runs["good"], "--min-acc", "0", "--report", tmp_path / "report.md",
                   actions=False)
    report = (tmp_path / "report.md").read_text()
    # The report is written just before the closing summary is printed.
    before, summary = reference.stdout.split("\nQuarvel gate: PASSED\n")
    log = tmp_path / "ci.log"
    log.write_text("EARLIER LINE\n")
    with open(log, "a") as appending:
        # Standard output buffered, as a user's shell gives it: PYTHONUNBUFFERED would make the
        # console script's C streams unbuffered too.
        done = ci(runs["good"], "--min-acc", "0", "--report", "/dev/stdout", actions=False,
                  stdout=appending, env={"PYTHONUNBUFFERED": None})
    assert (done.returncode, done.stderr) == (0, "")
    assert log.read_text() == ("EARLIER LINE\n" + before + report + "\nQuarvel gate: PASSED\n"
                               + summary)
    assert before.startswith("Quarvel analyzed 1 configurations.")


def test_pr_comment_failure_never_shows_the_token(ci, repo, runs, github_api):
    token = "ghs_SECRET0123456789"
    env = {"GITHUB_EVENT_NAME": "pull_request", "GITHUB_API_URL": github_api.url,
           "GITHUB_TOKEN": token, "GITHUB_REPOSITORY": "octo/locked"}
    done = ci(runs["good"], event=pull_request_event(5, repo.first), env=env)
    assert github_api.requests[-1][2] == f"Bearer {token}"
    assert "::warning::Could not post the PR comment: GitHub API returned HTTP 401 (Bad " \
           "credentials for Bearer ***)\n" in done.stdout
    assert token not in done.stdout + done.stderr + done.summary
    assert done.returncode == 0


def test_reprice_prices_both_sides_alike(ci, price_change):
    before, after, rates = price_change
    plain = ci(after, "--baseline-file", before, actions=False)
    assert (plain.returncode, plain.outputs[-2]) == (1, ("baseline-verdict", "WORSE"))
    repriced = ci(after, "--baseline-file", before, "--reprice", "--pricing-file", rates,
                  actions=False)
    assert repriced.stdout.startswith("Re-priced 30/30 trials in the candidate run.\n"
                                      "Quarvel analyzed 1 configurations.\n"
                                      "Re-priced 30/30 trials in the baseline file.\n")
    assert (repriced.returncode, repriced.outputs[-2]) == (0, ("baseline-verdict", "NON_INFERIOR"))


def test_a_cost_that_is_not_a_number_never_meets_the_limit(ci, write_run, tmp_path):
    # A rate written as text reads as no rate, and the repriced costs are NaN.
    tokens = write_run(tmp_path / "tokens.json", lambda k: k % 10 != 0, promptTokens=1000,
                       completionTokens=100)
    rates = tmp_path / "text-rate.json"
    rates.write_text(json.dumps([{"provider": "p", "model": "m", "promptUsdPerMillion": "2.5",
                                  "completionUsdPerMillion": 10}]))
    done = ci(tokens, "--baseline", "none", "--max-cost-per-success", "0.01", "--reprice",
              "--pricing-file", rates, actions=False)
    assert ("✖ Candidate has no cost per successful task (its cost is not a number), so it "
            "cannot meet the $0.0100 limit.\n") in done.stdout
    assert (done.returncode, done.outputs[-1]) == (1, ("gate-status", "FAILED"))
    # Outside the ceiling in the analysis too, and shown as no cost.
    assert "⚠ Candidate is dominated by [BUDGET_CEILING_EXCEEDED].\n" in done.stdout
    assert "| **Candidate** | 30 | 90.0% | no cost | no cost | 🔴 Dominated |\n" in done.summary


def test_a_configuration_without_a_cost_that_never_passed_is_not_free(ci, write_run, tmp_path):
    # Both never pass; "Free" reprices to NaN (a rate written as text). Its cost per success is
    # no number, not the $0 of a configuration that costs nothing: it dominates nothing.
    tokens = {"promptTokens": 1000, "completionTokens": 100}
    runs = [write_run(tmp_path / f"{config}.json", lambda k: False, config=config,
                      name=config.title(), model=model, **tokens)
            for config, model in (("free", "m"), ("paid", "m2"))]
    both = tmp_path / "both.json"
    both.write_text(json.dumps([t for path in runs for t in json.loads(path.read_text())]))
    rates = tmp_path / "text-rate.json"
    rates.write_text(json.dumps([{"provider": "p", "model": "m", "promptUsdPerMillion": "2.5",
                                  "completionUsdPerMillion": 10}]))
    done = ci(both, "--baseline", "none", "--reprice", "--pricing-file", rates, actions=False)
    assert done.outputs[:2] == [("frontier-count", "2"), ("dominated-count", "0")]
    assert ("| **Free** | 30 | 0.0% | no cost | no cost | 🟢 Optimal |\n"
            "| **Paid** | 30 | 0.0% | $0.0100 | $Infinity | 🟢 Optimal |\n") in done.summary
    assert "Eliminate" not in done.summary and "dominated by" not in done.stdout


def test_a_candidate_whose_cost_is_not_a_number_fails_the_baseline_comparison(ci, write_run,
                                                                              tmp_path):
    # A rate written as text reads as no rate: the candidate's trials on "m" reprice to NaN, the
    # baseline's on "m2" to a number. The comparison fails and names the configuration, strict or
    # not, and the report shows the candidate's side as no cost.
    tokens = {"promptTokens": 1000, "completionTokens": 100}
    candidate = write_run(tmp_path / "candidate.json", lambda k: k % 10 != 0, **tokens)
    baseline = write_run(tmp_path / "baseline.json", lambda k: k % 10 != 0, model="m2", **tokens)
    rates = tmp_path / "text-rate.json"
    rates.write_text(json.dumps([
        {"provider": "p", "model": "m", "promptUsdPerMillion": "2.5", "completionUsdPerMillion": 10},
        {"provider": "p", "model": "m2", "promptUsdPerMillion": 1, "completionUsdPerMillion": 10}]))
    report = tmp_path / "report.md"
    done = ci(candidate, "--baseline-file", baseline, "--reprice", "--pricing-file", rates,
              "--report", report, actions=False)
    violation = ("Regression vs baseline {0}c{0}: {0}Candidate{0} has no cost per successful task "
                 "(its cost is not a number), so it cannot be shown to cost no more than the "
                 "baseline.")
    assert f"\n  ✖ {violation.format('')}\n" in done.stdout
    assert (done.returncode, done.outputs[-2:]) == (
        1, [("baseline-verdict", "WORSE"), ("gate-status", "FAILED")])
    markdown = report.read_text()
    assert f"### ❌ Gate Violations\n- {violation.format('**')}\n" in markdown
    assert "| Cost / Success | $0.0022 | no cost | ×NaN (×NaN–×NaN) | WORSE |\n" in markdown


@pytest.mark.parametrize("candidate, options, verdict", [
    ("good", ["--baseline-file", "{good}"], "NON_INFERIOR"),  # the file implies the source
    ("good", ["--baseline", "none", "--baseline-file", "{good}"], None),
    ("good", ["--baseline-file", "{bad}", "--strict"], "BETTER"),
    # -40pp (CI down to -63.3pp) and x1.80 (CI up to x2.90) fit margins of 100pp and +200%
    ("bad", ["--baseline", "file", "--baseline-file", "{good}", "--accuracy-margin", "1",
             "--cost-margin", "2", "--min-acc", "0"], "NON_INFERIOR"),
], ids=["file-implied", "none-wins", "better", "wide-margins"])
def test_baseline_source_and_margins(ci, runs, candidate, options, verdict):
    options = [o.format(**runs) for o in options]
    done = ci(runs[candidate], *options, actions=False)
    verdicts = [value for name, value in done.outputs if name == "baseline-verdict"]
    assert (verdicts, done.returncode, done.stderr) == ([verdict] if verdict else [], 0, "")
