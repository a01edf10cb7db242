// How every page bench reports, as bench/rows.h does for the native ones: each row is ours
// against its baseline measured in turns in the same run, as medians with their minimum and
// maximum, one line for people and one "@row" line that bench/table.mjs gathers.

export const MIN_TURNS = 5;

export function spread(values) {
  const v = [...values].sort((a, b) => a - b);
  const n = v.length;
  if (n === 0) return { median: 0, min: 0, max: 0 };
  return { median: n % 2 ? v[n >> 1] : (v[n / 2 - 1] + v[n / 2]) / 2, min: v[0], max: v[n - 1] };
}

// Runs `turns` rounds of both sides (async functions answering a measure); the side that goes
// first changes every round.
export async function alternate(turns, ours, baseline) {
  const out = { ours: [], baseline: [] };
  for (let i = 0; i < turns; i++) {
    if (i % 2 === 0) {
      out.ours.push(await ours(i));
      out.baseline.push(await baseline(i));
    } else {
      out.baseline.push(await baseline(i));
      out.ours.push(await ours(i));
    }
  }
  return out;
}

// A value in `unit` with the digits its size needs: microseconds for times under 10 ms.
export function shown(v, unit) {
  if (unit === "s") return v.toFixed(v < 0.01 ? 6 : 3);
  return v.toFixed(unit === "ms" && v < 10 ? 3 : 1);
}

// A target of 0 is a row shown for what it tells, without one.
export function printRow(name, turns, unit, target, baselineName) {
  const ours = spread(turns.ours);
  const base = spread(turns.baseline);
  // The median of each turn's ratio: both sides of a turn ran under the same load, which a
  // ratio of the two medians would mix across turns.
  const ratios = turns.ours.map((o, i) => o / turns.baseline[i]).filter((r) => Number.isFinite(r) && r > 0);
  const ratio = ratios.length === turns.ours.length && ratios.length > 0 ? spread(ratios).median : 0;
  const met = ratio > 0 && ratio <= target;
  const s = (x) => shown(x, unit);
  console.log(
    `${name}: ours ${s(ours.median)} ${unit} (${s(ours.min)}-${s(ours.max)}), ${baselineName} ${s(base.median)} ${unit} ` +
      `(${s(base.min)}-${s(base.max)}), median of ${turns.ours.length} turns; ratio ${ratio.toFixed(3)} ` +
      `(${target > 0 ? `target <= ${target.toFixed(2)}, ${met ? "met" : "missed"}` : "no target"})`,
  );
  console.log(
    ["@row", name, unit, s(ours.median), s(ours.min), s(ours.max), s(base.median), s(base.min), s(base.max), ratio.toFixed(4), target, turns.ours.length].join("\t"),
  );
}

export function printFailedRow(name, why) {
  console.log(`${name}: failed: ${why}`);
  console.log(["@row", name, "failed"].join("\t"));
}
