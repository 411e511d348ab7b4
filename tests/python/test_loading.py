"""parse_eval_data and load_trials: argument forms, formats, file reading and failures."""
import json
import os
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import quarvel
from quarvel import EvalTrial, load_trials, parse_eval_data

from cli_support import (INTERRUPTING_PROGRAM, NO_TRIAL_FILE_IDS, NO_TRIAL_FILES, UNKNOWN_COLUMNS,
                         nul_byte, WIDE_ENCODING_IDS, WIDE_ENCODINGS)

UNRECOGNIZED = ("Unrecognized evaluation trial format. Expected an array of EvalTrial objects "
                "or a supported framework export.")
FORMAT_NAMES = "auto, promptfoo, langsmith, braintrust, deepeval, csv, quarvel, opentelemetry"

TRIALS = [
    {"configId": "a", "configName": "A", "model": "m-a", "provider": "p", "costUsd": 0.5,
     "passed": True, "taskId": "t1", "promptTokens": 120, "metadata": {"k": [1, 2]}},
    {"configId": "b", "configName": "B", "model": "m-b", "costUsd": 0.25, "passed": False,
     "taskId": "t1", "errorCategory": "timeout"},
]
NATIVE = json.dumps(TRIALS)


def fields(trial):
    names = ["config_id", "config_name", "model", "provider", "cost_usd", "passed", "task_id",
             "prompt_tokens", "error_category", "metadata"]
    return {name: getattr(trial, name) for name in names}


@pytest.fixture
def native_file(tmp_path):
    path = tmp_path / "run.json"
    path.write_text(NATIVE, encoding="utf-8")
    return path


# ---- parse_eval_data ----

def test_parse_native_json_keeps_order_and_fields():
    trials = parse_eval_data(NATIVE)
    assert [type(t) for t in trials] == [EvalTrial, EvalTrial]
    assert fields(trials[0]) == {"config_id": "a", "config_name": "A", "model": "m-a",
                                 "provider": "p", "cost_usd": 0.5, "passed": True,
                                 "task_id": "t1", "prompt_tokens": 120, "error_category": None,
                                 "metadata": {"k": [1, 2]}}
    assert trials[1].config_id == "b" and trials[1].error_category == "timeout"
    # The same text read twice gives equal, distinct objects.
    again = parse_eval_data(content=NATIVE, format="quarvel")
    assert again == trials and again[0] is not trials[0]


@pytest.mark.parametrize("text", ["[]", '{"trials": []}'], ids=["array", "object"])
def test_parse_text_without_trials_is_an_empty_list(text):
    assert parse_eval_data(text) == []


def test_parse_csv_text():
    trials = parse_eval_data("config_id,cost_usd,passed\na,1.5,true\n", format="csv")
    assert [(t.config_id, t.cost_usd, t.passed) for t in trials] == [("a", 1.5, True)]


@pytest.mark.parametrize("text, message", [
    ("{}", UNRECOGNIZED),
    ('{"rows": 1}', UNRECOGNIZED),
    ("{", "Invalid JSON: "),
    ("[1,", "Invalid JSON: "),
    # One byte-order mark is dropped, not two.
    ("\ufeff\ufeff[]", "Invalid JSON: "),
], ids=["empty-object", "unknown-object", "open-brace", "cut-array", "two-marks"])
def test_parse_refusals_are_value_errors_with_the_parser_text(text, message):
    with pytest.raises(ValueError) as error:
        parse_eval_data(text)
    assert str(error.value).startswith(message)
    if message.startswith("Invalid JSON"):
        assert "line 1 column" in str(error.value)


# A text read from a file with open(path, encoding="utf-8") keeps the file's byte-order mark;
# parse_eval_data drops it as the file reader does, whatever the format.
@pytest.mark.parametrize("text, format", [
    (NATIVE, "auto"),
    (NATIVE, "quarvel"),
    ('{"trials": [{"configId": "a"}]}', "auto"),
    ('{"results": [{"provider": "openai:gpt-4o", "prompt": {"label": "v1"}, "success": true}]}',
     "auto"),
    ('[{"id": "r1", "experiment_id": "x1", "metadata": {"model": "m"}}]', "braintrust"),
    ("config_id,cost_usd,passed\na,1.5,true\n", "auto"),
    ("config_id,cost_usd,passed\na,1.5,true\n", "csv"),
], ids=["native", "native-named", "trials-object", "promptfoo", "braintrust", "csv", "csv-named"])
def test_parse_drops_one_byte_order_mark(tmp_path, text, format):
    expected = parse_eval_data(text, format)
    assert len(expected) >= 1
    assert parse_eval_data("\ufeff" + text, format) == expected
    path = tmp_path / ("run.csv" if text.startswith("config_id") else "run.json")
    path.write_text("\ufeff" + text, encoding="utf-8")
    assert parse_eval_data(path.read_text(encoding="utf-8"), format) == load_trials(path, format)


JSON_LINES_HINT = (" (the text holds one JSON value a line; a file named .jsonl is read a line "
                   "at a time)")


# A text that opens as JSON and does not parse is refused with the JSON failure and its place,
# never read as a CSV table (its header names no known column), whether the caller holds it or
# it is a file's.
@pytest.mark.parametrize("text, message", [
    ('{"configId": "a"}\n{"configId": "b"}\n',
     "Invalid JSON: trailing characters at line 2 column 1" + JSON_LINES_HINT),
    ('[\n  {\n    "configId": "a",\n',
     "Invalid JSON: EOF while parsing an object at line 4 column 1"),
    ('[{"configId": "a"},\n{"configId": "b",},\n{"configId": "c"}]',
     "Invalid JSON: trailing comma at line 2 column 18"),
    ('// nightly run, two configurations\n[{"configId": "a", "passed": true},\n{"configId": "b"}]',
     "Invalid JSON: expected value at line 1 column 1"),
], ids=["json-lines", "cut-array", "broken-element", "opening-comment"])
def test_broken_json_is_refused_as_json(tmp_path, text, message):
    with pytest.raises(ValueError) as parsed:
        parse_eval_data(text)
    assert str(parsed.value) == message
    path = tmp_path / "results.json"
    path.write_text(text)
    with pytest.raises(ValueError) as loaded:
        load_trials(path)
    assert str(loaded.value) == message
    # Read as CSV, it names no known column.
    with pytest.raises(ValueError) as as_csv:
        parse_eval_data(text, format="csv")
    assert str(as_csv.value) == UNKNOWN_COLUMNS


# A file that holds no trial is refused by both functions as the command line refuses it: a
# parse failure is a ValueError (the text of a file whose bytes are no str is not given to
# parse_eval_data), a refusal of the file's reading a FileNotFoundError that names the file.
@pytest.mark.parametrize("name, content, message, read", NO_TRIAL_FILES, ids=NO_TRIAL_FILE_IDS)
def test_files_that_hold_no_trial_are_refused(tmp_path, name, content, message, read):
    path = tmp_path / "results.json"
    path.write_bytes(content)
    with pytest.raises(FileNotFoundError if read else ValueError) as loaded:
        load_trials(path)
    assert str(loaded.value) == (f"{path}: {message}" if read else message)
    if not read:
        with pytest.raises(ValueError) as parsed:
            parse_eval_data(content.decode())
        assert str(parsed.value) == message


# A NUL byte in a str is refused in every format, wherever it stands, at the place of the first.
@pytest.mark.parametrize("text, line, column",
                         [("\0", 1, 1), ('[{"configId": "a"}]\0', 1, 20),
                          ('[{"configId": "é\0"}]\0', 1, 17), ("model,passed\na\0,yes\n\0", 2, 2)],
                         ids=["alone", "after-json", "in-a-string", "in-a-table"])
@pytest.mark.parametrize("format", ["auto", "quarvel", "csv", "promptfoo"])
def test_parse_refuses_a_nul_character(text, line, column, format):
    with pytest.raises(ValueError) as error:
        parse_eval_data(text, format)
    assert str(error.value) == nul_byte(line, column)


# A JSON Lines file's NUL byte is placed in the file, not in its line.
def test_load_places_a_nul_byte_of_json_lines_in_the_file(tmp_path):
    path = tmp_path / "run.jsonl"
    path.write_text('{"configId": "a"}\n\n{"configId": "b\0"}\n')
    with pytest.raises(ValueError) as error:
        load_trials(path)
    assert str(error.value) == nul_byte(3, 16)


@pytest.mark.parametrize("name", ["auto", "quarvel", "otel", "opentelemetry", "promptfoo",
                                  "langsmith", "braintrust", "deepeval", "csv"])
def test_every_format_name_is_accepted(name):
    assert isinstance(parse_eval_data("[]" if name != "csv" else "a,b\n", format=name), list)


@pytest.mark.parametrize("name", ["OTEL", "Auto", " auto", "auto ", "yaml", ""])
def test_unknown_format_names(name):
    with pytest.raises(ValueError) as error:
        parse_eval_data("[]", name)
    assert str(error.value) == f'Unknown format "{name}". Use one of: {FORMAT_NAMES}.'


@pytest.mark.parametrize("call, message", [
    (lambda: parse_eval_data(), "parse_eval_data() missing 1 required positional argument: "
                                "'content'"),
    (lambda: parse_eval_data("[]", "auto", 1), "parse_eval_data() takes from 1 to 2 positional "
                                               "arguments but 3 were given"),
    (lambda: parse_eval_data("[]", fmt="csv"), "parse_eval_data() got an unexpected keyword "
                                               "argument 'fmt'"),
    (lambda: parse_eval_data(b"[]"), "argument 'content': 'bytes' object cannot be converted "
                                     "to 'str'"),
    (lambda: parse_eval_data("[]", None), "argument 'format': 'NoneType' object cannot be "
                                          "converted to 'str'"),
    (lambda: parse_eval_data(5, None), "argument 'content': 'int' object cannot be converted "
                                       "to 'str'"),
], ids=["missing", "too-many", "unknown-keyword", "bytes-content", "none-format",
        "content-first"])
def test_parse_argument_errors(call, message):
    with pytest.raises(TypeError) as error:
        call()
    assert str(error.value) == message


# ---- load_trials: the path argument ----

class PathLike:
    def __init__(self, value):
        self.value = value

    def __fspath__(self):
        return self.value


@pytest.mark.parametrize("form", [
    lambda p: str(p),
    lambda p: p,
    lambda p: PathLike(str(p)),
    lambda p: [str(p)],
    lambda p: (p,),
    lambda p: [PathLike(str(p))],
    lambda p: (x for x in [str(p)]),
    lambda p: {str(p)},
], ids=["str", "pathlib", "fspath-object", "list-of-str", "tuple-of-path", "list-of-fspath",
        "generator", "set"])
def test_path_forms_load_the_same_trials(native_file, form):
    assert load_trials(form(native_file)) == parse_eval_data(NATIVE)


def test_str_subclass_is_one_path(native_file):
    class Name(str):
        pass

    assert len(load_trials(Name(native_file))) == 2


class NotIterable:
    __iter__ = None  # how a class says its objects cannot be iterated


@pytest.mark.parametrize("paths, message", [
    (5, "Expected path string, PathLike, or sequence of paths"),
    (None, "Expected path string, PathLike, or sequence of paths"),
    (NotIterable(), "Expected path string, PathLike, or sequence of paths"),
    (b"run.json", "Expected str or PathLike in paths sequence"),
    ([], "No paths provided in sequence"),
    ((), "No paths provided in sequence"),
    (iter([]), "No paths provided in sequence"),
    (["run.json", 5], "Expected str or PathLike in paths sequence"),
    ([b"run.json"], "Expected str or PathLike in paths sequence"),
], ids=["int", "none", "iter-none", "bytes", "empty-list", "empty-tuple", "empty-iterator",
        "int-element", "bytes-element"])
def test_bad_path_arguments(paths, message):
    with pytest.raises(ValueError) as error:
        load_trials(paths)
    assert str(error.value) == message


def test_elements_after_a_bad_one_are_not_looked_at():
    seen = []

    def paths():
        seen.append(1)
        yield 5
        seen.append(2)
        yield "never.json"

    with pytest.raises(ValueError, match="Expected str or PathLike in paths sequence"):
        load_trials(paths())
    assert seen == [1]


@pytest.mark.parametrize("paths", [PathLike(b"run.json"), [PathLike(None)]],
                         ids=["bytes", "none-in-list"])
def test_fspath_returning_a_non_str_is_a_type_error_without_prefix(paths):
    with pytest.raises(TypeError) as error:
        load_trials(paths)
    assert str(error.value).endswith("object cannot be converted to 'str'")
    assert not str(error.value).startswith("argument")


def test_exceptions_from_python_code_pass_unchanged():
    class Broken:
        def __fspath__(self):
            raise KeyError("fspath")

    class BadLookup:
        def __getattr__(self, name):
            raise LookupError(name)

    def failing():
        yield from ()
        raise ZeroDivisionError("iteration")

    with pytest.raises(KeyError):
        load_trials(Broken())
    with pytest.raises(LookupError):
        load_trials(BadLookup())
    with pytest.raises(ZeroDivisionError):
        load_trials(failing())


def test_path_argument_is_checked_before_the_format_and_format_before_the_file_system(tmp_path):
    with pytest.raises(ValueError, match="^Expected path string"):
        load_trials(5, format="nope")
    with pytest.raises(ValueError, match='^Unknown format "nope"'):
        load_trials(str(tmp_path / "missing.json"), format="nope")
    with pytest.raises(TypeError, match="^argument 'format'"):
        load_trials(5, format=None)


# ---- load_trials: expansion and reading ----

def test_expansion_failures(tmp_path):
    missing = str(tmp_path / "missing.json")
    with pytest.raises(FileNotFoundError) as error:
        load_trials(missing)
    assert str(error.value) == f"File not found: {missing}"
    pattern = str(tmp_path / "*.nothing")
    with pytest.raises(FileNotFoundError) as error:
        load_trials([pattern])
    assert str(error.value) == f'No files matched pattern "{pattern}".'
    empty = tmp_path / "empty"
    empty.mkdir()
    (empty / "notes.txt").write_text("x")
    with pytest.raises(ValueError) as error:
        load_trials(empty)
    assert str(error.value) == (f'Directory "{empty}" contains no .json, .jsonl, or .csv '
                                "evaluation files.")


def test_not_found_anywhere_in_the_expansion_text_decides_the_type(tmp_path):
    # The whole text is looked at, the path inside it included.
    odd = tmp_path / "not found"
    odd.mkdir()
    with pytest.raises(FileNotFoundError, match="contains no .json"):
        load_trials(odd)


INVALID_UTF8 = [
    b"\xff",
    b"\xc0\xaf",           # overlong "/"
    b"\xe0\x80\xaf",       # overlong, three bytes
    b"\xed\xa0\x80",       # a surrogate
    b"\xe2\x82",           # cut short at the end
    b"\xf4\x90\x80\x80",   # past U+10FFFF
    b"\x80",               # a lone continuation byte
]


@pytest.mark.parametrize("bad", INVALID_UTF8, ids=lambda b: b.hex())
def test_invalid_utf8_is_file_not_found(tmp_path, bad):
    path = tmp_path / "bad.json"
    path.write_bytes(b'[{"configId": "' + bad + b'", "costUsd": 1, "passed": true}]')
    with pytest.raises(FileNotFoundError) as error:
        load_trials(str(path))
    assert str(error.value) == f"{path}: stream did not contain valid UTF-8"


def test_valid_multibyte_text_loads(tmp_path):
    path = tmp_path / "ok.json"
    path.write_text('[{"configId": "é日😀", "costUsd": 1, "passed": true}]', encoding="utf-8")
    assert load_trials(path)[0].config_id == "é日😀"


# A file in UTF-16 or UTF-32 fails to read as a file of ill-formed UTF-8 does, the text naming
# its encoding.
@pytest.mark.parametrize("name", ["run.json", "run.jsonl"])
@pytest.mark.parametrize("codec, mark, encoding", WIDE_ENCODINGS, ids=WIDE_ENCODING_IDS)
def test_utf16_and_utf32_files_are_refused(tmp_path, name, codec, mark, encoding):
    path = tmp_path / name
    text = NATIVE if name == "run.json" else "\n".join(json.dumps(t) for t in TRIALS)
    path.write_bytes(mark + text.encode(codec))
    with pytest.raises(FileNotFoundError) as error:
        load_trials(path)
    assert str(error.value) == f"{path}: the file is {encoding} text; save it as UTF-8"


def test_byte_order_mark_is_dropped_from_files(tmp_path):
    plain = tmp_path / "plain.json"
    marked = tmp_path / "marked.json"
    plain.write_bytes(NATIVE.encode())
    marked.write_bytes(b"\xef\xbb\xbf" + NATIVE.encode())
    assert load_trials(marked) == load_trials(plain) == parse_eval_data(NATIVE)


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")
def test_unreadable_file_reports_the_system_error(tmp_path):
    target = tmp_path / "locked.json"
    target.write_text(NATIVE)
    target.chmod(0)
    with pytest.raises(FileNotFoundError) as error:
        load_trials(target)
    assert str(error.value) == f"{target}: Permission denied (os error 13)"


@pytest.mark.skipif(not os.path.exists("/proc/self/mem"), reason="needs Linux /proc")
def test_a_read_failure_of_the_system_is_file_not_found():
    # Reading one's own memory file from offset 0 fails with EIO.
    with pytest.raises(FileNotFoundError) as error:
        load_trials("/proc/self/mem")
    assert str(error.value) == "/proc/self/mem: Input/output error (os error 5)"


def test_second_file_failing_raises_the_parser_text_alone(tmp_path):
    (tmp_path / "a.json").write_text(NATIVE)
    (tmp_path / "b.json").write_text("{")
    with pytest.raises(ValueError) as error:
        load_trials(tmp_path)
    with pytest.raises(ValueError) as direct:
        parse_eval_data("{")
    assert str(error.value) == str(direct.value)
    assert str(tmp_path) not in str(error.value)


def test_files_load_in_expansion_order_with_one_format(tmp_path):
    (tmp_path / "b.json").write_text(json.dumps([{"configId": "second", "costUsd": 1,
                                                  "passed": True}]))
    (tmp_path / "a.json").write_text(NATIVE)
    (tmp_path / "c.csv").write_text("config_id,cost_usd,passed\nthird,2,false\n")
    ids = [t.config_id for t in load_trials([tmp_path])]
    assert ids == ["a", "b", "second", "third"]
    # One format for every file: the CSV file read as native JSON fails.
    with pytest.raises(ValueError, match="^Invalid JSON"):
        load_trials(tmp_path, format="quarvel")


def test_json_lines_files_are_read_line_by_line(tmp_path):
    lines = tmp_path / "run.JSONL"
    lines.write_text("\n".join(json.dumps(t) for t in TRIALS[:1]) + "\n\n  \n"
                     + json.dumps(TRIALS[1]) + "\n")
    assert load_trials(lines) == parse_eval_data(NATIVE)
    bad = tmp_path / "bad.jsonl"
    bad.write_text(json.dumps(TRIALS[0]) + "\n{\n")
    with pytest.raises(ValueError, match="^Invalid JSON"):
        load_trials(bad)


# A line that does not parse fails at its place in the file: its line, and the column within it.
@pytest.mark.parametrize("newline", ["\n", "\r\n"], ids=["lf", "crlf"])
def test_json_lines_failures_tell_their_line_in_the_file(tmp_path, newline):
    lines = [json.dumps(TRIALS[i % 2]) for i in range(60)]
    lines[49] = lines[49][:lines[49].index('"costUsd": ') + len('"costUsd": ')]
    path = tmp_path / "run.jsonl"
    path.write_bytes(newline.join(lines).encode())
    with pytest.raises(ValueError) as error:
        load_trials(path)
    column = len(lines[49]) + 1  # just past the line's end, where the line was cut
    assert str(error.value) == f"Invalid JSON: expected value at line 50 column {column}"


# A stray "]" or "," after a line's value is the place of the failure, not the bracket the
# reader wraps the line in.
@pytest.mark.parametrize("stray, description", [("]", "trailing characters"),
                                                 (",", "trailing comma")],
                         ids=["bracket", "comma"])
def test_json_lines_failures_stand_at_a_stray_character(tmp_path, stray, description):
    path = tmp_path / "run.jsonl"
    path.write_text(json.dumps(TRIALS[0]) + '\n{"trialId":"x"}' + stray + "\n")
    with pytest.raises(ValueError) as error:
        load_trials(path)
    assert str(error.value) == f"Invalid JSON: {description} at line 2 column 16"


def padded_native_text(size):
    """A native trial array of exactly `size` bytes: as many trials as fit, then blanks."""
    one = json.dumps({"configId": "c", "costUsd": 0.125, "passed": True, "taskId": "t"})
    count = max(1, (size - 2) // (len(one) + 1))
    text = "[" + ",".join([one] * count) + "]"
    assert len(text) <= size
    return text + " " * (size - len(text))


# Files around the reader's 64 KiB block: the text must come back whole whatever its size.
@pytest.mark.parametrize("size", [100, 65535, 65536, 65537, 3 * 65536 + 17, 1 << 20],
                         ids=["small", "block-1", "block", "block+1", "blocks", "mebibyte"])
def test_files_of_every_size_are_read_whole(tmp_path, size):
    text = padded_native_text(size)
    path = tmp_path / "run.json"
    path.write_bytes(text.encode())
    assert path.stat().st_size == size
    loaded = load_trials(path)
    assert len(loaded) == len(parse_eval_data(text)) and loaded[-1].cost_usd == 0.125
    lines = tmp_path / "run.jsonl"
    lines.write_text("\n".join([json.dumps(TRIALS[0])] * (size // 200 + 1)))
    assert len(load_trials(lines)) == size // 200 + 1


def varied_trials(count):
    """Trials of several configurations with every kind of field, texts with escapes and
    characters beyond ASCII, some with steps and metadata."""
    trials = []
    for i in range(count):
        trial = {"trialId": f"trial-{i:07d}", "taskId": f"task-{i % 97}",
                 "configId": f"cfg-{i % 7}", "configName": f"Config \u00e9 \"{i % 7}\"",
                 "model": "a-model-name-longer-than-fifteen-bytes", "provider": "p",
                 "costUsd": i * 0.0001, "passed": i % 3 != 0, "durationMs": 100 + i % 1000,
                 "promptTokens": i % 500, "completionTokens": i % 50}
        if i % 3 == 0:
            trial["errorCategory"] = "timeout" if i % 2 else "assertion_failed"
        if i % 5 == 0:
            trial["metadata"] = {"seed": i, "tags": ["x", "\u2603"], "score": 0.5}
        if i % 11 == 0:
            trial["steps"] = [{"step": "plan", "model": "m", "costUsd": 0.001, "passed": True}]
        trials.append(trial)
    return trials


def laid_out(trials, layout):
    """The text of a trial file: JSON Lines, or one array laid out as programs write it."""
    if layout == "jsonl":
        return "\n".join(json.dumps(t) for t in trials) + "\n"
    if layout == "json":  # an element a line, trailing commas
        return "[\n" + ",\n".join(json.dumps(t) for t in trials) + "\n]\n"
    if layout == "leading":
        return "[" + "\n,".join(json.dumps(t) for t in trials) + "]"
    if layout == "aligned":  # an element a line at one column, the commas leading the lines
        return "[\n  " + "\n, ".join(json.dumps(t) for t in trials) + "\n]\n"
    if layout == "dumped":  # what json.dump writes by default
        return json.dumps(trials)
    assert layout == "compact"  # JSON.stringify
    return json.dumps(trials, separators=(",", ":"))


# Files above a few megabytes are read in stretches on several threads: the trials are those
# the text gives read on one thread, in file order, for JSON Lines and one array in any layout.
@pytest.mark.parametrize("form", ["jsonl", "json", "leading", "aligned", "dumped", "compact"])
def test_large_files_load_the_trials_of_their_text(tmp_path, form):
    trials = varied_trials(40_000)
    path = tmp_path / ("large.jsonl" if form == "jsonl" else "large.json")
    path.write_text(laid_out(trials, form), encoding="utf-8")
    assert path.stat().st_size > 10 << 20
    loaded = load_trials(path)
    assert loaded == parse_eval_data(json.dumps(trials))
    assert [t.trial_id for t in loaded[:3]] == ["trial-0000000", "trial-0000001", "trial-0000002"]
    assert loaded[15].metadata == {"seed": 15, "tags": ["x", "\u2603"], "score": 0.5}
    # A line that does not parse, deep in the file, fails the whole load with its own text.
    if form == "jsonl":
        text = path.read_text(encoding="utf-8").splitlines()
        text[31_000] = text[31_000][:40]
        path.write_text("\n".join(text), encoding="utf-8")
        with pytest.raises(ValueError) as error:
            load_trials(path)
        assert str(error.value) == ("Invalid JSON: EOF while parsing a string at line 31001 "
                                    "column 41")


# A few huge elements, each holding a long list of objects that open with "trialId" as the
# elements do, so that nearly every stretch starts or ends inside an element: the trials are
# still those of the text.
def test_large_arrays_of_few_huge_elements_load_the_trials_of_their_text(tmp_path):
    history = varied_trials(8_000)
    elements = [{"trialId": f"t{i}", "history": history, "configId": f"c{i % 2}",
                 "costUsd": 0.5 * i, "passed": i % 2 == 0} for i in range(6)]
    text = json.dumps(elements, separators=(",", ":"))
    path = tmp_path / "large.json"
    path.write_text(text, encoding="utf-8")
    assert path.stat().st_size > 10 << 20
    loaded = load_trials(path)
    assert loaded == parse_eval_data(text)
    assert [t.trial_id for t in loaded] == [f"t{i}" for i in range(6)]


def trials_or_failure(load, source):
    """What `load(source)` gives: its trials, or its ValueError's text."""
    try:
        return load(source)
    except ValueError as error:
        return ("ValueError", str(error))


# A large array holding, deep in it, what only the full reader reads (an element that is no
# object) or what does not parse: the trials read on other threads before it are given up, and
# the file gives exactly what its text gives read whole, never a trial twice; broken JSON fails
# as JSON, with the place of its fault.
@pytest.mark.parametrize("form", ["leading", "dumped"])
@pytest.mark.parametrize("odd", ["not an object", "cut short"])
def test_large_arrays_the_stretches_cannot_read_give_what_the_text_gives(tmp_path, form, odd):
    trials = varied_trials(40_000)
    trials[35_000] = "no object"
    text = laid_out(trials, form)
    if odd == "cut short":
        text = text.replace('"no object"', '{"trialId": "broken", "costUsd": ')
    path = tmp_path / "large.json"
    path.write_text(text, encoding="utf-8")
    assert path.stat().st_size > 10 << 20
    expected = trials_or_failure(parse_eval_data, text)
    if odd == "not an object":
        assert len(expected) == 39_999  # the element holds no trial: skipped
    else:
        assert expected[0] == "ValueError" and expected[1].startswith("Invalid JSON: "), expected
    assert trials_or_failure(load_trials, path) == expected


def test_loaded_trials_are_independent_values(native_file):
    first = load_trials(native_file)
    first[0].cost_usd = 99.0
    first[0].metadata["k"].append(3)  # a new object on every read
    again = load_trials(native_file)
    assert again[0].cost_usd == 0.5
    assert first[0].metadata == {"k": [1, 2]}


# A program that loads a FIFO nobody writes and interrupts it with SIGINT once the load waits: in
# the main thread with the interpreter's handler, then with a handler of its own that raises;
# between the two, a pipe that another thread of the program feeds, read through /dev/fd.
INTERRUPTED_LOAD_PROGRAM = INTERRUPTING_PROGRAM + """
import json

FIFO = sys.argv[1]
main = threading.main_thread().ident
interrupted_in_the_main_thread(lambda: quarvel.load_trials(FIFO),
                               lambda: signal.pthread_kill(main, signal.SIGINT))

# Far more than a pipe holds: the feeding thread runs while the load waits for it.
trials = [{"configId": "c", "taskId": f"t{k}", "costUsd": 0.01, "passed": True,
           "metadata": {"pad": "x" * 100}} for k in range(2000)]
read, write = os.pipe()
def feed():
    with os.fdopen(write, "w") as out:
        out.write(json.dumps(trials))
feeder = threading.Thread(target=feed)
feeder.start()
print("from the pipe", len(quarvel.load_trials(f"/dev/fd/{read}")), flush=True)
feeder.join()

class Stop(Exception):
    pass

heard = []
def stop(number, frame):
    heard.append(number)
    raise Stop()
signal.signal(signal.SIGINT, stop)
signal_when_waiting(threading.get_native_id())
try:
    print("returned", quarvel.load_trials(FIFO), flush=True)
except Stop:
    print("Stop heard", len(heard), flush=True)
"""


def test_a_load_that_waits_lets_other_threads_run_and_ends_on_ctrl_c(tmp_path):
    fifo = tmp_path / "ff"
    os.mkfifo(fifo)
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(INTERRUPTED_LOAD_PROGRAM),
                           str(fifo)], capture_output=True, text=True, timeout=60)
    assert done.stdout.splitlines() == [
        "KeyboardInterrupt reached the caller",
        "the interpreter's handler is back",
        "from the pipe 2000",
        # The program's own handler ran within the load, and its exception ended it.
        "Stop heard 1",
    ], done.stderr
    assert done.returncode == 0 and done.stderr == ""


# A program that sets a signal's disposition while another thread's load waits for a FIFO, then
# sends itself that signal once the load is over: the disposition it set must be the one in force.
DISPOSITION_SET_DURING_A_LOAD_PROGRAM = INTERRUPTING_PROGRAM + """
FIFO = sys.argv[1]
TRIAL = '[{"taskId": "q1", "configId": "a", "model": "m", "costUsd": 0.01, "passed": true}]'

def set_during_a_load(number, disposition):
    loaded = []
    worker = threading.Thread(target=lambda: loaded.append(len(quarvel.load_trials(FIFO))))
    worker.start()
    wait_until_waiting(worker.native_id)
    signal.signal(number, disposition)
    with open(FIFO, "w") as out:
        out.write(TRIAL)
    worker.join()
    print(signal.Signals(number).name, "loaded", loaded, flush=True)

heard = []
set_during_a_load(signal.SIGTERM, lambda number, frame: heard.append(number))
os.kill(os.getpid(), signal.SIGTERM)
deadline = time.monotonic() + 5
while not heard and time.monotonic() < deadline:
    time.sleep(0.01)
print("the program's SIGTERM handler heard", heard, flush=True)
set_during_a_load(signal.SIGINT, signal.SIG_IGN)
os.kill(os.getpid(), signal.SIGINT)
time.sleep(0.2)
print("SIGINT ignored", flush=True)
set_during_a_load(signal.SIGINT, signal.SIG_DFL)
os.kill(os.getpid(), signal.SIGINT)
time.sleep(5)
print("outlived SIGINT", flush=True)
"""


def test_a_disposition_set_while_another_thread_loads_stays(tmp_path):
    fifo = tmp_path / "ff"
    os.mkfifo(fifo)
    done = subprocess.run([sys.executable, "-c", DISPOSITION_SET_DURING_A_LOAD_PROGRAM, str(fifo)],
                          capture_output=True, text=True, timeout=60)
    assert done.stdout.splitlines() == [
        "SIGTERM loaded [1]",
        f"the program's SIGTERM handler heard [{int(signal.SIGTERM)}]",
        "SIGINT loaded [1]",
        "SIGINT ignored",
        "SIGINT loaded [1]",
    ], done.stderr
    assert done.returncode == -signal.SIGINT and done.stderr == ""


# A program that loads a large export whole (twice, the first time only to take the memory a
# load takes), then again, sending itself SIGINT a fifth of the way into the time the whole load
# took: the load gives up part way, with KeyboardInterrupt, well before it would have ended. A
# busy machine can slow one try down as a whole, so up to three tries are made, each timed anew;
# a load that is not cut takes its whole time in every one.
INTERRUPTED_PARSE_PROGRAM = """
import os, signal, sys, threading, time
import quarvel

path, call = sys.argv[1], sys.argv[2]
text = open(path, encoding="utf-8").read()
work = (lambda: quarvel.load_trials(path)) if call == "load_trials" else (
    lambda: quarvel.parse_eval_data(text))
work()
print("trials", len(work()), flush=True)
for attempt in range(3):
    start = time.monotonic()
    work()
    whole = time.monotonic() - start
    threading.Timer(whole / 5, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
    start = time.monotonic()
    try:
        work()
        print("returned", flush=True)
        break
    except KeyboardInterrupt:
        taken = time.monotonic() - start
        if taken < whole / 2:
            print("KeyboardInterrupt early", flush=True)
            break
        if attempt == 2:
            print("KeyboardInterrupt", f"{taken:.2f} s of {whole:.2f}", flush=True)
"""

LARGE_EXPORTS = {
    "csv": lambda n: "config_id,task_id,model,cost_usd,passed,prompt_tokens,output\n" + "".join(
        f"c{k % 7},t{k},model-{k % 5},0.01,{'true' if k % 3 else 'false'},{k},\"{'x, ' * 40}\"\n"
        for k in range(n)),
    "promptfoo": lambda n: json.dumps({"results": [
        {"id": f"r{k}", "provider": f"acme:model-{k % 5}", "prompt": {"label": f"v{k % 3}"},
         "success": k % 3 != 0, "score": 1, "cost": 0.01, "latencyMs": k,
         "tokenUsage": {"prompt": k, "completion": 20}, "testIdx": k,
         "response": {"output": "x" * 40}} for k in range(n)]}),
    "langsmith": lambda n: json.dumps({"runs": [
        {"id": f"run-{k}", "run_type": "chain", "status": "success", "total_cost": 0.01,
         "extra": {"metadata": {"ls_model_name": f"model-{k % 5}"}}} for k in range(n)]}),
}


@pytest.mark.parametrize("form, call", [("csv", "load_trials"), ("csv", "parse_eval_data"),
                                        ("promptfoo", "load_trials"),
                                        ("promptfoo", "parse_eval_data"),
                                        ("langsmith", "load_trials")])
def test_ctrl_c_ends_the_parse_of_a_large_export(tmp_path, form, call):
    count = 400_000
    path = tmp_path / ("large.csv" if form == "csv" else "large.json")
    path.write_text(LARGE_EXPORTS[form](count), encoding="utf-8")
    done = subprocess.run([sys.executable, "-c", INTERRUPTED_PARSE_PROGRAM, str(path), call],
                          capture_output=True, text=True, timeout=300)
    assert done.stdout.splitlines() == [f"trials {count}", "KeyboardInterrupt early"], done.stderr


def test_other_threads_run_while_a_text_is_parsed():
    text = json.dumps([{"configId": "c", "taskId": f"t{k}", "costUsd": 0.01, "passed": True,
                        "metadata": {"pad": "x" * 200}} for k in range(300_000)])
    woke = []
    sleeper = threading.Thread(target=lambda: (time.sleep(0.05), woke.append(time.monotonic())))
    start = time.monotonic()
    sleeper.start()
    assert len(parse_eval_data(text)) == 300_000
    end = time.monotonic()
    sleeper.join()
    # The sleeping thread took the interpreter lock again long before the parse ended.
    assert woke[0] < end - (end - start) / 3, (woke[0] - start, end - start)


def test_signatures_and_docs():
    import inspect

    assert str(inspect.signature(load_trials)) == "(paths, format='auto')"
    assert str(inspect.signature(parse_eval_data)) == "(content, format='auto')"
    assert load_trials.__doc__ == ("Reads and parses evaluation results from one or more files, "
                                   "directories, or wildcard patterns.")
    assert parse_eval_data.__doc__ == ("Parses an evaluation export (Promptfoo, LangSmith, "
                                       "Braintrust, DeepEval, CSV or native JSON).")
    assert load_trials.__module__ == "quarvel" and quarvel.load_trials is load_trials


# Records that name neither a configuration nor an outcome: skipped beside trials with one
# warning on standard error, and refused where no record holds a trial, by both functions.
def test_records_that_hold_no_trial_are_skipped_with_one_warning_or_refused(tmp_path, capfd):
    warning = ("Skipped 3 records that hold no trial (no configId, config_id, configName, "
               "config_name or passed).")
    text = '[{"configId": "a", "passed": true}, {}, null, {"level": "info", "model": "m"}, ' \
           '{"model": "m", "passed": false}]'
    (tmp_path / "run.json").write_text(text)
    (tmp_path / "run.jsonl").write_text("\n".join(
        ['{"configId": "a", "passed": true}', "{}", '{"event": "heartbeat"}',
         '{"model": "m", "passed": false}', '{"level": "info", "model": "m"}']) + "\n")
    for read in (lambda: parse_eval_data(text), lambda: load_trials(tmp_path / "run.json"),
                 lambda: load_trials(tmp_path / "run.jsonl")):
        trials = read()
        assert [(t.config_id, t.model, t.passed) for t in trials] == [("a", "", True),
                                                                      ("", "m", False)]
        # Once, as the command line writes it (in yellow where colour is on).
        assert re.sub(r"\x1b\[[0-9;]*m", "", capfd.readouterr().err) == warning + "\n"
    (tmp_path / "none.jsonl").write_text('{"level": "info"}\n{}\n')
    refusal = ("Unrecognized evaluation trial format: no record holds a trial (a trial names "
               "configId, config_id, configName, config_name or passed); the first record ")
    with pytest.raises(ValueError) as loaded:
        load_trials(tmp_path / "none.jsonl")
    assert str(loaded.value) == refusal + 'holds the key "level".'
    with pytest.raises(ValueError) as parsed:
        parse_eval_data("[{}]")
    assert str(parsed.value) == refusal + "is {}."
    assert capfd.readouterr().err == ""


# promptfoo's JSON Lines output and a bare array of its results give what its JSON export of the
# same results gives, in both functions.
def test_promptfoo_results_one_a_line_or_in_a_bare_array(tmp_path):
    results = [{"id": f"r{i}", "prompt": {"raw": "Q", "label": "qa"}, "provider": provider,
                "success": i % 2 == 0, "cost": 0.002, "testIdx": i,
                "response": {"tokenUsage": {"prompt": 10, "completion": 4}}}
               for i, provider in enumerate(["openai:gpt-4o", "openai:gpt-4o-mini"] * 3)]
    export = parse_eval_data(json.dumps({"results": {"version": 3, "results": results}}))
    assert [t.config_id for t in export[:2]] == ["openai:gpt-4o@qa", "openai:gpt-4o-mini@qa"]
    (tmp_path / "results.jsonl").write_text("".join(json.dumps(r) + "\n" for r in results))
    assert load_trials(tmp_path / "results.jsonl") == export
    assert parse_eval_data(json.dumps(results)) == export


# A collector's batches one a line are one document of spans to load_trials, as the one document
# of all batches is to parse_eval_data: one trial a trace with the cost of all its spans. An
# array's records are read each as its own keys say: a log record first is skipped with the
# warning, where it once made the trials after it failed $0 results of another tool.
def test_records_of_a_tool_are_read_together_and_each_by_its_own_keys(tmp_path, capfd):
    batches = []
    for index in range(3):
        trace = f"t{index}"
        llm = [{"traceId": trace, "spanId": f"{trace}-{span}", "parentSpanId": f"{trace}-root",
                "name": "chat", "attributes": {"gen_ai.request.model": "gpt-4o",
                                               "gen_ai.usage.cost": 1}} for span in ("a", "b")]
        root = [{"traceId": trace, "spanId": f"{trace}-root", "name": "agent-run"}]
        batches += [{"resourceSpans": [{"scopeSpans": [{"spans": spans}]}]} for spans in (llm, root)]
    (tmp_path / "traces.jsonl").write_text("".join(json.dumps(b) + "\n" for b in batches))
    loaded = load_trials(tmp_path / "traces.jsonl")
    parsed = parse_eval_data(json.dumps(batches))
    assert [(t.config_id, t.task_id, t.cost_usd) for t in loaded] == [
        ("agent-run", f"t{index}", 2.0) for index in range(3)]
    assert loaded == parsed
    trials = parse_eval_data(json.dumps([
        {"level": "debug", "msg": "request", "provider": "openai", "prompt": "v2"},
        {"configId": "a", "passed": True, "costUsd": 3}, {"configId": "a", "passed": True,
                                                          "costUsd": 3}]))
    assert [(t.config_id, t.passed, t.cost_usd) for t in trials] == [("a", True, 3.0)] * 2
    assert "Skipped 1 record that holds no trial" in capfd.readouterr().err
