'use strict';
// A process killed with SIGKILL in the middle of a stream of writeFile overwrites (or of
// copyFile replacements) leaves the target holding one complete version, never the
// temporary or staging content, and leaves no lock behind that blocks the next caller.
// Hidden temporary files a killed writer could not clean up are counted and reported; the
// next write of the same target removes them.

const path = require('node:path');
const {
  loadAddon, makeCloudHome, openContainer, versionSize, makeVersion, identify, runChild,
  report, within,
} = require('./support');

const kWriteRounds = 6;
const kCopyRounds = 3;
const kKillSettleMs = 10_000;

function writeVersion(writer, seq) {
  return makeVersion(writer, seq, versionSize(writer, seq, 1024 * 1024, 8 * 1024 * 1024));
}

// Child role: overwrites `file` with versions 1, 2, 3, ... until killed, reporting each
// write once its promise has fulfilled.
async function overwriteForever(file, writer) {
  const addon = loadAddon();
  for (let seq = 1; ; seq++) {
    const data = writeVersion(writer, seq);
    const started = performance.now();
    report({ start: seq });
    await addon.writeFile(file, data);
    report({ done: seq, ms: performance.now() - started });
  }
}

// Child role: copies the sources in turn over `destination` until killed.
async function copyForever(destination, sources) {
  const addon = loadAddon();
  for (let n = 1; ; n++) {
    const started = performance.now();
    report({ start: n });
    await addon.copyFile(sources[n % sources.length], destination);
    report({ done: n, ms: performance.now() - started });
  }
}

const role = process.argv[2];
if (role === 'overwrite' || role === 'copy') {
  const work = role === 'overwrite'
    ? overwriteForever(process.argv[3], Number(process.argv[4]))
    : copyForever(process.argv[3], process.argv.slice(4));
  work.catch((error) => {
    report({ failed: `${error.code} ${error.message}` });
    process.exitCode = 1;
  });
} else {
  const test = require('node:test');
  const assert = require('node:assert/strict');
  const fs = require('node:fs');

  // Starts a child in `role` and, once it has completed `warmUp` calls, kills it with
  // SIGKILL `fraction` of the way into the next call (judged by how long the previous
  // call took). Gives the last call the child reported complete.
  async function killDuring(t, args, warmUp, fraction) {
    let lastDone = 0;
    let lastMs = 0;
    let killTimer;
    const { done } = runChild(t, __filename, args, {
      onLine(record, child) {
        if (record.done) {
          lastDone = record.done;
          lastMs = record.ms;
        } else if (record.start === warmUp + 1) {
          killTimer = setTimeout(() => child.kill('SIGKILL'), fraction * lastMs);
        }
      },
    });
    const { signal, records } = await done;
    clearTimeout(killTimer);
    const failure = records.find((r) => r.failed);
    assert.equal(failure, undefined, `the child failed: ${failure && failure.failed}`);
    assert.equal(signal, 'SIGKILL');
    return lastDone;
  }

  function extraEntries(dir, keep) {
    return fs.readdirSync(dir).filter((name) => !keep.includes(name));
  }

  test('SIGKILL during writeFile overwrites leaves one complete version', { timeout: 120_000 },
       async (t) => {
    makeCloudHome(t);
    const addon = loadAddon();
    const container = await openContainer(addon);
    const dir = path.join(container, 'killed-writes');
    const file = path.join(dir, 'target.bin');
    const leftovers = new Set();

    for (let round = 1; round <= kWriteRounds; round++) {
      const lastDone = await killDuring(t, ['overwrite', file, round], 1 + (round % 2),
                                        (round + 1) / (kWriteRounds + 2));
      const found = identify(fs.readFileSync(file));
      assert.equal(typeof found, 'object', `round ${round}: the target holds ${found}`);
      assert.equal(found.writer, round, `round ${round}: the target is this round's version`);
      assert.ok(found.seq >= lastDone,
                `round ${round}: version ${found.seq} is older than completed write ${lastDone}`);
      // Reading through the addon must not wait on the dead writer's lock.
      const read = await within(kKillSettleMs, addon.readFile(file), 'readFile after SIGKILL');
      assert.deepEqual(identify(read), found);

      const extra = extraEntries(dir, ['target.bin']);
      const visible = extra.filter((name) => !name.startsWith('.'));
      assert.deepEqual(visible, [], `round ${round}: visible temporary files`);
      // This round's completed writes cleared earlier rounds' leftovers: only the killed
      // write's own can be here.
      assert.ok(extra.length <= 1, `round ${round}: leftovers ${extra.join(', ')}`);
      for (const name of extra) leftovers.add(name);
    }
    t.diagnostic(`hidden temporary files left by ${kWriteRounds} killed writers: ` +
                 `${leftovers.size}${leftovers.size ? ` (${[...leftovers].join(', ')})` : ''}`);

    // The listing never shows them, and the next write through the addon works and
    // clears whatever the last killed writer left.
    const listed = (await addon.list(dir)).map((entry) => path.basename(entry.path));
    assert.deepEqual(listed, ['target.bin']);
    const next = writeVersion(99, 1);
    await within(kKillSettleMs, addon.writeFile(file, next), 'writeFile after SIGKILL');
    assert.ok(fs.readFileSync(file).equals(next));
    assert.deepEqual(extraEntries(dir, ['target.bin']), [], 'leftovers after the next write');
  });

  test('SIGKILL during copyFile replacements leaves one complete copy', { timeout: 120_000 },
       async (t) => {
    makeCloudHome(t);
    const addon = loadAddon();
    const container = await openContainer(addon);
    const sources = [];
    for (let i = 0; i < 2; i++) {
      const source = path.join(container, 'sources', `source-${i}.bin`);
      await addon.writeFile(source, makeVersion(200 + i, 1, (8 + 4 * i) * 1024 * 1024));
      sources.push(source);
    }
    const dir = path.join(container, 'killed-copies');
    const destination = path.join(dir, 'copy.bin');
    const staging = '.copy.bin.orvo-copy';
    let stagingLeft = 0;

    for (let round = 1; round <= kCopyRounds; round++) {
      await killDuring(t, ['copy', destination, ...sources], 1 + (round % 2),
                       (round + 1) / (kCopyRounds + 2));
      const found = identify(fs.readFileSync(destination));
      assert.equal(typeof found, 'object', `round ${round}: the destination holds ${found}`);
      assert.ok(found.writer === 200 || found.writer === 201);
      const extra = extraEntries(dir, ['copy.bin']);
      assert.deepEqual(extra.filter((name) => name !== staging), [],
                       `round ${round}: unexpected files beside the destination`);
      if (extra.length) stagingLeft++;
    }
    t.diagnostic(`staging file present right after ${stagingLeft} of ${kCopyRounds} kills`);

    // The next copy clears a staging file a killed copier left, and leaves none itself.
    await within(kKillSettleMs, addon.copyFile(sources[0], destination), 'copyFile after SIGKILL');
    assert.ok(fs.readFileSync(destination).equals(fs.readFileSync(sources[0])));
    assert.deepEqual(extraEntries(dir, ['copy.bin']), []);
  });
}
