'use strict';
// Copies to one destination, in flight together on the addon's worker threads of one
// process and from several processes, serialise: each completes whole, readers only ever
// see an absent destination or one complete source, and the hidden staging file beside
// the destination never outlives the copies.

const path = require('node:path');
const {
  loadAddon, makeCloudHome, openContainer, makeVersion, identify, runChild, report, within,
} = require('./support');

const kSources = 4;
const kStaging = '.destination.bin.orvo-copy';

function sourcePath(container, i) {
  return path.join(container, 'sources', `source-${i}.bin`);
}

// Child role: `count` copies of the sources in turn to the destination, two in flight.
async function copyMany(container, destination, count, offset) {
  const addon = loadAddon();
  const failures = [];
  let completed = 0;
  for (let n = 0; n < count; n += 2) {
    const calls = [n, n + 1].filter((k) => k < count).map((k) =>
      addon.copyFile(sourcePath(container, (offset + k) % kSources), destination)
        .then(() => completed++, (error) => failures.push(`${error.code}: ${error.message}`)));
    await Promise.all(calls);
  }
  report({ completed, failures });
}

// Child role: `count` times, copy `from` over `to`, then give `from` a new version of its
// own, with a second copy in flight; another child does the same the other way round.
async function copyCrossing(from, to, writer, count) {
  const addon = loadAddon();
  const failures = [];
  const fail = (error) => failures.push(`${error.code}: ${error.message}`);
  for (let seq = 1; seq <= count; seq++) {
    await Promise.all([
      addon.copyFile(from, to).catch(fail),
      addon.copyFile(from, to).then(() => addon.writeFile(from, makeVersion(writer, seq, 65536)))
        .catch(fail),
    ]);
  }
  report({ failures });
}

if (process.argv[2] === 'copy') {
  copyMany(process.argv[3], process.argv[4], Number(process.argv[5]), Number(process.argv[6]));
} else if (process.argv[2] === 'cross') {
  copyCrossing(process.argv[3], process.argv[4], Number(process.argv[5]), Number(process.argv[6]));
} else {
  const test = require('node:test');
  const assert = require('node:assert/strict');
  const fs = require('node:fs');

  async function setUp(t) {
    makeCloudHome(t);
    const addon = loadAddon();
    const container = await openContainer(addon);
    for (let i = 0; i < kSources; i++) {
      const content = makeVersion(300 + i, 1, (1 + i) * 1024 * 1024);
      await addon.writeFile(sourcePath(container, i), content);
    }
    const dir = path.join(container, 'out');
    return { addon, container, dir, destination: path.join(dir, 'destination.bin') };
  }

  // Reads the destination through the addon until `stop()`; anything but null or one
  // whole source, and any stray file beside it, is a problem.
  function watchDestination(addon, dir, destination) {
    const problems = [];
    let reads = 0;
    let stopped = false;
    const loop = (async () => {
      while (!stopped) {
        const content = await addon.readFile(destination);
        reads++;
        if (content !== null) {
          const found = identify(content);
          if (typeof found === 'string') problems.push(`read: ${found}`);
        }
        const names = fs.existsSync(dir) ? fs.readdirSync(dir) : [];
        const stray = names.filter((name) => name !== 'destination.bin' && name !== kStaging);
        if (stray.length) problems.push(`stray files: ${stray.join(', ')}`);
      }
    })();
    return async () => {
      stopped = true;
      await loop;
      return { problems: problems.slice(0, 20), reads };
    };
  }

  function assertSettled(dir, destination) {
    const found = identify(fs.readFileSync(destination));
    assert.equal(typeof found, 'object', `the destination holds ${found}`);
    assert.ok(found.writer >= 300 && found.writer < 300 + kSources);
    assert.deepEqual(fs.readdirSync(dir), ['destination.bin'], 'only the destination remains');
  }

  test('copies in flight together in one process serialise', { timeout: 120_000 }, async (t) => {
    const { addon, container, dir, destination } = await setUp(t);
    const kRounds = 5;
    const kCopies = 12;
    for (let round = 1; round <= kRounds; round++) {
      // Each round starts without a destination, so the first copies race to create it.
      await addon.remove(destination);
      const stop = watchDestination(addon, dir, destination);
      const outcomes = await Promise.allSettled(Array.from({ length: kCopies }, (_, k) =>
        addon.copyFile(sourcePath(container, (round + k) % kSources), destination)));
      const { problems } = await stop();
      const failures = outcomes.filter((o) => o.status === 'rejected')
        .map((o) => `${o.reason.code}: ${o.reason.message}`);
      assert.deepEqual(failures, [], `round ${round}: every copy completes`);
      assert.deepEqual(problems, [], `round ${round}: what readers saw`);
      assertSettled(dir, destination);
    }
  });

  test('copies from several processes serialise', { timeout: 120_000 }, async (t) => {
    const { addon, container, dir, destination } = await setUp(t);
    const kProcesses = 3;
    const kCopiesEach = 16;
    const stop = watchDestination(addon, dir, destination);
    const children = Array.from({ length: kProcesses }, (_, i) =>
      runChild(t, __filename, ['copy', container, destination, kCopiesEach, i]).done);
    const results = await Promise.all(children);
    const { problems, reads } = await stop();

    for (const [i, { code, records }] of results.entries()) {
      const summary = records.at(-1);
      assert.ok(summary, `child ${i + 1} reported nothing (exit ${code})`);
      assert.deepEqual(summary.failures, [], `child ${i + 1}: every copy completes`);
      assert.equal(summary.completed, kCopiesEach);
      assert.equal(code, 0);
    }
    assert.deepEqual(problems, [], 'what the test process saw while reading');
    t.diagnostic(`${kProcesses * kCopiesEach} copies, ${reads} reads of the destination`);
    assertSettled(dir, destination);
  });

  // Each copy holds read access to its source and write access to its destination
  // together; two processes copying between the same two files in opposite directions
  // must never wait on each other for ever.
  test('crossing copies between two files from two processes never deadlock',
       { timeout: 120_000 }, async (t) => {
    makeCloudHome(t);
    const addon = loadAddon();
    const container = await openContainer(addon);
    const a = path.join(container, 'crossing', 'a.bin');
    const b = path.join(container, 'crossing', 'b.bin');
    await addon.writeFile(a, makeVersion(401, 0, 65536));
    await addon.writeFile(b, makeVersion(402, 0, 65536));
    const kCount = 40;
    const children = [
      runChild(t, __filename, ['cross', a, b, 401, kCount]).done,
      runChild(t, __filename, ['cross', b, a, 402, kCount]).done,
    ];
    const results = await within(60_000, Promise.all(children), 'crossing copies');
    for (const [i, { code, records }] of results.entries()) {
      assert.deepEqual(records.at(-1)?.failures, [], `child ${i + 1}: every call completes`);
      assert.equal(code, 0);
    }
    for (const file of [a, b]) {
      const found = identify(fs.readFileSync(file));
      assert.equal(typeof found, 'object', `${path.basename(file)} holds ${found}`);
    }
    assert.deepEqual(fs.readdirSync(path.dirname(a)).sort(), ['a.bin', 'b.bin']);
  });
}
