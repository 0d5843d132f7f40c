#!/usr/bin/env node
'use strict';
// Runs every orvo_icloud benchmark side by side with its reference in this one run and
// prints a table of ratios. Usage: node bench/orvo_icloud/run.js [scale] [rows]
// scale (default 1) multiplies every size and count, e.g. 0.05 for a quick run; rows
// (default all) is a comma-separated choice of: sha256, readFile, list, copyFile,
// writeFile, smallRead, sha256Hot, durableWrite, lockWait.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { makeCloudHome, loadAddon, loadedAddonPath, openContainer } = require('./environment');
const benchmarks = require('./benchmarks');

function loadWriteFileAtomic() {
  try {
    return require('write-file-atomic');
  } catch {
    throw new Error('write-file-atomic is missing: run `npm ci` in bench/orvo_icloud first');
  }
}

function printTable(rows) {
  const columns = [
    ['benchmark', 'name'], ['orvo_icloud', 'ours'], ['reference', 'theirs'],
    ['ratio', 'ratio'], ['target', 'target'],
  ];
  const widths = columns.map(([title, key]) =>
    Math.max(title.length, ...rows.map((row) => String(row[key]).length)));
  const line = (cells) =>
    cells.map((cell, i) => String(cell).padEnd(widths[i])).join('  ').trimEnd();
  console.log(line(columns.map(([title]) => title)));
  console.log(line(widths.map((w) => '-'.repeat(w))));
  for (const row of rows) console.log(line(columns.map(([, key]) => row[key])));
}

async function main() {
  const scale = process.argv[2] === undefined ? 1 : Number(process.argv[2]);
  if (!(scale > 0)) throw new Error(`scale must be a positive number, not ${process.argv[2]}`);
  const writeFileAtomic = loadWriteFileAtomic();
  const base = makeCloudHome();
  try {
    const addon = loadAddon();
    const container = await openContainer(addon);
    const dir = path.join(container, 'bench');
    fs.mkdirSync(dir);
    const cpu = (os.cpus()[0] || {}).model || 'unknown CPU';
    const openssl = execFileSync('openssl', ['version'], { encoding: 'utf8' }).trim();
    console.log(`orvo_icloud benchmarks, scale ${scale}: ${loadedAddonPath()}`);
    console.log(`node ${process.version}, ${openssl}, ${os.cpus().length} x ${cpu}, ` +
                `working folder ${base}`);
    console.log('ratio = reference time / orvo_icloud time (above 1: the addon is faster)\n');
    const chosen = process.argv[3] ? process.argv[3].split(',') : null;
    const all = {
      sha256: benchmarks.sha256Benchmark, readFile: benchmarks.readFileBenchmark,
      list: benchmarks.listBenchmark, copyFile: benchmarks.copyFileBenchmark,
      writeFile: benchmarks.writeFileBenchmark, smallRead: benchmarks.smallReadBenchmark,
      sha256Hot: benchmarks.sha256HotBenchmark, durableWrite: benchmarks.durableWriteBenchmark,
      lockWait: benchmarks.lockWaitBenchmark,
    };
    const rows = [];
    for (const [name, run] of Object.entries(all)) {
      if (chosen && !chosen.includes(name)) continue;
      rows.push(...await run(addon, dir, scale, writeFileAtomic));
    }
    printTable(rows);
  } finally {
    fs.rmSync(base, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error.message);
  process.exitCode = 1;
});
