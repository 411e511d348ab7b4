#!/usr/bin/env python3
"""Independent reference for the paired bootstrap, used to produce the expected numbers in
tests/cpp/analysis/paired_test.cc. Written from the algorithm's description alone, in plain
Python integers and floats; run it and paste its output into the test.

    python3 tests/cpp/analysis/tools/paired_reference.py
"""
import math

M32 = 0xFFFFFFFF


def mulberry32_stream(seed):
    s = seed & M32
    while True:
        s = (s + 0x6D2B79F5) & M32
        t = ((s ^ (s >> 15)) * (s | 1)) & M32
        t = (((((t ^ (t >> 7)) * (t | 61)) & M32) + t) & M32) ^ t
        yield (t ^ (t >> 14)) & M32


def merge_sort(values):
    """Stable top-down merge sort; the right element goes first only when strictly less."""
    n = len(values)
    if n < 2:
        return list(values)
    half = n // 2
    left = merge_sort(values[:half])
    right = merge_sort(values[half:])
    out = []
    i = j = 0
    while i < len(left) and j < len(right):
        if right[j] < left[i]:
            out.append(right[j]); j += 1
        else:
            out.append(left[i]); i += 1
    out.extend(left[i:]); out.extend(right[j:])
    return out


def cps(cost, rate):
    return cost / rate if rate > 0 else math.inf


def ratio(c, b):
    if math.isfinite(b):
        if b == 0:
            return math.nan if c == 0 else (math.inf if c > 0 else -math.inf)
        return c / b
    return 0.0 if math.isfinite(c) else 1.0


def position(count, p):
    x = (count - 1) * p
    pos = math.floor(x) if not math.isnan(x) else 0
    if pos < 0:
        pos = 0
    if pos > count - 1:
        pos = count - 1
    return pos


def fixture():
    """The trials of the test fixture: (task_id, passed, cost) per side."""
    cand, base = [], []
    for k in range(30):
        task = "t%d" % k
        for rep in range(2):  # two candidate trials per task
            cand.append((task, (k * 7 + rep * 3) % 10 < 7, 0.001 * (1 + (k * 13 + rep) % 5)))
        base.append((task, (k * 11) % 10 < 6, 0.0015 * (1 + (k * 3) % 4)))
    cand.append(("only-cand", True, 0.5))
    base.append(("only-base", False, 0.5))
    return cand, base


def tally(trials):
    order, t = [], {}
    for task, passed, cost in trials:
        if task not in t:
            t[task] = [0, 0, 0.0]
            order.append(task)
        e = t[task]
        e[0] += 1
        e[1] += 1 if passed else 0
        e[2] += cost
    return order, t


def compare(cand, base, seed, b_count, confidence=0.95):
    corder, ct = tally(cand)
    _, bt = tally(base)
    paired = [k for k in corder if k in bt]
    m = len(paired)
    cr = [ct[k][1] / ct[k][0] for k in paired]
    br = [bt[k][1] / bt[k][0] for k in paired]
    cc = [ct[k][2] / ct[k][0] for k in paired]
    bc = [bt[k][2] / bt[k][0] for k in paired]

    def total(xs):
        s = 0.0
        for x in xs:
            s += x
        return s

    c_cps = cps(total(cc), total(cr))
    b_cps = cps(total(bc), total(br))
    est_delta = (total(cr) - total(br)) / m
    est_ratio = ratio(c_cps, b_cps)
    gen = mulberry32_stream(seed)
    deltas, ratios = [], []
    for _ in range(b_count):
        idx = [math.floor((next(gen) * 2.0 ** -32) * m) for _ in range(m)]
        scr = total(cr[i] for i in idx)
        sbr = total(br[i] for i in idx)
        scc = total(cc[i] for i in idx)
        sbc = total(bc[i] for i in idx)
        deltas.append((scr - sbr) / m)
        ratios.append(ratio(cps(scc, scr), cps(sbc, sbr)))
    deltas = merge_sort(deltas)
    ratios = merge_sort(ratios)
    q = (1 - confidence) * 0.5
    lo, hi = position(b_count, q), position(b_count, 1 - q)
    return {
        "m": m,
        "candidate_success_rate": total(cr) / m,
        "baseline_success_rate": total(br) / m,
        "candidate_cps": c_cps,
        "baseline_cps": b_cps,
        "delta": (est_delta, deltas[lo], deltas[hi]),
        "ratio": (est_ratio, ratios[lo], ratios[hi]),
    }


def main():
    gen = mulberry32_stream(1337)
    print("mulberry32(1337) first outputs:", [next(gen) for _ in range(5)])
    gen = mulberry32_stream(0)
    print("mulberry32(0) first outputs:", [next(gen) for _ in range(3)])
    cand, base = fixture()
    for seed, b_count in ((1337, 2000), (42, 500), (7, 1)):
        r = compare(cand, base, seed, b_count)
        print("seed %d, B %d:" % (seed, b_count))
        for key, value in r.items():
            if isinstance(value, tuple):
                print("  %s: %s" % (key, ", ".join(float.hex(v) + " (" + repr(v) + ")" for v in value)))
            else:
                print("  %s: %r" % (key, value))


if __name__ == "__main__":
    main()
