"""The binding layer: argument binding, value kinds, holds and attribute rules."""
import math

import pytest

import quarvel
from quarvel import EvalTrial, TrialStep

REQUIRED = ("c1", "Config 1", "gpt-4o", 0.01, True)
BASE = dict(zip(["config_id", "config_name", "model", "cost_usd", "passed"], REQUIRED))
NEW = "EvalTrial.__new__()"


def trial(**changes):
    """A trial from the required fields, with `changes` given by keyword."""
    return EvalTrial(**{**BASE, **changes})


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: EvalTrial(),
         f"{NEW} missing 5 required positional arguments: 'config_id', 'config_name', 'model', "
         "'cost_usd', and 'passed'"),
        (lambda: EvalTrial("a", "b", "c"),
         f"{NEW} missing 2 required positional arguments: 'cost_usd' and 'passed'"),
        (lambda: EvalTrial("a", "b", "c", 1.0),
         f"{NEW} missing 1 required positional argument: 'passed'"),
        (lambda: EvalTrial(*range(21)),
         f"{NEW} takes from 5 to 20 positional arguments but 21 were given"),
        (lambda: TrialStep(*range(9), bogus=1),
         "TrialStep.__new__() takes from 3 to 8 positional arguments but 9 were given"),
        (lambda: quarvel.run_cli([], 1),
         "run_cli() takes from 0 to 1 positional arguments but 2 were given"),
        (lambda: EvalTrial(*REQUIRED, bogus=1),
         f"{NEW} got an unexpected keyword argument 'bogus'"),
        (lambda: EvalTrial(*REQUIRED, config_id="x"),
         f"{NEW} got multiple values for argument 'config_id'"),
        # Keywords are checked in the order given, before missing parameters.
        (lambda: EvalTrial("a", bogus=1, config_id="x"),
         f"{NEW} got an unexpected keyword argument 'bogus'"),
        (lambda: EvalTrial("a", config_id="x", bogus=1),
         f"{NEW} got multiple values for argument 'config_id'"),
        (lambda: EvalTrial(bogus=1), f"{NEW} got an unexpected keyword argument 'bogus'"),
        (lambda: quarvel.run_cli(args=[]), "run_cli() got an unexpected keyword argument 'args'"),
        (lambda: quarvel.main(1), "quarvel.main() takes no arguments (1 given)"),
    ],
    ids=["none", "two-missing", "one-missing", "too-many", "too-many-before-keywords",
         "run-cli-too-many", "unknown-keyword", "duplicate", "unknown-first", "duplicate-first",
         "keyword-before-missing", "run-cli-keyword", "main-takes-none"],
)
def test_binding_errors(call, message):
    with pytest.raises(TypeError) as error:
        call()
    assert str(error.value) == message


def test_keywords_bind_by_name_in_any_order():
    by_keyword = EvalTrial(passed=False, cost_usd=2, model="m", config_name="n", config_id="i",
                           task_id="t")
    assert by_keyword == EvalTrial("i", "n", "m", 2.0, False, task_id="t")


class Floaty:
    def __float__(self):
        return 2.5


class Indexy:
    def __index__(self):
        return 7


class StrSub(str):
    pass


# (attribute, value given, value read back)
ACCEPTED = [
    ("model", "gpt", "gpt"),
    ("model", StrSub("sub"), "sub"),
    ("model", "é😀", "é😀"),
    ("cost_usd", 3, 3.0),
    ("cost_usd", True, 1.0),
    ("cost_usd", Floaty(), 2.5),
    ("cost_usd", Indexy(), 7.0),
    ("cost_usd", float("-inf"), float("-inf")),
    ("prompt_tokens", 5, 5),
    ("prompt_tokens", True, 1),
    ("prompt_tokens", Indexy(), 7),
    ("prompt_tokens", None, None),
    ("prompt_tokens", 2**63 - 1, 2**63 - 1),
    ("prompt_tokens", -2**63, -2**63),
    ("duration_ms", None, None),
    ("duration_ms", 12, 12.0),
    ("passed", False, False),
    ("task_id", None, None),
    ("task_id", "t1", "t1"),
    ("provider", "", ""),
]


@pytest.mark.parametrize("attribute, given, expected", ACCEPTED,
                         ids=[f"{a}-{type(g).__name__}" for a, g, _ in ACCEPTED])
def test_accepted_values_by_constructor_and_assignment(attribute, given, expected):
    built = trial(**{attribute: given})
    assigned = trial()
    setattr(assigned, attribute, given)
    for obj in (built, assigned):
        value = getattr(obj, attribute)
        assert value == expected and type(value) is type(expected)
    assert built == assigned


# (attribute, value, exception type, exact message)
REFUSED = [
    ("model", 1, TypeError, "argument 'model': 'int' object cannot be converted to 'str'"),
    ("model", None, TypeError, "argument 'model': 'NoneType' object cannot be converted to 'str'"),
    ("model", b"x", TypeError, "argument 'model': 'bytes' object cannot be converted to 'str'"),
    ("provider", None, TypeError,
     "argument 'provider': 'NoneType' object cannot be converted to 'str'"),
    ("cost_usd", "1.5", TypeError, "argument 'cost_usd': must be real number, not str"),
    ("cost_usd", None, TypeError, "argument 'cost_usd': must be real number, not NoneType"),
    ("cost_usd", 10**400, OverflowError, "int too large to convert to float"),
    ("prompt_tokens", 2.5, TypeError,
     "argument 'prompt_tokens': 'float' object cannot be interpreted as an integer"),
    ("prompt_tokens", 10.0, TypeError,
     "argument 'prompt_tokens': 'float' object cannot be interpreted as an integer"),
    ("prompt_tokens", "3", TypeError,
     "argument 'prompt_tokens': 'str' object cannot be interpreted as an integer"),
    ("prompt_tokens", 2**63, OverflowError, None),
    ("prompt_tokens", -2**63 - 1, OverflowError, None),
    ("passed", 1, TypeError, "argument 'passed': 'int' object cannot be converted to 'bool'"),
    ("passed", 0, TypeError, "argument 'passed': 'int' object cannot be converted to 'bool'"),
    ("passed", None, TypeError,
     "argument 'passed': 'NoneType' object cannot be converted to 'bool'"),
    ("duration_ms", "5", TypeError, "argument 'duration_ms': must be real number, not str"),
    ("task_id", 5, TypeError, "argument 'task_id': 'int' object cannot be converted to 'str'"),
    ("model", "\ud800", UnicodeEncodeError, None),
    # The json module writes a lone surrogate as an escape that reads back as U+FFFD: the trial
    # would change on its way into every function that takes it.
    ("metadata", {"u": "\ud800"}, ValueError,
     "Invalid metadata: lone surrogate escape at line 1 column 8"),
    ("metadata", ["ok", "\udfff"], ValueError,
     "Invalid metadata: lone surrogate escape at line 1 column 9"),
]


@pytest.mark.parametrize("attribute, value, exception, message", REFUSED,
                         ids=[f"{a}-{type(v).__name__}" for a, v, _, _ in REFUSED])
def test_refused_values_leave_the_object_unchanged(attribute, value, exception, message):
    with pytest.raises(exception) as by_constructor:
        trial(**{attribute: value})
    obj = trial(task_id="keep", prompt_tokens=9, duration_ms=1.0)
    before = repr(obj), obj.prompt_tokens, obj.duration_ms, obj.provider
    with pytest.raises(exception) as by_assignment:
        setattr(obj, attribute, value)
    assert (repr(obj), obj.prompt_tokens, obj.duration_ms, obj.provider) == before
    for error in (by_constructor, by_assignment):
        assert type(error.value) is exception
        if message is not None:
            assert str(error.value) == message
        else:
            assert not str(error.value).startswith("argument ")


# An entry that cannot be taken is named by its key and value, not by a place in the text that
# json.dumps wrote for the dict.
@pytest.mark.parametrize("given, entry", [
    ({"configId": "a\udc00"}, "'configId': 'a\\udc00'"),
    ({"metadata": {"u": "\ud800"}}, "'metadata': {'u': '\\ud800'}"),
    ({"metadata": {"\ud83d": 1}}, "'metadata': {'\\ud83d': 1}"),
], ids=["text", "metadata-value", "metadata-key"])
def test_a_trial_dict_holding_a_lone_surrogate_is_refused(given, entry):
    as_dict = {"taskId": "q1", "configId": "a", "model": "m", "costUsd": 0.01, "passed": True,
               **given}
    with pytest.raises(ValueError) as raised:
        quarvel.prune_suite([as_dict])
    assert str(raised.value) == (f"Invalid trial dict: the entry {entry} cannot be taken (lone "
                                 "surrogate escape)")


# Every function that takes trial dicts reads them alike: one that holds no trial is refused, and
# a NaN cost is a cost not known, as an EvalTrial's NaN cost is.
PAIRED = [{"configId": "b", "taskId": "t", "passed": True, "costUsd": 0.5}]
TAKING_TRIALS = [
    ("EarlyStopMonitor", lambda trials: quarvel.EarlyStopMonitor(trials, max_spend_usd=1)),
    ("add", lambda trials: quarvel.EarlyStopMonitor(max_spend_usd=1).add(trials[-1])),
    ("add_all", lambda trials: quarvel.EarlyStopMonitor(max_spend_usd=1).add_all(trials)),
    ("compare_paired-candidate", lambda trials: quarvel.compare_paired(trials, PAIRED)),
    ("compare_paired-baseline", lambda trials: quarvel.compare_paired(PAIRED, trials)),
    ("compute_step_analysis", quarvel.compute_step_analysis),
    ("reprice_trials", lambda trials: quarvel.reprice_trials(trials, [])),
    ("prune_suite", quarvel.prune_suite),
]


@pytest.mark.parametrize("function", [f for _, f in TAKING_TRIALS],
                         ids=[name for name, _ in TAKING_TRIALS])
@pytest.mark.parametrize("no_trial, shown", [
    ({"config": "a", "success": True, "cost": 3}, 'holds the keys "config", "success", "cost"'),
    ({"msg": "log line"}, 'holds the key "msg"'),
    ({}, "is {}"),
], ids=["other-keys", "log-line", "empty"])
def test_every_function_refuses_a_dict_that_holds_no_trial(function, no_trial, shown):
    trials = [{"configId": "a", "taskId": "t", "passed": True, "costUsd": 0.5}, no_trial]
    with pytest.raises(ValueError) as raised:
        function(trials)
    assert str(raised.value) == (
        "Invalid trial dict: no trial (a trial names configId, config_id, configName, "
        f"config_name or passed); the dict {shown}.")
    function(trials[:1])  # the trial alone is taken


# The same row of a data frame as a dict and as an EvalTrial: a missing cost (NaN) and an infinite
# duration are the numbers they are, not refused, and a NaN cost not read as 0.
def test_a_dicts_non_finite_floats_are_taken_as_an_eval_trial_takes_them():
    row = {"configId": "a", "configName": "A", "model": "m", "taskId": "t", "passed": True,
           "costUsd": math.nan, "durationMs": math.inf,
           "steps": [{"step": "s", "model": "m", "costUsd": math.nan, "durationMs": -math.inf}]}
    as_trial = trial(config_id="a", config_name="A", model="m", task_id="t", cost_usd=math.nan,
                     duration_ms=math.inf, provider="",
                     steps=[TrialStep("s", "m", math.nan, duration_ms=-math.inf)])
    for given in (row, as_trial):
        [kept] = quarvel.prune_suite([given], min_pass_rate=0, max_pass_rate=1).retained_trials
        assert math.isnan(kept.cost_usd) and kept.duration_ms == math.inf
        assert math.isnan(kept.steps[0].cost_usd) and kept.steps[0].duration_ms == -math.inf
        assert repr(kept) == repr(as_trial)


# What stands in for a lone surrogate, or pairs them, is no lone surrogate: the metadata comes
# back from a function as it went in, from a trial and from a dict alike.
@pytest.mark.parametrize("metadata", [
    {"pair": "\U0001f600"}, {"escape-text": "\\ud800"}, {"replacement": "\ufffd"},
], ids=["pair", "escape-text", "replacement"])
def test_metadata_comes_back_from_a_function_as_it_went_in(metadata):
    as_dict = {"taskId": "q1", "configId": "a", "model": "m", "costUsd": 0.01, "passed": True,
               "metadata": metadata}
    for given in (trial(task_id="q1", metadata=metadata), as_dict):
        kept = quarvel.prune_suite([given], min_pass_rate=0, max_pass_rate=1).retained_trials
        assert kept[0].metadata == metadata


def test_first_failing_argument_is_reported():
    with pytest.raises(TypeError, match=r"^argument 'model': "):
        EvalTrial("c", "n", 5, "not a float", 1)


def numpy_like_bool_type(module, name):
    def truth(self):
        return self.value

    return type(name, (), {"__module__": module, "__init__": lambda s, v: setattr(s, "value", v),
                           "__bool__": truth})


@pytest.mark.parametrize("name", ["bool_", "bool"])
def test_numpy_bool_stand_in_is_taken_by_its_truth(name):
    cls = numpy_like_bool_type("numpy", name)
    assert trial(passed=cls(False)).passed is False
    step = TrialStep("s", "m", 0.0, passed=cls(True))
    assert step.passed is True


@pytest.mark.parametrize("module, name", [("numpyish", "bool_"), ("numpy", "int_")])
def test_other_bool_like_types_are_refused(module, name):
    cls = numpy_like_bool_type(module, name)
    with pytest.raises(TypeError, match=f"^argument 'passed': '{name}' object cannot be "
                                        "converted to 'bool'$"):
        trial(passed=cls(True))


def test_real_numpy_bool_when_installed():
    numpy = pytest.importorskip("numpy")
    assert trial(passed=numpy.bool_(True)).passed is True
    with pytest.raises(TypeError):
        trial(passed=numpy.int64(1))


class FailingSequence:
    def __len__(self):
        return 2

    def __getitem__(self, index):
        raise KeyError("iteration failed")


STEP = TrialStep("plan", "gpt-4o", 0.25)

STEPS_REFUSED = [
    ("plan", TypeError, "argument 'steps': a str cannot be taken as a list"),
    ({1, 2}, TypeError, "argument 'steps': 'set' object cannot be converted to 'Sequence'"),
    ({"a": STEP}, TypeError, "argument 'steps': 'dict' object cannot be converted to 'Sequence'"),
    ((s for s in [STEP]), TypeError,
     "argument 'steps': 'generator' object cannot be converted to 'Sequence'"),
    (5, TypeError, "argument 'steps': 'int' object cannot be converted to 'Sequence'"),
    ([STEP, {"step": "x"}], TypeError,
     "argument 'steps': 'dict' object cannot be converted to 'TrialStep'"),
    ([trial()], TypeError,
     "argument 'steps': 'EvalTrial' object cannot be converted to 'TrialStep'"),
    (FailingSequence(), KeyError, "'iteration failed'"),
]


@pytest.mark.parametrize("value, exception, message", STEPS_REFUSED,
                         ids=["str", "set", "dict", "generator", "int", "dict-element",
                              "trial-element", "iteration-error"])
def test_steps_refused(value, exception, message):
    with pytest.raises(exception) as error:
        trial(steps=value)
    assert str(error.value) == message
    obj = trial(steps=[STEP])
    with pytest.raises(exception) as error:
        obj.steps = value
    assert str(error.value) == message
    assert obj.steps == [STEP]


@pytest.mark.parametrize("value", [[STEP, STEP], (STEP, STEP), [], None],
                         ids=["list", "tuple", "empty", "none"])
def test_steps_accepted(value):
    obj = trial(steps=value)
    assert obj.steps == (None if value is None else list(value))


def test_attribute_reads_and_assignments_are_copies():
    step = TrialStep("plan", "gpt-4o", 0.25)
    obj = trial(steps=[step], metadata={"a": [1]})
    step.cost_usd = 9.0  # changing the given step after assignment does not reach the trial
    first, second = obj.steps, obj.steps
    assert first is not second and first[0] is not second[0]
    first[0].cost_usd = 5.0
    first.append(step)
    assert obj.steps == [TrialStep("plan", "gpt-4o", 0.25)]
    meta = obj.metadata
    meta["a"].append(2)
    meta["b"] = 1
    assert obj.metadata == {"a": [1]}


TRIAL_ATTRIBUTES = [
    "config_id", "config_name", "model", "cost_usd", "passed", "provider", "prompt_version",
    "trial_id", "error_category", "error_message", "duration_ms", "prompt_tokens",
    "completion_tokens", "cached_tokens", "cache_write_tokens", "reasoning_tokens", "metadata",
    "task_id", "steps",
]
STEP_ATTRIBUTES = ["step", "model", "cost_usd", "provider", "duration_ms", "prompt_tokens",
                   "completion_tokens", "passed"]


@pytest.mark.parametrize(
    "obj, attribute",
    [(trial(task_id="t", metadata={"k": 1}), a) for a in TRIAL_ATTRIBUTES]
    + [(TrialStep("s", "m", 1.0, passed=True), a) for a in STEP_ATTRIBUTES],
    ids=[f"EvalTrial.{a}" for a in TRIAL_ATTRIBUTES] + [f"TrialStep.{a}" for a in STEP_ATTRIBUTES],
)
def test_deleting_an_attribute_is_refused(obj, attribute):
    before = getattr(obj, attribute)
    with pytest.raises(AttributeError) as error:
        delattr(obj, attribute)
    assert str(error.value) == "can't delete attribute"
    assert getattr(obj, attribute) == before


class ReenteringDict(dict):
    """A dict whose items() runs Python code while json.dumps serialises it."""

    def __init__(self, action):
        super().__init__(x=1)
        self.action = action

    def items(self):
        self.action()
        yield ("x", 1)


@pytest.mark.parametrize(
    "action, seen",
    [
        (lambda t: t.cost_usd, 0.01),
        (lambda t: repr(t), 'EvalTrial(config_id="c1", config_name="Config 1", model="gpt-4o", '
                            'cost_usd=0.01, passed=True, provider="custom", task_id=None)'),
        (lambda t: t.metadata, {"old": 1}),
        (lambda t: t == trial(metadata={"old": 1}), True),
        (lambda t: quarvel.ParetoOptimizer([t]).trials[0].metadata, {"old": 1}),
    ],
    ids=["read", "repr", "read-metadata", "compare", "copy"],
)
def test_code_the_json_module_runs_finds_the_trial_free(action, seen):
    # The metadata's text is made before the trial is held: code that json.dumps runs (here a
    # dict's items()) sees the trial as it was.
    obj = trial(metadata={"old": 1})
    results = []
    obj.metadata = ReenteringDict(lambda: results.append(action(obj)))
    assert results == [seen]
    assert obj.metadata == {"x": 1}


def test_assignments_the_json_module_runs_stand_and_the_metadata_comes_last():
    obj = trial(metadata={"old": 1})
    obj.metadata = ReenteringDict(lambda: (setattr(obj, "cost_usd", 2.0),
                                           setattr(obj, "metadata", {"nested": True})))
    assert (obj.cost_usd, obj.metadata) == (2.0, {"x": 1})


class HandOverDict(dict):
    """A dict whose items(), run by json.dumps, lets `other` run on its own thread to its end."""

    def __init__(self, other):
        super().__init__(x=1)
        self.other = other

    def items(self):
        self.other.start()
        self.other.join()
        yield ("x", 1)


def test_a_trial_being_assigned_by_one_thread_is_free_for_another():
    obj, same = trial(metadata={"old": 1}), trial(metadata={"old": 1})
    monitor = quarvel.EarlyStopMonitor(max_spend_usd=1.0)
    outcomes = []

    def use():
        try:
            outcomes.extend([obj.config_id, repr(obj) == repr(same), obj == same, obj != same,
                             quarvel.ParetoOptimizer([obj]).trials[0] == same,
                             monitor.add(obj).candidate_trials, obj.metadata])
            obj.cost_usd = 0.5
        except Exception as error:  # noqa: BLE001 - the outcome is what the test reads
            outcomes.append(error)

    import threading
    obj.metadata = HandOverDict(threading.Thread(target=use))
    assert outcomes == ["c1", True, True, False, True, 1, {"old": 1}]
    assert (obj.cost_usd, obj.metadata) == (0.5, {"x": 1})


def test_reading_a_list_attribute_holds_nothing_while_python_code_runs(collecting_often):
    # Making the list may run a collection, and with it Python code (here a gc callback) that
    # assigns the trial being read.
    obj = trial(steps=[TrialStep("s", "m", 1.0)] * 3)
    seen = []

    def assign():
        try:
            obj.cost_usd += 1
            seen.append("assigned")
        except RuntimeError as error:
            seen.append(str(error))

    with collecting_often(assign):
        # Kept, so that the lists are new ones (past the free list), each counting towards a
        # collection.
        kept = [obj.steps for _ in range(300)]
    assert all(len(steps) == 3 for steps in kept)
    assert seen and set(seen) == {"assigned"}, seen


def test_conversion_code_may_touch_the_object_being_assigned():
    # Values are converted before the exclusive hold is taken.
    obj = trial()

    class Sneaky:
        def __float__(self):
            obj.duration_ms = 4.0
            return float(obj.cost_usd) * 2

    obj.cost_usd = Sneaky()
    assert (obj.cost_usd, obj.duration_ms) == (0.02, 4.0)
