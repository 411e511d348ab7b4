"""EvalTrial and TrialStep: reprs, equality, hashing, metadata and steps."""
import decimal
import inspect
import json
import math
import random
import struct

import pytest

from quarvel import EvalTrial, TrialStep, parse_eval_data

BASE = dict(config_id="c1", config_name="Config 1", model="gpt-4o", cost_usd=0.01, passed=True)


def trial(**changes):
    return EvalTrial(**{**BASE, **changes})


def test_defaults_and_repr_of_a_minimal_trial():
    t = trial()
    assert t.provider == "custom"
    optional = ["prompt_version", "trial_id", "error_category", "error_message", "duration_ms",
                "prompt_tokens", "completion_tokens", "cached_tokens", "cache_write_tokens",
                "reasoning_tokens", "metadata", "task_id", "steps"]
    assert [getattr(t, name) for name in optional] == [None] * len(optional)
    assert t.reasoning_in_completion is False
    assert repr(t) == ('EvalTrial(config_id="c1", config_name="Config 1", model="gpt-4o", '
                       'cost_usd=0.01, passed=True, provider="custom", task_id=None)')
    assert str(t) == repr(t)


def test_repr_shows_only_its_fields():
    t = trial(passed=False, provider="openai", task_id="t-1", trial_id="x", duration_ms=5,
              metadata={"a": 1}, steps=[TrialStep("s", "m", 1)])
    assert repr(t) == ('EvalTrial(config_id="c1", config_name="Config 1", model="gpt-4o", '
                       'cost_usd=0.01, passed=False, provider="openai", task_id="t-1")')


# (text, quoted form); the quoted form is what the repr shows between its own quotes.
QUOTING = [
    ('say "hi"', r'"say \"hi\""'),
    ("back\\slash", r'"back\\slash"'),
    ("tab\tcr\rlf\nnul\0", r'"tab\tcr\rlf\nnul\0"'),
    ("\x01\x1f\x7f\x85", r'"\u{1}\u{1f}\u{7f}\u{85}"'),
    ("no\u00a0break", r'"no\u{a0}break"'),
    ("ideo\u3000space", r'"ideo\u{3000}space"'),
    ("zero\u200bwidth\u200d", r'"zero\u{200b}width\u{200d}"'),
    ("line\u2028para\u2029", r'"line\u{2028}para\u{2029}"'),
    ("e\u0301 combining", r'"e\u{301} combining"'),
    ("\u20dd\U000e0100", r'"\u{20dd}\u{e0100}"'),
    ("private\ue000", r'"private\u{e000}"'),
    ("unassigned\u0378", r'"unassigned\u{378}"'),
    ("bom\ufeff", r'"bom\u{feff}"'),
    ("plain ascii 'single' quotes", "\"plain ascii 'single' quotes\""),
    ("é 日本 😀 Ωμέγα", '"é 日本 😀 Ωμέγα"'),
    ("", '""'),
]


@pytest.mark.parametrize("text, quoted", QUOTING, ids=[q for q, _ in QUOTING])
def test_quoted_text(text, quoted):
    t = trial(config_id=text)
    assert repr(t).startswith(f"EvalTrial(config_id={quoted}, ")
    step = TrialStep(text, text, 1.0)
    assert repr(step) == f"TrialStep(step={quoted}, model={quoted}, cost_usd=1, passed=None)"


# (cost, plain number)
NUMBERS = [
    (0.01, "0.01"),
    (1.0, "1"),
    (3, "3"),
    (-2.5, "-2.5"),
    (0.1 + 0.2, "0.30000000000000004"),
    (1e-7, "0.0000001"),
    (1.5e-10, "0.00000000015"),
    (1e21, "1" + "0" * 21),
    (2.0**60, "1152921504606847000"),  # the shortest digits, not the exact integer
    (1e23, "1" + "0" * 23),
    (2.0**70, "1180591620717411300000"),
    (5e-324, "0." + "0" * 323 + "5"),
    (123456789.125, "123456789.125"),
    (-0.0, "-0"),
    (0.0, "0"),
    (math.inf, "inf"),
    (-math.inf, "-inf"),
    (math.nan, "NaN"),
]


@pytest.mark.parametrize("cost, text", NUMBERS, ids=[t for _, t in NUMBERS])
def test_plain_numbers(cost, text):
    assert f"cost_usd={text}, " in repr(trial(cost_usd=cost))
    assert repr(TrialStep("s", "m", cost)) == \
        f'TrialStep(step="s", model="m", cost_usd={text}, passed=None)'


def shortest_positional(x):
    """Python's shortest round-trip digits written without an exponent, "1.0" as "1"."""
    text = format(decimal.Decimal(repr(x)), "f")
    return text.rstrip("0").rstrip(".") if "." in text else text


def test_plain_numbers_match_the_shortest_digits_of_random_doubles():
    rng = random.Random(20240611)
    values = [struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
              for _ in range(3000)]
    values += [rng.uniform(-1e6, 1e6) for _ in range(1000)]
    values += [float(rng.getrandbits(rng.randint(1, 80))) for _ in range(1000)]
    mismatches = []
    for x in values:
        if not math.isfinite(x):
            continue
        got = repr(TrialStep("s", "m", x)).split("cost_usd=")[1].split(",")[0]
        if got != shortest_positional(x):
            mismatches.append((repr(x), got))
    assert mismatches[:5] == []


@pytest.mark.parametrize("passed, text", [(True, "Some(true)"), (False, "Some(false)"),
                                          (None, "None")])
def test_step_repr_optional_flag(passed, text):
    assert repr(TrialStep("s", "m", 0.5, passed=passed)).endswith(f"passed={text})")


STEP = TrialStep("plan", "gpt-4o", 0.25, provider="openai", duration_ms=3.0, prompt_tokens=1,
                 completion_tokens=2, passed=True)

# Each change makes an otherwise equal trial unequal.
TRIAL_CHANGES = [
    ("config_id", "C1"), ("config_name", "other"), ("model", "m2"), ("cost_usd", 0.02),
    ("passed", False), ("provider", "openai"), ("prompt_version", "v1"), ("trial_id", "t"),
    ("error_category", "timeout"), ("error_message", "boom"), ("duration_ms", 1.0),
    ("prompt_tokens", 1), ("completion_tokens", 1), ("cached_tokens", 1),
    ("cache_write_tokens", 1), ("reasoning_tokens", 1), ("metadata", {"a": 1}),
    ("task_id", "task"), ("steps", []), ("steps", [STEP]), ("reasoning_in_completion", True),
]


@pytest.mark.parametrize("field, value", TRIAL_CHANGES,
                         ids=[f"{f}={v!r}" for f, v in TRIAL_CHANGES])
def test_trial_equality_is_field_by_field(field, value):
    a, b = trial(), trial()
    assert a == b and not a != b
    setattr(b, field, value)
    assert a != b and not a == b and b != a
    setattr(a, field, value)
    assert a == b


@pytest.mark.parametrize(
    "field, value",
    [("step", "other"), ("model", "m"), ("cost_usd", 0.5), ("provider", None),
     ("duration_ms", None), ("prompt_tokens", 3), ("completion_tokens", None), ("passed", False)],
)
def test_step_equality_is_field_by_field(field, value):
    changed = TrialStep("plan", "gpt-4o", 0.25, provider="openai", duration_ms=3.0,
                        prompt_tokens=1, completion_tokens=2, passed=True)
    assert changed == STEP
    setattr(changed, field, value)
    assert changed != STEP
    assert trial(steps=[changed]) != trial(steps=[STEP])


def test_doubles_compare_by_ieee_equality():
    assert trial(cost_usd=0.0) == trial(cost_usd=-0.0)
    nan = trial(cost_usd=math.nan)
    assert nan != nan and not nan == nan
    assert TrialStep("s", "m", math.nan) != TrialStep("s", "m", math.nan)
    assert trial(duration_ms=math.nan) != trial(duration_ms=math.nan)


@pytest.mark.parametrize("left, right", [({"a": 1, "b": 2}, {"b": 2, "a": 1}),
                                         ({"a": 1}, {"a": 1.0}),
                                         ({"a": "é"}, {"a": "\\u00e9"})])
def test_metadata_compares_by_its_json_text(left, right):
    assert trial(metadata=left) != trial(metadata=right)


@pytest.mark.parametrize("other", [TrialStep("s", "m", 1.0), {"config_id": "c1"}, None, 1, "x"],
                         ids=["step", "dict", "none", "int", "str"])
def test_comparison_with_other_types(other):
    t = trial()
    assert (t == other) is False
    assert (t != other) is True
    with pytest.raises(TypeError):
        t < trial()
    with pytest.raises(TypeError):
        t >= trial()


@pytest.mark.parametrize("obj", [trial(), TrialStep("s", "m", 1.0)], ids=["trial", "step"])
def test_unhashable(obj):
    with pytest.raises(TypeError, match="unhashable type"):
        hash(obj)
    with pytest.raises(TypeError):
        {obj}


METADATA = [
    ({1: (2, 3)}, {"1": [2, 3]}),
    ('{"a": 1}', '{"a": 1}'),
    ([1, "two", None, True], [1, "two", None, True]),
    ({"nested": {"x": [1.5, {"y": None}]}}, {"nested": {"x": [1.5, {"y": None}]}}),
    (0, 0),
    ("", ""),
]


@pytest.mark.parametrize("given, read", METADATA, ids=[repr(g) for g, _ in METADATA])
def test_metadata_round_trips_through_json(given, read):
    assert trial(metadata=given).metadata == read
    t = trial()
    t.metadata = given
    value = t.metadata
    assert value == read and type(value) is type(read)


def test_metadata_none_is_absent():
    assert trial(metadata=None) == trial()
    t = trial(metadata={"a": 1})
    t.metadata = None
    assert t.metadata is None and t == trial()


def test_a_trial_rebuilt_from_a_loaded_ones_attributes_equals_it_as_its_metadata_text_does():
    # A loaded trial keeps its metadata as compact JSON text ({"a":1}), one built in Python as
    # json.dumps writes it ({"a": 1}): equality compares the texts.
    text = json.dumps([{"configId": "c1", "model": "gpt-4o", "passed": True, "costUsd": 0.5,
                        "completionTokens": 7, "metadata": {"run": 1, "tag": "é"}},
                       {"configId": "c1", "model": "gpt-4o", "passed": False}])
    loaded = parse_eval_data(text)
    fields = list(inspect.signature(EvalTrial).parameters)
    rebuilt = [EvalTrial(**{name: getattr(t, name) for name in fields}) for t in loaded]
    assert rebuilt[1] == loaded[1]
    assert rebuilt[0] != loaded[0] and rebuilt[0].metadata == loaded[0].metadata
    loaded[0].metadata = loaded[0].metadata
    assert rebuilt == loaded


@pytest.mark.parametrize("metadata", [{"x": math.nan}, {"y": [1, math.inf]}, -math.inf],
                         ids=["nan", "inf-in-a-list", "bare"])
def test_non_finite_metadata_is_refused_where_the_trial_is_made(metadata):
    # The json module writes NaN and Infinity, which are not JSON: such a trial lost its
    # metadata in every function it went through; the same trial as a dict is refused there.
    with pytest.raises(ValueError, match="^Invalid metadata: "):
        trial(metadata=metadata)
    t = trial(metadata={"keep": True})
    with pytest.raises(ValueError, match="^Invalid metadata: "):
        t.metadata = metadata
    assert t.metadata == {"keep": True}


def test_metadata_the_json_module_refuses():
    with pytest.raises(TypeError) as error:
        trial(metadata={1, 2})
    assert str(error.value) == "Object of type set is not JSON serializable"
    t = trial(metadata={"keep": True})
    with pytest.raises(TypeError, match="^Object of type TrialStep is not JSON serializable$"):
        t.metadata = {"step": TrialStep("s", "m", 1.0)}
    circular = []
    circular.append(circular)
    with pytest.raises(ValueError, match="Circular reference"):
        t.metadata = circular
    assert t.metadata == {"keep": True}


def test_metadata_is_serialised_after_the_other_arguments():
    # A bad later argument wins over unserialisable metadata.
    with pytest.raises(TypeError, match="^argument 'steps': "):
        trial(metadata={1, 2}, steps="x")


def test_every_attribute_reads_back_what_was_given():
    given = dict(BASE, provider="anthropic", prompt_version="v2", trial_id="tr", error_category="e",
                 error_message="m", duration_ms=12.5, prompt_tokens=10, completion_tokens=20,
                 cached_tokens=3, cache_write_tokens=4, reasoning_tokens=5, metadata={"k": "v"},
                 task_id="task", steps=[STEP], reasoning_in_completion=True)
    t = EvalTrial(**given)
    assert {name: getattr(t, name) for name in given} == given
    positional = EvalTrial(*given.values())
    assert positional == t
