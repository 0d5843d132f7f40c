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

// Flushes dirty pages so one contender's write-back does not land in the other's time.
function flushDisc() {
  spawnSync('sync');
}

// Peak resident set size of this process so far, in bytes.
function peakRss() {
  const match = /^VmHWM:\s+(\d+) kB$/m.exec(fs.readFileSync('/proc/self/status', 'utf8'));
  return match ? Number(match[1]) * 1024 : NaN;
}

module.exports = { MiB, median, seconds, sideBySide, flushDisc, peakRss };
