"""TokenUsage, ModelPricingDefinition, ModelRate and the pricing functions."""
import inspect
import json
import math

import pytest

from quarvel import (EvalTrial, ModelPricingDefinition, ModelRate, TokenUsage,
                     calculate_inference_cost_usd, load_pricing_catalog, reprice_trials)

PRICING = dict(provider="acme", model="acme-large", prompt_usd_per_million=2.0,
               completion_usd_per_million=8.0)


def pricing(**changes):
    return ModelPricingDefinition(**{**PRICING, **changes})


def rate(**changes):
    return ModelRate(**{**PRICING, **changes})


# ---- the classes ----

def test_token_usage_defaults_and_attributes():
    usage = TokenUsage()
    assert [usage.prompt_tokens, usage.completion_tokens, usage.cached_prompt_tokens,
            usage.cache_write_prompt_tokens, usage.reasoning_tokens] == [0, 0, None, None, None]
    assert calculate_inference_cost_usd(usage, pricing()) == 0.0
    usage = TokenUsage(10, 20, 3, 4, 5)
    assert [usage.prompt_tokens, usage.completion_tokens, usage.cached_prompt_tokens,
            usage.cache_write_prompt_tokens, usage.reasoning_tokens] == [10, 20, 3, 4, 5]
    usage.cached_prompt_tokens = None
    usage.prompt_tokens = True  # bool counts as 1 for an integer
    assert usage.cached_prompt_tokens is None and usage.prompt_tokens == 1


def test_model_rate_defaults_and_dict():
    r = rate()
    assert r.aliases == [] and r.context_window_tokens == 128000.0
    assert r.last_updated == "2026-09-30" and r.effective_from is None
    d = r.to_dict()
    assert list(d) == ["provider", "model", "aliases", "promptUsdPerMillion",
                       "completionUsdPerMillion", "contextWindowTokens", "lastUpdated"]
    assert d == {"provider": "acme", "model": "acme-large", "aliases": [],
                 "promptUsdPerMillion": 2.0, "completionUsdPerMillion": 8.0,
                 "contextWindowTokens": 128000.0, "lastUpdated": "2026-09-30"}
    assert all(type(d[k]) is float for k in ("promptUsdPerMillion", "contextWindowTokens"))


def test_model_rate_full_dict_keeps_the_json_key_order():
    r = rate(cached_prompt_usd_per_million=0.2, cache_write_prompt_usd_per_million=2.5,
             reasoning_usd_per_million=math.nan, batch_discount_multiplier=0.5,
             context_window_tokens=1000, aliases=("a", "b"), last_updated="2025-01-01",
             effective_from="2025-01-01", effective_until="2025-12-31")
    d = r.to_dict()
    assert list(d) == ["provider", "model", "aliases", "promptUsdPerMillion",
                       "completionUsdPerMillion", "cachedPromptUsdPerMillion",
                       "cacheWritePromptUsdPerMillion", "reasoningUsdPerMillion",
                       "batchDiscountMultiplier", "contextWindowTokens", "lastUpdated",
                       "effectiveFrom", "effectiveUntil"]
    assert d["aliases"] == ["a", "b"] and math.isnan(d["reasoningUsdPerMillion"])
    assert d["contextWindowTokens"] == 1000.0 and d["effectiveUntil"] == "2025-12-31"
    d["aliases"].append("c")
    assert r.aliases == ["a", "b"]


@pytest.mark.parametrize("value, text", [
    (15.0, "15"), (0.075, "0.075"), (1e-7, "0.0000001"), (-0.0, "-0"), (math.inf, "inf"),
    (math.nan, "NaN"), (1e21, "1" + "0" * 21),
], ids=["whole", "fraction", "tiny", "negative-zero", "inf", "nan", "huge"])
def test_model_rate_repr_numbers(value, text):
    r = rate(prompt_usd_per_million=value)
    assert repr(r) == (f'ModelRate(model="acme-large", provider="acme", '
                       f"prompt_usd_per_million={text}, completion_usd_per_million=8)")


def test_model_rate_repr_quotes_texts():
    r = rate(model='say "x"\n', provider="a\\b")
    assert repr(r).startswith('ModelRate(model="say \\"x\\"\\n", provider="a\\\\b", ')


def test_classes_without_repr_or_equality_use_the_defaults():
    assert repr(TokenUsage()).startswith("<quarvel.TokenUsage object at ")
    assert repr(pricing()).startswith("<quarvel.ModelPricingDefinition object at ")
    assert rate() != rate() and TokenUsage() != TokenUsage()
    hash(rate())  # identity classes stay hashable


@pytest.mark.parametrize("make, message", [
    (lambda: TokenUsage(None), "argument 'prompt_tokens': 'NoneType' object cannot be "
                               "interpreted as an integer"),
    (lambda: TokenUsage(1, 2.5), "argument 'completion_tokens': 'float' object cannot be "
                                 "interpreted as an integer"),
    (lambda: pricing(model=None), "argument 'model': 'NoneType' object cannot be converted "
                                  "to 'str'"),
    (lambda: pricing(prompt_usd_per_million="1"), "argument 'prompt_usd_per_million': must be "
                                                  "real number, not str"),
    (lambda: rate(aliases="gpt"), "argument 'aliases': a str cannot be taken as a list"),
    (lambda: rate(aliases={"a"}), "argument 'aliases': 'set' object cannot be converted to "
                                  "'Sequence'"),
    (lambda: rate(aliases=["a", 1]), "argument 'aliases': 'int' object cannot be converted to "
                                     "'str'"),
    (lambda: rate(last_updated=None), "argument 'last_updated': 'NoneType' object cannot be "
                                      "converted to 'str'"),
    (lambda: rate(context_window_tokens=None), "argument 'context_window_tokens': must be real "
                                               "number, not NoneType"),
    (lambda: ModelRate("p", "m", 1), "ModelRate.__new__() missing 1 required positional "
                                     "argument: 'completion_usd_per_million'"),
], ids=["usage-none", "usage-float", "pricing-none", "pricing-str-rate", "aliases-str",
        "aliases-set", "aliases-element", "last-updated-none", "context-none", "rate-missing"])
def test_constructor_type_errors(make, message):
    with pytest.raises(TypeError) as error:
        make()
    assert str(error.value) == message


def test_integer_range_is_an_overflow_error_without_prefix():
    with pytest.raises(OverflowError) as error:
        TokenUsage(2**63)
    assert not str(error.value).startswith("argument")
    assert TokenUsage(2**63 - 1, -2**63).completion_tokens == -2**63


@pytest.mark.parametrize("obj, name, value", [
    (TokenUsage(), "prompt_tokens", None),
    (pricing(), "provider", 1),
    (rate(), "aliases", None),
    (rate(), "aliases", "one"),
    (rate(), "context_window_tokens", "big"),
], ids=["usage-none", "pricing-int", "aliases-none", "aliases-str", "context-str"])
def test_refused_assignments_leave_the_value(obj, name, value):
    before = getattr(obj, name)
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        setattr(obj, name, value)
    assert getattr(obj, name) == before


def test_deleting_and_unknown_attributes():
    for obj, name in [(TokenUsage(), "prompt_tokens"), (pricing(), "model"), (rate(), "aliases")]:
        with pytest.raises(AttributeError, match="^can't delete attribute$"):
            delattr(obj, name)
    with pytest.raises(AttributeError):
        rate().colour = "red"


def test_assigned_lists_are_copies():
    aliases = ["a"]
    r = rate(aliases=aliases)
    aliases.append("b")
    read = r.aliases
    read.append("c")
    assert r.aliases == ["a"]
    r.aliases = ("x", "y")
    assert r.aliases == ["x", "y"]


def test_signatures():
    assert str(inspect.signature(TokenUsage)) == (
        "(prompt_tokens=0, completion_tokens=0, cached_prompt_tokens=None, "
        "cache_write_prompt_tokens=None, reasoning_tokens=None)")
    assert "last_updated=Ellipsis" in str(inspect.signature(ModelRate))
    assert str(inspect.signature(calculate_inference_cost_usd)) == (
        "(usage, pricing, is_batch=False, deduplicate_reasoning_tokens=False)")
    assert str(inspect.signature(reprice_trials)) == "(trials, catalog=None, as_of=None)"
    assert str(inspect.signature(load_pricing_catalog)) == "(path=None)"
    assert TokenUsage.__doc__ is None and ModelRate.__doc__ is None
    assert inspect.signature(ModelRate.to_dict).parameters.keys() == {"self"}


# ---- calculate_inference_cost_usd ----

# (usage, pricing changes, is_batch, deduplicate, expected): the formula's own figures, worked
# by hand: uncached prompt, cached (0.1 x prompt rate unless given), cache-write (1.25 x unless
# given), completion, reasoning (completion rate unless given), rounded to 6 decimals.
COSTS = [
    (dict(prompt_tokens=1_000_000, completion_tokens=1_000_000), {}, False, False, 10.0),
    (dict(prompt_tokens=1000, completion_tokens=500), {}, False, False, 0.006),
    (dict(prompt_tokens=1000, completion_tokens=0, cached_prompt_tokens=400), {}, False, False,
     0.00128),
    (dict(prompt_tokens=1000, completion_tokens=0, cache_write_prompt_tokens=400), {}, False,
     False, 0.0022),
    (dict(prompt_tokens=1000, completion_tokens=0, cached_prompt_tokens=400),
     dict(cached_prompt_usd_per_million=1.0), False, False, 0.0016),
    (dict(prompt_tokens=1000, completion_tokens=500), dict(batch_discount_multiplier=0.5), True,
     False, 0.003),
    (dict(prompt_tokens=1000, completion_tokens=500), dict(batch_discount_multiplier=0.5), False,
     False, 0.006),
    (dict(prompt_tokens=1000, completion_tokens=500), {}, True, False, 0.006),
]


@pytest.mark.parametrize("usage, changes, is_batch, dedupe, expected", COSTS,
                         ids=["million", "small", "cached", "cache-write", "cached-rate",
                              "batch", "batch-off", "batch-no-multiplier"])
def test_cost_formula(usage, changes, is_batch, dedupe, expected):
    cost = calculate_inference_cost_usd(TokenUsage(**usage), pricing(**changes), is_batch,
                                        deduplicate_reasoning_tokens=dedupe)
    assert cost == pytest.approx(expected, abs=1e-12)


def test_reasoning_tokens_and_deduplication():
    usage = TokenUsage(prompt_tokens=0, completion_tokens=1000, reasoning_tokens=400)
    added = calculate_inference_cost_usd(usage, pricing())
    deduplicated = calculate_inference_cost_usd(usage, pricing(), False, True)
    assert added > deduplicated == calculate_inference_cost_usd(TokenUsage(0, 1000), pricing())


def test_a_nan_cost_comes_back_unchanged():
    assert math.isnan(calculate_inference_cost_usd(TokenUsage(1, 1),
                                                   pricing(prompt_usd_per_million=math.nan)))


@pytest.mark.parametrize("args, error, message", [
    (({"prompt_tokens": 1}, pricing()), TypeError,
     "argument 'usage': 'dict' object cannot be converted to 'TokenUsage'"),
    ((TokenUsage(), rate()), TypeError,
     "argument 'pricing': 'ModelRate' object cannot be converted to 'ModelPricingDefinition'"),
    ((TokenUsage(), pricing(), 1), TypeError,
     "argument 'is_batch': 'int' object cannot be converted to 'bool'"),
    ((TokenUsage(), pricing(), False, None), TypeError,
     "argument 'deduplicate_reasoning_tokens': 'NoneType' object cannot be converted to 'bool'"),
    ((TokenUsage(),), TypeError,
     "calculate_inference_cost_usd() missing 1 required positional argument: 'pricing'"),
], ids=["dict-usage", "rate-as-pricing", "int-flag", "none-flag", "missing"])
def test_cost_argument_errors(args, error, message):
    with pytest.raises(error) as raised:
        calculate_inference_cost_usd(*args)
    assert str(raised.value) == message


def test_cost_copies_its_inputs():
    usage = TokenUsage(1000, 500)
    p = pricing()
    first = calculate_inference_cost_usd(usage, p)
    assert (usage.prompt_tokens, p.prompt_usd_per_million) == (1000, 2.0)
    assert calculate_inference_cost_usd(usage, p) == first


# ---- load_pricing_catalog and reprice_trials ----

@pytest.fixture
def workdir(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    monkeypatch.delenv("QUARVEL_PRICING_FILE", raising=False)
    monkeypatch.setenv("QUARVEL_HOME", str(tmp_path / "home"))
    monkeypatch.setenv("NO_COLOR", "1")
    return tmp_path


def test_builtin_catalog(workdir):
    rates = load_pricing_catalog()
    assert rates and all(type(r) is ModelRate for r in rates)
    assert [r.to_dict() for r in load_pricing_catalog(None)] == [r.to_dict() for r in rates]


def test_custom_file_goes_first_and_overrides(workdir):
    builtin = load_pricing_catalog()
    first = builtin[0]
    custom = workdir / "custom.json"
    custom.write_text(json.dumps([
        {"provider": first.provider, "model": first.model, "promptUsdPerMillion": 123,
         "completionUsdPerMillion": 456},
        {"provider": "mine", "model": "my-model", "promptUsdPerMillion": 1,
         "completionUsdPerMillion": 2},
    ]))
    rates = load_pricing_catalog(str(custom))
    assert [(r.model, r.prompt_usd_per_million) for r in rates[:2]] == [(first.model, 123.0),
                                                                          ("my-model", 1.0)]
    assert len(rates) == len(builtin) + 1
    # The working directory's file is the default, the environment variable before it.
    (workdir / "quarvel.pricing.json").write_text(custom.read_text())
    assert load_pricing_catalog()[1].model == "my-model"


def test_custom_file_is_the_path_then_the_environment_then_the_working_directory(
        workdir, monkeypatch):
    def rates_file(name, model):
        path = workdir / name
        path.write_text(json.dumps([{"provider": "mine", "model": model,
                                     "promptUsdPerMillion": 1, "completionUsdPerMillion": 2}]))
        return str(path)

    rates_file("quarvel.pricing.json", "from-cwd")
    from_env = rates_file("env.json", "from-env")
    given = rates_file("given.json", "from-path")
    monkeypatch.setenv("QUARVEL_PRICING_FILE", from_env)
    assert load_pricing_catalog(given)[0].model == "from-path"
    assert load_pricing_catalog()[0].model == "from-env"
    monkeypatch.setenv("QUARVEL_PRICING_FILE", "  ")  # blank: not set
    assert load_pricing_catalog()[0].model == "from-cwd"
    trial = EvalTrial(**{**TOKENS, "model": "from-env", "provider": "mine"})
    monkeypatch.setenv("QUARVEL_PRICING_FILE", from_env)
    assert reprice_trials([trial], as_of="2026-01-01")[0].cost_usd == 0.002


def test_missing_custom_file_warns_and_uses_the_builtin_catalog(workdir, capfd):
    rates = load_pricing_catalog(str(workdir / "nope.json"))
    assert [r.to_dict() for r in rates] == [r.to_dict() for r in load_pricing_catalog()]
    assert "nope.json" in capfd.readouterr().err


def test_catalog_path_must_be_text(workdir):
    with pytest.raises(TypeError, match="^argument 'path': 'PosixPath' object cannot"):
        load_pricing_catalog(workdir / "x.json")


TOKENS = dict(config_id="c", config_name="C", model="acme-large", cost_usd=9.0, passed=True,
              provider="acme", prompt_tokens=1000, completion_tokens=500, task_id="t")


def test_reprice_with_an_explicit_catalog():
    trials = [EvalTrial(**TOKENS), EvalTrial(**{**TOKENS, "prompt_tokens": None}),
              {"configId": "d", "model": "acme-large", "provider": "acme", "costUsd": 7,
               "passed": False, "promptTokens": 2000, "completionTokens": 0}]
    out = reprice_trials(trials, catalog=[rate()], as_of="2026-01-01")
    assert [t.cost_usd for t in out] == [0.006, 9.0, 0.004]
    assert [t.config_id for t in out] == ["c", "c", "d"]
    assert trials[0].cost_usd == 9.0  # inputs unchanged
    # An empty catalog is used alone: nothing matches, costs stay.
    assert [t.cost_usd for t in reprice_trials(trials, [])] == [9.0, 9.0, 7.0]
    assert reprice_trials([], None) == []


def test_reprice_without_catalog_reads_the_working_directory_file(workdir):
    (workdir / "quarvel.pricing.json").write_text(json.dumps({"rates": [
        {"provider": "acme", "model": "acme-large", "promptUsdPerMillion": 4,
         "completionUsdPerMillion": 0}]}))
    assert reprice_trials([EvalTrial(**TOKENS)], as_of="2026-01-01")[0].cost_usd == 0.004


@pytest.mark.parametrize("args, error, message", [
    (([], "abc"), TypeError, "argument 'catalog': a str cannot be taken as a list"),
    (([], [{"model": "x"}]), TypeError,
     "argument 'catalog': 'dict' object cannot be converted to 'ModelRate'"),
    (([], (r for r in [])), TypeError,
     "argument 'catalog': 'generator' object cannot be converted to 'Sequence'"),
    (([], [], 20260101), TypeError,
     "argument 'as_of': 'int' object cannot be converted to 'str'"),
    ((5, [], None), TypeError, "'int' object is not iterable"),
    (([5], []), ValueError, "Expected EvalTrial instance or trial dict"),
    (("ab", []), ValueError, "Expected EvalTrial instance or trial dict"),
    # A date is a day written YYYY-MM-DD: anything else would be compared with the rates' dates
    # as text and choose a wrong rate.
    (([], [], "01/01/2027"), ValueError,
     "argument 'as_of': \"01/01/2027\" is not a date in the form YYYY-MM-DD"),
    (([], [], "2027-02-30"), ValueError,
     "argument 'as_of': \"2027-02-30\" is not a date in the form YYYY-MM-DD"),
    (([], [], ""), ValueError, "argument 'as_of': \"\" is not a date in the form YYYY-MM-DD"),
    # catalog before as_of before trials
    ((5, "abc", 1), TypeError, "argument 'catalog': a str cannot be taken as a list"),
    ((5, [], 1), TypeError, "argument 'as_of': 'int' object cannot be converted to 'str'"),
    ((5, [], "yesterday"), ValueError,
     "argument 'as_of': \"yesterday\" is not a date in the form YYYY-MM-DD"),
], ids=["catalog-str", "catalog-dict", "catalog-generator", "as-of-int", "trials-int",
        "trial-int", "trials-str", "as-of-slashes", "as-of-no-such-day", "as-of-empty",
        "order-catalog", "order-as-of", "order-as-of-date"])
def test_reprice_argument_errors(args, error, message):
    with pytest.raises(error) as raised:
        reprice_trials(*args)
    assert str(raised.value) == message
