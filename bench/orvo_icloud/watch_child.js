'use strict';
// One watcher in a process of its own, so its peak memory is its own: starts watching the
// tree, reports the time to its initial gathering and the peak RSS growth, the CPU time
// used over the idle seconds that follow, and the delay from each of a series of changes
// to its callback. Usage: node watch_child.js <orvo|chokidar|parcel> <documents folder>
// <idle seconds> <changes>. Prints one JSON line.

const fs = require('node:fs');
const path = require('node:path');
const { setTimeout: sleep } = require('node:timers/promises');
const { median, peakRss } = require('./measure');

const [kind, docs, idleSeconds, changeCount] = process.argv.slice(2);
const now = () => Number(process.hrtime.bigint()) / 1e6;  // milliseconds

// Each watcher: load(), then start(onChange) resolving when its initial gathering is done.
const watchers = {
  orvo: () => {
    const addon = require(path.join(__dirname, '..', '..', 'orvo_icloud'));
    return (onChange) => new Promise((resolve) => {
      let gathered = false;
      addon.startQuery(() => {
        if (!gathered) {
          gathered = true;
          resolve();
        } else {
          onChange();
        }
      });
    });
  },
  chokidar: () => {
    const chokidar = require('chokidar');
    return (onChange) => new Promise((resolve) => {
      chokidar.watch(docs, { ignoreInitial: true }).on('all', onChange).on('ready', resolve);
    });
  },
  parcel: () => {
    const watcher = require('@parcel/watcher');
    return (onChange) => watcher.subscribe(docs, (error) => { if (!error) onChange(); });
  },
};

async function main() {
  const start = watchers[kind]();
  let waiting = null;
  const onChange = () => {
    if (waiting) waiting(now());
    waiting = null;
  };
  // Keeps the process alive (no subscription does) and is the one idle timer.
  const keepAlive = setInterval(() => {}, 1 << 30);
  const rssBefore = peakRss();
  const started = now();
  await start(onChange);
  const gatherMs = now() - started;
  const rssGrowth = peakRss() - rssBefore;

  const cpuBefore = process.cpuUsage();
  await sleep(Number(idleSeconds) * 1000);
  const cpu = process.cpuUsage(cpuBefore);
  const idleCpuMs = (cpu.user + cpu.system) / 1000;

  const delays = [];
  for (let i = 0; i < Number(changeCount); ++i) {
    const called = new Promise((resolve) => { waiting = resolve; });
    const changedAt = now();
    fs.writeFileSync(path.join(docs, `change-${kind}-${i}.txt`), String(i));
    const timeout = sleep(5000).then(() => NaN);
    delays.push((await Promise.race([called, timeout])) - changedAt);
    waiting = null;
    await sleep(1200);  // a quiet spell, so the next change opens a new window
  }
  clearInterval(keepAlive);
  console.log(JSON.stringify({ kind, gatherMs, rssGrowth, peakRss: peakRss(), idleCpuMs,
    medianDelayMs: median(delays) }));
  process.exit(0);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
