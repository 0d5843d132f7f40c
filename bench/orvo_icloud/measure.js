'use strict';
// Timing and memory readings shared by the benchmarks.

const fs = require('node:fs');
const { spawnSync } = require('node:child_process');

const MiB = 1024 * 1024;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

async function seconds(fn) {
  const start = process.hrtime.bigint();
  await fn();
  return Number(process.hrtime.bigint() - start) / 1e9;
}

// Runs the two contenders `reps` times each, alternating which goes first so neither
// profits from the other's cache or write-back; `before` runs untimed ahead of every
// run. Gives the median seconds of each.
async function sideBySide(reps, ours, theirs, before = async () => {}) {
  const times = { ours: [], theirs: [] };
  for (let i = 0; i < reps; i++) {
    const pair = [['ours', ours], ['theirs', theirs]];
    const order = i % 2 ? pair.reverse() : pair;
    for (const [who, fn] of order) {
      await before();
      times[who].push(await seconds(fn));
    }
  }
  return { ours: median(times.ours), theirs: median(times.theirs) };
}

// Runs the two contenders in `rounds` interleaved rounds (which goes first alternates),
// each timed as a whole, `before` untimed ahead of each. Gives every round's seconds per
// side, and the ratio of each round (theirs / ours) with its median and range, so the
// spread of a noisy measurement is seen rather than hidden in one figure.
async function interleavedRounds(rounds, ours, theirs, before = async () => {}) {
  const times = { ours: [], theirs: [] };
  for (let i = 0; i < rounds; i++) {
    const pair = [['ours', ours], ['theirs', theirs]];
    for (const [who, fn] of (i % 2 ? pair.reverse() : pair)) {
      await before(who);
      times[who].push(await seconds(fn));
    }
  }
  const ratios = times.theirs.map((t, i) => t / times.ours[i]);
  return {
    ours: median(times.ours),
    theirs: median(times.theirs),
    ratio: median(ratios),
    low: Math.min(...ratios),
    high: Math.max(...ratios),
  };
}

// Flushes dirty pages so one contender's write-back does not land in the other's time.
function flushDisc() {
  spawnSync('sync');
}

// Peak resident set size of this process so far, in bytes.
function peakRss() {
  const match = /^VmHWM:\s+(\d+) kB$/m.exec(fs.readFileSync('/proc/self/status', 'utf8'));
  return match ? Number(match[1]) * 1024 : NaN;
}

module.exports = { MiB, median, seconds, sideBySide, interleavedRounds, flushDisc, peakRss };
