#!/usr/bin/env node
'use strict';
// Durable 4 KiB writes of two builds of the addon and of write-file-atomic in one process,
// interleaved round by round (which side goes first rotates): 100 writes at once into one
// fresh folder, and 20 one after another. Usage:
//   node bench/orvo_icloud/write_builds.js BEFORE.node AFTER.node [rounds]   (30 by default)
// e.g. main's build against this one's, to see a change to the write path on a noisy machine.

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { makeCloudHome, openContainer } = require('./environment');

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function spread(ratios) {
  return `${median(ratios).toFixed(2)}x (${Math.min(...ratios).toFixed(2)}-${Math.max(...ratios).toFixed(2)})`;
}

async function main() {
  const [before, after] = process.argv.slice(2, 4).map((file) => path.resolve(file ?? ''));
  if (!process.argv[3]) throw new Error('usage: write_builds.js BEFORE.node AFTER.node [rounds]');
  const rounds = Number(process.argv[4] ?? 30);
  const writeFileAtomic = require('write-file-atomic');
  const base = makeCloudHome();
  try {
    const addons = { before: require(before), after: require(after) };
    const container = await openContainer(addons.after);
    const data = crypto.randomBytes(4096);
    const write = {
      before: (file) => addons.before.writeFile(file, data),
      after: (file) => addons.after.writeFile(file, data),
      'write-file-atomic': (file) => writeFileAtomic(file, data),
    };
    const kinds = {
      '100 at once': (who, dir) =>
        Promise.all(Array.from({ length: 100 }, (_, i) => write[who](path.join(dir, `f${i}`)))),
      '20 one after another': async (who, dir) => {
        for (let i = 0; i < 20; i++) await write[who](path.join(dir, `f${i}`));
      },
    };
    const times = {};
    let serial = 0;
    for (let round = 0; round < rounds; round++) {
      const order = Object.keys(write);
      for (let i = 0; i < round % order.length; i++) order.push(order.shift());
      for (const [kind, run] of Object.entries(kinds)) {
        for (const who of order) {
          const dir = path.join(container, `w${serial++}`);
          fs.mkdirSync(dir);
          execFileSync('sync');  // neither side pays for the other's write-back
          const start = process.hrtime.bigint();
          await run(who, dir);
          ((times[kind] ??= {})[who] ??= []).push(Number(process.hrtime.bigint() - start) / 1e6);
          fs.rmSync(dir, { recursive: true });
        }
      }
    }
    console.log(`before ${before}\nafter  ${after}\n${rounds} rounds; medians; ratios per round, ` +
                'median (lowest-highest)');
    for (const [kind, t] of Object.entries(times)) {
      const ratio = (num, den) => t[num].map((value, i) => value / t[den][i]);
      console.log(`${kind}: before ${median(t.before).toFixed(1)} ms, after ${median(t.after).toFixed(1)} ms, ` +
                  `write-file-atomic ${median(t['write-file-atomic']).toFixed(1)} ms; ` +
                  `write-file-atomic/before ${spread(ratio('write-file-atomic', 'before'))}, ` +
                  `write-file-atomic/after ${spread(ratio('write-file-atomic', 'after'))}, ` +
                  `before/after ${spread(ratio('before', 'after'))}`);
    }
  } finally {
    fs.rmSync(base, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error.message);
  process.exitCode = 1;
});
