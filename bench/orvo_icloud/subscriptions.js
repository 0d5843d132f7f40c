#!/usr/bin/env node
'use strict';
// The live query (startQuery) against chokidar and @parcel/watcher on one tree, in one
// run: time and peak memory until the initial gathering, CPU time over idle seconds, and
// the median delay from a change to the callback. Each watcher runs in a process of its
// own. Usage: node bench/orvo_icloud/subscriptions.js [scale] (default 1: 5,000 folders
// and 50,000 files; 0.1 for a quick run).

const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { makeCloudHome, loadedAddonPath } = require('./environment');
const { MiB } = require('./measure');

const kIdleSeconds = 10;
const kChanges = 15;

function makeTree(docs, folders, filesPerFolder) {
  const perTop = 100;
  for (let f = 0; f < folders; ++f) {
    const dir = path.join(docs, `top-${Math.floor(f / perTop)}`, `folder-${f}`);
    fs.mkdirSync(dir, { recursive: true });
    for (let i = 0; i < filesPerFolder; ++i) fs.writeFileSync(path.join(dir, `file-${i}.txt`), `${f}/${i}`);
  }
}

function run(kind, docs) {
  const output = execFileSync(process.execPath,
    [path.join(__dirname, 'watch_child.js'), kind, docs, String(kIdleSeconds), String(kChanges)],
    { encoding: 'utf8', env: process.env, maxBuffer: 1 << 20 });
  return JSON.parse(output.trim().split('\n').at(-1));
}

function main() {
  const scale = process.argv[2] === undefined ? 1 : Number(process.argv[2]);
  if (!(scale > 0)) throw new Error(`scale must be a positive number, not ${process.argv[2]}`);
  const folders = Math.max(1, Math.round(5000 * scale));
  const base = makeCloudHome();
  try {
    const docs = path.join(process.env.XDG_DATA_HOME, 'CloudDocuments', 'iCloud~com~orvo~desktop', 'Documents');
    makeTree(docs, folders, 10);
    const limit = fs.readFileSync('/proc/sys/fs/inotify/max_user_watches', 'utf8').trim();
    console.log(`live query benchmark: ${folders} folders, ${folders * 10} files; ` +
                `max_user_watches ${limit}; node ${process.version}`);
    require(path.join(__dirname, '..', '..', 'orvo_icloud'));
    console.log(`addon ${loadedAddonPath()}\n`);
    const results = ['orvo', 'chokidar', 'parcel'].map((kind) => run(kind, docs));
    const ours = results[0];
    const rows = [
      ['time to initial gathering (ms)', 'gatherMs', (v) => v.toFixed(0)],
      ['peak RSS growth to gathering (MiB)', 'rssGrowth', (v) => (v / MiB).toFixed(1)],
      ['peak RSS of the process (MiB)', 'peakRss', (v) => (v / MiB).toFixed(1)],
      [`CPU time over ${kIdleSeconds} idle s (ms)`, 'idleCpuMs', (v) => v.toFixed(1)],
      [`median change-to-callback delay (ms, ${kChanges} changes)`, 'medianDelayMs', (v) => v.toFixed(1)],
    ];
    const header = ['measure', 'orvo_icloud', 'chokidar', 'ratio', '@parcel/watcher', 'ratio'];
    const lines = rows.map(([title, key, format]) => {
      const ratio = (theirs) => (ours[key] > 0 ? `${(theirs[key] / ours[key]).toFixed(2)}x` : '-');
      return [title, format(ours[key]), format(results[1][key]), ratio(results[1]),
        format(results[2][key]), ratio(results[2])];
    });
    const widths = header.map((h, i) => Math.max(h.length, ...lines.map((l) => l[i].length)));
    const print = (cells) => console.log(cells.map((c, i) => c.padEnd(widths[i])).join('  ').trimEnd());
    print(header);
    print(widths.map((w) => '-'.repeat(w)));
    lines.forEach(print);
    console.log('\nratio = the other watcher\'s figure / orvo_icloud\'s (above 1: the addon uses less).');
    console.log('targets: idle CPU about zero; delay = the 0.5 s batching window plus at most 50 ms.');
  } finally {
    execFileSync('rm', ['-rf', base]);
  }
}

main();
