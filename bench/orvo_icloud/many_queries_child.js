'use strict';
// N live queries in this one process, as a host with many windows makes them: the time
// until every query has gathered, CPU time over idle seconds, and for a few changes the
// delay from the change to the first and to the last query's callback.
// Usage: node many_queries_child.js <queries> <idle seconds> <changes> <documents folder>.
// Prints one JSON line.

const fs = require('node:fs');
const path = require('node:path');
const { setTimeout: sleep } = require('node:timers/promises');
const { median } = require('./measure');

const [queries, idleSeconds, changes] = process.argv.slice(2, 5).map(Number);
const docs = process.argv[5];
const addon = require(path.join(__dirname, '..', '..', 'orvo_icloud'));
const now = () => Number(process.hrtime.bigint()) / 1e6;  // milliseconds

async function until(condition, timeoutMs) {
  const deadline = now() + timeoutMs;
  while (!condition() && now() < deadline) await sleep(2);
  return condition();
}

async function main() {
  const keepAlive = setInterval(() => {}, 1 << 30);  // no subscription keeps the process alive
  const calls = new Array(queries).fill(0);
  const lastCallAt = new Array(queries).fill(0);
  const started = now();
  for (let i = 0; i < queries; ++i) {
    addon.startQuery(() => {
      calls[i] += 1;
      lastCallAt[i] = now();
    });
  }
  await until(() => calls.every((c) => c >= 1), 120000);
  const gatherMs = now() - started;

  const cpuBefore = process.cpuUsage();
  await sleep(idleSeconds * 1000);
  const cpu = process.cpuUsage(cpuBefore);
  const idleCpuPercent = (cpu.user + cpu.system) / 1000 / (idleSeconds * 1000) * 100;

  const first = [];
  const last = [];
  let missed = 0;
  for (let change = 0; change < changes; ++change) {
    const before = calls.slice();
    const changedAt = now();
    fs.writeFileSync(path.join(docs, `change-${change}.txt`), String(change));
    const all = await until(() => calls.every((c, i) => c > before[i]), 30000);
    const reported = lastCallAt.filter((at, i) => calls[i] > before[i]);
    missed += queries - reported.length;
    first.push(Math.min(...reported) - changedAt);
    last.push(all ? Math.max(...reported) - changedAt : NaN);
    await sleep(1200);  // a quiet spell, so the next change opens a new window
  }
  clearInterval(keepAlive);
  console.log(JSON.stringify({ queries, gatherMs, idleCpuPercent, medianFirstMs: median(first),
    medianLastMs: median(last), worstLastMs: Math.max(...last), missed }));
  process.exit(0);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
