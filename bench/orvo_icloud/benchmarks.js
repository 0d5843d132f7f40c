'use strict';
// The side-by-side benchmarks. Each takes the loaded addon, a working folder inside the
// cloud container and a size scale, and gives rows for the table: what was measured,
// the addon's figure, the reference's figure, and the ratio (above 1 = addon faster).

const crypto = require('node:crypto');
const fs = require('node:fs');
const fsp = require('node:fs/promises');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const { MiB, median, seconds, sideBySide, interleavedRounds, flushDisc } = require('./measure');

const GiB = 1024 * MiB;

function scaled(full, scale, minimum) {
  return Math.max(minimum, Math.round(full * scale));
}

function sizeLabel(bytes) {
  return bytes >= GiB ? `${+(bytes / GiB).toFixed(2)} GiB` : `${+(bytes / MiB).toFixed(2)} MiB`;
}

function rate(bytes, secondsTaken) {
  return `${(bytes / MiB / secondsTaken).toFixed(0)} MiB/s`;
}

function ratioRow(name, oursText, theirsText, ratio, target = '') {
  return { name, ours: oursText, theirs: theirsText, ratio: `${ratio.toFixed(2)}x`, target };
}

// Writes `bytes` of incompressible data in 16 MiB blocks.
function writeFiller(file, bytes) {
  const block = crypto.randomBytes(Math.min(bytes, 16 * MiB));
  const fd = fs.openSync(file, 'w');
  try {
    for (let written = 0; written < bytes; written += block.length) {
      fs.writeSync(fd, block, 0, Math.min(block.length, bytes - written));
    }
  } finally {
    fs.closeSync(fd);
  }
}

async function sha256Benchmark(addon, dir, scale) {
  const bytes = scaled(GiB, scale, MiB);
  const file = path.join(dir, 'hash-input.bin');
  writeFiller(file, bytes);
  const openssl = () => {
    const out = execFileSync('openssl', ['dgst', '-sha256', '-r', file], { encoding: 'utf8' });
    return out.split(' ')[0];
  };
  // Same answer first, then the same file from the page cache for both.
  const reference = openssl();
  if ((await addon.sha256(file)) !== reference) throw new Error('sha256 differs from openssl');
  const times = await sideBySide(5, () => addon.sha256(file), async () => openssl());

  const child = spawnSync(process.execPath,
                          [path.join(__dirname, 'sha256_peak_memory.js'), file],
                          { env: process.env, encoding: 'utf8' });
  if (child.status !== 0) throw new Error(`peak memory child failed: ${child.stderr}`);
  const memory = JSON.parse(child.stdout);
  if (memory.digest !== reference) throw new Error('sha256 in the child differs from openssl');
  const growth = (memory.after - memory.before) / MiB;
  fs.rmSync(file);
  const ratio = times.theirs / times.ours;
  const verdict = (met) => (met ? 'met' : 'MISSED');
  return [
    ratioRow(`sha256, ${sizeLabel(bytes)}`, rate(bytes, times.ours),
             `openssl dgst -sha256: ${rate(bytes, times.theirs)}`, ratio,
             `>= 0.90x: ${verdict(ratio >= 0.9)}`),
    { name: `sha256, ${sizeLabel(bytes)}: peak RSS growth`, ours: `${growth.toFixed(1)} MiB`,
      theirs: '', ratio: '', target: `<= 16 MiB: ${verdict(growth <= 16)}` },
  ];
}

async function readFileBenchmark(addon, dir, scale) {
  const bytes = scaled(64 * MiB, scale, MiB);
  const file = path.join(dir, 'read-input.bin');
  writeFiller(file, bytes);
  if (!(await addon.readFile(file)).equals(await fsp.readFile(file))) {
    throw new Error('readFile differs from fs.promises.readFile');
  }
  const times = await sideBySide(15, () => addon.readFile(file), () => fsp.readFile(file));
  fs.rmSync(file);
  return [ratioRow(`readFile, ${sizeLabel(bytes)}`, rate(bytes, times.ours),
                   `fs.promises.readFile: ${rate(bytes, times.theirs)}`,
                   times.theirs / times.ours)];
}

async function listBenchmark(addon, dir, scale) {
  const files = scaled(50_000, scale, 100);
  const perFolder = 1000;
  const root = path.join(dir, 'list-tree');
  for (let i = 0; i < files; i++) {
    const folder = path.join(root, `folder-${Math.floor(i / perFolder)}`);
    if (i % perFolder === 0) fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, `file-${i}.txt`), `file ${i}\n`);
  }
  const listed = await addon.list(root);
  if (listed.length !== files) throw new Error(`list gave ${listed.length} of ${files} files`);
  const readdirAndLstat = async () => {
    const names = await fsp.readdir(root, { recursive: true });
    return Promise.all(names.map((name) => fsp.lstat(path.join(root, name))));
  };
  const times = await sideBySide(5, () => addon.list(root), readdirAndLstat);
  fs.rmSync(root, { recursive: true });
  const perSecond = (s) => `${(files / s / 1000).toFixed(0)}k files/s`;
  return [ratioRow(`list, ${files} files`, perSecond(times.ours),
                   `readdir (recursive) + lstat: ${perSecond(times.theirs)}`,
                   times.theirs / times.ours)];
}

async function copyFileBenchmark(addon, dir, scale) {
  const bytes = scaled(256 * MiB, scale, MiB);
  const source = path.join(dir, 'copy-source.bin');
  const ours = path.join(dir, 'copy-ours.bin');
  const theirs = path.join(dir, 'copy-theirs.bin');
  writeFiller(source, bytes);
  const clear = async () => {
    fs.rmSync(ours, { force: true });
    fs.rmSync(theirs, { force: true });
    flushDisc();
  };
  await addon.copyFile(source, ours);
  if (!fs.readFileSync(ours).equals(fs.readFileSync(source))) throw new Error('copy differs');
  const times = await sideBySide(5, () => addon.copyFile(source, ours),
                                 () => fsp.copyFile(source, theirs), clear);
  await clear();
  fs.rmSync(source);
  return [ratioRow(`copyFile, ${sizeLabel(bytes)} (new destination)`, rate(bytes, times.ours),
                   `fs.promises.copyFile: ${rate(bytes, times.theirs)}`,
                   times.theirs / times.ours)];
}

async function writeFileBenchmark(addon, dir, scale, writeFileAtomic) {
  const count = scaled(1000, scale, 20);
  const blocks = 5;
  const data = crypto.randomBytes(4096);
  const oursDir = path.join(dir, 'writes-ours');
  const theirsDir = path.join(dir, 'writes-theirs');
  fs.mkdirSync(oursDir);
  fs.mkdirSync(theirsDir);
  let next = 0;
  // Each run writes one block of new files in sequence, awaiting each write.
  const block = (write, folder) => async () => {
    const first = next;
    for (let i = 0; i < Math.ceil(count / blocks); i++) {
      await write(path.join(folder, `file-${first + i}.bin`), data);
    }
  };
  const times = await sideBySide(
    blocks, block((file, bytes) => addon.writeFile(file, bytes), oursDir),
    block((file, bytes) => writeFileAtomic(file, bytes), theirsDir),
    async () => { next += Math.ceil(count / blocks); flushDisc(); });
  fs.rmSync(oursDir, { recursive: true });
  fs.rmSync(theirsDir, { recursive: true });
  const perBlock = Math.ceil(count / blocks);
  const perSecond = (s) => `${(perBlock / s).toFixed(0)} files/s`;
  return [ratioRow(`writeFile, 4 KiB files (${perBlock * blocks} each)`, perSecond(times.ours),
                   `write-file-atomic (fsync on): ${perSecond(times.theirs)}`,
                   times.theirs / times.ours)];
}

function spreadRow(name, oursText, theirsText, result, target = '') {
  return { name, ours: oursText, theirs: theirsText,
           ratio: `${result.ratio.toFixed(2)}x (${result.low.toFixed(2)}-${result.high.toFixed(2)})`,
           target };
}

function verdict(met) {
  return met ? 'met' : 'MISSED';
}

// Coordinated reads of a small file five folders below the work folder, against Node's own
// uncoordinated read; `fs.readFileSync` is shown for the floor.
async function smallReadBenchmark(addon, dir, scale) {
  const perRound = scaled(200, scale, 20);
  const rounds = scaled(30, scale, 6);
  const file = path.join(dir, 'd1', 'd2', 'd3', 'd4', 'd5', 'small.bin');
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, crypto.randomBytes(4096));
  if (!(await addon.readFile(file)).equals(fs.readFileSync(file))) throw new Error('readFile differs');
  const many = (read) => async () => {
    for (let i = 0; i < perRound; i++) await read(file);
  };
  const result = await interleavedRounds(rounds, many((f) => addon.readFile(f)),
                                         many((f) => fsp.readFile(f)));
  const sync = [];
  for (let i = 0; i < 5; i++) {
    const start = process.hrtime.bigint();
    for (let j = 0; j < perRound; j++) fs.readFileSync(file);
    sync.push(Number(process.hrtime.bigint() - start) / 1e9 / perRound);
  }
  const micro = (s) => `${(s * 1e6).toFixed(0)} us`;
  fs.rmSync(path.join(dir, 'd1'), { recursive: true });
  return [spreadRow(`readFile, 4 KiB at depth 5 (${rounds} rounds of ${perRound})`,
                    micro(result.ours / perRound),
                    `fs.promises.readFile: ${micro(result.theirs / perRound)}; ` +
                    `readFileSync: ${micro(median(sync))}`,
                    result, `>= 1.0x: ${verdict(result.ratio >= 1)}`)];
}

// sha256 of a file in the page cache against OpenSSL hashing memory (no file at all).
async function sha256HotBenchmark(addon, dir, scale) {
  const bytes = scaled(512 * MiB, scale, 16 * MiB);
  const rounds = 7;
  const file = path.join(dir, 'hot-hash.bin');
  writeFiller(file, bytes);
  await addon.sha256(file);  // in the page cache from here on
  const ours = [];
  const theirs = [];
  for (let i = 0; i < rounds; i++) {
    const runs = [
      async () => ours.push(bytes / (await seconds(() => addon.sha256(file)))),
      async () => {
        // Wall-clock time (-elapsed), as for the addon: by default openssl speed divides by
        // its CPU time, which a busy machine does not stretch.
        const out = execFileSync('openssl', ['speed', '-elapsed', '-evp', 'sha256', '-bytes',
          '1048576', '-seconds', '1', '-mr'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
        const match = /^\+F:\d+:sha256:([\d.]+)/m.exec(out);
        if (!match) throw new Error(`no rate in openssl speed's output: ${out}`);
        theirs.push(Number(match[1]));
      },
    ];
    for (const run of (i % 2 ? runs.reverse() : runs)) await run();
  }
  fs.rmSync(file);
  const ratios = ours.map((rate, i) => rate / theirs[i]);
  const result = { ratio: median(ratios), low: Math.min(...ratios), high: Math.max(...ratios) };
  const mbps = (rate) => `${(rate / 1e6).toFixed(0)} MB/s`;
  return [spreadRow(`sha256, hot ${sizeLabel(bytes)} (${rounds} rounds)`, mbps(median(ours)),
                    `openssl speed -elapsed -evp sha256 -bytes 1048576: ${mbps(median(theirs))}`,
                    result, `>= 0.90x: ${verdict(result.ratio >= 0.9)}`)];
}

// Durable 4 KiB writes: one after another, and 100 at once into one folder.
async function durableWriteBenchmark(addon, dir, scale, writeFileAtomic) {
  const data = crypto.randomBytes(4096);
  let serial = 0;
  const folderOf = { ours: path.join(dir, 'durable-ours'), theirs: path.join(dir, 'durable-theirs') };
  const write = { ours: (f) => addon.writeFile(f, data), theirs: (f) => writeFileAtomic(f, data) };
  const fresh = async () => {
    for (const folder of Object.values(folderOf)) {
      fs.rmSync(folder, { recursive: true, force: true });
      fs.mkdirSync(folder);
    }
    flushDisc();
  };
  const sequential = (who, count) => async () => {
    for (let i = 0; i < count; i++) await write[who](path.join(folderOf[who], `f${serial++}`));
  };
  const together = (who, count) => async () => {
    const writes = [];
    for (let i = 0; i < count; i++) writes.push(write[who](path.join(folderOf[who], `f${serial++}`)));
    await Promise.all(writes);
  };
  const perRound = scaled(20, scale, 5);
  const rounds = scaled(20, scale, 6);
  const one = await interleavedRounds(rounds, sequential('ours', perRound),
                                      sequential('theirs', perRound), fresh);
  const concurrent = 100;
  const many = await interleavedRounds(rounds, together('ours', concurrent),
                                       together('theirs', concurrent), fresh);
  for (const folder of Object.values(folderOf)) fs.rmSync(folder, { recursive: true, force: true });
  const milli = (s) => `${(s * 1e3).toFixed(2)} ms`;
  return [
    spreadRow(`writeFile, 4 KiB one after another (${rounds} rounds of ${perRound})`,
              milli(one.ours / perRound),
              `write-file-atomic (fsync on): ${milli(one.theirs / perRound)}`, one,
              `>= 1.0x: ${verdict(one.ratio >= 1)}`),
    spreadRow(`writeFile, ${concurrent} x 4 KiB at once into one folder (${rounds} rounds)`,
              milli(many.ours), `write-file-atomic (fsync on): ${milli(many.theirs)}`, many,
              `>= 2.0x: ${verdict(many.ratio >= 2)}`),
  ];
}

// Another process holds a file's exclusive lock while 8 reads of it wait: an unrelated
// fs.promises.readFile of a small file outside the cloud, against the same read with no
// lock held and nothing waiting. The other participant is the tests' own.
async function lockWaitBenchmark(addon, dir, scale) {
  const rounds = scaled(20, scale, 5);
  const busy = path.join(dir, 'busy.bin');
  const unrelated = path.join(os.tmpdir(), `orvo-bench-unrelated-${process.pid}`);
  fs.writeFileSync(busy, crypto.randomBytes(4096));
  fs.writeFileSync(unrelated, crypto.randomBytes(4096));
  const runtime = process.env.XDG_RUNTIME_DIR;
  const lockFile = path.join(runtime, 'orvo-coordination', 'coordination.lock');
  await addon.readFile(busy);  // the lock folder and file exist
  const key = path.join(fs.realpathSync(path.dirname(busy)), path.basename(busy));
  const participant = path.join(__dirname, '..', '..', 'orvo_icloud', 'test', 'lock_participant.py');
  const timeRead = async () => {
    const start = process.hrtime.bigint();
    await fsp.readFile(unrelated);
    return Number(process.hrtime.bigint() - start) / 1e9;
  };
  const held = [];
  const idle = [];
  for (let round = 0; round < rounds; round++) {
    idle.push(await timeRead());
    const child = spawn('python3', [participant, lockFile, 'hold', `exclusive:${key}`],
                        { stdio: ['pipe', 'pipe', 'inherit'] });
    await new Promise((resolve) => child.stdout.once('data', resolve));
    const waiting = Array.from({ length: 8 }, () => addon.readFile(busy));
    await new Promise((resolve) => setImmediate(resolve));
    held.push(await timeRead());
    const ended = new Promise((resolve) => child.once('close', resolve));
    child.stdin.end('\n');
    await ended;
    await Promise.all(waiting);
  }
  fs.rmSync(unrelated);
  const ours = median(held);
  const theirs = median(idle);
  const ms = (s) => `${(s * 1e3).toFixed(2)} ms`;
  return [ratioRow(`unrelated fs.promises.readFile while 8 reads wait for a lock held elsewhere (${rounds} rounds)`,
                   `${ms(ours)} (max ${ms(Math.max(...held))})`, `no lock held: ${ms(theirs)}`,
                   theirs / ours, `<= 50 ms: ${verdict(Math.max(...held) <= 0.05)}`)];
}

module.exports = {
  sha256Benchmark, readFileBenchmark, listBenchmark, copyFileBenchmark, writeFileBenchmark,
  smallReadBenchmark, sha256HotBenchmark, durableWriteBenchmark, lockWaitBenchmark,
};
