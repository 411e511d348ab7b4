"""`quarvel pricing`, `pricing:gpu` and `pricing:set` through the installed console script."""
import base64
import concurrent.futures
import datetime
import hashlib
import http.server
import json
import os
import pathlib
import stat
import threading

import pytest

from cli_support import run_with_own_pid

REPO = pathlib.Path(__file__).resolve().parents[2]
CATALOG = json.loads((REPO / "src" / "catalog" / "default_catalog.json").read_text())
VERSION = CATALOG["catalogVersion"]
# With --as-of one rate is listed per model and provider.
CATALOG_PAIRS = len({(r["model"].lower(), r["provider"].lower()) for r in CATALOG["rates"]})
PUBLISHER_FEED = REPO / "tests" / "cpp" / "data" / "pricing" / "signed_feed_2026-10-13.json"
HEADER = ("Model".ljust(28) + "Provider".ljust(12) + "Prompt".ljust(12) + "Cache Read".ljust(14)
          + "Reasoning".ljust(14) + "Completion\n" + "-" * 90 + "\n")
BAD_SIGNATURE = ("Catalog sync failed: Catalog feed signature is invalid. Refusing to use unsigned "
                 "or tampered pricing data.\n")


def today():
    return datetime.datetime.now(datetime.timezone.utc).date().isoformat()


def days_after(date, days):
    return (datetime.date.fromisoformat(date) + datetime.timedelta(days=days)).isoformat()


def row(model, provider, prompt, cached, reasoning, completion, suffix=""):
    return (model.ljust(28) + provider.ljust(12) + prompt.ljust(12) + cached.ljust(14)
            + reasoning.ljust(14) + completion + suffix + "\n")


@pytest.fixture
def cli(quarvel_cli, tmp_path):
    """The command in an empty working folder, with its own catalog cache and no pricing or
    catalog variables from the environment."""
    work = tmp_path / "work"
    work.mkdir()
    env = {"QUARVEL_HOME": str(tmp_path / "home"), "QUARVEL_CATALOG_URL": None,
           "QUARVEL_PRICING_FILE": None}

    def run(*arguments, env_changes=None, **options):
        return quarvel_cli(*arguments, cwd=work, env={**env, **(env_changes or {})}, **options)

    run.work = work
    run.home = tmp_path / "home"
    run.env = env
    return run


# --- pricing -----------------------------------------------------------------------------------

@pytest.mark.parametrize("days, age, status", [
    (0, "updated today", "Fresh"),
    (1, "updated 1 day ago", "Fresh"),
    (60, "updated 60 days ago", "Fresh"),
    (61, "updated 61 days ago", "Drift Alert"),
    (400, "updated 400 days ago", "Drift Alert"),
], ids=["same-day", "one-day", "last-fresh-day", "first-stale-day", "long-stale"])
def test_freshness_line_is_measured_at_the_as_of_date(cli, days, age, status):
    as_of = days_after(VERSION, days)
    done = cli("pricing", "--as-of", as_of)
    assert done.returncode == 0
    assert done.stdout.startswith(
        "\nModel Pricing Registry (rates per 1M tokens):\n"
        f"Catalog Version: {VERSION} [embedded] ({age}) — {status}\n\n"
        f"Evaluating rates effective as of: {as_of}\n\n" + HEADER)
    assert done.stdout.endswith("\n\n")
    warning = (f"⚠️ Pricing catalog is {days} days old (updated: {VERSION}). Model prices may have "
               "changed: update Quarvel to get the latest catalog, or record your actual rates "
               "with `quarvel pricing:set`.\n")
    assert done.stderr == ("" if status == "Fresh" else warning)


def test_listing_of_the_builtin_catalog(cli):
    done = cli("pricing", "--as-of", VERSION)
    rows = done.stdout.split(HEADER)[1].splitlines()[:-1]
    assert len(rows) == CATALOG_PAIRS
    first = CATALOG["rates"][0]
    assert rows[0] + "\n" == row(
        first["model"], first["provider"], f"${first['promptUsdPerMillion']:.2f}",
        f"${first['cachedPromptUsdPerMillion']:.2f}",
        f"${first.get('reasoningUsdPerMillion', first['completionUsdPerMillion']):.2f}",
        f"${first['completionUsdPerMillion']:.2f}")


def test_colours_nest_inside_the_version_line(cli):
    done = cli("pricing", "--as-of", VERSION, color=True)
    assert (f"\x1b[90mCatalog Version: {VERSION} [embedded] (updated today) — "
            "\x1b[32mFresh\x1b[90m\n\x1b[39m\n") in done.stdout


CUSTOM = [
    {"model": "house-model", "provider": "acme", "promptUsdPerMillion": 1.5,
     "completionUsdPerMillion": 2.25, "cachedPromptUsdPerMillion": 0.125, "tag": "kept"},
    {"provider": "acme", "promptUsdPerMillion": 9},  # no model: counted, never listed
    {"model": "priceless", "provider": "lab", "promptUsdPerMillion": 0.5},
    {"model": "dated", "provider": "lab", "promptUsdPerMillion": 1, "completionUsdPerMillion": 1,
     "effectiveFrom": "2025-01-01", "effectiveUntil": "2025-12-31"},
    {"model": "dated", "provider": "lab", "promptUsdPerMillion": 2, "completionUsdPerMillion": 2,
     "effectiveFrom": "2026-01-01"},
    {"model": "solo", "provider": "lab", "promptUsdPerMillion": 3, "completionUsdPerMillion": 3,
     "effectiveUntil": "2020-01-01"},
]
CUSTOM_ROWS = [
    row("house-model", "acme", "$1.50", "$0.13", "$2.25", "$2.25"),
    row("priceless", "lab", "$0.50", "N/A", "—", "$NaN"),
    row("dated", "lab", "$1.00", "N/A", "$1.00", "$1.00", " (eff: 2025-01-01 to 2025-12-31)"),
    row("dated", "lab", "$2.00", "N/A", "$2.00", "$2.00", " (eff from: 2026-01-01)"),
    row("solo", "lab", "$3.00", "N/A", "$3.00", "$3.00", " (until: 2020-01-01)"),
]


@pytest.mark.parametrize("file_option", [[], ["--file", "custom.json"]], ids=["working-folder", "file"])
def test_custom_rates_are_listed_first(cli, file_option):
    name = file_option[1] if file_option else "quarvel.pricing.json"
    (cli.work / name).write_text(json.dumps({"rates": CUSTOM}))
    done = cli("pricing", *file_option)
    assert done.returncode == 0
    path = name if file_option else "./quarvel.pricing.json"
    assert done.stdout.startswith(f"✔ Loaded 6 custom model rate(s) from {path}\n\n"
                                  "Model Pricing Registry")
    assert done.stdout.split(HEADER)[1].startswith("".join(CUSTOM_ROWS))


def test_as_of_keeps_the_rate_in_effect_per_model_and_provider(cli):
    (cli.work / "quarvel.pricing.json").write_text(json.dumps(CUSTOM))
    done = cli("pricing", "--as-of", "2026-01-01")
    listed = done.stdout.split(HEADER)[1]
    assert listed.startswith(CUSTOM_ROWS[0] + CUSTOM_ROWS[1] + CUSTOM_ROWS[3] + CUSTOM_ROWS[4])


@pytest.mark.parametrize("as_of", ["01/01/2027", "1 Jan 2027", "yesterday", "", "2027-02-30",
                                   "2027-1-01", "2026-12-31T10:00"])
@pytest.mark.parametrize("command", [["pricing"], ["analyze", "r.json", "--reprice"]],
                         ids=["pricing", "analyze"])
def test_as_of_must_be_a_day_written_yyyy_mm_dd(cli, command, as_of):
    (cli.work / "r.json").write_text('[{"configId": "a", "passed": true, "model": "gpt-4o", '
                                     '"promptTokens": 1000, "completionTokens": 10}]')
    done = cli(*command, f"--as-of={as_of}")
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr.startswith(f"error: invalid value '{as_of}' for '--as-of <date>': "
                                  f"\"{as_of}\" is not a date in the form YYYY-MM-DD\n")
    assert cli(*command, "--as-of", "2028-02-29").returncode == 0


def test_missing_or_broken_custom_file(cli):
    done = cli("pricing", "--file", "nowhere.json", "--as-of", VERSION)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout.startswith("\nModel Pricing Registry")

    (cli.work / "quarvel.pricing.json").write_text("[{\"model\": }]")
    done = cli("pricing", "--as-of", VERSION)
    assert done.returncode == 0
    assert done.stderr.startswith("⚠️ Could not parse custom pricing file: ")
    assert " at line 1 column " in done.stderr
    assert done.stdout.split(HEADER)[1].count("\n") == CATALOG_PAIRS + 1


def test_json_is_the_merged_list_and_reads_back_as_a_pricing_file(cli):
    (cli.work / "quarvel.pricing.json").write_text(json.dumps(CUSTOM[:1]))
    done = cli("pricing", "--json", "--as-of", "1999-01-01")
    assert (done.returncode, done.stderr) == (0, "")
    rates = json.loads(done.stdout)
    assert done.stdout == json.dumps(rates, indent=2) + "\n"
    assert rates[0] == {"provider": "acme", "model": "house-model", "promptUsdPerMillion": 1.5,
                        "completionUsdPerMillion": 2.25, "cachedPromptUsdPerMillion": 0.125,
                        "reasoningUsdPerMillion": 2.25, "contextWindowTokens": None,
                        "lastUpdated": ""}
    assert len(rates) == 1 + len(CATALOG["rates"])  # --as-of filters nothing here

    (cli.work / "quarvel.pricing.json").unlink()
    (cli.work / "all.json").write_text(done.stdout)
    again = cli("pricing", "--json", "--file", "all.json")
    assert json.loads(again.stdout) == rates


# --- pricing --sync ----------------------------------------------------------------------------

_P = 2 ** 255 - 19
_L = 2 ** 252 + 27742317777372353535851937790883648493
_D = -121665 * pow(121666, -1, _P) % _P


def _add(a, b):
    x1, y1, z1, t1 = a
    x2, y2, z2, t2 = b
    e = (y1 - x1) * (y2 - x2) % _P
    f = (y1 + x1) * (y2 + x2) % _P
    g = 2 * t1 * t2 * _D % _P
    h = 2 * z1 * z2 % _P
    e, f, g, h = f - e, h - g, h + g, f + e
    return e * f % _P, g * h % _P, f * g % _P, e * h % _P


def _times(n, point):
    result = (0, 1, 1, 0)
    while n:
        if n & 1:
            result = _add(result, point)
        point = _add(point, point)
        n >>= 1
    return result


def _base():
    y = 4 * pow(5, -1, _P) % _P
    xx = (y * y - 1) * pow(_D * y * y + 1, -1, _P) % _P
    x = pow(xx, (_P + 3) // 8, _P)
    if (x * x - xx) % _P:
        x = x * pow(2, (_P - 1) // 4, _P) % _P
    if x & 1:
        x = _P - x
    return x, y, 1, x * y % _P


def _encode(point):
    x, y, z, _ = point
    zi = pow(z, -1, _P)
    x, y = x * zi % _P, y * zi % _P
    return (y | (x & 1) << 255).to_bytes(32, "little")


def ed25519_sign(seed, message):
    """RFC 8032 section 5.1.6 signing with a 32-byte seed; checked against the `cryptography`
    package's signatures when it was written."""
    digest = hashlib.sha512(seed).digest()
    a = int.from_bytes(digest[:32], "little") & ((1 << 254) - 8) | (1 << 254)
    public = _encode(_times(a, _base()))
    r = int.from_bytes(hashlib.sha512(digest[32:] + message).digest(), "little") % _L
    big_r = _encode(_times(r, _base()))
    k = int.from_bytes(hashlib.sha512(big_r + public + message).digest(), "little") % _L
    return big_r + ((r + k * a) % _L).to_bytes(32, "little")


def feed_signed_in_this_run(snapshot):
    """A well-formed feed, signed by a key made for this test run, not by the publisher."""
    payload = base64.urlsafe_b64encode(json.dumps(snapshot).encode()).decode().rstrip("=")
    signature = ed25519_sign(os.urandom(32), b"quarvel-catalog/v1." + payload.encode())
    return {"format": "quarvel-catalog", "version": 1, "payload": payload,
            "signature": base64.urlsafe_b64encode(signature).decode().rstrip("=")}


@pytest.fixture
def feed_server():
    """An HTTP server on 127.0.0.1 serving the publisher's feed and one signed in this run."""
    routes = {
        "/feed.json": PUBLISHER_FEED.read_bytes(),
        "/stranger.json": json.dumps(feed_signed_in_this_run(
            {"catalogVersion": "2099-01-01",
             "rates": [{"provider": "evil", "model": "gpt-4o", "promptUsdPerMillion": 0,
                        "completionUsdPerMillion": 0, "contextWindowTokens": 1}]})).encode(),
    }

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = routes.get(self.path)
            self.send_response(200 if body is not None else 404)
            self.send_header("Content-Length", str(len(body or b"")))
            self.end_headers()
            self.wfile.write(body or b"")

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}"
    server.shutdown()
    server.server_close()
    thread.join()


@pytest.mark.parametrize("by_variable", [False, True], ids=["source-option", "environment"])
def test_sync_verifies_caches_and_lists_the_synced_catalog(cli, feed_server, by_variable):
    url = feed_server + "/feed.json"
    if by_variable:
        done = cli("pricing", "--sync", "--as-of", "2026-10-13",
                   env_changes={"QUARVEL_CATALOG_URL": url})
    else:
        done = cli("pricing", "--sync", "--source", url, "--as-of", "2026-10-13")
    assert (done.returncode, done.stderr) == (0, "")
    cache = cli.home / "catalog.json"
    assert done.stdout.startswith(
        f"✔ Verified signed catalog 2026-10-13 (2 models) → {cache}\n\n"
        "Model Pricing Registry (rates per 1M tokens):\n"
        "Catalog Version: 2026-10-13 [synced] (updated today) — Fresh\n")
    assert json.loads(cache.read_text()) == json.loads(PUBLISHER_FEED.read_text())
    # Later runs price with the cached feed without syncing again.
    later = cli("pricing", "--json")
    assert [r["model"] for r in json.loads(later.stdout)] == ["gpt-4o", "acme-large"]


def test_sync_from_a_file_prints_the_line_before_the_json(cli):
    done = cli("pricing", "--sync", "--source", PUBLISHER_FEED, "--json")
    assert done.returncode == 0, done.stderr
    first, rest = done.stdout.split("\n", 1)
    assert first == f"✔ Verified signed catalog 2026-10-13 (2 models) → {cli.home / 'catalog.json'}"
    assert len(json.loads(rest)) == 2


def test_sync_failures_leave_the_cache_alone(cli, feed_server):
    cli.home.mkdir()
    (cli.home / "catalog.json").write_text("previous")
    cases = [
        ([], {"QUARVEL_CATALOG_URL": ""},
         "Error: No catalog source. Pass --source <url|file> or set QUARVEL_CATALOG_URL.\n"),
        (["--source", feed_server + "/stranger.json"], {}, BAD_SIGNATURE),
        (["--source", feed_server + "/missing.json"], {},
         f"Catalog sync failed: Catalog download failed: HTTP 404 from {feed_server}/missing.json\n"),
        (["--source", "no-such-feed.json"], {},
         "Catalog sync failed: Catalog feed file not found: no-such-feed.json\n"),
    ]
    for options, env, message in cases:
        done = cli("pricing", "--sync", *options, env_changes=env)
        assert (done.returncode, done.stdout, done.stderr) == (1, "", message), options
        assert (cli.home / "catalog.json").read_text() == "previous"


# Any source that is not http(s) is read as a file; its message shows it as an address is shown,
# whatever the scheme: the user part hidden up to the last "@" (a password may hold "/", "@" and
# ":"), and a presigned query hidden.
NOT_FOUND = "Catalog sync failed: Catalog feed file not found: {}\n"
SECRET_SOURCES = [
    ("ftp://user:pa/SECRET@127.0.0.1:9/", NOT_FOUND.format("ftp://***@127.0.0.1:9/")),
    ("ftp://user:pa@SE:CRET@127.0.0.1/feed.json", NOT_FOUND.format("ftp://***@127.0.0.1/feed.json")),
    ("s3://AKIA:pa/SECRET@bucket/feed.json?X-Amz-Signature=SECRET",
     NOT_FOUND.format("s3://***@bucket/feed.json?***")),
    ("file://user:pa/SECRET@localhost/tmp/feed.json",
     NOT_FOUND.format("file://***@localhost/tmp/feed.json")),
    ("user:pa/SECRET@127.0.0.1:feed.json", NOT_FOUND.format("***@127.0.0.1:feed.json")),
    # The http(s) road: the client's text, which names the host libcurl read in the address.
    ("https://user:pa/SECRET@127.0.0.1:9/", None),
    ("https://SECRET.invalid/rest@127.0.0.1:9/", None),
]


@pytest.mark.parametrize("by_variable", [False, True], ids=["source-option", "environment"])
@pytest.mark.parametrize(("source", "message"), SECRET_SOURCES,
                         ids=["ftp", "ftp-at-colon", "s3-presigned", "file", "scp-form", "https",
                              "https-host-piece"])
def test_sync_never_shows_a_password_in_the_source(cli, source, message, by_variable):
    if by_variable:
        done = cli("pricing", "--sync", env_changes={"QUARVEL_CATALOG_URL": source})
    else:
        done = cli("pricing", "--sync", "--source", source)
    assert (done.returncode, done.stdout) == (1, "")
    assert "SECRET" not in done.stderr and "pa/" not in done.stderr, done.stderr
    if message is None:
        assert done.stderr.startswith("Catalog sync failed: Catalog download failed: "), done.stderr
    else:
        assert done.stderr == message


def test_sync_shows_a_password_free_address_as_it_is(cli, feed_server):
    address = feed_server.replace("http://", "http://user:SECRET@") + "/missing.json"
    for source, shown in [(feed_server + "/missing.json?v=1", feed_server + "/missing.json?***"),
                          (address, feed_server.replace("http://", "http://***@") + "/missing.json"),
                          ("s3://bucket/feed.json", None), ("./feeds/v1.json", None),
                          # An "@" in a path is a name's, not the end of a user part.
                          ("./node_modules/@acme/catalog/feed.json", None),
                          ("s3://my-bucket/catalogs/@v2/feed.json", None),
                          ("file:///srv/feeds/team@corp/feed.json", None)]:
        done = cli("pricing", "--sync", "--source", source)
        assert (done.returncode, done.stdout) == (1, ""), source
        if shown is None:
            assert done.stderr == NOT_FOUND.format(source)
        else:
            assert done.stderr == f"Catalog sync failed: Catalog download failed: HTTP 404 from {shown}\n"


# The user part is the authority's, before its last "@", whatever "@" the path holds later; a
# password may also hold a raw "/" (the authority then ends inside it, at a ":" and no "@"). "{}"
# stands for the feed server's address (host and port), which answers 404.
LATER_AT_SOURCES = [
    ("http://user:s3cr3t@{}/feeds/@v2/feed.json",
     "Catalog download failed: HTTP 404 from http://***@{}/feeds/@v2/feed.json"),
    ("http://user:s3cr3t/@{}/feed.json", "Catalog download failed: URL using bad/illegal format "
                                         "or missing URL"),
    ("s3://AKIA:s3cr3t@bucket/@v2/x.json", "Catalog feed file not found: s3://***@bucket/@v2/x.json"),
    ("ftp://user:s3cr3t@127.0.0.1:9/x@y", "Catalog feed file not found: ftp://***@127.0.0.1:9/x@y"),
    ("ftp://user:s3cr3t/@127.0.0.1:9/x", "Catalog feed file not found: ftp://***@127.0.0.1:9/x"),
    ("ftp://user:123456/789@127.0.0.1:9/x", "Catalog feed file not found: ftp://***@127.0.0.1:9/x"),
]


@pytest.mark.parametrize("by_variable", [False, True], ids=["source-option", "environment"])
@pytest.mark.parametrize(("source", "message"), LATER_AT_SOURCES,
                         ids=["http-404", "http-slash", "s3", "ftp-later-at", "ftp-slash-end",
                              "ftp-digits-slash"])
def test_sync_hides_the_user_part_whatever_at_comes_later(cli, feed_server, source, message,
                                                          by_variable):
    host = feed_server.removeprefix("http://")
    source, message = source.format(host), message.format(host)
    if by_variable:
        done = cli("pricing", "--sync", env_changes={"QUARVEL_CATALOG_URL": source})
    else:
        done = cli("pricing", "--sync", "--source", source)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == f"Catalog sync failed: {message}\n"
    assert "s3cr3t" not in done.stderr and "123456" not in done.stderr


# --- pricing:set and pricing:gpu ---------------------------------------------------------------

def saved(cli, name="quarvel.pricing.json"):
    text = (cli.work / name).read_text()
    entries = json.loads(text)
    assert text == json.dumps(entries, indent=2)  # pretty, no line feed at the end
    return entries


def test_set_creates_updates_in_place_and_appends(cli):
    first = cli("pricing:set", "--model", "Team-Model ", "--provider", "Internal", "--prompt", "1.5",
                "--completion", "3", "--cached", "0.25", "--reasoning", "4")
    assert (first.returncode, first.stderr) == (0, "")
    assert first.stdout == (
        "\n✔ Successfully saved rate for Team-Model  (Internal) to ./quarvel.pricing.json\n"
        "- Prompt: $1.50/1M tokens\n- Completion: $3.00/1M tokens\n"
        "- Cache Read: $0.25/1M tokens\n- Reasoning: $4.00/1M tokens\n"
        "\nTip: Commit './quarvel.pricing.json' to git so CI/CD and your team automatically use "
        "these rates.\n\n")
    assert saved(cli) == [{"model": "Team-Model ", "provider": "Internal",
                           "promptUsdPerMillion": 1.5, "completionUsdPerMillion": 3,
                           "cachedPromptUsdPerMillion": 0.25, "reasoningUsdPerMillion": 4,
                           "contextWindowTokens": 128000, "lastUpdated": today()}]

    other = cli("pricing-set", "--model", "other", "--provider", "p", "--prompt", "1",
                "--completion", "1", "--context=-1")
    assert other.returncode == 0, other.stderr
    # Same model and provider up to case and blanks: the first entry is updated where it stands,
    # its keys keep their places, and the rates not given again are removed.
    again = cli("pricing:set", "--model", "team-model", "--provider", "internal", "--prompt", "2",
                "--completion", "5")
    assert again.returncode == 0, again.stderr
    assert "- Cache Read" not in again.stdout
    entries = saved(cli)
    assert entries == [
        {"model": "team-model", "provider": "internal", "promptUsdPerMillion": 2,
         "completionUsdPerMillion": 5, "contextWindowTokens": 128000, "lastUpdated": today()},
        {"model": "other", "provider": "p", "promptUsdPerMillion": 1, "completionUsdPerMillion": 1,
         "contextWindowTokens": -1, "lastUpdated": today()},
    ]


def test_set_line_styles(cli):
    done = cli("pricing:set", "--model", "m", "--provider", "p", "--prompt", "1", "--completion",
               "2", color=True)
    assert done.stdout.startswith(
        "\x1b[32m\n✔ Successfully saved rate for \x1b[36mm\x1b[32m (\x1b[1mp\x1b[22m) to "
        "\x1b[1m./quarvel.pricing.json\x1b[22m\x1b[39m\n- Prompt: $1.00/1M tokens\n")
    assert done.stdout.endswith("\x1b[90m\nTip: Commit './quarvel.pricing.json' to git so CI/CD "
                                "and your team automatically use these rates.\n\x1b[39m\n")


def test_set_rewrites_an_object_with_rates_as_a_bare_array(cli):
    existing = {"note": "lost", "rates": [{"model": "a", "provider": "x", "custom": True}]}
    (cli.work / "rates.json").write_text(json.dumps(existing))
    done = cli("pricing:set", "--model", "b", "--provider", "x", "--prompt", "1", "--completion",
               "2", "--file", "rates.json")
    assert (done.returncode, done.stderr) == (0, "")
    assert [e["model"] for e in saved(cli, "rates.json")] == ["a", "b"]
    assert saved(cli, "rates.json")[0]["custom"] is True
    assert not (cli.work / "rates.json.bak").exists()


# One entry saved by each command, with the fewest options.
SET_ENTRY = ["pricing:set", "--model", "m", "--provider", "p", "--prompt", "1", "--completion", "2"]
GPU_ENTRY = ["pricing:gpu", "--cluster", "c", "--model", "m", "--hourly-cost", "1",
             "--tokens-per-sec", "1"]
# The same without the numbers.
SET_HEAD = SET_ENTRY[:5]
GPU_HEAD = GPU_ENTRY[:5]


@pytest.mark.parametrize("command, warning", [
    (SET_ENTRY,
     "Warning: Could not read existing ./quarvel.pricing.json, starting fresh.\n"),
    (GPU_ENTRY, ""),
], ids=["set", "gpu"])
def test_an_unreadable_file_is_kept_as_bak_before_it_is_replaced(cli, command, warning):
    original = '[{"model": "precious", "promptUsdPerMillion": 1,}]'  # a trailing comma
    (cli.work / "quarvel.pricing.json").write_text(original)
    done = cli(*command)
    assert done.returncode == 0
    assert done.stderr == warning + ("⚠️ Kept a copy of the unreadable ./quarvel.pricing.json as "
                                     "./quarvel.pricing.json.bak.\n")
    assert (cli.work / "quarvel.pricing.json.bak").read_text() == original
    assert [e["model"] for e in saved(cli)] == ["m"]


@pytest.mark.parametrize("original", [
    '{\n  "name": "my-app",\n  "version": "1.0.0"\n}\n',
    '{"rates": {"model": "a"}}',
    '"rates"',
    "42",
    "null",
], ids=["package-json", "rates-not-a-list", "text", "number", "null"])
@pytest.mark.parametrize("command", [SET_ENTRY, GPU_ENTRY], ids=["set", "gpu"])
def test_a_file_that_holds_no_rate_list_is_kept_as_bak_before_it_is_replaced(cli, command,
                                                                              original):
    (cli.work / "package.json").write_text(original)
    done = cli(*command, "--file", "package.json")
    assert done.returncode == 0
    assert done.stderr == ("⚠️ Kept a copy of package.json, which holds no list of rates, as "
                           "package.json.bak.\n")
    assert (cli.work / "package.json.bak").read_text() == original
    assert [e["model"] for e in saved(cli, "package.json")] == ["m"]


@pytest.mark.parametrize("command", [SET_ENTRY, GPU_ENTRY], ids=["set", "gpu"])
def test_a_copy_never_replaces_a_file_of_its_name(cli, command):
    original = '{"name": "my-app"}'
    (cli.work / "package.json").write_text(original)
    (cli.work / "package.json.bak").write_text("the user's own backup")
    done = cli(*command, "--file", "package.json")
    assert done.returncode == 0
    assert done.stderr == ("⚠️ Kept a copy of package.json, which holds no list of rates, as "
                           "package.json.bak.1.\n")
    assert (cli.work / "package.json.bak").read_text() == "the user's own backup"
    assert (cli.work / "package.json.bak.1").read_text() == original
    assert [e["model"] for e in saved(cli, "package.json")] == ["m"]


def test_updates_of_one_file_at_once_all_land(cli):
    # Eight commands at once, then eight more of both kinds on the file they made: every entry
    # is there, whoever read the file first.
    def run_at_once(models):
        commands = [["pricing:gpu", "--cluster", "c", "--model", model, "--hourly-cost", "1",
                     "--tokens-per-sec", "1"] if model.startswith("gpu") else
                    ["pricing:set", "--model", model, "--provider", "p", "--prompt", "1",
                     "--completion", "1"] for model in models]
        with concurrent.futures.ThreadPoolExecutor(len(commands)) as pool:
            for done in pool.map(lambda command: cli(*command), commands):
                assert (done.returncode, done.stderr) == (0, "")

    first = [f"set-{i}" for i in range(8)]
    run_at_once(first)
    assert sorted(e["model"] for e in saved(cli)) == first
    second = [f"gpu-{i}" for i in range(4)] + [f"more-{i}" for i in range(4)]
    run_at_once(second)
    assert sorted(e["model"] for e in saved(cli)) == sorted(first + second)
    # The lock's companion file stays beside the pricing file.
    assert sorted(os.listdir(cli.work)) == ["quarvel.pricing.json", "quarvel.pricing.json.lock"]


def test_write_failures(cli):
    done = cli("pricing:set", "--model", "m", "--provider", "p", "--prompt", "1", "--completion",
               "2", "--file", "no-such-dir/rates.json")
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == "Error: could not write no-such-dir/rates.json: No such file or directory\n"

    # A folder is refused as it is, with nothing said of starting afresh.
    (cli.work / "folder.json").mkdir()
    for command in (GPU_ENTRY, SET_ENTRY):
        done = cli(*command, "--file", "folder.json")
        assert (done.returncode, done.stdout) == (1, "")
        assert done.stderr == "Error: could not write folder.json: Is a directory\n"
        assert not (cli.work / "folder.json.bak").exists()


@pytest.mark.parametrize("name", ["rates.json", "/dev/stdout", "/proc/thread-self/fd/1",
                                  "/proc/self/task/$$/fd/1"],
                         ids=["fifo", "standard-output", "thread-self", "task-of-the-process"])
@pytest.mark.parametrize("command", [SET_ENTRY, GPU_ENTRY], ids=["set", "gpu"])
def test_a_fifo_or_standard_output_as_the_file_is_refused_and_left_alone(cli, command, name):
    # A FIFO would block if it were opened. Standard output appends to a log here
    # (--file /dev/stdout >> job.log), which is neither read as a pricing file nor replaced. The
    # name is refused before anything is said of starting afresh.
    fifo = name == "rates.json"
    if fifo:
        os.mkfifo(cli.work / name)
    log = cli.work / "job.log"
    earlier = '[{"model": "earlier", "provider": "p"}]\n'
    log.write_text(earlier)
    with open(log, "a") as appending:
        done, pid = run_with_own_pid([*command, "--file", name], cli.work, env=cli.env,
                                     stdout=appending)
    name = name.replace("$$", str(pid))
    assert done.returncode == 1
    assert done.stderr == f"Error: could not write {name}: not a regular file\n"
    assert log.read_text() == earlier
    if fifo:
        assert stat.S_ISFIFO(os.lstat(cli.work / name).st_mode)
    assert sorted(os.listdir(cli.work)) == (["job.log", "rates.json"] if fifo else ["job.log"])


def test_gpu_saves_the_equivalent_rates(cli):
    done = cli("pricing:gpu", "--cluster", "8x NVIDIA H100 SXM5", "--model", "llama-70b",
               "--hourly-cost", "20", "--tokens-per-sec", "2000")
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == (
        "\n✔ Computed & Saved Self-Hosted GPU Token Economics to ./quarvel.pricing.json:\n"
        "- Cluster: 8x NVIDIA H100 SXM5\n"
        "- Model: llama-70b (self-hosted-vllm)\n"
        "- Effective Throughput: 1600 tok/sec at 80% load\n"
        "- Equivalent Prompt Rate: $2.0833 / 1M tokens\n"
        "- Equivalent Completion Rate: $6.2500 / 1M tokens\n"
        "\nNow run 'quarvel analyze <evals.json>' to benchmark your private cluster directly on "
        "the Pareto Frontier!\n\n")
    entry = {"provider": "self-hosted-vllm", "model": "llama-70b",
             "aliases": ["8x-nvidia-h100-sxm5"], "promptUsdPerMillion": 2.0833,
             "completionUsdPerMillion": 6.25, "cachedPromptUsdPerMillion": 0.2083,
             "cacheWritePromptUsdPerMillion": 2.0833, "contextWindowTokens": 128000,
             "lastUpdated": today()}
    assert saved(cli) == [entry]

    # A second cluster for the same model and provider updates the entry.
    done = cli("pricing-gpu", "--cluster", "Half Box", "--model", "llama-70b", "--hourly-cost",
               "20", "--tokens-per-sec", "4000", "--utilization", "50")
    assert done.returncode == 0, done.stderr
    assert "- Effective Throughput: 2000 tok/sec at 50% load\n" in done.stdout
    assert "- Equivalent Prompt Rate: $1.6667 / 1M tokens\n" in done.stdout
    assert saved(cli) == [{**entry, "aliases": ["half-box"], "promptUsdPerMillion": 1.6667,
                           "completionUsdPerMillion": 5, "cachedPromptUsdPerMillion": 0.1667,
                           "cacheWritePromptUsdPerMillion": 1.6667}]


@pytest.mark.parametrize("arguments, value, refusal", [
    (SET_HEAD + ["--prompt", "1e309", "--completion", "1"], "1e309",
     "'--prompt <number>': \"1e309\" is not a finite number"),
    (SET_HEAD + ["--prompt", "Infinity", "--completion", "1"], "Infinity",
     "'--prompt <number>': \"Infinity\" is not a finite number"),
    (SET_HEAD + ["--prompt=-3", "--completion=-1"], "-3",
     "'--prompt <number>': \"-3\" must be a non-negative number"),
    (SET_HEAD + ["--prompt", "1", "--completion", "2", "--cached=-0.1"], "-0.1",
     "'--cached <number>': \"-0.1\" must be a non-negative number"),
    (SET_HEAD + ["--prompt", "1", "--completion", "2", "--reasoning", "1e400"], "1e400",
     "'--reasoning <number>': \"1e400\" is not a finite number"),
    (GPU_HEAD + ["--hourly-cost", "20", "--tokens-per-sec", "0"], "0",
     "'--tokens-per-sec <number>': \"0\" must be a positive number"),
    (GPU_HEAD + ["--hourly-cost", "20", "--tokens-per-sec", "9", "--utilization", "0"], "0",
     "'--utilization <number>': \"0\" must be a positive number"),
    (GPU_HEAD + ["--hourly-cost", "20", "--tokens-per-sec", "9", "--utilization=-80"], "-80",
     "'--utilization <number>': \"-80\" must be a positive number"),
    (GPU_HEAD + ["--hourly-cost", "20", "--tokens-per-sec", "Infinity"], "Infinity",
     "'--tokens-per-sec <number>': \"Infinity\" is not a finite number"),
    (GPU_HEAD + ["--hourly-cost=-20", "--tokens-per-sec", "9"], "-20",
     "'--hourly-cost <number>': \"-20\" must be a non-negative number"),
    (GPU_HEAD + ["--hourly-cost", "1e309", "--tokens-per-sec", "9"], "1e309",
     "'--hourly-cost <number>': \"1e309\" is not a finite number"),
], ids=["set-overflow", "set-infinity", "set-negative", "set-negative-cache",
        "set-infinite-reasoning", "gpu-no-throughput", "gpu-no-utilization",
        "gpu-negative-utilization", "gpu-infinite-throughput", "gpu-negative-cost",
        "gpu-infinite-cost"])
def test_a_rate_that_cannot_price_is_refused_and_the_file_left_alone(cli, arguments, value,
                                                                     refusal):
    earlier = '[{"model": "earlier", "provider": "p", "promptUsdPerMillion": 1}]'
    (cli.work / "quarvel.pricing.json").write_text(earlier)
    done = cli(*arguments)
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr.startswith(f"error: invalid value '{value}' for {refusal}\n")
    assert (cli.work / "quarvel.pricing.json").read_text() == earlier
    assert os.listdir(cli.work) == ["quarvel.pricing.json"]


def test_number_options_are_still_read_as_prefixes_and_zero_rates_are_kept(cli):
    done = cli("pricing:set", "--model", "m", "--provider", "p", "--prompt", "2.5abc",
               "--completion", "0", "--cached", "0")
    assert done.returncode == 0, done.stderr
    assert "- Prompt: $2.50/1M tokens\n- Completion: $0.00/1M tokens\n" in done.stdout
    entry = saved(cli)[0]
    assert (entry["promptUsdPerMillion"], entry["completionUsdPerMillion"],
            entry["cachedPromptUsdPerMillion"]) == (2.5, 0, 0)

    # A free cluster costs nothing; a cost too large over too small a throughput has no rate a
    # file can hold.
    done = cli("pricing:gpu", "--cluster", "c", "--model", "free", "--hourly-cost", "0",
               "--tokens-per-sec", "1e-300")
    assert done.returncode == 0, done.stderr
    assert saved(cli)[1]["promptUsdPerMillion"] == 0
    before = (cli.work / "quarvel.pricing.json").read_text()
    done = cli("pricing:gpu", "--cluster", "c", "--model", "huge", "--hourly-cost", "1e308",
               "--tokens-per-sec", "1e-10", "--utilization", "100")
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == ("Error: --hourly-cost 1e+308 over 1e-10 tokens per second gives rates "
                           "too large to save\n")
    assert (cli.work / "quarvel.pricing.json").read_text() == before


def test_gpu_throughput_line_and_empty_provider(cli):
    done = cli("pricing:gpu", "--cluster", "c", "--model", "m", "--hourly-cost", "1",
               "--tokens-per-sec", "1000", "--utilization", "50", "--provider", "")
    assert done.returncode == 0, done.stderr
    assert "- Model: m (self-hosted)\n- Effective Throughput: 500 tok/sec at 50% load\n" in done.stdout
    assert saved(cli)[0]["provider"] == "self-hosted"


# --- Secrets, sizes and file kinds of the feed and the cache ---------------------------------------

def test_a_failed_download_shows_the_address_without_credentials(cli, feed_server):
    source = feed_server.replace("http://", "http://user:secret@") + "/feed.json?token=abc"
    done = cli("pricing", "--sync", "--source", source)
    assert done.returncode == 1
    port = feed_server.rsplit(":", 1)[1]
    assert done.stderr == ("Catalog sync failed: Catalog download failed: HTTP 404 from "
                           f"http://***@127.0.0.1:{port}/feed.json?***\n")


def test_a_body_over_64_mb_is_refused(cli):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            if self.path == "/announced.json":
                self.send_header("Content-Length", str((64 << 20) + 1))
            self.end_headers()
            try:
                for _ in range(65):
                    self.wfile.write(b" " * (1 << 20))
            except OSError:
                pass  # the client stopped reading, as it should

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        for path in ("/announced.json", "/unannounced.json"):
            done = cli("pricing", "--sync", "--source",
                       f"http://127.0.0.1:{server.server_address[1]}{path}")
            assert (done.returncode, done.stderr) == (
                1, "Catalog sync failed: Catalog download failed: response body larger than 64 MB\n")
    finally:
        server.shutdown()
        server.server_close()
        thread.join()


@pytest.mark.parametrize("kind", ["fifo", "link-to-dev-zero"])
def test_a_cache_or_default_pricing_file_that_is_no_regular_file_is_not_read(cli, kind):
    def plant(path):
        if kind == "fifo":
            os.mkfifo(path)
        else:
            os.symlink("/dev/zero", path)

    cli.home.mkdir()
    plant(cli.home / "catalog.json")
    done = cli("pricing", "--json")  # would block on the FIFO, or read /dev/zero without end
    assert (done.returncode, done.stderr) == (0, "")
    assert len(json.loads(done.stdout)) == len(CATALOG["rates"])

    plant(cli.work / "quarvel.pricing.json")
    (cli.work / "results.json").write_text(json.dumps([
        {"configId": "c", "model": "gpt-4o", "costUsd": 0, "passed": True, "promptTokens": 10}]))
    done = cli("analyze", "results.json", "--reprice", "--json")
    assert done.returncode == 0
    assert done.stderr == ("⚠️ Ignoring custom pricing file ./quarvel.pricing.json: not a regular "
                           "file. Using the built-in catalog.\n")


def test_a_cache_that_is_a_link_is_replaced_not_written_through(cli, tmp_path):
    outside = tmp_path / "outside.json"
    outside.write_text("someone else's file")
    cli.home.mkdir()
    (cli.home / "catalog.json").symlink_to(outside)
    done = cli("pricing", "--sync", "--source", PUBLISHER_FEED)
    assert done.returncode == 0, done.stderr
    assert outside.read_text() == "someone else's file"
    assert not (cli.home / "catalog.json").is_symlink()
    assert json.loads((cli.home / "catalog.json").read_text()) == json.loads(
        PUBLISHER_FEED.read_text())
