// The inference cost formula in ECMAScript, the reference for cost_test.cc.
// Reads a JSON array of cases from the file named by argv[2] and prints a JSON array of the
// costs, each as String(cost) so that "NaN" and "Infinity" survive.
"use strict";
const fs = require("fs");

function cost(c) {
  const p = c.pricing;
  const P = p.prompt / 1e6;
  const C = p.completion / 1e6;
  const Rc = p.cached !== undefined ? p.cached / 1e6 : 0.1 * P;
  const Rw = p.cacheWrite !== undefined ? p.cacheWrite / 1e6 : 1.25 * P;
  const Rr = p.reasoning !== undefined ? p.reasoning / 1e6 : C;
  const counted = (v) => (v === undefined || v === 0 || Number.isNaN(v) ? 0 : v);
  const atLeastZero = (x) => (x > 0 ? x : 0);
  const u = c.usage;
  const cached = counted(u.cached);
  const written = counted(u.cacheWrite);
  const reasoning = counted(u.reasoning);
  const billable = c.deduplicate ? atLeastZero(u.completion - reasoning) : u.completion;
  const uncached = atLeastZero(u.prompt - cached - written);
  let total = uncached * P + cached * Rc + written * Rw + billable * C + reasoning * Rr;
  if (c.isBatch && p.batch !== undefined && p.batch !== 0 && !Number.isNaN(p.batch)) {
    total *= p.batch;
  }
  return Number.isFinite(total) ? Number(total.toFixed(6)) : total;
}

const cases = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
process.stdout.write(JSON.stringify(cases.map((c) => String(cost(c)))));
