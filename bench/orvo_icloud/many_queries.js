#!/usr/bin/env node
'use strict';
// Many live queries in one process against one: what 1, 400 and 1,000 queries cost in
// gathering time and idle CPU, and how late the last of them reports a change (the floor
// is the 0.5 s batching window). Each count runs in a process of its own.
// Usage: node bench/orvo_icloud/many_queries.js [counts] [folders], e.g. "1,400,1000" 200.

const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { makeCloudHome } = require('./environment');

const kIdleSeconds = 10;
const kChanges = 5;

function main() {
  const counts = (process.argv[2] ?? '1,400,1000').split(',').map(Number);
  const folders = Number(process.argv[3] ?? 200);
  const base = makeCloudHome();
  try {
    const docs = path.join(process.env.XDG_DATA_HOME, 'CloudDocuments', 'iCloud~com~orvo~desktop', 'Documents');
    for (let f = 0; f < folders; ++f) {
      const dir = path.join(docs, `folder-${f}`);
      fs.mkdirSync(dir, { recursive: true });
      for (let i = 0; i < 5; ++i) fs.writeFileSync(path.join(dir, `file-${i}.txt`), `${f}/${i}`);
    }
    const instances = fs.readFileSync('/proc/sys/fs/inotify/max_user_instances', 'utf8').trim();
    console.log(`many live queries in one process: ${folders} folders, ${folders * 5} files; ` +
                `max_user_instances ${instances}; node ${process.version}`);
    console.log(`addon ${process.env.ORVO_ICLOUD_ADDON ?? 'build/orvo_icloud/orvo_icloud.node'}\n`);
    const results = counts.map((count) => JSON.parse(execFileSync(process.execPath,
      [path.join(__dirname, 'many_queries_child.js'), String(count), String(kIdleSeconds),
        String(kChanges), docs], { encoding: 'utf8', env: process.env }).trim().split('\n').at(-1)));
    const one = results[0];
    const header = ['queries', 'gathering (ms)', `idle CPU over ${kIdleSeconds} s (%)`,
      'first call (ms, median)', 'last call (ms, median)', 'last call (ms, worst)', 'missed',
      'idle CPU / first row'];
    // A figure that could not be had (a query that never reported) comes as null.
    const fixed = (value, digits) => (typeof value === 'number' ? value.toFixed(digits) : 'never');
    const lines = results.map((r) => [String(r.queries), fixed(r.gatherMs, 0),
      fixed(r.idleCpuPercent, 2), fixed(r.medianFirstMs, 0), fixed(r.medianLastMs, 0),
      fixed(r.worstLastMs, 0), String(r.missed),
      one.idleCpuPercent > 0 ? `${(r.idleCpuPercent / one.idleCpuPercent).toFixed(1)}x` : '-']);
    const widths = header.map((h, i) => Math.max(h.length, ...lines.map((l) => l[i].length)));
    const print = (cells) => console.log(cells.map((c, i) => c.padEnd(widths[i])).join('  ').trimEnd());
    print(header);
    print(widths.map((w) => '-'.repeat(w)));
    lines.forEach(print);
    console.log('\nfloor for every call: the 0.5 s batching window; target: idle CPU about that of one query.');
  } finally {
    fs.rmSync(base, { recursive: true, force: true });
  }
}

main();
